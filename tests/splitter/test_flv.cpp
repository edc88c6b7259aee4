// The FLV reader against ffprobe's reports of files made by ffmpeg, and against tags
// built here where ffmpeg cannot make the case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "flv.h"
#include "flvasf_driver.h"
#include "plugin/frame.h"

using namespace flvasf;

namespace {

// Every packet of an opened reader, which must end at the end of the data.
std::vector<Got> AllToTheEnd(Opened& flv) {
    int last = 0;
    std::vector<Got> got = flv.ReadAll(&last);
    EXPECT_EQ(last, ERR_END_OF_FILE);
    return got;
}

class Flv : public ::testing::Test {
protected:
    void SetUp() override { FlvRegister(); }
    void TearDown() override { FlvUnRegister(); }
};

// An FLV file of the given tags: {type, time ms, data}.
struct Tag {
    int type;
    int ms;
    std::vector<uint8_t> data;
};
std::vector<uint8_t> BuildFlv(const std::vector<Tag>& tags) {
    std::vector<uint8_t> out = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    for (const Tag& t : tags) {
        size_t n = t.data.size();
        uint8_t h[11] = {static_cast<uint8_t>(t.type), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n), static_cast<uint8_t>(t.ms >> 16), static_cast<uint8_t>(t.ms >> 8),
                         static_cast<uint8_t>(t.ms), 0, 0, 0, 0};
        out.insert(out.end(), h, h + 11);
        out.insert(out.end(), t.data.begin(), t.data.end());
        uint32_t prev = static_cast<uint32_t>(11 + n);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(prev >> s));
    }
    return out;
}

// Our packets must be ffprobe's, in the file's order: ffprobe's sizes already leave the
// flags byte out, as our payloads do; times are the tags' milliseconds in ticks; only
// video packets carry a key flag with us, where ffprobe marks every audio packet key.
void ExpectPacketsAsReported(const std::vector<Got>& got, const Report& report, size_t from = 0) {
    ASSERT_EQ(got.size(), report.packets.size() - from);
    for (size_t i = 0; i < got.size(); ++i) {
        const Section& p = report.packets[from + i];
        bool video = p.Get("codec_type") == "video";
        SCOPED_TRACE("packet " + std::to_string(from + i) + " at " + p.Get("pos"));
        EXPECT_EQ(got[i].stream, p.Int("stream_index"));
        EXPECT_EQ(got[i].time, Ticks(p.Int("pts")));
        EXPECT_EQ(got[i].size, p.Int("size"));
        EXPECT_EQ(got[i].key, video && p.Get("flags")[0] == 'K' ? 1 : 0);
        EXPECT_EQ(got[i].crc, p.Get("data_hash"));
    }
}

struct FileCase {
    const char* file;
    int audioTag;  // formatTag for ffprobe's audio codec
};

class FlvFiles : public Flv, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FlvFiles, PacketsAndStreamsMatchFfprobe) {
    const FileCase& c = GetParam();
    Report report = LoadReport(c.file);
    Opened flv(FLV_CLASS, File(c.file));
    ASSERT_EQ(flv.result(), ERR_NONE);
    int last = 0;
    std::vector<Got> got = flv.ReadAll(&last);
    EXPECT_EQ(last, ERR_END_OF_FILE);
    ExpectPacketsAsReported(got, report);

