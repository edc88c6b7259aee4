// The format reader base: its set-up, the input records and the Format_* services.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/format.h"
#include "formatbase.h"
#include "streams.h"

namespace {

// Used by FillSize when neither the record nor its format asks for a fill size of its own.
constexpr int kDefaultFill = 64 * 1024;

// Scales in 64 bits so that ticks times a byte count cannot overflow int, and gives 0 instead of
// dividing by zero; e.g. 32768 ticks (2 s) at 1000 bytes per second gives 32768 x 1000 / 16384 =
// 2000.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c) { return c == 0 ? 0 : a * b / c; }

// --- input records ---

BlockRef* CoreFill(FormatReaderInput* in, int wanted) {
    // Reads up to `wanted` bytes from the bound stream into a new block; the reference's length is
    // then cut to what the stream actually gave.
    Stream* s = in->inputStream;
    if (!s || !s->readStreamBlock || wanted <= 0) return nullptr;
    BlockRef* r = Format_AllocRef(wanted);
    if (!r) return nullptr;
    // A broken network read reconnects and reports -1 once; the next read goes on. The end
    // met right after a failure is a reconnect that failed, not the end of the data.
    int n = -1;
    bool failed = false;
    // Up to three tries while the stream reports a negative count; `failed` keeps any negative
    // seen, so -1 then 0 sets readError, while a 0 on the first try is a plain end that leaves
    // readError alone.
    for (int tries = 0; tries < 3 && n < 0; ++tries) {
        n = s->readStreamBlock(s, r->block, 0, wanted);
        failed = failed || n < 0;
    }
    if (n <= 0) {
        if (failed) in->readError = 1;
        Format_ReleaseRef(r);
        return nullptr;
    }
    r->length = n;
    return r;
}

// In memory mode the window is the caller's memory, so nothing is released or cleared; otherwise
// the reference is released and the window emptied. inputPosition is kept either way.
void DropBuffer(FormatReaderInput* in) {
    if (!in->memoryMode) {
        Format_ReleaseRef(in->buffer);
        in->buffer = nullptr;
        in->bufferData = nullptr;
        in->bufferPos = in->bufferLength = 0;
    }
}

// The record's own fillSize comes first, then the format's, then kDefaultFill.
int FillSize(FormatReaderInput* in) {
    if (in->fillSize > 0) return in->fillSize;
    if (in->format && in->format->fillSize > 0) return in->format->fillSize;
    return kDefaultFill;
}

// True when at least one byte is buffered.
bool Ensure(FormatReaderInput* in) {
    // Memory mode and a record without a fill have nothing more to give once the window is used
    // up, so atEnd is set.
    if (in->bufferPos < in->bufferLength) return true;
    if (in->memoryMode || !in->inputFill) {
        in->atEnd = 1;
        return false;
    }
    // inputPosition already counts every byte of the old window, so the new buffer starts at
    // inputPosition.
    DropBuffer(in);
    BlockRef* r = in->inputFill(in, FillSize(in));
    if (r && r->next) {
        // Buffers are single pieces: flatten a chain.
        BlockRef* flat = Format_AllocRef(Format_RefLength(r));
        // When the flat copy cannot be allocated the chain is still released and r becomes null,
        // so the fill counts as the end.
        if (flat) {
            int at = 0;
            for (BlockRef* p = r; p; p = p->next) {
                std::memcpy(flat->data + at, p->data, static_cast<size_t>(p->length));
                at += p->length;
            }
        }
        Format_ReleaseRef(r);
        r = flat;
    }
    // atEnd is set but the buffer stays empty, so the next call tries the fill again rather than
    // trusting atEnd.
    if (!r || r->length <= 0) {
        Format_ReleaseRef(r);
        in->atEnd = 1;
        return false;
    }
    in->buffer = r;
    in->bufferData = r->data;
    in->bufferPos = 0;
    in->bufferLength = r->length;
    in->atEnd = 0;
    return true;
}

int InRead(FormatReaderInput* in, void* buffer, int n) {
    if (n <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int done = 0;
    // bufferPos and inputPosition always move together, which keeps inputPosition - bufferPos
    // equal to the file offset of bufferData[0]; InSeek relies on this. A short count means the
    // data ended.
    while (done < n && Ensure(in)) {
        int take = std::min(n - done, in->bufferLength - in->bufferPos);
        std::memcpy(out + done, in->bufferData + in->bufferPos, static_cast<size_t>(take));
        in->bufferPos += take;
        in->inputPosition += take;
        done += take;
    }
    return done;
}

int InRead8(FormatReaderInput* in) {
    if (!Ensure(in)) return -1;
    ++in->inputPosition;
    // Returns 0-255; only the end gives -1.
    return in->bufferData[in->bufferPos++];
}

uint64_t ReadBytes(FormatReaderInput* in, int n, bool bigEndian) {
    // Zeroed so that bytes missing at the end read as 0; e.g. bytes 12 34 give 0x1234 big-endian
    // and 0x3412 little-endian.
    uint8_t b[8] = {0};
    InRead(in, b, n);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        int k = bigEndian ? i : n - 1 - i;
        v = (v << 8) | b[k];
    }
    return v;
}

// 16-bit values come back as 0..65535, not sign-extended.
int InRead16BE(FormatReaderInput* in) { return static_cast<int>(ReadBytes(in, 2, true)); }
uint32_t InRead32BE(FormatReaderInput* in) { return static_cast<uint32_t>(ReadBytes(in, 4, true)); }
uint64_t InRead64BE(FormatReaderInput* in) { return ReadBytes(in, 8, true); }
int InRead16LE(FormatReaderInput* in) { return static_cast<int>(ReadBytes(in, 2, false)); }
uint32_t InRead32LE(FormatReaderInput* in) { return static_cast<uint32_t>(ReadBytes(in, 4, false)); }
uint64_t InRead64LE(FormatReaderInput* in) { return ReadBytes(in, 8, false); }

// Asking may itself fill the buffer from the stream.
bool InAtEnd(FormatReaderInput* in) { return !Ensure(in); }

BlockRef* InReadBlock(FormatReaderInput* in, int n) {
    if (n < 0) return nullptr;
    // Within the buffer: a view of it, no copy.
    if (in->buffer && in->bufferLength - in->bufferPos >= n) {
        BlockRef* r = Format_DupRef(in->buffer, in->bufferPos, n);
        if (!r) return nullptr;
        in->bufferPos += n;
        in->inputPosition += n;
        return r;
    }
    BlockRef* r = Format_AllocRef(n);
    if (!r) return nullptr;
    int done = 0;
    int buffered = in->bufferLength - in->bufferPos;
    if (buffered > 0) {
        int take = std::min(n, buffered);
        std::memcpy(r->data, in->bufferData + in->bufferPos, static_cast<size_t>(take));
        in->bufferPos += take;
        in->inputPosition += take;
        done = take;
    }
    // Only the core's fill has a stream to read from directly: the rest goes straight into the new
    // block at offset `done`, after the used-up buffer is dropped.
    if (done < n && !in->memoryMode && in->inputFill == CoreFill && in->inputStream) {
        // Large packets go straight from the stream into the block.
        Stream* s = in->inputStream;
        DropBuffer(in);
        int failures = 0;
        while (done < n && failures < 3) {
            int got = s->readStreamBlock(s, r->block, done, n - done);
            if (got < 0) {
                ++failures;
                continue;
            }
            // A 0 right after a failure is treated like the failed reconnect CoreFill describes
            // (failures forced to 3, readError set); a 0 with no failure is a plain end.
            if (got == 0) {
                if (failures > 0) failures = 3;
                break;
            }
            done += got;
            in->inputPosition += got;
        }
        if (failures >= 3) in->readError = 1;
    } else if (done < n) {
        done += InRead(in, r->data + done, n - done);
    }
    // On a short read the block is released and null returned, but the bytes already taken stay
    // consumed and inputPosition has moved past them.
    if (done < n) {
        in->atEnd = 1;
        Format_ReleaseRef(r);
        return nullptr;
    }
    return r;
}

// Reads and drops the bytes up to `target`, from the next byte the reader expects: how a
// stream that cannot seek moves forward. 0 when it stands there, -1 when the data ended
// (or a read failed) before it.
int ReadForward(FormatReaderInput* in, int target) {
    while (in->inputPosition < target) {
        if (!Ensure(in)) return -1;
        int take = std::min(target - in->inputPosition, in->bufferLength - in->bufferPos);
        in->bufferPos += take;
        in->inputPosition += take;
    }
    return 0;
}

// A seek the stream refuses leaves the stream, the buffer and the position as they were:
// a stream reports -1 only when it did not move.
int InSeek(FormatReaderInput* in, int pos, int whence) {
    long long target;
    // File offset of bufferData[0] (see InRead).
    int windowStart = in->inputPosition - in->bufferPos;
    if (whence == 0) {
        target = pos;
    } else if (whence == 1) {
        target = static_cast<long long>(in->inputPosition) + pos;
    } else if (whence == 2) {
        // In memory mode bufferLength is the whole memory, so whence 2 counts from its end.
        if (in->memoryMode) {
            target = static_cast<long long>(in->bufferLength) + pos;
        } else {
            Stream* s = in->inputStream;
            // Seeking from the end needs the stream itself, which only the core's fill reads; a
            // reader's own fill gets -1.
            if (!s || in->inputFill != CoreFill) return -1;
            int r = s->seekStream(s, pos, 2);
            if (r < 0) return -1;
            DropBuffer(in);
            in->inputPosition = r;
            in->atEnd = 0;
            return 0;
        }
    } else {
        return -1;
    }
    // Out-of-range targets are refused before anything moves.
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    int t = static_cast<int>(target);
    if (in->memoryMode) {
        // Targets up to and including the end of the memory are accepted; standing exactly at the
        // end sets atEnd.
        if (t > in->bufferLength) return -1;
        in->bufferPos = t;
        in->inputPosition = t;
        in->atEnd = t >= in->bufferLength;
        return 0;
    }
    // A target inside the window, or at its end, only moves bufferPos; e.g. a window starting at
    // 1000 with 500 bytes reaches 1200 through bufferPos 200 without a stream call. An empty
    // record (buffer null) never matches here.
    if (t >= windowStart && t <= windowStart + in->bufferLength && in->buffer) {
        in->bufferPos = t - windowStart;
        in->inputPosition = t;
        in->atEnd = 0;
        return 0;
    }
    Stream* s = in->inputStream;
    if (in->inputFill == CoreFill && s) {
        int r = s->seekStream(s, t, 0);
        if (r >= 0) {
            DropBuffer(in);
            // The stream's reply becomes the position, and the next read fills from there.
            in->inputPosition = r;
            in->atEnd = 0;
            return 0;
        }
    }
    // The stream stands where the buffer ends: a way forward is read from the position.
    if (t < in->inputPosition) return -1;
    return ReadForward(in, t);
}

int InSkip(FormatReaderInput* in, int n) {
    // A negative skip is a relative seek backwards.
    if (n < 0) return InSeek(in, n, 1);
    int buffered = in->bufferLength - in->bufferPos;
    if (n <= buffered) {
        in->bufferPos += n;
        in->inputPosition += n;
        return 0;
    }
    if (InSeek(in, n, 1) == 0) return 0;
    // readError tells a failed stream read apart from a true end of the data.
    return in->readError ? ERR_READ : ERR_END_OF_FILE;
}

void InitInput(Format* f, FormatReaderInput* in, int number) {
    // Zeroed first, so inputStream is null, memoryMode is off and fillSize 0 (FillSize then falls
    // back to the format).
    std::memset(in, 0, sizeof(*in));
    in->inputSeek = InSeek;
    in->inputAtEnd = InAtEnd;
    in->inputSkip = InSkip;
    in->inputRead = InRead;
    in->inputRead8 = InRead8;
    in->inputRead16BE = InRead16BE;
    in->inputRead32BE = InRead32BE;
    in->inputRead64BE = InRead64BE;
    in->inputReadBlock = InReadBlock;
    in->inputRead16LE = InRead16LE;
    in->inputRead32LE = InRead32LE;
    in->inputRead64LE = InRead64LE;
    in->inputFill = CoreFill;
    in->format = f;
    in->number = number;
}

// --- default slots ---

int DefaultOpen(void*) { return ERR_NOT_SUPPORTED; }
void DefaultClose(void*) {}
int DefaultSeek(void* self, int time, int filePos, int flag) { return Format_SeekByPacket(self, time, filePos, flag); }
int DefaultRead(void*, FormatReaderInput*, Packet*) { return ERR_END_OF_FILE; }
void DefaultStream(void*, FormatStream*) {}
void DefaultReset(void*) {}
void DefaultState(void*, int) {}
int BaseEnum(void*, int, ParamInfo*) { return ERR_INVALID_PARAM; }

void FreeStream(Format* f, FormatStream* s) {
    if (f->freeStreams) f->freeStreams(f, s);
    PacketFormatClear(&s->format);
    std::free(s);
}

}  // namespace

