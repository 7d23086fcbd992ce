// SPDX-License-Identifier: Apache-2.0
// Opens the library named by its argument and exits: 0 when it loaded.
#include <dlfcn.h>

int main(int argc, char **argv)
{
    return argc == 2 && dlopen(argv[1], RTLD_LAZY) != nullptr ? 0 : 1;
}
