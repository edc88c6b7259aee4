// The host and the probe, over a test plug-in file that reads a small hand-made container.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "core/testing.h"

namespace {

struct TestPacket {
    int stream, ms, length, key;
};

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
void Put16(std::vector<uint8_t>& v, int x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

// One video stream (FLV1 320x240) and one audio stream (tag 85, 44100 Hz, 2 channels).
std::vector<uint8_t> Container(const std::vector<TestPacket>& packets, int durationMs) {
    std::vector<uint8_t> v = {'L', 'M', 'T', 'P', 2};
    Put32(v, static_cast<uint32_t>(durationMs));
    v.push_back(1);
    Put32(v, 0x464C5631);  // "FLV1"
    Put16(v, 320);
    Put16(v, 240);
    v.push_back(2);
    Put32(v, 85);
    Put16(v, 44100);
    Put16(v, 2);
    for (const TestPacket& p : packets) {
        v.push_back(static_cast<uint8_t>(p.stream));
        Put32(v, static_cast<uint32_t>(p.ms));
        Put16(v, p.length);
        v.push_back(static_cast<uint8_t>(p.key));
        for (int i = 0; i < p.length; ++i) v.push_back(static_cast<uint8_t>(i));
    }
    return v;
}

std::string TestPlugins() { return CORE_TEST_PLUGIN_DIR; }

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::ClearShownErrors();
        ASSERT_EQ(host.LoadPlugins(TestPlugins()), 1);
        ASSERT_EQ(host.Plugins()[0].registerResult, 0);
    }
    core::Host host;
};

TEST_F(HostTest, PicksTheReaderThatOpensAfterHigherPrioritiesRefuse) {
    auto bytes = Container({{0, 0, 10, 1}}, 1000);
    ASSERT_EQ(host.OpenStream(MemStreamCreate(bytes.data(), static_cast<int>(bytes.size()))), 0);
    EXPECT_EQ(NodeClassId(host.reader()), FOURCC('L', 'M', 'T', 'P'));
    ASSERT_EQ(host.reader()->streamCount, 2);
    EXPECT_TRUE(host.reader()->streams[0]->selected);
}

TEST_F(HostTest, NoReaderGivesUnsupportedAndKeepsTheShownError) {
    const uint8_t bytes[] = {'L', 'M', 'T', 'E', 0, 0, 0, 0};
    EXPECT_EQ(host.OpenStream(MemStreamCreate(bytes, sizeof(bytes))), ERR_NOT_SUPPORTED);
    auto errors = core::ShownErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].messageClass, ERR_CLASS);
    EXPECT_EQ(errors[0].id, -16);
    EXPECT_EQ(errors[0].argument, L"test://refused");
}

TEST_F(HostTest, ReadsEveryPacketWithItsTimeInTicks) {
    std::vector<TestPacket> packets = {{0, 0, 100, 1}, {1, 0, 50, 0}, {0, 40, 30000, 0}, {1, 1000, 7, 0}};
    auto bytes = Container(packets, 2000);
    ASSERT_EQ(host.OpenStream(MemStreamCreate(bytes.data(), static_cast<int>(bytes.size()))), 0);
    for (const TestPacket& want : packets) {
        Packet p;
        ASSERT_EQ(host.ReadPacket(&p), 0);
        EXPECT_EQ(p.stream->number, want.stream);
        EXPECT_EQ(p.time, want.ms * 16384 / 1000);
        EXPECT_EQ(Format_RefLength(p.data), want.length);
        EXPECT_EQ(p.key, want.key);
        Format_ReleaseRef(p.data);
    }
    Packet p;
    EXPECT_EQ(host.ReadPacket(&p), ERR_END_OF_FILE);
}

TEST_F(HostTest, AReaderThatEndsWithoutAStreamHadNothingToPlay) {
    // Open with no stream and no packet; the same with its streams reads to the end.
    const uint8_t none[] = {'L', 'M', 'T', 'P', 0, 0, 0, 3, 0xE8};
    ASSERT_EQ(host.OpenStream(MemStreamCreate(none, sizeof(none))), 0);
    Packet p;
    EXPECT_EQ(host.ReadPacket(&p), ERR_NOT_SUPPORTED);
    auto bytes = Container({}, 1000);
    ASSERT_EQ(host.OpenStream(MemStreamCreate(bytes.data(), static_cast<int>(bytes.size()))), 0);
    EXPECT_EQ(host.ReadPacket(&p), ERR_END_OF_FILE);
}

