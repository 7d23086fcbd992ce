// SPDX-License-Identifier: Apache-2.0
// Lookup of the bare-metal runtime's functions in the global symbol scope.

#include <dlfcn.h>

#include "osal_baremetal.h"

namespace baremetal {

void *lookup(const char *name) { return dlsym(RTLD_DEFAULT, name); }

}  // namespace baremetal