    // Streams: made at their first tags, in ffprobe's order.
    Format* f = flv.reader();
    ASSERT_EQ(f->streamCount, static_cast<int>(report.streams.size()));
    for (int i = 0; i < f->streamCount; ++i) {
        const Section& s = report.streams[static_cast<size_t>(i)];
        const PacketFormat& pf = f->streams[i]->format;
        EXPECT_EQ(pf.packetRateNum, 1000);
        EXPECT_EQ(pf.packetRateDen, 24);
        if (s.Get("codec_type") == "audio") {
            EXPECT_EQ(pf.kind, PACKET_AUDIO);
            EXPECT_EQ(pf.formatTag, c.audioTag);
            EXPECT_EQ(pf.sampleRate, s.Int("sample_rate"));
            EXPECT_EQ(pf.channels, s.Int("channels"));
            EXPECT_EQ(pf.bits, 16);
            EXPECT_EQ(pf.bitsExtra, 15);
            EXPECT_EQ(pf.byteRate, pf.sampleRate * pf.channels * 2);
        } else {
            EXPECT_EQ(s.Get("codec_name"), "flv1");
            EXPECT_EQ(pf.kind, PACKET_VIDEO);
            EXPECT_EQ(pf.fourcc, FOURCC('F', 'L', 'V', '1'));
            EXPECT_EQ(pf.pixelFlags, 129);
        }
    }
    EXPECT_EQ(f->fileSize, static_cast<int>(ReadFileBytes(DataPath(c.file)).size()));
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FlvFiles,
                         ::testing::Values(FileCase{"flv/h263-mp3.flv", 85}, FileCase{"flv/h263-adpcm.flv", 2},
                                           // two tags of data size 0 after the script tag: no packets
                                           FileCase{"flv/zero-size-tags.flv", 2},
                                           // a video info/command frame before each keyframe: none
                                           // of them is a packet
                                           FileCase{"flv/command-frames.flv", 85},
                                           // GStreamer's flvmux: the video ends with a tag of
                                           // its flags byte alone, flagged as a keyframe
                                           FileCase{"flv/gst-h263-mp3.flv", 85}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             std::string name = info.param.file + 4;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(Flv, Mp3At44100StereoFromFlags0x2F) {
    Report report = LoadReport("flv/h263-mp3.flv");
    Opened flv(FLV_CLASS, File("flv/h263-mp3.flv"));
    ASSERT_EQ(flv.result(), ERR_NONE);
    ASSERT_EQ(flv.Read(), ERR_NONE);
    const PacketFormat& a = flv.reader()->streams[0]->format;
    EXPECT_EQ(a.formatTag, 85);
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.byteRate, 176400);
    EXPECT_EQ(report.streams[0].Get("codec_name"), "mp3");
}

TEST_F(Flv, RefusedInputs) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int open;
    };
    const Case cases[] = {
        {"two bytes", {'F', 'L'}, ERR_END_OF_FILE},
        {"not FLV", {'F', 'L', 'X', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}, ERR_NOT_SUPPORTED},
        {"another container", ReadFileBytes(DataPath("asf/wmv2-wma2.asf")), ERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        Opened flv(FLV_CLASS, Memory(c.bytes));
        EXPECT_EQ(flv.result(), c.open) << c.what;
    }
}

TEST_F(Flv, AFileWithoutAudioOrVideoTagsHasNothingToPlay) {
    // The header alone, a script tag, tags of data size 0, a tag cut short at its flags.
    std::vector<uint8_t> cut = BuildFlv({{9, 0, {0x12, 1, 2}}});
    cut.resize(13 + 11);
    const std::vector<uint8_t> cases[] = {
        BuildFlv({}),
        BuildFlv({{18, 0, {2, 0, 3, 'a', 'b', 'c'}}}),
        BuildFlv({{8, 0, {}}, {9, 40, {}}}),
        cut,
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Opened flv(FLV_CLASS, Memory(cases[i]));
        ASSERT_EQ(flv.result(), ERR_NONE) << i;
        EXPECT_EQ(flv.Read(), ERR_NOT_SUPPORTED) << i;
    }
}

TEST_F(Flv, UnsupportedCodecInAStreamsFirstTag) {
    // ffmpeg's Nellymoser at 8000 Hz mono is sound format 5; the VP6 file is built by hand.
    EXPECT_EQ(LoadReport("flv/nellymoser.flv").streams.at(0).Get("codec_name"), "nellymoser");
    for (const char* file : {"flv/nellymoser.flv", "flv/vp6.flv"}) {
        Opened flv(FLV_CLASS, File(file));
        ASSERT_EQ(flv.result(), ERR_NONE) << file;
        EXPECT_EQ(flv.Read(), ERR_NOT_SUPPORTED) << file;
    }
    const int formats[] = {3, 4, 5, 6, 10, 15};
    for (int format : formats) {
        Opened flv(FLV_CLASS, Memory(BuildFlv({{8, 0, {static_cast<uint8_t>(format << 4 | 0xF), 1, 2}}})));
        EXPECT_EQ(flv.Read(), ERR_NOT_SUPPORTED) << "sound format " << format;
    }
}

