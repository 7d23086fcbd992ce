// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the distribution name read from any os-release text is
// one line made of the text's own bytes: no newline, and never longer
// than the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "os_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string name = velmo::report::distributionName(text);
    check(name.find('\n') == std::string::npos);
    check(name.size() <= text.size());
    return 0;
}