namespace core {

// Slots a reader does not replace keep these defaults: opening fails with ERR_NOT_SUPPORTED,
// reading gives ERR_END_OF_FILE, seeking goes by packet, and the stream and state hooks do
// nothing.
int FormatSetUp(void* object) {
    auto* f = static_cast<Format*>(object);
    f->node.enumParams = BaseEnum;
    f->node.getParam = FormatBaseGet;
    f->node.setParam = FormatBaseSet;
    f->openFormat = DefaultOpen;
    f->closeFormat = DefaultClose;
    f->seekFormat = DefaultSeek;
    f->readPacket = DefaultRead;
    f->freeStreams = DefaultStream;
    f->releaseStream = DefaultStream;
    f->resetAfterSeek = DefaultReset;
    f->packetState = DefaultState;
    InitInput(f, &f->input[0], 0);
    // Both input records start unbound, with the core's read functions and fill.
    InitInput(f, &f->input[1], 1);
    return 0;
}

void FormatTearDown(void* object) {
    auto* f = static_cast<Format*>(object);
    // Each stream goes through FreeStream, so the reader's freeStreams runs before the record and
    // its extra data are freed.
    for (int i = 0; i < f->streamCount; ++i) FreeStream(f, f->streams[i]);
    f->streamCount = 0;
    for (FormatReaderInput& in : f->input) {
        // Memory mode is cleared first so that DropBuffer empties the window; otherwise it would
        // leave pointers into the caller's memory in place.
        in.memoryMode = 0;
        DropBuffer(&in);
    }
}

}  // namespace core

