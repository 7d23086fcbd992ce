// SPDX-License-Identifier: Apache-2.0
// The system's load average.

#include <cstdlib>

#include "osal_internal.h"

extern "C" {

VELMO_API s4 perfGetLoadAverage(double loadavg[], s4 nelems)
{
    return getloadavg(loadavg, nelems);
}

}  // extern "C"
