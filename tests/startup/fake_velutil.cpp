// SPDX-License-Identifier: Apache-2.0
// A stand-in for libvelutil that lacks what libvelosal's log bridge binds:
// built once with neither entry point and once with the printing entry
// point alone, each under the file name libvelutil.so.

#include <cstdarg>

#ifdef VELMO_FAKE_PRINT
extern "C" __attribute__((visibility("default"))) void _logforceprintv(void *, int, int, const char *,
                                                                       va_list)
{
}
#endif

extern "C" __attribute__((visibility("default"))) int velmo_fake_velutil;
int velmo_fake_velutil = 1;