void Format_InputMemory(FormatReaderInput* in, const void* data, int length) {
    in->memoryMode = 1;
    in->buffer = nullptr;
    in->bufferData = static_cast<const uint8_t*>(data);
    in->bufferPos = 0;
    // Null data or a non-positive length gives empty memory that is already at its end.
    in->bufferLength = data && length > 0 ? length : 0;
    in->inputPosition = 0;
    in->atEnd = in->bufferLength == 0;
}

void Format_InputFlush(FormatReaderInput* in) {
    // Nothing is buffered from a stream in memory mode, so there is nothing to drop.
    if (in->memoryMode) return;
    DropBuffer(in);
    in->atEnd = 0;
}

int Format_InputUnread(FormatReaderInput* in, int pos, const void* data, int length) {
    // The put-back bytes must end exactly where the reader stands; the sum is taken in long long
    // so that a large pos + length cannot wrap.
    if (!in || pos < 0 || length < 0 || (length > 0 && !data) || static_cast<long long>(pos) + length != in->inputPosition)
        return ERR_INVALID_PARAM;
    // In memory mode the bytes are still in the memory, so stepping back to pos is enough.
    if (in->memoryMode) return in->inputSeek(in, pos, 0);
    int rest = in->bufferLength - in->bufferPos;
    // The new buffer is the put-back bytes followed by what was still unread; e.g. a reader at 120
    // with 30 bytes left, putting back 20 bytes from 100, gets a 50-byte buffer and stands at 100,
    // so seeks within 100..150 stay in the buffer.
    BlockRef* r = Format_AllocRef(length + rest);
    if (!r) return ERR_OUT_OF_MEMORY;
    if (length > 0) std::memcpy(r->data, data, static_cast<size_t>(length));
    if (rest > 0) std::memcpy(r->data + length, in->bufferData + in->bufferPos, static_cast<size_t>(rest));
    DropBuffer(in);
    in->buffer = r;
    in->bufferData = r->data;
    in->bufferPos = 0;
    in->bufferLength = length + rest;
    in->inputPosition = pos;
    in->atEnd = 0;
    return 0;
}

