// The input record over a stream that cannot seek (a pipe, a live answer): a way forward is
// read from the next byte the reader expects, and a refused seek changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/common.h"

namespace {

int Refuse(void*, int, int) { return -1; }

std::vector<uint8_t> Bytes(int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return v;
}

struct PipeReader {
    Format* f;
    Stream* s;
    explicit PipeReader(const std::vector<uint8_t>& bytes) {
        f = static_cast<Format*>(NodeCreate(FORMAT_CLASS));
        s = MemStreamCreate(bytes.data(), static_cast<int>(bytes.size()), 0);
        s->seekStream = Refuse;
        Format_SetInput(f, 0, s);
    }
    ~PipeReader() {
        NodeDelete(f);
        NodeDelete(s);
    }
    FormatReaderInput* in() { return &f->input[0]; }
};

TEST(UnseekableInput, ForwardMovesReadFromThePositionAndRefusedSeeksChangeNothing) {
    const auto bytes = Bytes(600000);
    PipeReader r(bytes);
    FormatReaderInput* in = r.in();
    uint8_t head[10];
    ASSERT_EQ(in->inputRead(in, head, 10), 10);
    // Skips and seeks of every length: within the buffer, past it, past several fills.
    struct Move {
        bool skip;
        int amount;  // skip: bytes ahead; seek: the position
    } moves[] = {{true, 100}, {true, 70000}, {false, 200000}, {true, 65536}, {false, 265537}, {true, 1}};
    for (const Move& m : moves) {
        SCOPED_TRACE((m.skip ? "skip " : "seek to ") + std::to_string(m.amount));
        int to = m.skip ? in->inputPosition + m.amount : m.amount;
        ASSERT_EQ(m.skip ? in->inputSkip(in, m.amount) : in->inputSeek(in, m.amount, 0), 0);
        EXPECT_EQ(in->inputPosition, to);
        ASSERT_EQ(in->inputRead8(in), bytes[static_cast<size_t>(to)]);
    }
    // A block larger than a fill comes straight from the stream; then a long skip.
    BlockRef* block = in->inputReadBlock(in, 100000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(0, std::memcmp(block->data, &bytes[265540], 100000));
    Format_ReleaseRef(block);
    ASSERT_EQ(in->inputSkip(in, 100000), 0);
    ASSERT_EQ(in->inputRead8(in), bytes[465540]);
    // Back past the buffer: refused, and the reader goes on where it stood.
    EXPECT_NE(in->inputSeek(in, 1000, 0), 0);
    EXPECT_NE(in->inputSkip(in, -200000), 0);
    EXPECT_EQ(in->inputPosition, 465541);
    ASSERT_EQ(in->inputRead8(in), bytes[465541]);
    EXPECT_EQ(in->readError, 0);
    // Past the end: the data ends there.
    EXPECT_NE(in->inputSkip(in, 200000), 0);
    EXPECT_TRUE(in->inputAtEnd(in));
}

}  // namespace

namespace {

// A stream that cannot seek and breaks: up to `failAt` it gives the bytes, then -1 `failures`
// times (a connection lost and a reconnect that failed), then nothing (0, the end).
struct Breaking {
    int failAt = 0;
    int failures = 0;
    int delivered = 0;
};
Breaking g_breaking;
int (*g_memRead)(void*, void*, int) = nullptr;
int BreakingRead(void* self, void* buffer, int n) {
    Breaking& b = g_breaking;
    if (b.delivered >= b.failAt) {
        if (b.failures == 0) return 0;
        --b.failures;
        return -1;
    }
    int got = g_memRead(self, buffer, n < b.failAt - b.delivered ? n : b.failAt - b.delivered);
    if (got > 0) b.delivered += got;
    return got;
}

struct BreakingReader : PipeReader {
    BreakingReader(const std::vector<uint8_t>& bytes, int failAt, int failures) : PipeReader(bytes) {
        g_breaking = Breaking{failAt, failures, 0};
        g_memRead = s->readStream;
        s->readStream = BreakingRead;
    }
};

// A failed read is no end of the data: a block or a skip across it reports the failure.
TEST(UnseekableInput, ReadsThatFailAreReadErrorsNotTheEnd) {
    const auto bytes = Bytes(300000);
    struct Case {
        const char* what;
        bool skip;        // a skip, else a block read
        int failures;     // -1 answers before the end
        bool readError;   // what the record then says
    } cases[] = {
        {"a large block, a reconnect that failed", false, 1, true},
        {"a large block, three failures", false, 3, true},
        {"a large block, the data ends", false, 0, false},
        {"a long skip, a reconnect that failed", true, 1, true},
        {"a long skip, the data ends", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BreakingReader r(bytes, 150000, c.failures);
        FormatReaderInput* in = r.in();
        ASSERT_EQ(in->inputRead8(in), bytes[0]);
        if (c.skip) {
            EXPECT_EQ(in->inputSkip(in, 200000), c.readError ? ERR_READ : ERR_END_OF_FILE);
        } else {
            // Past the buffer: straight from the stream into the block.
            BlockRef* block = in->inputReadBlock(in, 200000);
            EXPECT_EQ(block, nullptr);
            Format_ReleaseRef(block);
        }
        EXPECT_EQ(in->readError, c.readError ? 1 : 0);
    }
}

// Bytes read and put back are read again, and sought among, where the stream cannot go back;
// the stream goes on behind them and behind what was buffered.
TEST(UnseekableInput, BytesPutBackAreReadAgainThenTheStreamGoesOn) {
    const auto bytes = Bytes(400000);
    PipeReader r(bytes);
    FormatReaderInput* in = r.in();
    ASSERT_EQ(in->inputSkip(in, 100000), 0);
    std::vector<uint8_t> kept(50000);
    ASSERT_EQ(in->inputRead(in, kept.data(), 50000), 50000);
    EXPECT_NE(in->inputSeek(in, 100000, 0), 0);  // behind what is buffered
    EXPECT_EQ(Format_InputUnread(in, 100001, kept.data(), 50000), ERR_INVALID_PARAM);
    ASSERT_EQ(Format_InputUnread(in, 100000, kept.data(), 50000), 0);
    EXPECT_EQ(in->inputPosition, 100000);
    for (int at : {100000, 149999, 120000, 100000}) {
        ASSERT_EQ(in->inputSeek(in, at, 0), 0) << at;
        ASSERT_EQ(in->inputRead8(in), bytes[static_cast<size_t>(at)]) << at;
    }
    // Across the end of what was put back, and past what was buffered behind it.
    ASSERT_EQ(in->inputSeek(in, 149990, 0), 0);
    std::vector<uint8_t> rest(150000);
    ASSERT_EQ(in->inputRead(in, rest.data(), 150000), 150000);
    EXPECT_EQ(0, std::memcmp(rest.data(), &bytes[149990], rest.size()));
    EXPECT_NE(in->inputSeek(in, 100000, 0), 0);
}

// A seek from the end that the stream refuses leaves what is buffered to be read.
TEST(UnseekableInput, ARefusedSeekFromTheEndKeepsTheBuffer) {
    const auto bytes = Bytes(200000);
    PipeReader r(bytes);
    FormatReaderInput* in = r.in();
    ASSERT_EQ(in->inputSkip(in, 10), 0);
    EXPECT_NE(in->inputSeek(in, 0, 2), 0);
    EXPECT_EQ(in->inputPosition, 10);
    std::vector<uint8_t> next(1000);
    ASSERT_EQ(in->inputRead(in, next.data(), 1000), 1000);
    EXPECT_EQ(0, std::memcmp(next.data(), &bytes[10], next.size()));
}

}  // namespace
