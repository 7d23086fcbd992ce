// SPDX-License-Identifier: Apache-2.0
// The memory-map line parser on texts of the test's own, each in a heap
// block of exactly its size so that AddressSanitizer sees any read past a
// line or past the text.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "vmemory_internal.h"

namespace {

using velmo::vmm::MapLine;

// A text in a block of exactly its length plus the terminator, walked by a
// cursor of its own.
struct Text {
    explicit Text(const std::string &s) : block(new char[s.size() + 1])
    {
        memcpy(block.get(), s.c_str(), s.size() + 1);
        iter = std::make_unique<mapiter>();
        velmo::vmm::mapiteriInitText(iter.get(), block.get(), s.size());
    }
    bool next(MapLine *line, bool withPermissions = true)
    {
        return velmo::vmm::nextMapLine(iter.get(), line, withPermissions);
    }
    std::unique_ptr<char[]> block;
    std::unique_ptr<mapiter> iter;
};

struct LineCase {
    const char *what;
    std::string text;
    uintptr_t start, end;
    s4 prot;
    const char *name;  // nullptr: none
    u8 offset, inode;
};

TEST(MapLineParser, TableOfLines)
{
    const std::string longPath = "/" + std::string(2300, 'p');
    const LineCase cases[] = {
        {"anonymous", "7f26cdd93000-7f26cde57000 rw-p 00000000 00:00 0 \n",
         0x7f26cdd93000, 0x7f26cde57000, 3, nullptr, 0, 0},
        {"path", "55deb97e2000-55deb97e7000 r-xp 00002000 fe:00 247134    /usr/bin/cat\n",
         0x55deb97e2000, 0x55deb97e7000, 5, "/usr/bin/cat", 0x2000, 247134},
        {"path with blanks", "1000-2000 r--s 00000000 fe:00 12   /tmp/my dir/a file\n",
         0x1000, 0x2000, 1, "file", 0, 12},
        {"deleted", "1000-3000 rw-s 00004000 00:0f 77   /mnt/x/velmo1 (deleted)\n",
         0x1000, 0x3000, 3, "(deleted)", 0x4000, 77},
        {"vsyscall", "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0   [vsyscall]\n",
         0xffffffffff600000u, 0xffffffffff601000u, 4, "[vsyscall]", 0, 0},
        {"largest inode", "1000-2000 r--p 00000000 fe:00 18446744073709551615 /a\n",
         0x1000, 0x2000, 1, "/a", 0, 18446744073709551615u},
        {"inode beyond 64 bits", "1000-2000 r--p 00000000 fe:00 99999999999999999999 /a\n",
         0x1000, 0x2000, 1, "/a", 0, 0},
        {"overlong permissions",
         "1000-2000 rwxp" + std::string(5000, 'x') + " 00000000 00:00 0 \n",
         0x1000, 0x2000, 7, nullptr, 0, 0},
        {"no newline at the end", "1000-2000 r--p 00001000 fe:00 9 /lib/x.so",
         0x1000, 0x2000, 1, "/lib/x.so", 0x1000, 9},
        {"long path", "1000-2000 r--p 00000000 fe:00 9 " + longPath + "\n",
         0x1000, 0x2000, 1, longPath.c_str(), 0, 9},
        {"short permissions", "1000-2000 r 0 00:00 0 \n", 0x1000, 0x2000, 1, nullptr, 0, 0},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        Text text(c.text);
        MapLine line;
        ASSERT_TRUE(text.next(&line));
        EXPECT_EQ(line.start, c.start);
        EXPECT_EQ(line.end, c.end);
        EXPECT_EQ(line.prot, c.prot);
        EXPECT_EQ(line.offset, c.offset);
        EXPECT_EQ(line.inode, c.inode);
        if (c.name == nullptr)
            EXPECT_EQ(line.name, nullptr);
        else
            EXPECT_STREQ(line.name, c.name);
        EXPECT_FALSE(text.next(&line));
    }
}

TEST(MapLineParser, DeviceNumbers)
{
    Text text("1000-2000 r--p 00000000 fe:1a 5 /x\n1000-2000 r--p 0 \n");
    MapLine line;
    ASSERT_TRUE(text.next(&line));
    EXPECT_EQ(line.devMajor, 0xfeu);
    EXPECT_EQ(line.devMinor, 0x1au);
    ASSERT_TRUE(text.next(&line));
    EXPECT_EQ(line.devMajor, ~u8{0});
    EXPECT_EQ(line.inode, 0u);
}

TEST(MapLineParser, WalksLinesInOrderAndEndsAtTheTerminator)
{
    Text text("1000-2000 r--p 0 fe:00 1 /one\n"
              "3000-4000 rw-p 0 00:00 0 \n"
              "5000-6000 r-xp 0 fe:00 2 /three\n");
    MapLine line;
    ASSERT_TRUE(text.next(&line));
    EXPECT_STREQ(line.name, "/one");
    ASSERT_TRUE(text.next(&line));
    EXPECT_EQ(line.start, 0x3000u);
    EXPECT_EQ(line.name, nullptr);
    ASSERT_TRUE(text.next(&line));
    EXPECT_STREQ(line.name, "/three");
    EXPECT_FALSE(text.next(&line));
    EXPECT_FALSE(text.next(&line));
}

TEST(MapLineParser, FieldsNeverComeFromTheNextLine)
{
    // A line that lacks its permission text must not take the next line's
    // start address for it.
    Text text("1000-2000\n3000-4000 rw-p 0 00:00 0 \n");
    MapLine line;
    EXPECT_FALSE(text.next(&line));
    // The cursor stays on the bad line: the walk ends there.
    EXPECT_FALSE(text.next(&line));

    // Without the permissions asked for, the addresses are enough.
    Text bare("1000-2000 \n3000-4000 rw-p 0 00:00 0 \n");
    ASSERT_TRUE(bare.next(&line, false));
    EXPECT_EQ(line.end, 0x2000u);
    EXPECT_EQ(line.name, nullptr);
    ASSERT_TRUE(bare.next(&line, false));
    EXPECT_EQ(line.start, 0x3000u);
}

TEST(MapLineParser, TheTextEndsAtItsFirstNul)
{
    using namespace std::string_literals;
    Text text("1000-2000 r--p 0 00:00 0 /a\0/b\n3000-4000 rw-p 0 00:00 0 \n"s);
    MapLine line;
    ASSERT_TRUE(text.next(&line));
    EXPECT_STREQ(line.name, "/a");
    EXPECT_FALSE(text.next(&line));
}

TEST(MapLineParser, MalformedLinesEndTheWalk)
{
    const char *bad[] = {
        "",
        "\n1000-2000 rw-p 0 00:00 0 \n",
        "garbage\n",
        "1000 2000 rw-p 0 00:00 0 \n",
        "1000-\n",
        "10000000000000000-2000 rw-p 0 00:00 0 \n",  // start beyond 64 bits
        "1000-2000 ",
    };
    for (const char *s : bad) {
        SCOPED_TRACE(s);
        Text text(s);
        MapLine line;
        EXPECT_FALSE(text.next(&line));
        EXPECT_FALSE(text.next(&line));
    }
}

TEST(MapLineParser, PublicCursorOverAText)
{
    Text text("1000-2000 r--p 0 fe:00 1 /one\nbad line\n");
    pages s = nullptr, e = nullptr;
    s4 prot = -1;
    char *name = reinterpret_cast<char *>(1);
    ASSERT_TRUE(mapiter_next2(text.iter.get(), &s, &e, &prot, &name));
    EXPECT_EQ(s, reinterpret_cast<pages>(0x1000));
    EXPECT_EQ(e, reinterpret_cast<pages>(0x2000));
    EXPECT_EQ(prot, 1);
    EXPECT_STREQ(name, "/one");
    EXPECT_FALSE(mapiter_next2(text.iter.get(), &s, &e, &prot, &name));
    EXPECT_EQ(name, nullptr);  // cleared before the failed parse
    EXPECT_FALSE(mapiter_next(text.iter.get(), &s, &e));
}

}  // namespace