int Format_SetInput(void* format, int number, Stream* stream) {
    auto* f = static_cast<Format*>(format);
    if (number < 0 || number > 1) return ERR_INVALID_PARAM;
    FormatReaderInput* in = &f->input[number];
    in->memoryMode = 0;
    DropBuffer(in);
    in->inputStream = stream;
    in->inputPosition = 0;
    in->atEnd = 0;
    in->readError = 0;
    if (stream) {
        // A relative seek by 0 asks the stream where it stands; a reply of 0 or less leaves the
        // position at 0.
        int pos = stream->seekStream(stream, 0, 1);
        if (pos > 0) in->inputPosition = pos;
    }
    return 0;
}

int FormatBaseSet(void* format, int id, const void* data, int size) {
    auto* f = static_cast<Format*>(format);
    switch (id) {
        case FormatStreamSelect:
            // Only the argument is checked; nothing is stored.
            return data && size >= static_cast<int>(sizeof(int)) ? 0 : ERR_INVALID_PARAM;
        case FormatCommentSink:
            // Null data clears the sink; otherwise the sink is copied by value into the format.
            if (!data) {
                f->comment = CommentSink{};
                return 0;
            }
            if (size < static_cast<int>(sizeof(CommentSink))) return ERR_INVALID_PARAM;
            std::memcpy(&f->comment, data, sizeof(CommentSink));
            return 0;
        default: return ERR_INVALID_PARAM;
    }
}

