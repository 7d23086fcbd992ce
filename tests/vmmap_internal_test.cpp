// SPDX-License-Identifier: Apache-2.0
// The memory-map line parser on texts of the test's own, each in a heap
// block of exactly its size so that AddressSanitizer sees any read past a
// line or past the text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vmemory_internal.h"

namespace {

using velmo::vmm::MapLine;

// A text in a block of exactly its length plus the terminator, walked by a
// cursor of its own.
struct Text {
    // The size comes from the string object, not from strlen, so a NUL inside the text is copied
    // along with what follows it, and the added byte holds the terminator.
    explicit Text(const std::string &s) : block(new char[s.size() + 1])
    {
        memcpy(block.get(), s.c_str(), s.size() + 1);
        iter = std::make_unique<mapiter>();
        velmo::vmm::mapiteriInitText(iter.get(), block.get(), s.size());
    }
    // Each call goes on where the last successful one stopped. With withPermissions false, a line
    // that has nothing after its addresses is accepted too.
    bool next(MapLine *line, bool withPermissions = true)
    {
        return velmo::vmm::nextMapLine(iter.get(), line, withPermissions);
    }
    // Declared before the cursor and so destroyed after it: the text outlives the iterator that
    // was set up over it.
    std::unique_ptr<char[]> block;
    std::unique_ptr<mapiter> iter;
};

// One line of text and the fields it must give. prot adds 1 for read, 2 for write and 4 for
// execute, so r-xp is 5 and rwxp is 7.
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
    // Must outlive the table, because the long path's row keeps a pointer into this string's own
    // characters.
    const std::string longPath = "/" + std::string(2300, 'p');
    // The expected name is the last blank-separated word of the line, not the full path: "/tmp/my
    // dir/a file" gives "file", and a deleted file gives "(deleted)". An inode too large for 64
    // bits reads as 0 without failing the line.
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
        // Each text holds one line, so a second call must find the end, also where no newline
        // closes the line.
        EXPECT_FALSE(text.next(&line));
    }
}

TEST(MapLineParser, DeviceNumbers)
{
    // Device numbers are hexadecimal: fe:1a is major 254, minor 26. The second line stops after
    // its offset and is still accepted.
    Text text("1000-2000 r--p 00000000 fe:1a 5 /x\n1000-2000 r--p 0 \n");
    MapLine line;
    ASSERT_TRUE(text.next(&line));
    EXPECT_EQ(line.devMajor, 0xfeu);
    EXPECT_EQ(line.devMinor, 0x1au);
    ASSERT_TRUE(text.next(&line));
    // A missing device reads as all ones, which keeps it apart from the real device 00:00 of
    // anonymous memory; a missing inode is plain 0.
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
    // The same MapLine is used again, so the name "/one" of the line before must have been
    // cleared.
    EXPECT_EQ(line.name, nullptr);
    ASSERT_TRUE(text.next(&line));
    EXPECT_STREQ(line.name, "/three");
    EXPECT_FALSE(text.next(&line));
    // The end is lasting: asking again neither restarts the walk nor moves past the terminator.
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
    // The first line is left behind together with its newline, so this call begins at 3000 and not
    // at the rest of the old line.
    ASSERT_TRUE(bare.next(&line, false));
    EXPECT_EQ(line.start, 0x3000u);
}

TEST(MapLineParser, TheTextEndsAtItsFirstNul)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a plain literal would be cut at "/a" and the
    // test would check nothing. The length handed to the cursor covers both lines, so it is the
    // NUL that must stop the walk.
    Text text("1000-2000 r--p 0 00:00 0 /a\0/b\n3000-4000 rw-p 0 00:00 0 \n"s);
    MapLine line;
    ASSERT_TRUE(text.next(&line));
    EXPECT_STREQ(line.name, "/a");
    EXPECT_FALSE(text.next(&line));
}

TEST(MapLineParser, MalformedLinesEndTheWalk)
{
    // A good line after a blank one does not rescue the walk: the blank line counts as malformed
    // and is not skipped.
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
        // A failed call must not step over the bad line. In the case that begins with a newline, a
        // cursor that did would find the good line here.
        EXPECT_FALSE(text.next(&line));
    }
}