TEST_F(Flv, BuiltTags) {
    // A script tag and a tag of size 0 give no packet; 1000 ms is 16384 ticks; each
    // rate index gives its rate; later tags of a stream are not checked again.
    std::vector<uint8_t> file = BuildFlv({{18, 0, {2, 0, 3, 'a', 'b', 'c'}},
                                          {8, 0, {}},
                                          {8, 1000, {0x2F, 10, 11, 12}},
                                          {9, 1040, {0x12, 7, 7}},
                                          {9, 1080, {0x22, 8}},
                                          {8, 0xFFFFFF, {0x52, 1}}});
    Opened flv(FLV_CLASS, Memory(file));
    ASSERT_EQ(flv.result(), ERR_NONE);
    std::vector<Got> got = AllToTheEnd(flv);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].time, 16384);
    EXPECT_EQ(got[0].size, 3);
    EXPECT_EQ(got[0].key, 0);
    EXPECT_EQ(got[1].stream, 1);
    EXPECT_EQ(got[1].key, 1);
    EXPECT_EQ(got[2].key, 0);
    EXPECT_EQ(got[3].time, MulDiv(0xFFFFFF, 16384, 1000));

    const int rates[4] = {5512, 11025, 22050, 44100};
    for (int index = 0; index < 4; ++index) {
        Opened one(FLV_CLASS, Memory(BuildFlv({{8, 0, {static_cast<uint8_t>(0x10 | index << 2), 1}}})));
        ASSERT_EQ(one.Read(), ERR_NONE);
        const PacketFormat& a = one.reader()->streams[0]->format;
        EXPECT_EQ(a.sampleRate, rates[index]);
        EXPECT_EQ(a.channels, 1);
        EXPECT_EQ(a.formatTag, 2);
    }
}

// Tag offsets as the reader counts them: the previous-tag-size field before each tag.
int TagPos(const Section& packet) { return static_cast<int>(packet.Int("pos")) - 4; }

// The packet that must follow a seek to `target`: the last keyframe whose tag starts
// before the target, or the first packet when there is none.
size_t ExpectedAfterSeek(const Report& report, int target) {
    size_t at = 0;
    for (size_t i = 0; i < report.packets.size(); ++i) {
        const Section& p = report.packets[i];
        if (TagPos(p) >= target) break;
        if (p.Get("codec_type") == "video" && p.Get("flags")[0] == 'K') at = i;
    }
    return at;
}

TEST_F(Flv, KeyframeIndexAndSeeksOnAFile) {
    const char* file = "flv/h263-mp3.flv";
    Report report = LoadReport(file);
    Opened flv(FLV_CLASS, File(file));
    ASSERT_EQ(flv.result(), ERR_NONE);
    flv.ReadAll();
    // Slot k holds the first keyframe beyond (k + 1)/50 of the file.
    FlvReader* r = flv.as<FlvReader>();
    int size = r->base.fileSize;
    std::vector<int> expected;
    for (const Section& p : report.packets) {
        if (p.Get("codec_type") != "video" || p.Get("flags")[0] != 'K') continue;
        int v = MulDiv(TagPos(p), 50000, size);
        if (static_cast<int>(expected.size()) * 1000 + 1000 < v && expected.size() < 50) expected.push_back(TagPos(p));
    }
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(std::vector<int>(r->keyPositions, r->keyPositions + r->keyCount), expected);

    // Backward to before the first entry, forward past several, backward between two.
    const int targets[] = {200, expected[0] - 1, size / 2, expected[1] + 10, size - 10, expected[2] + 1, 13};
    for (int target : targets) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        ASSERT_EQ(flv.Seek(-1, target), ERR_NONE);
        size_t at = ExpectedAfterSeek(report, target);
        Got g{};
        ASSERT_EQ(flv.Read(&g), ERR_NONE);
        EXPECT_EQ(g.time, Ticks(report.packets[at].Int("pts")));
        EXPECT_EQ(g.crc, report.packets[at].Get("data_hash"));
    }
    // The index stays as it was: positions met again are not added twice.
    EXPECT_EQ(std::vector<int>(r->keyPositions, r->keyPositions + r->keyCount), expected);
    EXPECT_EQ(flv.Seek(-1, -1), ERR_INVALID_PARAM);
}