int FormatBaseGet(void* format, int id, void* data, int size) {
    auto* f = static_cast<Format*>(format);
    // Only the comment sink can be read back, and only into a buffer large enough for it.
    if (id == FormatCommentSink && data && size >= static_cast<int>(sizeof(CommentSink))) {
        std::memcpy(data, &f->comment, sizeof(CommentSink));
        return 0;
    }
    return ERR_INVALID_PARAM;
}

FormatStream* Format_AddStream(void* format, int recordSize) {
    auto* f = static_cast<Format*>(format);
    if (f->streamCount >= FORMAT_MAX_STREAMS) return nullptr;
    // Smaller sizes are raised to the base record; calloc zeroes the reader's own fields too.
    if (recordSize < static_cast<int>(sizeof(FormatStream))) recordSize = sizeof(FormatStream);
    auto* s = static_cast<FormatStream*>(std::calloc(1, static_cast<size_t>(recordSize)));
    if (!s) return nullptr;
    s->recordSize = recordSize;
    s->owner = f;
    s->number = f->streamCount;
    // The format's sink is copied now, so a sink set later does not reach streams already added.
    s->comment = f->comment;
    f->streams[f->streamCount++] = s;
    return s;
}

void Format_PrepairStream(void*, FormatStream* stream) {
    if (!stream) return;
    // Both flags are set together; the host may clear selected afterwards.
    stream->announced = 1;
    stream->selected = 1;
}