TEST(MapLineParser, PublicCursorOverAText)
{
    Text text("1000-2000 r--p 0 fe:00 1 /one\nbad line\n");
    // The outputs start with values the first line cannot give (null addresses, protection -1,
    // name pointer 1), so an output left unwritten is noticed.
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
    // The form without protection and name stops at the same bad line.
    EXPECT_FALSE(mapiter_next(text.iter.get(), &s, &e));
}

TEST(MapTextOrder, EntriesMustAscendWithoutOverlap)
{
    using namespace std::string_literals;
    // Touching entries are in order: 4000-5000 may follow 3000-4000. The row with 300 leading
    // blanks needs them skipped, since otherwise the walk would end at once and count as
    // ascending; its last entry starts at 5800, below the 8000 reached before. In the last row the
    // literal is split after \0 because \010 would be read as a single octal escape.
    const struct {
        const char *what;
        std::string text;
        bool ascends;
    } cases[] = {
        {"empty", "", true},
        {"one entry", "1000-2000 r--p 0 00:00 0 \n", true},
        {"apart and adjacent", "1000-2000 r 0\n3000-4000 r 0\n4000-5000 r 0\n", true},
        {"the last line without a newline", "1000-2000 r 0\n2000-3000 r 0", true},
        {"the vsyscall page last", "7ffd0000-7ffd1000 r 0\nffffffffff600000-ffffffffff601000 --xp 0\n",
         true},
        {"overlapping the one before", "1000-3000 r 0\n2000-4000 r 0\n", false},
        {"the same entry twice", "1000-2000 r 0\n1000-2000 r 0\n", false},
        {"out of order", "3000-4000 r 0\n1000-2000 r 0\n", false},
        {"inside the one before", "1000-5000 r 0\n2000-3000 r 0\n", false},
        {"an empty entry", "1000-1000 r 0\n", false},
        {"an entry ending below its start", "2000-1000 r 0\n", false},
        {"disorder after many lines",
         std::string(300, ' ') + "1000-2000 r 0\n5000-6000 r 0\n7000-8000 r 0\n5800-9000 r 0\n", false},
        // A walk ends at a line it cannot parse; what follows is not read.
        {"after a bad line", "1000-2000 r 0\nbad\n0-1000 r 0\n", true},
        {"after the text's first NUL", "3000-4000 r 0\n\0" "1000-2000 r 0\n"s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Text text(c.text);
        // Works on the bare range of characters, with the end pointer at the terminator; the
        // cursor in text is not used.
        EXPECT_EQ(velmo::vmm::mapTextAscends(text.block.get(), text.block.get() + c.text.size()),
                  c.ascends);
    }
}

// mapiter_init reads the map through the seam, here from a list of texts:
// the read number n (from 1) gets texts[n - 1], in the caller's buffer when
// it fits, else in a heap block; nullptr fails the read.
class MapReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list and the counter are static and outlive each test, so what the previous test
        // left, including pointers to its local strings, is dropped here.
        texts.clear();
        reads = 0;
        vmmiReadMaps = fakeRead;
    }
    // The seam is global: without this, later tests in the process would go on reading the
    // scripted texts.
    void TearDown() override { vmmiReadMaps = read_procfile_fully; }

    static char *fakeRead(const char *, char *sbuf, size_t size, size_t *plen)
    {
        // Counted before any return, so failed reads show in reads as well.
        const size_t n = static_cast<size_t>(reads++);
        // A read beyond the end of the list fails like a nullptr entry, so one read too many
        // cannot go unnoticed as a success.
        if (n >= texts.size() || texts[n] == nullptr)
            return nullptr;
        const std::string &text = *texts[n];
        // Strictly less, to leave room for the terminator: a text of exactly size characters needs
        // size + 1 bytes and goes to the heap. That block passes to the caller; nothing here frees
        // it.
        char *out = text.size() < size ? sbuf : static_cast<char *>(malloc(text.size() + 1));
        memcpy(out, text.c_str(), text.size() + 1);
        *plen = text.size();
        return out;
    }
    // The names of the mappings a walk of a fresh iterator gives.
    static std::string walkNames()
    {
        VMMapIterP iter = vmMapIterCreate();
        if (iter == nullptr)
            return "no iterator";
        // Each name is followed by a blank, hence "/a /b " in the tests. The texts must name every
        // mapping, as a std::string cannot be built from a null name.
        std::string names;
        while (vmMapIterNext(iter) == OSAL_OK)
            names += std::string(vmMapIterGetName(iter)) + " ";
        vmMapIterDestroy(iter);
        return names;
    }

    static inline std::vector<const std::string *> texts;
    static inline int reads;
};