TEST_F(Flv, NetworkInputsGetNoSizeAndNoIndex) {
    const char* file = "flv/h263-mp3.flv";
    Report report = LoadReport(file);
    for (fourcc_t cls : {HTTP_CLASS, MMS_CLASS}) {
        Opened flv(FLV_CLASS, Memory(ReadFileBytes(DataPath(file)), cls));
        ASSERT_EQ(flv.result(), ERR_NONE);
        ExpectPacketsAsReported(flv.ReadAll(), report);
        FlvReader* r = flv.as<FlvReader>();
        EXPECT_EQ(r->base.fileSize, 0);
        EXPECT_EQ(r->keyCount, 0);
        // A backward seek scans from the first tag.
        int target = TagPos(report.packets[report.packets.size() / 2]);
        ASSERT_EQ(flv.Seek(-1, target), ERR_NONE);
        size_t at = ExpectedAfterSeek(report, target);
        ASSERT_GT(at, 0u);
        std::vector<Got> rest = flv.ReadAll();
        ExpectPacketsAsReported(rest, report, at);
    }
}

// A stream that cannot go back, as a network answer: seeks back are refused, and it delivers
// few bytes a read, so that the reader's buffer holds little of what it passed.
int (*g_memRead)(void*, void*, int) = nullptr;
int (*g_memSeek)(void*, int, int) = nullptr;
int ForwardOnlySeek(void* self, int offset, int whence) {
    int at = g_memSeek(self, 0, 1);
    int target = whence == 0 ? offset : whence == 1 ? at + offset : -1;
    return target >= at ? g_memSeek(self, target, 0) : -1;
}
int PieceRead(void* self, void* buffer, int n) { return g_memRead(self, buffer, n < 700 ? n : 700); }
Stream* ForwardOnly(const std::vector<uint8_t>& bytes) {
    Stream* s = Memory(bytes, HTTP_CLASS);
    g_memRead = s->readStream;
    g_memSeek = s->seekStream;
    s->readStream = PieceRead;
    s->seekStream = ForwardOnlySeek;
    return s;
}

// The core's file stream over bytes written to a file of the test's own.
Stream* FileOf(const std::vector<uint8_t>& bytes) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/lumeo-flv-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    std::wstring wide(path.begin(), path.end());
    Stream* s = written ? FileStreamCreate(wide.c_str()) : nullptr;
    unlink(path.c_str());  // the stream keeps it open
    return s;
}

