// SPDX-License-Identifier: Apache-2.0
// The JSON reader's use of the global mspace: values that fit the parse's
// own buffer take nothing from it, longer ones take one block that is given
// back, and a block that cannot grow ends the parse with "Out of memory"
// and is freed all the same. Runs with USE_OS_MALLOC=0 (see json.cmake).

#include <gtest/gtest.h>

#include <string>

#include "json.h"
#include "json_events.h"
#include "osal_msmalloc.h"
#include "scratch_dir.h"

namespace {

u8 inUse() { return msMallinfo(globalMSpace()).uordblks; }

struct Probe {
    u8 before;
    std::string grown;  // per string event: whether the mspace held more
};

void probeCallback(JSONType type, const JSONVal *, void *arg)
{
    Probe &p = *static_cast<Probe *>(arg);
    if (type == JSON_STRING)
        p.grown += inUse() > p.before ? 'y' : 'n';
}

}  // namespace

TEST(JsonMemory, ValuesUpTo254BytesTakeNoBlock)
{
    ASSERT_NE(globalMSpace(), nullptr);
    for (size_t n : {1, 100, 254, 255, 256, 4000}) {
        const std::string text = "[\"" + std::string(n, 'q') + "\", " + std::string(n, 'w') + "]";
        Probe p{inUse(), ""};
        char buf[64];
        ASSERT_EQ(jsonParse(text.c_str(), probeCallback, &p, buf, sizeof buf), 0) << buf;
        EXPECT_EQ(p.grown, n <= 254 ? "nn" : "yy") << n;
        EXPECT_EQ(inUse(), p.before) << n;
    }
}

TEST(JsonMemory, AValueThatCannotGrowIsOutOfMemory)
{
    mspace global = globalMSpace();
    ASSERT_NE(global, nullptr);
    msSetFootprintLimit(global, msFootprint(global));
    const u8 before = inUse();
    const std::string text = "{\"key\": \"" + std::string(size_t{32} << 20, 'z') + "\"}";
    std::string events;
    char buf[48];
    EXPECT_EQ(jsonParse(text.c_str(), jsonRecordEvent, &events, buf, sizeof buf), -1);
    EXPECT_EQ(std::string(buf), "Out of memory, line 1, \"\"" + std::string(21, 'z') + "\"");
    EXPECT_EQ(events, "{ k:key");
    EXPECT_EQ(inUse(), before);  // the block that could not grow was freed
}

TEST(JsonMemory, AFileTooLargeForTheMspace)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    writeWholeFile(dir / "big.json", "[" + std::string((size_t{9} << 20) - 2, ' ') + "]");
    mspace global = globalMSpace();
    ASSERT_NE(global, nullptr);
    msSetFootprintLimit(global, msFootprint(global));
    const u8 before = inUse();
    std::string events;
    char buf[64];
    EXPECT_EQ(jsonParseFile((dir / "big.json").c_str(), jsonRecordEvent, &events, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "Could not allocate 9MB bytes");
    EXPECT_EQ(inUse(), before);
}