TEST_F(HostTest, SeeksByPositionInProportionToTheFileSize) {
    // 100 packets of 992 bytes, 100 ms apart: the header is small beside them.
    std::vector<TestPacket> packets;
    for (int i = 0; i < 100; ++i) packets.push_back({0, i * 100, 992, i % 10 == 0});
    auto bytes = Container(packets, 10000);
    ASSERT_EQ(host.OpenStream(MemStreamCreate(bytes.data(), static_cast<int>(bytes.size()))), 0);
    ASSERT_EQ(host.Seek(5000), 0);
    // Position = size x 5000 / 10000; the reader goes on at the first packet at or after it.
    const int header = 9 + 18, packetBytes = 8 + 992;
    int target = static_cast<int>(bytes.size()) / 2;
    int expected = (target - header + packetBytes - 1) / packetBytes;
    Packet p;
    ASSERT_EQ(host.ReadPacket(&p), 0);
    EXPECT_EQ(p.time, expected * 100 * 16384 / 1000);
    Format_ReleaseRef(p.data);
}

// A stand-in for a network stream: every seek that moves it is a new connection.
struct NetStats {
    const std::vector<uint8_t>* bytes = nullptr;
    bool lengthKnown = true;
    long delivered = 0;  // bytes handed out
    int moves = 0;       // seeks that changed the position
    bool goesBack = true;  // false: a server that serves no ranges refuses every move back
    int restartsBelow = 0;  // ... but one back to a place below this, as a new request from the start
};
NetStats g_net;

struct NetLikeStream {
    Stream base;
    int position;
};

int NetRead(void* self, void* buffer, int n) {
    auto* s = static_cast<NetLikeStream*>(self);
    int left = static_cast<int>(g_net.bytes->size()) - s->position;
    n = std::min(n, left);
    if (n <= 0) return 0;
    std::memcpy(buffer, g_net.bytes->data() + s->position, static_cast<size_t>(n));
    s->position += n;
    g_net.delivered += n;
    return n;
}

int NetSeek(void* self, int offset, int whence) {
    auto* s = static_cast<NetLikeStream*>(self);
    int size = static_cast<int>(g_net.bytes->size());
    long long target = whence == 0 ? offset : whence == 1 ? s->position + static_cast<long long>(offset) : -1;
    if (whence == 2 && g_net.lengthKnown) target = size + static_cast<long long>(offset);
    if (target < 0 || target > size || (!g_net.goesBack && target < s->position && target >= g_net.restartsBelow))
        return -1;
    if (target != s->position) ++g_net.moves;
    s->position = static_cast<int>(target);
    return s->position;
}

int NetGet(void*, int id, void* data, int size) {
    if (id != HttpLength || !g_net.lengthKnown || size < static_cast<int>(sizeof(int))) return ERR_INVALID_PARAM;
    *static_cast<int*>(data) = static_cast<int>(g_net.bytes->size());
    return 0;
}

int NetCreate(void* object) {
    auto* s = static_cast<NetLikeStream*>(object);
    s->base.readStream = NetRead;
    s->base.seekStream = NetSeek;
    s->base.node.getParam = NetGet;
    return 0;
}

const NodeClassDef kNetLike = {NODE_CLASS_SIZE(sizeof(NetLikeStream), 0), FOURCC('T', 'N', 'E', 'T'), STREAM_CLASS, 0,
                               NetCreate, nullptr};

