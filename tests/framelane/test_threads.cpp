// The decoder on one thread and the video thread on another, as the player runs them. In the
// ThreadSanitizer tree any access the output leaves unordered between them fails the test.
#include <atomic>
#include <chrono>
#include <thread>

#include "face.h"

namespace fltest {
namespace {

std::atomic<int> g_ticks{0};
int Ticks() { return g_ticks.load(); }

class Threads : public Face {
protected:
    void SetUp() override {
        Face::SetUp();
        g_ticks = 500000;
        core::SetFakeClock(Ticks);
    }
    void TearDown() override {
        core::SetFakeClock(nullptr);
        Face::TearDown();
    }
};

// I and P frames decoded and shown while the video thread turns the picture through the
// eight directions, moves it on and off the screen and shows and hides it.
TEST_F(Threads, TheDecoderRunsAgainstTurnsMovesAndShows) {
    PVRSim_FillDesktop(0, 0, screenW, screenH, kKey565);
    Open(32, 32, 0, 3);
    ASSERT_EQ(Viewport(40, 40, 64, 64), 0);
    ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    std::thread video([&] {
        std::mt19937 rng(99);
        auto rand = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        while (!done.load()) {
            int what = rand(0, 5);
            if (what == 3) {
                EXPECT_EQ(O()->updateOutput(O()), 0);  // the core calls these slots too
            } else if (what == 4) {
                EXPECT_EQ(O()->showOverlay(O(), 1), 0);
            } else if (what == 5) {
                EXPECT_EQ(O()->refreshDisplayMode(O()), 0);
            } else if (what == 0) {
                VideoEffects fx{};
                EXPECT_EQ(O()->node.getParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
                fx.direction = rand(0, 7);
                EXPECT_EQ(O()->node.setParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
            } else if (what == 1) {
                EXPECT_EQ(Viewport(rand(-100, 700), rand(-100, 400), rand(24, 96), rand(24, 96)), 0);
            } else if (what == 2) {
                EXPECT_EQ(Set(OVERLAY_VISIBLE, rand(0, 1)), 0);
            }
            steps.fetch_add(1);
            std::this_thread::yield();
        }
    });
    Scripts s(7);
    std::map<int, int> levels;
    int previous = -1;  // the index of the last reference
    int last = -1;
    for (int k = 0; k < 200 && !HasFailure(); ++k) {
        g_ticks += 40;
        int target = previous < 0 ? 0 : (previous + 1) % GetFace(IDCT_COUNT);
        int forward = k % 10 ? previous : -1;
        ASSERT_EQ(DecodeFlat(k, 20 + 3 * (k % 72), target, forward, -1, target, s, levels), 0) << LastError();
        IdctFrameEnd end{0, Ticks()};
        ASSERT_EQ(f->frameEnd(f, Ticks(), &end), 0);
        previous = target;
        last = k;
    }
    // The video thread ran along the whole time.
    while (steps.load() < 50) std::this_thread::yield();
    done = true;
    video.join();
    EXPECT_EQ(SimGet("command_errors"), 0) << LastError();
    // Shown upright at its place, the overlay holds the last frame.
    VideoEffects fx{};
    ASSERT_EQ(O()->node.getParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
    fx.direction = 0;
    ASSERT_EQ(O()->node.setParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
    ASSERT_EQ(Viewport(40, 40, 64, 64), 0);
    ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
    auto rgb = ScanOut();
    ASSERT_GE(last, 0);
    EXPECT_NEAR(rgb[(72 * static_cast<size_t>(screenW) + 72) * 3 + 1], GreenOf(levels.at(last)), 1);
}

// The video thread starts the output anew (a format change) while the decoder decodes:
// the decoder's calls that meet an output being made anew may fail, but nothing reaches into
// freed frames or into the picture on screen, and the output works on afterwards.
TEST_F(Threads, TheOutputIsMadeAnewWhileTheDecoderDecodes) {
    PVRSim_FillDesktop(0, 0, screenW, screenH, kKey565);
    Open(32, 32, 0, 2);
    ASSERT_EQ(Viewport(40, 40, 64, 64), 0);
    ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
    std::atomic<bool> done{false};
    std::thread video([&] {
        VideoFormat v = Yuv(32, 32);
        for (int k = 0; !done.load(); ++k) {
            EXPECT_EQ(f->setParam(f, IDCT_FORMAT, &v, sizeof(v)), 0);
            EXPECT_EQ(Viewport(40 + k % 2, 40, 64, 64), 0);
            std::this_thread::yield();
        }
    });
    Scripts s(8);
    const auto mbs = Flat(mbw * mbh, 90, -1, false, false, s);
    int started = 0;
    for (int k = 0; k < 300; ++k) {
        int previous;
        if (f->frameStart(f, k, &previous, k % 2, -1, -1, k % 2, 0) != 0) continue;
        ++started;
        Feed(f, mbs, mbw);
        f->endChipFrame(f);
        IdctFrameEnd end{0, 1000 + k};
        f->frameEnd(f, 1000 + k, &end);
    }
    done = true;
    video.join();
    EXPECT_GT(started, 0);
    // Started anew once more, the output decodes and shows as before.
    ASSERT_EQ(SimGet("screen_faults"), 0) << LastError();
    VideoFormat v = Yuv(32, 32);
    ASSERT_EQ(f->setParam(f, IDCT_FORMAT, &v, sizeof(v)), 0);
    ASSERT_EQ(Viewport(40, 40, 64, 64), 0);
    std::map<int, int> levels;
    ASSERT_EQ(DecodeFlat(1000, 170, 1, -1, -1, 1, s, levels), 0) << LastError();
    IdctFrameEnd end{0, 5000};
    ASSERT_EQ(f->frameEnd(f, 5000, &end), 0);
    auto rgb = ScanOut();
    EXPECT_NEAR(rgb[(72 * static_cast<size_t>(screenW) + 72) * 3 + 1], GreenOf(170), 1);
}

// An old driver's late frame waits for the scan line that the chip's clock runs on its own
// thread, or is refused when the line is far from the end; the output reads the register as
// the clock writes it.
TEST_F(Face, ALateFrameWaitsOnTheRunningScanLine) {
    Open(32, 32, 0, 3);
    ASSERT_EQ(Set(0x200, 1), 0);  // old: late frames wait for the scan line
    PVR_RAW_FRAMEBUFFER fb{};
    ASSERT_EQ(DrvEscape(PVR_ESCAPE_RAW_FRAMEBUFFER, 0, nullptr, sizeof(fb), &fb), 1);
    auto window = reinterpret_cast<uintptr_t>(fb.frame) & ~static_cast<uintptr_t>(0xFFFFF);
    auto line = [&] { return __atomic_load_n(reinterpret_cast<uint32_t*>(window + 0x3FE2308), __ATOMIC_RELAXED) & 0xFFF; };
    // 504 lines a refresh, the last usable 472: from line 230 on the wait is short enough.
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        bool near = k % 2;
        int previous;
        ASSERT_EQ(f->frameStart(f, k, &previous, k % 3, -1, -1, k % 3, 0), 0);
        ASSERT_EQ(f->endChipFrame(f), 0);
        uint32_t lo = near ? 280 : 20, hi = near ? 380 : 120;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((line() < lo || line() > hi) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        IdctFrameEnd end{0, 10000 * (k + 1)};
        EXPECT_EQ(f->frameEnd(f, 10000 * (k + 1) + 700, &end), near ? 0 : ERR_READ);  // 700 ticks late
    }
}

// A turn asked while the decoder writes a frame, or holds one locked, waits until it lets
// go: the picture goes into the frame it was begun in and is then turned with the others.
TEST_F(Face, ATurnWaitsWhileTheDecoderWritesOrHoldsAFrame) {
    const int turn = DIR_SWAPXY | DIR_MIRRORY;
    auto turnNow = [&] {
        VideoEffects fx{};
        ASSERT_EQ(O()->node.getParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
        fx.direction = fx.direction ? 0 : turn;
        ASSERT_EQ(O()->node.setParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
    };
    auto width = [&](int index) {
        void* planes[3];
        int brightness;
        VideoFormat fmt{};
        EXPECT_EQ(f->lockBuffer(f, index, planes, &brightness, &fmt), 0);
        f->unlockBuffer(f, index);
        return fmt.width;
    };
    std::vector<Macroblock> mbs;
    Yuv420 want;
    ASSERT_NO_FATAL_FAILURE(OpenShownWithIntraFrame(41, mbs, want));

    // Turned half way through the macroblocks.
    int previous;
    ASSERT_EQ(f->frameStart(f, 1, &previous, 0, -1, -1, 0, 0), 0);
    Feed(f, mbs, mbw, [&](size_t i) {
        if (i == mbs.size() / 2) turnNow();
    });
    EXPECT_EQ(width(1), 64);  // not yet
    ASSERT_EQ(f->endChipFrame(f), 0) << LastError();
    EXPECT_EQ(SimGet("command_errors"), 0) << LastError();
    EXPECT_EQ(width(1), 48);
    EXPECT_EQ(Compare(Read(0, turn), want, 1).first, 0);

    // Turned back while a frame is locked and written by the CPU.
    void* planes[3];
    int brightness;
    VideoFormat fmt{};
    ASSERT_EQ(f->lockBuffer(f, 1, planes, &brightness, &fmt), 0);
    turnNow();
    for (int y = 0; y < fmt.height; ++y) memset(static_cast<uint8_t*>(planes[0]) + y * fmt.pitch, 150, fmt.width);
    EXPECT_EQ(width(2), 48);
    ASSERT_EQ(f->unlockBuffer(f, 1), 0);
    EXPECT_EQ(width(2), 64);
    Yuv420 got = Read(1);
    EXPECT_EQ(*std::min_element(got.p[0].begin(), got.p[0].end()), 150);
    EXPECT_EQ(*std::max_element(got.p[0].begin(), got.p[0].end()), 150);
    EXPECT_EQ(Compare(Read(0), want, 1).first, 0);

    // Locked through a frame's start and end: the turn waits for the end and the unlock both.
    ASSERT_EQ(f->frameStart(f, 2, &previous, 2, -1, -1, 2, 0), 0);
    ASSERT_EQ(f->lockBuffer(f, 1, planes, &brightness, &fmt), 0);
    turnNow();
    ASSERT_EQ(f->unlockBuffer(f, 1), 0);
    EXPECT_EQ(width(0), 64);  // the frame is still decoded
    ASSERT_EQ(f->lockBuffer(f, 1, planes, &brightness, &fmt), 0);
    Feed(f, mbs, mbw);
    ASSERT_EQ(f->endChipFrame(f), 0) << LastError();
    EXPECT_EQ(width(0), 64);  // frame 1 is still locked
    ASSERT_EQ(f->unlockBuffer(f, 1), 0);
    EXPECT_EQ(width(0), 48);
    EXPECT_EQ(Compare(Read(2, turn), want, 1).first, 0);

    // A frame locked and never let go goes with the output: the next output turns at once.
    ASSERT_EQ(f->lockBuffer(f, 1, planes, &brightness, &fmt), 0);
    VideoFormat v = Yuv(64, 48);
    ASSERT_EQ(f->setParam(f, IDCT_FORMAT, &v, sizeof(v)), 0);
    EXPECT_EQ(width(0), 48);
    turnNow();
    EXPECT_EQ(width(0), 64);
}

// A frame the decoder leaves without an end: the turn that waited for it runs when the next
// frame starts, before that frame is decoded.
TEST_F(Face, ATurnWaitingForAFrameLeftWithoutAnEndRunsAtTheNextStart) {
    std::vector<Macroblock> mbs;
    Yuv420 want;
    ASSERT_NO_FATAL_FAILURE(OpenShownWithIntraFrame(43, mbs, want));
    int previous;
    ASSERT_EQ(f->frameStart(f, 1, &previous, 0, -1, -1, 0, 0), 0);
    Feed(f, mbs, mbw);
    const int turn = DIR_SWAPXY | DIR_MIRRORX;
    VideoEffects fx{};
    ASSERT_EQ(O()->node.getParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
    fx.direction = turn;
    ASSERT_EQ(O()->node.setParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
    VideoFormat format{};
    ASSERT_EQ(f->getParam(f, IDCT_FORMAT, &format, sizeof(format)), 0);
    EXPECT_EQ(format.width, 64);
    ASSERT_EQ(f->frameStart(f, 2, &previous, 1, -1, -1, 1, 0), 0);
    ASSERT_EQ(f->getParam(f, IDCT_FORMAT, &format, sizeof(format)), 0);
    EXPECT_EQ(format.width, 48);
    Feed(f, mbs, mbw);
    ASSERT_EQ(f->endChipFrame(f), 0) << LastError();
    EXPECT_EQ(SimGet("command_errors"), 0) << LastError();
    EXPECT_EQ(Compare(Read(1, turn), want, 1).first, 0);
}

}  // namespace
}  // namespace fltest