// A file cut short gives the packets whose bytes lie whole in it (a tag's 11-byte header at
// ffprobe's pos, its flags byte and the payload), then an error: never a clean end. A cut at
// the end of a tag, or inside the previous-tag-size field behind it, is the end of the data.
// On a file, in memory and over HTTP.
TEST_F(Flv, ACutFileGivesItsWholePacketsThenAnError) {
    // Where the cut lies: bytes from the start of a tag in the middle (its 11-byte header at
    // ffprobe's pos), or from the end of the tag.
    enum From { Start, End };
    struct Cut {
        const char* where;
        const char* file;
        From from;
        int bytes;
        int end;
    } cuts[] = {
        {"inside a tag header", "flv/h263-mp3.flv", Start, 5, ERR_INVALID_DATA},
        {"before a flags byte", "flv/h263-mp3.flv", Start, 11, ERR_INVALID_DATA},
        {"behind a flags byte", "flv/h263-mp3.flv", Start, 12, ERR_INVALID_DATA},
        {"one byte short of a payload", "flv/h263-mp3.flv", End, -1, ERR_INVALID_DATA},
        {"at the end of a tag", "flv/h263-mp3.flv", End, 0, ERR_END_OF_FILE},
        {"inside the size field behind a tag", "flv/h263-mp3.flv", End, 2, ERR_END_OF_FILE},
        // The command frame (13 bytes, then the size field) before a keyframe's tag is skipped,
        // not read: cut behind its flags byte.
        {"inside a command frame", "flv/command-frames.flv", Start, -5, ERR_INVALID_DATA},
    };
    for (const Cut& c : cuts) {
        const Report report = LoadReport(c.file);
        const std::vector<uint8_t> file = ReadFileBytes(DataPath(c.file));
        size_t middle = report.packets.size() / 2;
        while (report.packets[middle].Get("codec_type") != "video" || report.packets[middle].Get("flags")[0] != 'K')
            ++middle;
        const long long at = report.packets[middle].Int("pos");
        const long long length = (c.from == Start ? at : at + 12 + report.packets[middle].Int("size")) + c.bytes;
        size_t n = 0;
        while (n < report.packets.size() &&
               report.packets[n].Int("pos") + 12 + report.packets[n].Int("size") <= length)
            ++n;
        ASSERT_GT(n, 10u) << c.where;
        std::vector<uint8_t> bytes(file.begin(), file.begin() + length);
        // On a file, in memory, over HTTP, and (the seek) on a stream that cannot go back.
        auto open = [&](int kind) {
            return kind == 0 ? FileOf(bytes) : kind == 3 ? ForwardOnly(bytes) : Memory(bytes, kind == 2 ? HTTP_CLASS : 0);
        };
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(std::string(c.where) + (kind == 0 ? " on a file" : kind == 1 ? " in memory" : kind == 2 ? " over HTTP" : " on a stream that cannot go back"));
            Opened flv(FLV_CLASS, open(kind));
            ASSERT_EQ(flv.result(), ERR_NONE);
            int last = 0;
            std::vector<Got> got = flv.ReadAll(&last);
            EXPECT_EQ(last, c.end);
            ASSERT_EQ(got.size(), n);
            Report first = report;
            first.packets.resize(n);
            ExpectPacketsAsReported(got, first);
            // A seek past the end lands on the last keyframe whose header and flags byte lie in
            // the file, then gives what lies whole behind it.
            size_t land = 0;
            for (size_t i = 0; i < report.packets.size(); ++i)
                if (report.packets[i].Get("codec_type") == "video" && report.packets[i].Get("flags")[0] == 'K' &&
                    report.packets[i].Int("pos") + 12 <= length)
                    land = i;
            Opened sought(FLV_CLASS, open(kind));
            ASSERT_EQ(sought.Seek(1 << 30, -1), ERR_NONE);
            ExpectPacketsAsReported(sought.ReadAll(&last), first, land);
            EXPECT_EQ(last, c.end);
        }
    }
    // The committed cut file: h263-mp3.flv at 60% of its bytes, inside a tag.
    const std::vector<uint8_t> file = ReadFileBytes(DataPath("flv/h263-mp3.flv"));
    EXPECT_EQ(ReadFileBytes(DataPath("flv/cut.flv")),
              std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(file.size() * 6 / 10)));
    Opened cut(FLV_CLASS, File("flv/cut.flv"));
    int last = 0;
    EXPECT_GT(cut.ReadAll(&last).size(), 10u);
    EXPECT_EQ(last, ERR_INVALID_DATA);
}

// The packet a seek to `ticks` lands on: the last start point, in file order, whose time is
// at or before it (a video keyframe; any packet of a file without video), the scan ending at
// the first start point beyond it; the first packet when there is none.
size_t StartAtOrBefore(const Report& report, int ticks) {
    bool video = false;
    for (const Section& p : report.packets) video = video || p.Get("codec_type") == "video";
    size_t at = 0;
    for (size_t i = 0; i < report.packets.size(); ++i) {
        const Section& p = report.packets[i];
        bool start = video ? p.Get("codec_type") == "video" && p.Get("flags")[0] == 'K' : true;
        if (!start) continue;
        if (Ticks(p.Int("pts")) > ticks) break;
        at = i;
    }
    return at;
}