TEST_F(HostTest, TriesEveryReaderOnTheFirstBytesWithoutRewindingANetworkStream) {
    NodeRegisterClass(&kNetLike);
    // The refusing reader of higher priority reads the first bytes, then the container
    // reader reads them again, looks at the end and comes back: none of it may cost the
    // stream a new connection, and each byte crosses the network once. Sizes below one
    // fill, across several fills, and beyond what the host keeps of the start.
    struct Case {
        int packets, packetBytes;
        bool lengthKnown;
    } cases[] = {{1, 100, true}, {1, 100, false}, {200, 1000, true}, {400, 1000, true}, {400, 1000, false}};
    for (const Case& c : cases) {
        std::vector<TestPacket> packets;
        for (int i = 0; i < c.packets; ++i) packets.push_back({i % 2, i * 40, c.packetBytes, 1});
        auto bytes = Container(packets, c.packets * 40);
        g_net = NetStats{&bytes, c.lengthKnown};
        SCOPED_TRACE(std::to_string(bytes.size()) + (c.lengthKnown ? " bytes, length known" : " bytes"));
        ASSERT_EQ(host.OpenStream(static_cast<Stream*>(NodeCreate(FOURCC('T', 'N', 'E', 'T')))), 0);
        EXPECT_EQ(NodeClassId(host.reader()), FOURCC('L', 'M', 'T', 'P'));
        // Readers see the network stream's class.
        EXPECT_EQ(NodeClassId(host.reader()->input[0].inputStream), FOURCC('T', 'N', 'E', 'T'));
        int read = 0;
        Packet p;
        while (host.ReadPacket(&p) == 0) {
            EXPECT_EQ(Format_RefLength(p.data), c.packetBytes);
            Format_ReleaseRef(p.data);
            ++read;
        }
        EXPECT_EQ(read, c.packets);
        EXPECT_EQ(g_net.moves, 0);
        EXPECT_EQ(g_net.delivered, static_cast<long>(bytes.size()));
        host.Close();
    }
    NodeUnRegisterClass(FOURCC('T', 'N', 'E', 'T'));
}

TEST_F(HostTest, SeeksAWrappedNetworkStreamLikeAFile) {
    NodeRegisterClass(&kNetLike);
    std::vector<TestPacket> packets;
    for (int i = 0; i < 400; ++i) packets.push_back({0, i * 100, 992, i % 10 == 0});
    auto bytes = Container(packets, 40000);
    g_net = NetStats{&bytes, true};
    ASSERT_EQ(host.OpenStream(static_cast<Stream*>(NodeCreate(FOURCC('T', 'N', 'E', 'T')))), 0);
    // Forward past what was kept of the start, then back into it.
    for (int ms : {30000, 1000}) {
        ASSERT_EQ(host.Seek(ms), 0);
        const int header = 9 + 18, packetBytes = 8 + 992;
        int target = static_cast<int>(static_cast<long long>(bytes.size()) * ms / 40000);
        int expected = (target - header + packetBytes - 1) / packetBytes;
        Packet p;
        ASSERT_EQ(host.ReadPacket(&p), 0);
        EXPECT_EQ(p.time, expected * 100 * 16384 / 1000) << ms;
        EXPECT_EQ(Format_RefLength(p.data), 992);
        Format_ReleaseRef(p.data);
    }
    host.Close();
    NodeUnRegisterClass(FOURCC('T', 'N', 'E', 'T'));
}

