// FLV reader: one audio and one video stream, created at their first tags; packets are
// the tags' payloads without the flags byte. Seeks go by time (or a file position), helped
// by an index of up to 50 keyframe positions spread over the file.
#include "flv.h"

#include <cstring>

#include "plugin/frame.h"

namespace {

enum { TagAudio = 8, TagVideo = 9 };
enum { SeekSet = 0, SeekEnd = 2 };
enum { FrameKey = 1, FrameCommand = 5 };

// A tag's header as read: the previous tag's size field, then the tag header proper.
constexpr int kHeaderBytes = 15;
// What a seek keeps of the tags it reads on its way to the target (about one key interval):
// far more than a real file's key interval holds.
constexpr int kMaxKept = 8 << 20;

struct Tag {
    int pos;    // offset of its previous-tag-size field
    int type;
    int size;   // data size, flags byte included
    int time;   // milliseconds (24 bits: the extended byte is not used)
    int flags;  // the first data byte of an audio or video tag, else -1
};

// Reads the next tag's header and the flags byte of an audio or video tag; the bytes read go
// to `raw` (kHeaderBytes + 1 at most). 1 with the tag, 0 at the end of the data (nothing of
// another tag is there), ERR_INVALID_DATA when the data ends inside the header.
int ReadTag(FormatReaderInput* in, Tag* tag, uint8_t* raw, int* rawLength) {
    uint8_t b[kHeaderBytes + 1];
    tag->pos = in->inputPosition;
    tag->flags = -1;
    int got = in->inputRead(in, b, kHeaderBytes);
    int n = got > 0 ? got : 0;
    int result = 1;
    if (got < kHeaderBytes) {
        result = got <= 4 ? 0 : ERR_INVALID_DATA;
    } else {
        tag->type = b[4];
        tag->size = (b[5] << 16) | (b[6] << 8) | b[7];
        tag->time = (b[8] << 16) | (b[9] << 8) | b[10];
        if ((tag->type == TagAudio || tag->type == TagVideo) && tag->size > 0) {
            tag->flags = in->inputRead8(in);
            if (tag->flags < 0) result = ERR_INVALID_DATA;
            else b[n++] = static_cast<uint8_t>(tag->flags);
        }
    }
    if (raw) {
        std::memcpy(raw, b, static_cast<size_t>(n));
        *rawLength = n;
    }
    return result;
}

bool IsMedia(const Tag& t) { return t.flags >= 0; }
// A video info or command frame (a seek marker of streaming servers) carries no picture.
bool IsCommand(const Tag& t) { return t.type == TagVideo && (t.flags >> 4) == FrameCommand; }
// Whether a tag gives a packet: audio or video with bytes behind its flags byte.
bool Delivered(const Tag& t) { return IsMedia(t) && !IsCommand(t) && t.size > 1; }
// The bytes of a tag behind what ReadTag read of it.
int Rest(const Tag& t) { return IsMedia(t) ? t.size - 1 : t.size; }
// Whether playback may start at a tag: a video keyframe, or any audio tag while no video has
// shown. A start point is a tag that gives a packet.
bool IsStart(const Tag& t, bool videoSeen) {
    if (!Delivered(t)) return false;
    return t.type == TagVideo ? (t.flags >> 4) == FrameKey : !videoSeen;
}
int Ticks(int ms) { return MulDiv(ms, TICKSPERSEC, 1000); }

bool IsNetworkInput(const FormatReaderInput* in) {
    if (!in->inputStream) return false;
    fourcc_t cls = NodeClassId(in->inputStream);
    return cls == HTTP_CLASS || cls == MMS_CLASS;
}

void OfferKey(FlvReader* r, int pos, int time) {
    int v = MulDiv(pos, 50000, r->base.fileSize);
    // Positions already passed (met again after a seek) must not break the order.
    if (r->keyCount > 0 && pos <= r->keyPositions[r->keyCount - 1]) return;
    if (r->keyCount * 1000 + 1000 < v && r->keyCount < FLV_KEYS) {
        r->keyPositions[r->keyCount] = pos;
        r->keyTimes[r->keyCount++] = time;
    }
}

int Open(void* self) {
    FlvReader* r = static_cast<FlvReader*>(self);
    FormatReaderInput* in = &r->base.input[0];
    char sig[3];
    if (in->inputRead(in, sig, 3) < 3) return ERR_END_OF_FILE;
    if (sig[0] != 'F' || sig[1] != 'L' || sig[2] != 'V') return ERR_NOT_SUPPORTED;
    in->inputSkip(in, 1);  // version
    in->inputRead8(in);    // flags: which streams follow; streams are made as tags come
    r->dataStart = static_cast<int32_t>(in->inputRead32BE(in));
    if (r->dataStart < 0) return ERR_INVALID_DATA;
    // Network streams are never sought to their end: that would download everything.
    if (!IsNetworkInput(in) && in->inputSeek(in, 0, SeekEnd) == 0) r->base.fileSize = in->inputPosition;
    if (in->inputSeek(in, r->dataStart, SeekSet) != 0) return ERR_INVALID_DATA;
    r->keyCount = 0;
    r->readTime = -1;
    r->lastStartPos = -1;
    return ERR_NONE;
}

FlvStream* FindStream(FlvReader* r, int isAudio) {
    for (int i = 0; i < r->base.streamCount; ++i) {
        FlvStream* s = reinterpret_cast<FlvStream*>(r->base.streams[i]);
        if (s && s->isAudio == isAudio) return s;
    }
    return nullptr;
}

// Makes the stream of that kind from its first tag's flags byte.
int AddStream(FlvReader* r, int isAudio, int flags, FlvStream** out) {
    static const int audioTags[3] = {1, 2, 85};  // PCM, ADPCM, MPEG layer 3
    int codec = isAudio ? flags >> 4 : flags & 15;
    if (isAudio ? codec > 2 : codec != 2) return ERR_NOT_SUPPORTED;
    FlvStream* s = reinterpret_cast<FlvStream*>(Format_AddStream(r, sizeof(FlvStream)));
    if (!s) return ERR_OUT_OF_MEMORY;
    s->isAudio = isAudio;
    PacketFormat* f = &s->base.format;
    PacketFormatClear(f);
    f->packetRateNum = 1000;
    f->packetRateDen = 24;
    if (isAudio) {
        f->kind = PACKET_AUDIO;
        f->formatTag = audioTags[codec];
        f->channels = (flags & 1) + 1;
        f->sampleRate = (44100 << ((flags >> 2) & 3)) / 8;
        f->bits = 16;
        f->bitsExtra = 15;
        f->byteRate = f->sampleRate * f->channels * 2;
    } else {
        f->kind = PACKET_VIDEO;
        f->pixelFlags = 129;
        f->fourcc = FOURCC('F', 'L', 'V', '1');
    }
    Format_PrepairStream(r, &s->base);
    *out = s;
    return ERR_NONE;
}

// The end of the data: a file that ends before any audio or video tag has nothing to play.
int End(const FlvReader* r) { return r->base.streamCount > 0 ? ERR_END_OF_FILE : ERR_NOT_SUPPORTED; }
// Data that ends inside a tag: the file was cut short, which is no end of it.
int Cut(const FlvReader* r) { return r->base.streamCount > 0 ? ERR_INVALID_DATA : ERR_NOT_SUPPORTED; }

int ReadPacket(void* self, FormatReaderInput* in, Packet* packet) {
    FlvReader* r = static_cast<FlvReader*>(self);
    for (;;) {
        Tag tag;
        int got = ReadTag(in, &tag, nullptr, nullptr);
        if (got <= 0) return got == 0 ? End(r) : Cut(r);
        if (!IsMedia(tag) || IsCommand(tag)) {
            if (in->inputSkip(in, Rest(tag)) != 0) return Cut(r);
            continue;
        }
        int isAudio = tag.type == TagAudio;
        FlvStream* s = FindStream(r, isAudio);
        if (!s) {
            int result = AddStream(r, isAudio, tag.flags, &s);
            if (result != ERR_NONE) {
                // Past this tag, so that a caller that goes on meets the next one.
                in->inputSkip(in, Rest(tag));
                return result;
            }
        }
        r->readTime = tag.time;
        // A tag of nothing but its flags byte carries no packet.
        if (!Delivered(tag)) continue;
        if (IsStart(tag, FindStream(r, 0) != nullptr)) {
            r->lastStartPos = tag.pos;
            r->lastStartTime = tag.time;
            OfferKey(r, tag.pos, tag.time);
        }
        BlockRef* data = in->inputReadBlock(in, Rest(tag));
        if (!data) return Cut(r);
        packet->data = data;
        packet->time = Ticks(tag.time);
        packet->stream = &s->base;
        packet->key = !isAudio && (tag.flags >> 4) == FrameKey;
        return ERR_NONE;
    }
}

// The bytes a seek keeps while it reads on: from the last start point it passed up to where
// it stands.
struct Kept {
    Array bytes{};
    bool on = false;

