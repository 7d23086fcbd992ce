// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: utf8_validate agrees with the plainly written rules on
// any input, strict and relaxed.

#include <cstdlib>
#include <initializer_list>

#include "utf8.h"
#include "utf8_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const u1 *data, size_t size)
{
    for (bool relax : {false, true})
        if (utf8_validate(data, size, relax) != utf8ReferenceValidate(data, size, relax))
            abort();
    return 0;
}
