# SPDX-License-Identifier: Apache-2.0
# The delivery: two files, libvelosal.so and libvelutil.so, each named by
# its file name, that work from any directory they are copied into
# together. Two probes: one linked against both and shipped beside them
# (the run-time search path of its own directory only), one that opens
# libvelosal by its path.
set(delivery_dir ${CMAKE_CURRENT_SOURCE_DIR}/delivery)

add_executable(velmo_delivery_linked ${delivery_dir}/delivery_probe.cpp)
target_link_options(velmo_delivery_linked PRIVATE "LINKER:--no-as-needed")
target_link_libraries(velmo_delivery_linked PRIVATE velutil velosal ${CMAKE_DL_LIBS})
target_include_directories(velmo_delivery_linked PRIVATE
  ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES})
set_target_properties(velmo_delivery_linked PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")

add_executable(velmo_delivery_opener ${delivery_dir}/delivery_probe.cpp)
target_compile_definitions(velmo_delivery_opener PRIVATE VELMO_OPENER=1)
target_include_directories(velmo_delivery_opener PRIVATE
  ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES})
target_link_libraries(velmo_delivery_opener PRIVATE ${CMAKE_DL_LIBS})

set_target_properties(velmo_delivery_linked velmo_delivery_opener PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/delivery)

if(TARGET delivery_test)
  add_dependencies(delivery_test velmo_delivery_linked velmo_delivery_opener)
  target_compile_definitions(delivery_test PRIVATE
    VELMO_LIB_DIR="$<TARGET_FILE_DIR:velosal>"
    VELMO_DELIVERY_LINKED="$<TARGET_FILE:velmo_delivery_linked>"
    VELMO_DELIVERY_OPENER="$<TARGET_FILE:velmo_delivery_opener>")
endif()