    ~Kept() { ArrayClear(&bytes); }
    void Start() {
        ArrayDrop(&bytes);
        on = true;
    }
    // Room for n more bytes, or null when keeping stops (memory, or far more than a key
    // interval): the seek can then only go back by the stream.
    uint8_t* Reserve(int n) {
        if (!on) return nullptr;
        size_t size = ArraySize(&bytes);
        int step = size > (64 << 10) ? static_cast<int>(size / 2) : 64 << 10;
        void* at = size + static_cast<size_t>(n) <= kMaxKept ? ArrayAppend(&bytes, nullptr, static_cast<size_t>(n), step)
                                                              : nullptr;
        if (!at) {
            ArrayClear(&bytes);
            on = false;
        }
        return static_cast<uint8_t*>(at);
    }
    void Put(const uint8_t* data, int n) {
        if (uint8_t* at = Reserve(n)) std::memcpy(at, data, static_cast<size_t>(n));
    }
    // Keeps the next n bytes of the input, or skips them; false when the data ends first.
    bool Take(FormatReaderInput* in, int n) {
        uint8_t* at = n > 0 ? Reserve(n) : nullptr;
        if (!at) return in->inputSkip(in, n) == 0;
        int got = in->inputRead(in, at, n);
        bytes.end -= n - got;
        return got == n;
    }
    int Size() const { return static_cast<int>(ArraySize(&bytes)); }
};

// Seeks to the last start point at or before the target: a time (ticks) when one is given,
// else a file position. The scan reads forward from the latest start point known not to lie
// beyond the target or, where the stream cannot go back there and the target lies ahead,
// from where the reader stands, and goes back to the last start point it passed. Where the
// stream cannot go back, the reader goes over the bytes the scan kept from that point on: so
// a seek lands at or before its target there too, and after it only when no start point lies
// at or before it.
int Seek(void* self, int time, int target, int /*preferEarlierKey*/) {
    FlvReader* r = static_cast<FlvReader*>(self);
    FormatReaderInput* in = &r->base.input[0];
    if (time < 0 && target < 0) return ERR_INVALID_PARAM;
    // Times compare as the packets carry them: a seek to a packet's time lands on its tag.
    auto beyond = [&](int pos, int ms) { return time >= 0 ? Ticks(ms) > time : pos >= target; };
    auto failed = [&] { return in->readError ? ERR_READ : ERR_NOT_SUPPORTED; };
    int from = r->dataStart, fromTime = 0;
    for (int k = r->keyCount - 1; k >= 0; --k) {
        if (!beyond(r->keyPositions[k], r->keyTimes[k])) {
            from = r->keyPositions[k];
            fromTime = r->keyTimes[k];
            break;
        }
    }
    if (r->lastStartPos > from && !beyond(r->lastStartPos, r->lastStartTime)) {
        from = r->lastStartPos;
        fromTime = r->lastStartTime;
    }
    int here = in->inputPosition;
    bool ahead = time >= 0 ? Ticks(r->readTime) <= time : target >= here;
    int lastKey = -1, lastTime = 0;
    Kept kept;
    if (from == here || in->inputSeek(in, from, SeekSet) == 0) {
        lastKey = from;
        lastTime = fromTime;
        kept.Start();
    } else if (!ahead) {
        return failed();
    }
    bool videoSeen = FindStream(r, 0) != nullptr;
    bool passed = false;
    Tag tag{};
    uint8_t raw[kHeaderBytes + 1];
    int rawLength = 0;
    for (;;) {
        int got = ReadTag(in, &tag, raw, &rawLength);
        if (got > 0 && IsMedia(tag) && !IsCommand(tag)) {
            // Streams are made at their first tags, scanned or read, so that they keep the
            // file's order.
            bool isAudio = tag.type == TagAudio;
            FlvStream* s;
            if (!FindStream(r, isAudio)) AddStream(r, isAudio, tag.flags, &s);
            videoSeen = videoSeen || !isAudio;
        }
        if (got > 0 && IsStart(tag, videoSeen)) {
            passed = beyond(tag.pos, tag.time);
            if (!passed) {
                lastKey = tag.pos;
                lastTime = tag.time;
                kept.Start();
                OfferKey(r, tag.pos, tag.time);
            }
        }
        kept.Put(raw, rawLength);
        if (got <= 0 || passed || !kept.Take(in, Rest(tag))) break;
    }
    int land = -1, landTime = 0;
    if (lastKey >= 0 && (in->inputSeek(in, lastKey, SeekSet) == 0 ||
                         (kept.on && Format_InputUnread(in, lastKey, kept.bytes.data, kept.Size()) == 0))) {
        land = lastKey;
        landTime = lastTime;
    } else if (passed && Format_InputUnread(in, tag.pos, raw, rawLength) == 0) {
        // No start point to go back to: the first one after the target.
        land = tag.pos;
        landTime = tag.time;
    } else {
        return failed();
    }
    r->lastStartPos = land;
    r->lastStartTime = landTime;
    r->readTime = landTime;
    Format_AfterSeek(r);
    return ERR_NONE;
}

int Create(void* self) {
    FlvReader* r = static_cast<FlvReader*>(self);
    r->base.openFormat = Open;
    r->base.seekFormat = Seek;
    r->base.readPacket = ReadPacket;
    r->base.timeSeek = 1;
    return ERR_NONE;
}

const NodeClassDef FlvClass = {sizeof(FlvReader), FLV_CLASS, FORMAT_CLASS, 990, Create, nullptr};

}  // namespace

void FlvRegister() {
    StringAdd(1, FLV_CLASS, NODE_NAME, L"Flash Video ");
    StringAdd(1, FLV_CLASS, NODE_EXTS, L"flv:v");
    StringAdd(1, FLV_CLASS, NODE_CONTENTTYPE, L"video/flv,video/x-flv");
    NodeRegisterClass(&FlvClass);
}

int FlvUnRegister() { return NodeUnRegisterClass(FLV_CLASS); }