// Targets around every keyframe: its time, just before and just after; before the first
// packet and far past the last.
std::vector<int> TargetsAroundKeys(const Report& report) {
    std::vector<int> targets = {0, 1 << 30};
    for (const Section& p : report.packets) {
        if (p.Get("codec_type") != "video" || p.Get("flags")[0] != 'K') continue;
        int t = Ticks(p.Int("pts"));
        for (int d : {-1, 0, 1})
            if (t + d >= 0) targets.push_back(t + d);
    }
    return targets;
}

// Seeks by time land on the last start point at or before the target, on a file and on a
// stream that cannot go back; on a file after playing on as well (the keyframe index then
// starts the scan). A keyframe tag of nothing but its flags byte (flvmux's last video tag) is
// no start point: it gives no packet.
TEST_F(Flv, TimeSeeksLandOnTheLastStartPointAtOrBeforeTheTarget) {
    for (const char* file : {"flv/h263-mp3.flv", "flv/gst-h263-mp3.flv", "flv/command-frames.flv"}) {
        const Report report = LoadReport(file);
        const std::vector<uint8_t> bytes = ReadFileBytes(DataPath(file));
        const std::vector<int> targets = TargetsAroundKeys(report);
        ASSERT_GT(targets.size(), 10u) << file;
        for (int target : targets) {
            size_t at = StartAtOrBefore(report, target);
            for (bool forwardOnly : {false, true}) {
                SCOPED_TRACE(std::string(file) + " --seek " + std::to_string(target) + " ticks" +
                             (forwardOnly ? " on a stream that cannot go back" : ""));
                Opened flv(FLV_CLASS, forwardOnly ? ForwardOnly(bytes) : File(file));
                ASSERT_EQ(flv.result(), ERR_NONE);
                ASSERT_EQ(flv.Seek(target, -1), ERR_NONE);
                int last = 0;
                ExpectPacketsAsReported(flv.ReadAll(&last), report, at);
                EXPECT_EQ(last, ERR_END_OF_FILE);
            }
        }
        // Back and forth after playing on.
        Opened flv(FLV_CLASS, File(file));
        ASSERT_EQ(flv.result(), ERR_NONE);
        ASSERT_EQ(flv.ReadAll().size(), report.packets.size());
        for (size_t i = targets.size(); i-- > 0;) {
            SCOPED_TRACE(std::string(file) + " played on, --seek " + std::to_string(targets[i]) + " ticks");
            size_t at = StartAtOrBefore(report, targets[i]);
            ASSERT_EQ(flv.Seek(targets[i], -1), ERR_NONE);
            for (size_t k = at; k < at + 3 && k < report.packets.size(); ++k) {
                Got g{};
                ASSERT_EQ(flv.Read(&g), ERR_NONE);
                EXPECT_EQ(g.time, Ticks(report.packets[k].Int("pts")));
                EXPECT_EQ(g.crc, report.packets[k].Get("data_hash"));
            }
        }
    }
}

