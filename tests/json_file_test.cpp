// SPDX-License-Identifier: Apache-2.0
// Reading JSON files: a file read whole, and files that are missing,
// empty, a directory, too large, or hold a zero byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "json.h"
#include "json_events.h"
#include "scratch_dir.h"

namespace {

// The tests write files into a scratch directory, or name a path that does not exist, and hand the
// path to jsonParseFile. parseFile gathers the result, the recorded events and the message into
// one Outcome, which the tests compare with literal text. The last test calls jsonParseFile
// directly, because parseFile always supplies a buffer.
struct Outcome {
    int result;
    std::string events;
    std::string error;
};

Outcome parseFile(const std::string &path)
{
    Outcome o;
    // The preset text shows whether the buffer was written: a successful parse must leave it
    // alone, so error then reads "untouched".
    char buf[256] = "untouched";
    o.result = jsonParseFile(path.c_str(), jsonRecordEvent, &o.events, buf, sizeof buf);
    o.error = buf;
    return o;
}

}  // namespace

TEST(JsonParseFile, ReadsTheWholeFile)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::string text = "// settings\n{\n  name: 'x',\n  sizes: [1, 2.5, 0x10],\n  long: \"";
    text += std::string(3000, 'L') + "\"\n}\n";
    writeWholeFile(dir / "a.json", text);
    const Outcome o = parseFile(dir / "a.json");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, "untouched");
    EXPECT_EQ(o.events, "{ k:name s:x k:sizes [ i:1 f:2.5 i:16 ] k:long s:" +
                            std::string(3000, 'L') + " }");
}

TEST(JsonParseFile, ErrorsNameTheLineOfTheFile)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    writeWholeFile(dir / "bad.json", "{\n  a: 1,\n  b 2\n}\n");
    const Outcome o = parseFile(dir / "bad.json");
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, "Unexpected char, line 3, \"2\"");
}

TEST(JsonParseFile, FilesThatCannotBeParsed)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    writeWholeFile(dir / "empty.json", "");
    // The explicit length keeps what follows the zero byte: 7 characters, the zero, then 3 more
    // make 11.
    writeWholeFile(dir / "zero.json", std::string("{\"a\":1}\0[2]", 11));
    writeWholeFile(dir / "zero-after.json", std::string("[1]\0", 4));
    struct Case {
        std::string path;
        std::string error;
        std::string events;
    };
    // A directory can be opened but not read, hence its different message. No case expects events,
    // not even for the complete object before the zero byte.
    const Case cases[] = {
        {dir / "missing.json", "Could not open " + (dir / "missing.json"), ""},
        {dir / "empty.json", "Object must start with '{', line 1, \"\"", ""},
        {dir.path(), "Could not read " + dir.path(), ""},
        {dir / "zero.json", "Illegal UTF8 text stream", ""},
        {dir / "zero-after.json", "Illegal UTF8 text stream", ""},
    };
    for (const Case &c : cases) {
        const Outcome o = parseFile(c.path);
        EXPECT_EQ(o.result, -1) << c.path;
        EXPECT_EQ(o.error, c.error) << c.path;
        EXPECT_EQ(o.events, c.events) << c.path;
    }
}

TEST(JsonParseFile, FilesOverTwoGigabytesAreRefused)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "huge.json";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // 2147483648 bytes, one more than a 32-bit int holds; shifting an off_t avoids overflowing
    // int.
    const bool sized = ftruncate(fd, off_t{1} << 31) == 0;  // sparse: no blocks used
    close(fd);
    if (!sized)
        GTEST_SKIP() << "the file system refuses a sparse 2 GiB file";
    EXPECT_EQ(parseFile(path).error, "Too large file: " + path);
}

TEST(JsonParseFile, NoErrorBufferWritesNothing)
{
    std::string events;
    EXPECT_EQ(jsonParseFile("/nonexistent/x.json", jsonRecordEvent, &events, nullptr, 0), -1);
    char buf[4] = "abc";
    // With length 0 even a real buffer must stay unchanged.
    EXPECT_EQ(jsonParseFile("/nonexistent/x.json", jsonRecordEvent, &events, buf, 0), -1);
    EXPECT_STREQ(buf, "abc");
}