// The reader's input over a wrapped stream that cannot go back. A way forward within what
// the host keeps of the start is read and kept, so the reader comes back to it: each byte
// crosses the network once. A way forward beyond is sought, not read. A place back behind the
// stream and beyond the kept start, or in the kept start once the stream has gone on past it,
// is refused at once, and the reader goes on where it stood; where the stream can go back
// (or start again from the front, to a place near it), it goes there.
TEST_F(HostTest, AWrappedStreamThatCannotGoBackRefusesWhatItCannotReach) {
    NodeRegisterClass(&kNetLike);
    std::vector<TestPacket> packets;
    for (int i = 0; i < 600; ++i) packets.push_back({0, i * 100, 992, i % 10 == 0});
    auto bytes = Container(packets, 60000);
    struct Case {
        const char* what;
        bool goesBack;
        int restartsBelow;
        bool lengthKnown;
    } cases[] = {
        {"goes back", true, 0, true},
        {"goes back, no length", true, 0, false},
        {"cannot go back", false, 0, true},
        {"cannot go back, no length", false, 0, false},
        {"starts again from the front for the first 64 KiB", false, 65536, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_net = NetStats{&bytes, c.lengthKnown};
        g_net.goesBack = c.goesBack;
        g_net.restartsBelow = c.restartsBelow;
        ASSERT_EQ(host.OpenStream(static_cast<Stream*>(NodeCreate(FOURCC('T', 'N', 'E', 'T')))), 0);
        FormatReaderInput* in = &host.reader()->input[0];
        auto at = [&](int pos) { return static_cast<int>(bytes[static_cast<size_t>(pos)]); };
        // Forward past the first fill, then back into what was passed; the last fill ends
        // short of the 256 KiB kept.
        for (int pos : {150000, 180000, 100000, 190000, 90000}) {
            ASSERT_EQ(in->inputSeek(in, pos, 0), 0) << pos;
            ASSERT_EQ(in->inputRead8(in), at(pos)) << pos;
        }
        EXPECT_EQ(g_net.moves, 0);
        EXPECT_LE(g_net.delivered, 256 * 1024);
        // On past the kept start, without reading all the way; then back behind the stream,
        // into the kept start where it was filled last, where it was filled first, and near
        // the front.
        ASSERT_EQ(in->inputSeek(in, 500000, 0), 0);
        ASSERT_EQ(in->inputRead8(in), at(500000));
        EXPECT_LT(g_net.delivered, 400000);
        int wentBack = 0;
        for (int pos : {400000, 240000, 100000, 1000}) {
            int stood = in->inputPosition;
            int r = in->inputSeek(in, pos, 0);
            if (!c.goesBack && pos >= c.restartsBelow) {
                EXPECT_NE(r, 0) << pos;
                ASSERT_EQ(in->inputPosition, stood) << pos;
                ASSERT_EQ(in->inputRead8(in), at(stood)) << pos;
                continue;
            }
            ASSERT_EQ(r, 0) << pos;
            ++wentBack;
            std::vector<uint8_t> run(150000);
            ASSERT_EQ(in->inputRead(in, run.data(), 150000), 150000) << pos;
            EXPECT_EQ(0, std::memcmp(run.data(), &bytes[static_cast<size_t>(pos)], run.size())) << pos;
        }
        EXPECT_EQ(in->readError, 0);
        // The jump ahead, and one move for each place back: into the kept start, the stream
        // is sent to where reading it leads on.
        EXPECT_EQ(g_net.moves, 1 + wentBack);
        host.Close();
    }
    NodeUnRegisterClass(FOURCC('T', 'N', 'E', 'T'));
}

// The refusing reader looks at the end of a file of this duration (testplugin.cpp) before the
// container's reader is tried: the wrapped stream has gone on past the kept start, and the
// container's reader opens on it all the same, as readers being tried start there.
TEST_F(HostTest, AReaderTriedAfterOneThatLookedFarOpensOnTheKeptStart) {
    NodeRegisterClass(&kNetLike);
    std::vector<TestPacket> packets;
    for (int i = 0; i < 400; ++i) packets.push_back({0, i * 100, 992, 1});
    auto bytes = Container(packets, 987654);
    for (bool goesBack : {true, false}) {
        SCOPED_TRACE(goesBack ? "goes back" : "cannot go back");
        g_net = NetStats{&bytes, true};
        g_net.goesBack = goesBack;
        ASSERT_EQ(host.OpenStream(static_cast<Stream*>(NodeCreate(FOURCC('T', 'N', 'E', 'T')))), 0);
        EXPECT_EQ(NodeClassId(host.reader()), FOURCC('L', 'M', 'T', 'P'));
        EXPECT_GT(g_net.moves, 0);
        // The kept start gives its packets; past it only a stream that goes back goes on.
        int read = 0;
        Packet p;
        int r;
        while ((r = host.ReadPacket(&p)) == 0) {
            EXPECT_EQ(p.time, read * 100 * 16384 / 1000);
            Format_ReleaseRef(p.data);
            ++read;
        }
        EXPECT_EQ(r, goesBack ? ERR_END_OF_FILE : ERR_READ);
        // The kept start: the first fill of 64 KiB, behind the 27 bytes of the header.
        EXPECT_EQ(read, goesBack ? 400 : (64 * 1024 - 27) / 1000);
        host.Close();
    }
    NodeUnRegisterClass(FOURCC('T', 'N', 'E', 'T'));
}

TEST(HostPlugins, LoadsTheFivePluginFilesOfTheProgramFolder) {
    core::Host host;
    EXPECT_EQ(host.LoadPlugins(CORE_TEST_DIST_DIR), 5);
    for (const core::Plugin& p : host.Plugins()) EXPECT_EQ(p.registerResult, 0) << p.path;
    host.UnloadPlugins();
    EXPECT_TRUE(host.Plugins().empty());
}

std::string RunProbe(const std::string& args) {
    std::string cmd = std::string(CORE_TEST_DIST_DIR) + "/lumeo-probe --plugins " + TestPlugins() + " " + args;
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    int status = pclose(f);
    out += "exit " + std::to_string(WEXITSTATUS(status)) + "\n";
    return out;
}

std::string WriteTemp(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/lumeo-probe-test-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return name;
}

TEST(Probe, PrintsStreamsCommentsAndPacketsOneLineEach) {
    auto path = WriteTemp(Container({{0, 0, 100, 1}, {1, 0, 50, 0}, {0, 1000, 3, 0}}, 2000));
    EXPECT_EQ(RunProbe(path),
              // Comments come as the reader sends them: this one during the open.
              "comment TITLE=Test \xC3\xA9\n"
              "stream 0 video FLV1 w=320 h=240\n"
              "stream 1 audio 85 rate=44100 ch=2 bits=16\n"
              "packet 0 0 100 1\n"
              "packet 1 0 50 0\n"
              "packet 0 16384 3 0\n"
              "exit 0\n");
    std::string quiet = RunProbe("--quiet " + path);
    EXPECT_EQ(quiet.rfind("total streams=2 packets=3 bytes=153 seconds=", 0), 0u) << quiet;
    EXPECT_NE(quiet.find(" mbps="), std::string::npos);
    unlink(path.c_str());
}

TEST(Probe, ReportsFailuresWithAnErrorLineAndExitStatus) {
    auto path = WriteTemp({'L', 'M', 'T', 'E', 1, 2, 3});
    EXPECT_EQ(RunProbe(path), "showerror ERR_ -16 Could not open test://refused\nerror -5 unsupported\nexit 1\n");
    unlink(path.c_str());
    EXPECT_EQ(RunProbe("/nonexistent/file.flv"), "error -8 open failed\nexit 1\n");
    // Nothing to play is a failure too, not an empty success.
    path = WriteTemp({'L', 'M', 'T', 'P', 0, 0, 0, 3, 0xE8});
    EXPECT_EQ(RunProbe(path), "comment TITLE=Test \xC3\xA9\nerror -5 unsupported\nexit 1\n");
    unlink(path.c_str());
}

// --help prints the usage and ends with status 0, as Lumeo's does; a wrong command line prints
// it as an error, with status 2.
TEST(Probe, HelpPrintsTheUsageAndSucceeds) {
    for (const char* help : {"--help", "-h"}) {
        std::string out = RunProbe(std::string(help) + " 2>/dev/null");
        EXPECT_EQ(out.rfind("usage: lumeo-probe ", 0), 0u) << out;
        EXPECT_NE(out.find("\nexit 0\n"), std::string::npos) << out;
    }
    EXPECT_EQ(RunProbe("--bogus 2>/dev/null"), "exit 2\n");
}

// A seek time that is not a number is refused with the usage, not read as 0.
TEST(Probe, ASeekTimeThatIsNotANumberIsRefused) {
    auto path = WriteTemp(Container({{0, 0, 100, 1}}, 1000));
    for (const char* bad : {"abc", "12x", "''", "-5"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RunProbe(std::string("--seek ") + bad + " " + path + " 2>/dev/null"), "exit 2\n");
    }
    unlink(path.c_str());
}

TEST(Probe, SeekSkipsToTheTimeBeforeReading) {
    std::vector<TestPacket> packets;
    for (int i = 0; i < 10; ++i) packets.push_back({0, i * 1000, 992, 1});
    auto path = WriteTemp(Container(packets, 10000));
    std::string out = RunProbe("--seek 8000 " + path);
    // The 8000-ms point lies inside packet 7; the reader resumes at packet 8.
    EXPECT_NE(out.find("stream 1 audio"), std::string::npos);
    EXPECT_EQ(out.find("packet 0 114688 "), std::string::npos) << out;
    EXPECT_NE(out.find("packet 0 131072 992 1\npacket 0 147456 992 1\nexit 0\n"), std::string::npos) << out;
    unlink(path.c_str());
}

}  // namespace