// On a stream that cannot go back: a second seek ahead goes on from where the first one
// left the reader, at once or after some packets; a seek back behind what the reader holds
// is refused and the reader goes on where it stood.
TEST_F(Flv, SeeksOnAStreamThatCannotGoBack) {
    const char* file = "flv/h263-mp3.flv";
    const Report report = LoadReport(file);
    const std::vector<uint8_t> bytes = ReadFileBytes(DataPath(file));
    std::vector<int> keys;
    for (const Section& p : report.packets)
        if (p.Get("codec_type") == "video" && p.Get("flags")[0] == 'K') keys.push_back(Ticks(p.Int("pts")));
    ASSERT_GE(keys.size(), 5u);
    for (int between : {0, 3}) {
        for (size_t k = 1; k + 2 < keys.size(); ++k) {
            SCOPED_TRACE("after the seek to key " + std::to_string(k) + ", " + std::to_string(between) + " packets");
            Opened flv(FLV_CLASS, ForwardOnly(bytes));
            ASSERT_EQ(flv.result(), ERR_NONE);
            ASSERT_EQ(flv.Seek(keys[k] + 1, -1), ERR_NONE);
            for (int i = 0; i < between; ++i) ASSERT_EQ(flv.Read(), ERR_NONE);
            for (int target : {keys[k] + 2, keys[k + 1], keys[k + 2] - 1}) {
                ASSERT_EQ(flv.Seek(target, -1), ERR_NONE) << target;
                size_t at = StartAtOrBefore(report, target);
                Got g{};
                ASSERT_EQ(flv.Read(&g), ERR_NONE);
                EXPECT_EQ(g.time, Ticks(report.packets[at].Int("pts"))) << target;
                EXPECT_EQ(g.crc, report.packets[at].Get("data_hash")) << target;
            }
        }
    }
    // Back behind where a seek landed: refused, and the reader stays there.
    {
        Opened flv(FLV_CLASS, ForwardOnly(bytes));
        ASSERT_EQ(flv.Seek(keys[3] + 1, -1), ERR_NONE);
        EXPECT_EQ(flv.Seek(keys[1], -1), ERR_NOT_SUPPORTED);
        Got g{};
        ASSERT_EQ(flv.Read(&g), ERR_NONE);
        EXPECT_EQ(g.time, keys[3]);
    }
    // Ahead from where the reader stands, the start point behind it out of reach: a target
    // at the last packet's time, or later, is reached by reading on; the seek lands on the
    // last start point it reads at or before the target, else on the first one after.
    for (size_t read : {report.packets.size() / 3, report.packets.size() / 2}) {
        for (int ahead : {0, 1, 600}) {
            int target = Ticks(report.packets[read - 1].Int("pts")) + ahead;
            SCOPED_TRACE(std::to_string(read) + " packets read, target " + std::to_string(target));
            size_t land = report.packets.size();
            for (size_t i = read; i < report.packets.size(); ++i) {
                if (report.packets[i].Get("codec_type") != "video" || report.packets[i].Get("flags")[0] != 'K') continue;
                bool beyond = Ticks(report.packets[i].Int("pts")) > target;
                if (beyond && land < report.packets.size()) break;
                land = i;
                if (beyond) break;
            }
            ASSERT_LT(land, report.packets.size());
            Opened flv(FLV_CLASS, ForwardOnly(bytes));
            for (size_t i = 0; i < read; ++i) ASSERT_EQ(flv.Read(), ERR_NONE);
            ASSERT_EQ(flv.Seek(target, -1), ERR_NONE);
            Got g{};
            ASSERT_EQ(flv.Read(&g), ERR_NONE);
            EXPECT_EQ(g.crc, report.packets[land].Get("data_hash"));
        }
    }
    // Back behind what was read and no longer held: refused, and nothing moves.
    Opened flv(FLV_CLASS, ForwardOnly(bytes));
    ASSERT_EQ(flv.result(), ERR_NONE);
    size_t read = report.packets.size() * 3 / 4;
    for (size_t i = 0; i < read; ++i) ASSERT_EQ(flv.Read(), ERR_NONE);
    EXPECT_EQ(flv.Seek(keys[1], -1), ERR_NOT_SUPPORTED);
    int last = 0;
    ExpectPacketsAsReported(flv.ReadAll(&last), report, read);
    EXPECT_EQ(last, ERR_END_OF_FILE);
}

// A key interval far longer than a seek keeps of what it reads: where the stream goes back
// the seek lands on the keyframe before the target all the same; where it cannot, on the
// first one after it. A shorter interval is kept, and lands before the target there too.
TEST_F(Flv, AKeyIntervalTooLongToKeep) {
    for (int tags : {40, 160}) {
        std::vector<Tag> flv = {{9, 0, {0x12, 1, 2, 3}}};
        std::vector<uint8_t> big(64 * 1024, 0x33);
        big[0] = 0x22;
        for (int i = 1; i <= tags; ++i) flv.push_back({9, i * 10, big});
        flv.push_back({9, tags * 10 + 10, {0x12, 4, 5, 6}});
        flv.push_back({9, tags * 10 + 20, {0x22, 7}});
        const std::vector<uint8_t> bytes = BuildFlv(flv);
        const int target = MulDiv(tags * 10 - 5, 16384, 1000);
        for (bool forwardOnly : {false, true}) {
            SCOPED_TRACE(std::to_string(tags) + " tags of 64 KiB" + (forwardOnly ? " on a stream that cannot go back" : ""));
            Opened o(FLV_CLASS, forwardOnly ? ForwardOnly(bytes) : Memory(bytes, HTTP_CLASS));
            ASSERT_EQ(o.result(), ERR_NONE);
            ASSERT_EQ(o.Seek(target, -1), ERR_NONE);
            int last = 0;
            std::vector<Got> got = o.ReadAll(&last);
            EXPECT_EQ(last, ERR_END_OF_FILE);
            bool before = !forwardOnly || tags * 64 < 8 * 1024;
            ASSERT_EQ(got.size(), before ? static_cast<size_t>(tags) + 3 : 2u);
            EXPECT_EQ(got[0].time, before ? 0 : MulDiv(tags * 10 + 10, 16384, 1000));
            EXPECT_EQ(got[0].key, 1);
        }
    }
}