void Format_RemoveStream(void* format, FormatStream* stream) {
    auto* f = static_cast<Format*>(format);
    int at = -1;
    // A stream not in the list is left alone and not freed.
    for (int i = 0; i < f->streamCount; ++i)
        if (f->streams[i] == stream) at = i;
    if (at < 0) return;
    // Later streams move down one place and are renumbered, so `number` stays equal to the list
    // index.
    for (int i = at; i + 1 < f->streamCount; ++i) {
        f->streams[i] = f->streams[i + 1];
        f->streams[i]->number = i;
    }
    --f->streamCount;
    FreeStream(f, stream);
}

void Format_AfterSeek(void* format) {
    auto* f = static_cast<Format*>(format);
    // The reader's resetAfterSeek runs first, then releaseStream for every stream, selected or
    // not.
    if (f->resetAfterSeek) f->resetAfterSeek(f);
    if (f->releaseStream)
        for (int i = 0; i < f->streamCount; ++i) f->releaseStream(f, f->streams[i]);
}

FormatStream* Format_DefSyncStream(void* format, FormatReaderInput* input) {
    auto* f = static_cast<Format*>(format);
    FormatStream* first = nullptr;
    for (int i = 0; i < f->streamCount; ++i) {
        FormatStream* s = f->streams[i];
        // A stream with no reader of its own counts as bound to input 0.
        FormatReaderInput* bound = s->reader ? s->reader : &f->input[0];
        if (!s->selected || bound != input) continue;
        if (s->format.kind == PACKET_VIDEO) return s;
        if (!first) first = s;
    }
    return first;
}

FormatReaderInput* Format_FindReader(void* format, int minOffset, int maxOffset) {
    auto* f = static_cast<Format*>(format);
    // Beyond refusing negative offsets, the range does not change the answer.
    if (minOffset < 0 || maxOffset < 0) return nullptr;
    // One input serves every range.
    return &f->input[0];
}

int Format_SeekByPacket(void* format, int time, int filePos, int) {
    auto* f = static_cast<Format*>(format);
    FormatReaderInput* in = &f->input[0];
    int64_t pos;
    if (time >= 0) {
        int64_t bytes;
        // byteRate is preferred; otherwise the time is spread evenly over the data, e.g. dataStart
        // 1000, fileSize 101000, duration 163840 (10 s) and time 81920 give 50000 bytes, so pos
        // 51000.
        if (f->byteRate > 0)
            bytes = MulDiv64(time, f->byteRate, 16384);
        else if (f->duration > 0 && f->fileSize > f->dataStart)
            bytes = MulDiv64(time, f->fileSize - f->dataStart, f->duration);
        else
            return ERR_NOT_SUPPORTED;
        pos = f->dataStart + bytes;
    } else if (filePos >= 0) {
        pos = filePos;
    } else {
        return ERR_INVALID_PARAM;
    }
    if (pos < f->dataStart) pos = f->dataStart;
    // Rounds down to a packet boundary counted from dataStart; with packetSize 500, pos 51300
    // becomes 51000.
    if (f->packetSize > 0) pos = f->dataStart + (pos - f->dataStart) / f->packetSize * f->packetSize;
    // At or past the end, the seek goes to the last whole packet: fileSize 101000, dataStart 1000,
    // packetSize 500 give 1000 + 99999 / 500 x 500 = 100500.
    if (f->fileSize > 0 && pos >= f->fileSize) {
        pos = f->fileSize;
        if (f->packetSize > 0 && pos > f->dataStart)
            pos = f->dataStart + (pos - f->dataStart - 1) / f->packetSize * f->packetSize;
    }
    if (pos > 0x7FFFFFFF) return ERR_NOT_SUPPORTED;
    // Any seek failure, the record's own or one made through ReadForward, is reported as
    // ERR_NOT_SUPPORTED, and the streams are then not reset.
    if (in->inputSeek(in, static_cast<int>(pos), 0) != 0) return ERR_NOT_SUPPORTED;
    Format_AfterSeek(f);
    return 0;
}

