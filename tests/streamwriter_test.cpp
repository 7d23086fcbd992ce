// SPDX-License-Identifier: Apache-2.0
// The stream writer: buffered bytes go out first, the file position is
// tracked across direct writes and seeks.

#include <gtest/gtest.h>

#include <string>

#include "streamwriter.h"
#include "support/scratch_dir.h"

namespace {

// Each test drives one streamwriter over a newly created file in a scratch directory and holds
// three things against each other: buf_pos, stream_pos and the bytes read back from the file. The
// fixture opens the descriptor before a test and closes it afterwards without flushing, so a test
// that wants buffered bytes in the file has to flush, seek or write unbuffered first.
class StreamWriter : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        w.out = fio_open(file().c_str(), FIO_CREATE_ALWAYS);
        ASSERT_GE(w.out, 0);
    }
    void TearDown() override { fio_close(w.out); }
    std::string file() const { return dir / "out"; }

    ScratchDir dir;
    streamwriter w = {};
};

}  // namespace

TEST_F(StreamWriter, UnbufferedWritePutsTheBufferFirst)
{
    sw_bytes(&w, "0123456789", 10);
    EXPECT_EQ(w.buf_pos, 10u);
    EXPECT_EQ(fio_fsize(file().c_str()), 0) << "still buffered";
    const std::string hundred(100, 'h');
    // The ten waiting bytes must reach the file ahead of the hundred, which puts the position at
    // 10 + 100 = 110.
    sw_bytes_unbuffered(&w, hundred.data(), hundred.size());
    EXPECT_EQ(w.buf_pos, 0u);
    EXPECT_EQ(w.stream_pos, 110);
    EXPECT_EQ(readWholeFile(file()), "0123456789" + hundred);
}

TEST_F(StreamWriter, SeekFlushesAndLaterBytesOverwrite)
{
    sw_bytes(&w, "abcdef", 6);
    sw_seek(&w, 0);
    EXPECT_EQ(w.stream_pos, 0);
    EXPECT_EQ(w.buf_pos, 0u);
    sw_bytes(&w, "XY", 2);
    sw_flush(&w);
    EXPECT_EQ(w.stream_pos, 2);
    EXPECT_EQ(readWholeFile(file()), "XYcdef");
    // The seek skips "cd", so the one byte replaces 'e' and leaves 'f' behind it.
    sw_seek(&w, 4);
    sw_bytes_unbuffered(&w, "!", 1);
    EXPECT_EQ(w.stream_pos, 5);
    EXPECT_EQ(readWholeFile(file()), "XYcd!f");
}

TEST_F(StreamWriter, BufferFillsToItsSizeThenSpills)
{
    const std::string full(SW_BUFFER_SIZE, 'f');
    sw_bytes(&w, full.data(), full.size());
    EXPECT_EQ(w.buf_pos, static_cast<sw_index>(SW_BUFFER_SIZE));
    // An exactly full buffer is still held back. One more byte forces it out and goes to the file
    // itself, hence buf_pos 0 and a position of the size plus 1.
    sw_bytes(&w, "z", 1);
    EXPECT_EQ(w.buf_pos, 0u);
    EXPECT_EQ(w.stream_pos, SW_BUFFER_SIZE + 1);
    // Null data is allowed when the length is zero and adds nothing to the file.
    sw_bytes_unbuffered(&w, nullptr, 0);
    sw_flush(&w);
    EXPECT_EQ(readWholeFile(file()), full + "z");
}