// A video info/command frame makes no stream and is no packet, even of a codec the reader
// does not take; nor is a video or audio tag of its flags byte alone a start point.
TEST_F(Flv, CommandFramesAndFlagsAloneGiveNothing) {
    std::vector<uint8_t> file = BuildFlv({{9, 0, {0x57, 0}},
                                          {8, 0, {0x2F, 1, 2}},
                                          {9, 40, {0x12, 7, 7}},
                                          {9, 80, {0x52, 1}},
                                          {9, 120, {0x22, 8}},
                                          {9, 160, {0x12}},
                                          {8, 170, {0x2F}}});
    Opened flv(FLV_CLASS, Memory(file));
    ASSERT_EQ(flv.result(), ERR_NONE);
    std::vector<Got> got = AllToTheEnd(flv);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(flv.reader()->streams[0]->format.kind, PACKET_AUDIO);
    EXPECT_EQ(got[1].stream, 1);
    EXPECT_EQ(got[2].time, MulDiv(120, 16384, 1000));
    ASSERT_EQ(flv.Seek(MulDiv(1000, 16384, 1000), -1), ERR_NONE);
    Got g{};
    ASSERT_EQ(flv.Read(&g), ERR_NONE);
    EXPECT_EQ(g.time, MulDiv(40, 16384, 1000));
    // Met first by a seek's scan, a command frame makes no stream either.
    Opened sought(FLV_CLASS, Memory(BuildFlv({{9, 0, {0x52, 0}}, {8, 0, {0x2F, 1, 2}}, {9, 40, {0x12, 7, 7}}, {9, 80, {0x22, 8}}})));
    ASSERT_EQ(sought.Seek(MulDiv(60, 16384, 1000), -1), ERR_NONE);
    ASSERT_EQ(sought.Read(&g), ERR_NONE);
    EXPECT_EQ(g.time, MulDiv(40, 16384, 1000));
    EXPECT_EQ(g.stream, 1);
    EXPECT_EQ(sought.reader()->streams[0]->format.kind, PACKET_AUDIO);
}

// A target before the first start point: the seek lands on the first tag, on a stream that
// cannot go back too.
TEST_F(Flv, ATargetBeforeAnyStartPointLandsOnTheFirstTag) {
    std::vector<Tag> tags;
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> frame(3000, static_cast<uint8_t>(i));
        frame[0] = 0x22;
        tags.push_back({9, i * 40, frame});
    }
    tags.push_back({9, 240, {0x12, 9, 9}});
    const std::vector<uint8_t> bytes = BuildFlv(tags);
    for (bool forwardOnly : {false, true}) {
        SCOPED_TRACE(forwardOnly ? "on a stream that cannot go back" : "in memory");
        Opened flv(FLV_CLASS, forwardOnly ? ForwardOnly(bytes) : Memory(bytes));
        ASSERT_EQ(flv.Seek(MulDiv(100, 16384, 1000), -1), ERR_NONE);
        int last = 0;
        std::vector<Got> got = flv.ReadAll(&last);
        EXPECT_EQ(last, ERR_END_OF_FILE);
        ASSERT_EQ(got.size(), 7u);
        EXPECT_EQ(got[0].time, 0);
        EXPECT_EQ(got[0].size, 2999);
    }
}

}  // namespace
