// SPDX-License-Identifier: Apache-2.0
// A shared library with nothing in it: the floor of loading one.
extern "C" int velmo_bench_empty_library(void) { return 0; }