int Format_SeekForce(void* format, int, int) {
    auto* f = static_cast<Format*>(format);
    FormatReaderInput* in = &f->input[0];
    Stream* s = in->inputStream;
    if (!s) return ERR_INVALID_PARAM;
    // Flushing first keeps bytes buffered from the old answer from being read after the restart.
    Format_InputFlush(in);
    // The server answers the new request afresh: nothing kept of the old answer stands for it.
    if (core::StreamRestart(s) != 0) return ERR_READ;
    // The new answer starts at the beginning, so positions count from 0 again and the old read
    // error is cleared.
    in->inputPosition = 0;
    in->readError = 0;
    return 0;
}

void Format_WaveFormat(void*, PacketFormat* out, const void* data, int length) {
    // Fewer than 14 bytes leave `out` untouched.
    if (!out || !data || length < 14) return;
    auto* b = static_cast<const uint8_t*>(data);
    // Fields that lie beyond `length` read as 0, so bits is 0 when only 14 or 15 bytes are given.
    auto u16 = [&](int at) { return at + 2 <= length ? b[at] | (b[at + 1] << 8) : 0; };
    auto u32 = [&](int at) {
        return at + 4 <= length ? static_cast<int>(static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
                                                   (static_cast<uint32_t>(b[at + 2]) << 16) |
                                                   (static_cast<uint32_t>(b[at + 3]) << 24))
                                : 0;
    };
    out->kind = PACKET_AUDIO;
    out->formatTag = u16(0);
    out->channels = u16(2);
    out->sampleRate = u32(4);
    out->byteRate = u32(8);
    out->blockAlign = u16(12);
    out->bits = u16(14);
    int extra = length >= 18 ? u16(16) : 0;
    // Extra is limited to the bytes actually present: a 20-byte block claiming 22 extra bytes
    // gives 2. With fewer than 18 bytes the limit is negative and no extra is made.
    if (extra > length - 18) extra = length - 18;
    if (extra > 0 && PacketFormatExtra(out, extra)) std::memcpy(out->extra, b + 18, static_cast<size_t>(extra));
}

void PacketFormatClear(PacketFormat* format) {
    if (!format) return;
    // extra is freed before the memset, which also zeroes extraLength.
    std::free(format->extra);
    std::memset(format, 0, sizeof(*format));
}

namespace {
// Keeps a 64-bit product within int.
int ClampToInt(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}
}  // namespace

void PacketFormatDefault(PacketFormat* format) {
    if (!format) return;
    if (format->kind == PACKET_AUDIO) {
        if (format->blockAlign == 0 && format->channels > 0) {
            // Bits round up to whole bytes: 12 bits give 2 bytes, so stereo gives block align 4;
            // bits 0 counts as 1 byte per channel.
            int64_t bytes = format->bits > 0 ? (static_cast<int64_t>(format->bits) + 7) / 8 : 1;
            format->blockAlign = ClampToInt(format->channels * bytes);
        }
        bool pcmLike = format->formatTag == 1 || format->formatTag == 6 || format->formatTag == 7;
        // Readers pass what a file says: keep the product from overflowing.
        if (format->byteRate == 0 && pcmLike && format->sampleRate > 0)
            format->byteRate = ClampToInt(static_cast<int64_t>(format->sampleRate) * format->blockAlign);
    } else if (format->kind == PACKET_VIDEO) {
        if (format->aspect == 0) format->aspect = 0x10000;
    }
}

bool PacketFormatExtra(PacketFormat* format, int length) {
    if (!format || length < 0) return false;
    // The old extra is freed before anything else, so a false return always leaves no extra data.
    std::free(format->extra);
    format->extra = nullptr;
    format->extraLength = 0;
    if (length == 0) return false;
    format->extra = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(length)));
    // When the allocation fails, extra stays null and extraLength 0.
    if (!format->extra) return false;
    format->extraLength = length;
    return true;
}
