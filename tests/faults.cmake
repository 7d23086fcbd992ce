# SPDX-License-Identifier: Apache-2.0
# Fault sweeps: every failure path of an area driven by a failing system
# call or allocation, one injected fault per run (tests/support/faults).
#
# Each tests/faults/<area>.cpp is a scenario program, fault_<area>, and a
# test fault_sweep_<area> (label "faults") that runs the sweep over it. A
# new area needs only its file; options of the sweep for one area are set
# as fault_sweep_options_<area> before the loop, and a second sweep of a
# scenario under other settings is added after it.
set(fault_dir ${CMAKE_CURRENT_SOURCE_DIR}/support/faults)

# The injector and the sweep are built without the sanitizers: the
# injector is preloaded before the sanitizer runtime and must not need it,
# and the sweep only runs programs.
function(velmo_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

add_library(velmo_fault_injector SHARED ${fault_dir}/injector.cpp)
target_compile_options(velmo_fault_injector PRIVATE -fno-omit-frame-pointer)
target_link_libraries(velmo_fault_injector PRIVATE ${CMAKE_DL_LIBS})
velmo_without_sanitizers(velmo_fault_injector)

add_executable(fault_sweep ${fault_dir}/sweep.cpp)
target_include_directories(fault_sweep PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
velmo_without_sanitizers(fault_sweep)

# What a sweep needs beyond the injector and its scenario, per area.
set(fault_sweep_options_largepages --huge-pages 8)

# The sweep of scenario fault_<area> as test fault_sweep_<name>, with the
# environment variables given after the area.
function(velmo_fault_sweep name area)
  add_test(NAME fault_sweep_${name}
    COMMAND fault_sweep ${fault_sweep_options_${area}} $<TARGET_FILE:velmo_fault_injector>
            $<TARGET_FILE:fault_${area}>)
  set_tests_properties(fault_sweep_${name} PROPERTIES LABELS faults TIMEOUT 900)
  if(ARGN)
    set_tests_properties(fault_sweep_${name} PROPERTIES ENVIRONMENT "${ARGN}")
  endif()
endfunction()

# The scenarios of the load-time start-up do not link the libraries: each
# loads the copy whose start-up names its steps (tests/startup.cmake) with
# the injector armed, so that every call of the start-up can fail, and can
# tell from the steps named where an abort came from.
set(fault_load_time_areas startup)

file(GLOB fault_scenarios CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/faults/*.cpp)
foreach(source IN LISTS fault_scenarios)
  get_filename_component(area ${source} NAME_WE)
  add_executable(fault_${area} ${source})
  if(area IN_LIST fault_load_time_areas)
    target_link_libraries(fault_${area} PRIVATE ${CMAKE_DL_LIBS})
    target_compile_definitions(fault_${area} PRIVATE
      VELMO_FAULT_LIBVELOSAL="$<TARGET_FILE:velosal_traced>"
      VELMO_FAULT_LIBVELUTIL="$<TARGET_FILE:velutil_traced>")
    add_dependencies(fault_${area} velosal_traced velutil_traced)
  else()
    target_link_libraries(fault_${area} PRIVATE velutil velosal ${CMAKE_DL_LIBS})
  endif()
  target_include_directories(fault_${area} PRIVATE ${fault_dir}
    ${CMAKE_CURRENT_SOURCE_DIR}/support ${VELMO_OSAL_PUBLIC_INCLUDES}
    ${VELMO_UTIL_PUBLIC_INCLUDES} ${VELMO_SHARED_INCLUDES})
  velmo_fault_sweep(${area} ${area})
endforeach()

# The shared-library scenario loads a library that nothing else loads, so
# that its load is a whole one, by the loader, every time.
add_library(velmo_fault_plugin SHARED ${fault_dir}/plugin.cpp)
add_dependencies(fault_sharedlib velmo_fault_plugin)
target_compile_definitions(fault_sharedlib PRIVATE
  VELMO_FAULT_PLUGIN="$<TARGET_FILE:velmo_fault_plugin>")

# The memory spaces, and the virtual memory spaces' lists, in the global
# mspace instead of the system allocator (and every mspace traced).
velmo_fault_sweep(mspace_global mspace USE_OS_MALLOC=0 TRACE_ALLOC_SITES=1)
velmo_fault_sweep(vmemory_global vmemory USE_OS_MALLOC=0)
# The start-up with a global mspace to create.
velmo_fault_sweep(startup_global startup USE_OS_MALLOC=0)