const std::string kOrdered = "1000-2000 r--p 0 00:00 0 /a\n3000-4000 r--p 0 00:00 0 /b\n";
// The second entry starts at 2000, below the first one's end at 3000.
const std::string kOverlapping = "1000-3000 r--p 0 00:00 0 /a\n2000-4000 r--p 0 00:00 0 /x\n";
// Larger than the iterator's own buffer: read into a heap block.
const std::string kLongOverlapping =
    kOverlapping + std::string(MAPITER_BUFFER_SIZE, ' ') + "\n";

TEST_F(MapReads, AnOrderedTextIsReadOnce)
{
    // The overlapping text is there to be left unread: a needless second read would raise the
    // count to 2.
    texts = {&kOrdered, &kOverlapping};
    EXPECT_EQ(walkNames(), "/a /b ");
    EXPECT_EQ(reads, 1);
}

TEST_F(MapReads, ADisorderedTextIsReadAgain)
{
    // The first text needs a heap block and the second fits the iterator's buffer, so the retries
    // cross from one kind of storage to the other. The third is in order and ends them.
    texts = {&kLongOverlapping, &kOverlapping, &kOrdered, &kOverlapping};
    EXPECT_EQ(walkNames(), "/a /b ");
    EXPECT_EQ(reads, 3);
}

TEST_F(MapReads, AfterTheLastTryTheLastTextIsWalkedAsItIs)
{
    const std::string last = "1000-3000 r--p 0 00:00 0 /last\n2000-4000 r--p 0 00:00 0 /x\n";
    // Fills all tries but the last with overlapping texts, long ones at odd i and short ones at
    // even i.
    for (int i = 1; i < velmo::vmm::kMapReadTries; i++)
        texts.push_back(i % 2 ? &kLongOverlapping : &kOverlapping);
    texts.push_back(&last);
    // One read beyond the limit would find this ordered text and give other names.
    texts.push_back(&kOrdered);
    EXPECT_EQ(walkNames(), "/last /x ");
    EXPECT_EQ(reads, velmo::vmm::kMapReadTries);
}

TEST_F(MapReads, AFailedRereadFailsTheWholeRead)
{
    // The overlapping text already read is not used as a substitute when the next read fails.
    texts = {&kLongOverlapping, nullptr};
    EXPECT_EQ(walkNames(), "no iterator");
    EXPECT_EQ(reads, 2);
    texts = {&kOverlapping, nullptr};
    reads = 0;
    mapiter iter;
    EXPECT_FALSE(mapiter_init(&iter));
    // The failed mapiter_init took both entries, so this call's first read already runs past the
    // list; a map that cannot be read gives -1.
    EXPECT_EQ(get_protection(reinterpret_cast<pages>(0x1000), 1), -1);
}

TEST_F(MapReads, TheProtectionOfARangeIsFoundInAnOrderedText)
{
    const std::string ordered = "1000-2000 r-xp 0 00:00 0 /a\n2000-4000 rw-p 0 00:00 0 /b\n";
    texts = {&kOverlapping, &ordered};
    // 2800-2900 lies in the rw-p entry, hence 3. In the overlapping text the same range lies
    // inside 1000-3000 r--p, which would give 1, so the answer tells which text was used.
    EXPECT_EQ(get_protection(reinterpret_cast<pages>(0x2800), 0x100), 3);
    EXPECT_EQ(reads, 2);
}

}  // namespace
