// SPDX-License-Identifier: Apache-2.0
// The consumer library compiled as C++ (linked with -Bsymbolic).
#include "consumer_library.c"
