// What the 270G overlay shows while the decoder writes its frames: the picture asked last,
// through untimed frames, count changes and hides, judged by the simulated chip's scan-out.
#include <atomic>
#include <set>

#include "face.h"

namespace fltest {
namespace {

std::atomic<int> g_clock{100000};
int Clock() { return g_clock.load(); }

// A shown IDCT output on a desktop painted in the key colour, and a clock the test moves.
class Screen : public Face {
protected:
    const VRect view{40, 40, 64, 64};
    Scripts s{32};
    std::map<int, int> levels;  // the pictures' luma by frame number

    void SetUp() override {
        Face::SetUp();
        g_clock = 100000;
        core::SetFakeClock(Clock);
    }
    void TearDown() override {
        core::SetFakeClock(nullptr);
        Face::TearDown();
    }
    // A fresh chip with no object and no pictures, for the next case of a table.
    void Anew() {
        PVRSim_Reset();
        if (object) NodeDelete(object);
        object = nullptr;
        levels.clear();
    }
    void OpenShown(int frames) {
        PVRSim_FillDesktop(0, 0, screenW, screenH, kKey565);
        Open(32, 32, 0, frames);
        ASSERT_EQ(Viewport(view.x, view.y, view.width, view.height), 0);
        ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
    }
    // Shown, with frame 1 decoded into index 0 and on screen.
    void OpenShowingFrame1() {
        OpenShown(3);
        g_clock += 100;
        ASSERT_EQ(DecodeFlat(1, 60, 0, -1, -1, 0, s, levels), 0);
        ASSERT_EQ(End(Clock()), 0);
        ExpectShown(1);
    }
    int End(int frameTime) {
        IdctFrameEnd end{0, frameTime};
        return f->frameEnd(f, Clock(), &end);
    }
    // The green in the middle of the viewport; -1 where the desktop's key colour shows.
    int Shown() {
        auto rgb = ScanOut();
        const uint8_t* p = &rgb[(static_cast<size_t>(view.y + view.height / 2) * screenW + view.x + view.width / 2) * 3];
        return p[0] == 0x21 && p[1] == 0 && p[2] == 0x21 ? -1 : p[1];
    }
    void ExpectShown(int number) {
        ASSERT_EQ(levels.count(number), 1u);
        EXPECT_NEAR(Shown(), GreenOf(levels[number]), 1) << "frame " << number;
    }
};

// Untimed frames whose ends come 5 ms apart: every fourth one is flipped, those between
// wait for the next flip, and the decoder goes on into frames off the screen.
TEST_F(Screen, UntimedFramesCloserThan16MsKeepTheDecoderGoing) {
    OpenShown(3);
    int shown = -1, lastFlip = Clock();  // the first show flipped a frame
    g_clock += 15;
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        g_clock += 5;
        ASSERT_EQ(DecodeFlat(k, 40 + 15 * k, k % 3, k ? (k - 1) % 3 : -1, -1, k % 3, s, levels), 0) << LastError();
        ASSERT_EQ(End(-1), 0);
        if (Clock() - lastFlip >= 16) {
            shown = k;
            lastFlip = Clock();
        }
        ExpectShown(shown);
        EXPECT_EQ(SimGet("screen_faults"), 0) << LastError();
    }
    // Shown again at its place: the frame asked last goes on screen.
    ASSERT_EQ(Viewport(view.x + 2, view.y, view.width, view.height), 0);
    ExpectShown(11);
}

struct ShrinkCase {
    const char* name;
    bool heldBack;  // the last frame's flip was held back: it is asked, and the one before shows
};

void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class Shrink : public Screen, public testing::WithParamInterface<ShrinkCase> {};

// Four frames, the last in index 3, then a count of two: the picture on screen and the one
// asked stay, and the overlay shows the frame asked once it is updated.
TEST_P(Shrink, ASmallerCountKeepsThePicturesOnScreen) {
    OpenShown(4);
    for (int k = 0; k < 4; ++k) {
        g_clock += 100;
        bool untimed = GetParam().heldBack && k == 3;
        if (untimed) g_clock -= 95;
        ASSERT_EQ(DecodeFlat(k, 50 + 40 * k, k, -1, -1, k, s, levels), 0) << LastError();
        ASSERT_EQ(End(untimed ? -1 : Clock()), 0);
    }
    const int before = GetParam().heldBack ? 2 : 3;
    ExpectShown(before);
    ASSERT_EQ(SetFace(IDCT_COUNT, 2), 0);
    EXPECT_EQ(GetFace(IDCT_COUNT), 2);
    EXPECT_EQ(SimGet("overlay_visible"), 1);
    ExpectShown(before);
    // The frames kept hold those pictures, by their numbers.
    std::set<int> kept = {GetFace(IDCT_FRAME_NUMBER + 0), GetFace(IDCT_FRAME_NUMBER + 1)};
    EXPECT_TRUE(kept.count(before) && kept.count(3)) << *kept.begin() << " " << *kept.rbegin();
    g_clock += 100;
    ASSERT_EQ(Viewport(view.x + 2, view.y, view.width, view.height), 0);
    ExpectShown(3);
    // The decoder goes on off the screen.
    int target = GetFace(IDCT_FRAME_NUMBER + 0) == 3 ? 1 : 0;
    ASSERT_EQ(DecodeFlat(4, 220, target, 1 - target, -1, target, s, levels), 0) << LastError();
    ASSERT_EQ(End(Clock()), 0);
    ExpectShown(4);
}

INSTANTIATE_TEST_SUITE_P(Frames, Shrink,
                         testing::Values(ShrinkCase{"ShownInIndex3", false}, ShrinkCase{"AskedInIndex3", true}),
                         [](const testing::TestParamInfo<ShrinkCase>& i) { return std::string(i.param.name); });

// Frames decoded while the overlay is hidden, by its flag or by a viewport wholly off the
// screen, show the last of them when it is shown again, and the decoder goes on.
TEST_F(Screen, FramesDecodedWhileHiddenShowWhenShownAgain) {
    struct Case {
        const char* what;
        int visible;
        VRect hiddenAt;
    } cases[] = {{"visible 0", 0, {40, 40, 64, 64}}, {"off the screen", 1, {900, 40, 64, 64}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Anew();
        ASSERT_NO_FATAL_FAILURE(OpenShowingFrame1());
        ASSERT_EQ(Set(OVERLAY_VISIBLE, c.visible), 0);
        ASSERT_EQ(Viewport(c.hiddenAt.x, c.hiddenAt.y, c.hiddenAt.width, c.hiddenAt.height), 0);
        EXPECT_EQ(SimGet("overlay_visible"), 0);
        for (int k = 2; k <= 3; ++k) {
            g_clock += 100;
            ASSERT_EQ(DecodeFlat(k, 60 + 50 * (k - 1), k - 1, k - 2, -1, k - 1, s, levels), 0) << LastError();
            ASSERT_EQ(End(Clock()), 0);
            EXPECT_EQ(Shown(), -1);
        }
        ASSERT_EQ(Viewport(view.x, view.y, view.width, view.height), 0);
        ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
        EXPECT_EQ(SimGet("overlay_visible"), 1);
        ExpectShown(3);
        g_clock += 100;
        ASSERT_EQ(DecodeFlat(4, 230, 0, 2, -1, 0, s, levels), 0) << LastError();
        ASSERT_EQ(End(Clock()), 0);
        ExpectShown(4);
        EXPECT_EQ(SimGet("screen_faults"), 0) << LastError();
    }
}

// The frame a call began access to last, as the chip logged it.
M24VA_FRAME AccessedFrame() {
    std::string log = SimLog();
    size_t at = log.rfind("M24VA_FrameBeginAccess(#");
    return at == std::string::npos ? nullptr : reinterpret_cast<M24VA_FRAME>(std::stoul(log.substr(at + 24), nullptr, 16));
}

// Blitted untimed frames (the core's last current time set, no frame time shown) 5, 5 and
// 6 ms apart: those 16 ms after the last flip are flipped, those between wait. A blit never
// writes into the frame on screen nor into the one flipped before it.
TEST_F(Screen, BlittedFramesWaitForTheirFlipAndKeepOffTheTwoFlippedLast) {
    PVRSim_FillDesktop(0, 0, screenW, screenH, kKey565);
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(Start(Yuv(32, 32)), 0);
    ASSERT_EQ(Viewport(view.x, view.y, view.width, view.height), 0);
    ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
    M24VA_FRAME flipped[2] = {PVRSim_ShownFrame(), nullptr};  // the last, the one before
    int shown = -1, lastFlip = Clock();  // the first show flipped a frame
    g_clock += 11;
    const int steps[3] = {5, 5, 6};
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        g_clock += steps[k % 3];
        O()->lastCurrentTime = Clock();  // the core's record: an untimed frame is current
        levels[k] = 40 + 15 * k;
        std::vector<uint8_t> y(32 * 32, static_cast<uint8_t>(levels[k])), uv(16 * 16, 128);
        void* planes[3] = {y.data(), uv.data(), uv.data()};
        int pitches[3] = {32, 16, 16};
        PVRSim_ClearLog();
        ASSERT_EQ(O()->blitFrame(O(), planes, pitches), 0);
        M24VA_FRAME into = AccessedFrame();
        ASSERT_NE(into, nullptr);
        EXPECT_NE(into, flipped[0]);
        EXPECT_NE(into, flipped[1]);
        if (Clock() - lastFlip >= 16) {
            shown = k;
            lastFlip = Clock();
        }
        ExpectShown(shown);
        if (PVRSim_ShownFrame() != flipped[0]) flipped[1] = flipped[0], flipped[0] = PVRSim_ShownFrame();
    }
}

// An output of blitted frames cut to two frames by the face's count blits into the frame off
// the screen, the one flipped before.
TEST_F(Screen, ABlitOutputOfTwoFramesBlitsOffTheScreen) {
    PVRSim_FillDesktop(0, 0, screenW, screenH, kKey565);
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(Start(Yuv(32, 32)), 0);
    f = O()->idctFace;
    ASSERT_EQ(SetFace(IDCT_COUNT, 2), 0);
    ASSERT_EQ(Viewport(view.x, view.y, view.width, view.height), 0);
    ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        levels[k] = 60 + 40 * k;
        std::vector<uint8_t> y(32 * 32, static_cast<uint8_t>(levels[k])), uv(16 * 16, 128);
        void* planes[3] = {y.data(), uv.data(), uv.data()};
        int pitches[3] = {32, 16, 16};
        M24VA_FRAME on = PVRSim_ShownFrame();
        PVRSim_ClearLog();
        ASSERT_EQ(O()->blitFrame(O(), planes, pitches), 0);
        EXPECT_NE(AccessedFrame(), on);
        ExpectShown(k);
    }
}

// Which frame ends wait for the next flip: untimed frames (time below 0, a time now of at
// least 0) closer than 16 ms to the last flip; frames with a time, or ended without a time
// now, or 16 ms on, are flipped at once.
TEST_F(Screen, WhichFrameEndsWaitForTheNextFlip) {
    const int kClock = 1;  // the clock's time
    struct Case {
        const char* what;
        int frameTime, timeNow;
        int after;  // ms since the last flip
        bool waits;
    } cases[] = {
        {"untimed, 15 ms on", -1, kClock, 15, true},
        {"untimed, 16 ms on", -1, kClock, 16, false},
        {"untimed, 5 ms on, time now 0", -1, 0, 5, true},
        {"untimed, 5 ms on, no time now", -1, -1, 5, false},
        {"timed at 0, 5 ms on", 0, 0, 5, false},
        {"timed, 5 ms on", kClock, kClock, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Anew();
        ASSERT_NO_FATAL_FAILURE(OpenShowingFrame1());
        g_clock += c.after;
        ASSERT_EQ(DecodeFlat(2, 160, 1, 0, -1, 1, s, levels), 0);
        IdctFrameEnd end{0, c.frameTime == kClock ? Clock() : c.frameTime};
        ASSERT_EQ(f->frameEnd(f, c.timeNow == kClock ? Clock() : c.timeNow, &end), 0);
        ExpectShown(c.waits ? 1 : 2);
    }
}

// A flip the chip refuses leaves the picture it had on screen, and the output knows it: no
// decode goes into that frame, and the frame asked goes on screen with the next update.
TEST_F(Screen, RefusedFlipsLeaveThePictureTheChipHas) {
    ASSERT_NO_FATAL_FAILURE(OpenShowingFrame1());
    ASSERT_EQ(PVRSim_Set("flip_failures", 2), 0);
    for (int k = 2; k <= 3; ++k) {
        g_clock += 100;
        ASSERT_EQ(DecodeFlat(k, 60 + 40 * k, k - 1, k - 2, -1, k - 1, s, levels), 0);
        ASSERT_EQ(End(Clock()), 0);
        ExpectShown(1);
    }
    // Index 0 still holds the picture on screen: the decode goes elsewhere.
    g_clock += 100;
    ASSERT_EQ(DecodeFlat(4, 230, 0, 2, -1, 0, s, levels), 0) << LastError();
    EXPECT_EQ(SimGet("screen_faults"), 0) << LastError();
    ExpectShown(1);
    ASSERT_EQ(Viewport(view.x + 2, view.y, view.width, view.height), 0);
    ExpectShown(3);
}

// Hidden, the overlay is flipped by nothing: not by a frame's end, nor by a decoder short
// of frames; shown again it is flipped to the frame asked last.
TEST_F(Screen, NothingIsFlippedWhileTheOverlayIsHidden) {
    OpenShown(2);
    g_clock += 100;
    ASSERT_EQ(DecodeFlat(1, 60, 0, -1, -1, 0, s, levels), 0);
    ASSERT_EQ(End(Clock()), 0);
    ASSERT_EQ(Set(OVERLAY_VISIBLE, 0), 0);
    ASSERT_EQ(PVRSim_Set("local_memory", SimGet("local_memory_used")), 0);
    const long long flips = SimGet("flips");
    g_clock += 100;
    ASSERT_EQ(DecodeFlat(2, 160, 1, 0, -1, 1, s, levels), 0);
    ASSERT_EQ(End(Clock()), 0);
    EXPECT_EQ(SimGet("flips"), flips);
    // Into the frame asked, from the other: no frame is free and none can be made.
    int previous;
    EXPECT_EQ(f->frameStart(f, 3, &previous, 1, 0, -1, 1, 0), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(SimGet("flips"), flips);
    // The frame flipped before the hide is on no screen and holds no picture asked: free.
    ASSERT_EQ(DecodeFlat(3, 220, 0, -1, -1, 0, s, levels), 0) << LastError();
    EXPECT_EQ(SimGet("flips"), flips);
    ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
    ExpectShown(2);
}

// A show whose flip the chip refuses is not made, for the overlay would scan out a frame
// that is not the one asked, maybe one being decoded; the next update shows it.
TEST_F(Screen, AShowWhoseFlipIsRefusedIsNotMade) {
    struct Case {
        const char* what;
        int how;  // 0 the first show, 1 a move, 2 shown again after a hide
    } cases[] = {{"the first show, while frame 1 is decoded", 0},
                 {"moved while shown", 1},
                 {"shown again, while the frame flipped before the hide is decoded", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Anew();
        PVRSim_FillDesktop(0, 0, screenW, screenH, kKey565);
        Open(32, 32, 0, 3);
        int previous, asked = -1;
        std::function<int()> show = [&] { return Set(OVERLAY_VISIBLE, 1); };
        if (c.how == 0) {
            ASSERT_EQ(Viewport(view.x, view.y, view.width, view.height), 0);
            ASSERT_EQ(f->frameStart(f, 1, &previous, 1, -1, -1, 1, 0), 0);
        } else {
            ASSERT_EQ(Viewport(view.x, view.y, view.width, view.height), 0);
            ASSERT_EQ(show(), 0);
            g_clock += 100;
            ASSERT_EQ(DecodeFlat(1, 60, 0, -1, -1, 0, s, levels), 0);
            ASSERT_EQ(End(Clock()), 0);
            asked = 1;
        }
        if (c.how == 1) show = [&] { return Viewport(view.x + 2, view.y, view.width, view.height); };
        if (c.how == 2) {
            ASSERT_EQ(Set(OVERLAY_VISIBLE, 0), 0);
            g_clock += 100;
            ASSERT_EQ(DecodeFlat(2, 160, 1, 0, -1, 1, s, levels), 0);
            ASSERT_EQ(End(Clock()), 0);
            asked = 2;
            ASSERT_EQ(f->frameStart(f, 3, &previous, 0, -1, -1, 0, 0), 0);
        }
        ASSERT_EQ(PVRSim_Set("flip_failures", 1), 0);
        EXPECT_EQ(show(), ERR_DEVICE_ERROR);
        EXPECT_EQ(SimGet("overlay_visible"), 0);
        EXPECT_EQ(SimGet("screen_faults"), 0) << LastError();
        if (c.how != 1) {
            ASSERT_EQ(f->endChipFrame(f), 0);
        }
        EXPECT_EQ(show(), 0);
        EXPECT_EQ(SimGet("overlay_visible"), 1);
        if (asked > 0) ExpectShown(asked);
    }
}

// Two frames, no memory for a third, and the last frame's flip held back: the next start
// flips it, so that the frame it replaces on screen takes the decode.
TEST_F(Screen, AHeldBackFlipIsMadeWhenTheDecoderHasNoOtherFrame) {
    OpenShown(2);
    ASSERT_EQ(PVRSim_Set("local_memory", SimGet("local_memory_used")), 0);
    g_clock += 100;
    ASSERT_EQ(DecodeFlat(1, 60, 0, -1, -1, 0, s, levels), 0);
    ASSERT_EQ(End(Clock()), 0);
    g_clock += 5;
    ASSERT_EQ(DecodeFlat(2, 160, 1, 0, -1, 1, s, levels), 0);
    ASSERT_EQ(End(-1), 0);
    ExpectShown(1);
    g_clock += 5;
    ASSERT_EQ(DecodeFlat(3, 220, 0, 1, -1, 0, s, levels), 0) << LastError();
    ExpectShown(2);
    ASSERT_EQ(End(-1), 0);
    EXPECT_EQ(GetFace(IDCT_COUNT), 2);
}

// A frame shown by its frame's end before the decoder ended it on the chip: showing it ends
// it, and it goes on screen.
TEST_F(Screen, AFrameShownBeforeItsEndOnTheChipIsEndedFirst) {
    OpenShown(3);
    g_clock += 100;
    int previous;
    ASSERT_EQ(f->frameStart(f, 1, &previous, 1, -1, -1, 1, 0), 0);
    Feed(f, Flat(mbw * mbh, 140, -1, false, false, s), mbw);
    levels[1] = 140;
    ASSERT_EQ(End(Clock()), 0);
    ExpectShown(1);
    EXPECT_EQ(SimGet("screen_faults"), 0) << LastError();
    EXPECT_EQ(SimGet("frames_decoded"), 1);
}

// A smaller count asked while a frame is decoded into an index past it keeps that frame:
// the decode ends into it, and its end shows it.
TEST_F(Screen, ASmallerCountWhileAFrameIsDecodedKeepsThatFrame) {
    OpenShown(4);
    for (int k = 0; k < 3; ++k) {
        g_clock += 100;
        ASSERT_EQ(DecodeFlat(k, 50 + 30 * k, k, -1, -1, k, s, levels), 0);
        ASSERT_EQ(End(Clock()), 0);
    }
    g_clock += 100;
    int previous;
    ASSERT_EQ(f->frameStart(f, 3, &previous, 3, 2, -1, 3, 0), 0);
    levels[3] = 200;
    auto mbs = Flat(mbw * mbh, 200, 110, true, false, s);
    Feed(f, mbs, mbw, [&](size_t i) {
        if (i == mbs.size() / 2) {
            ASSERT_EQ(SetFace(IDCT_COUNT, 2), 0);
        }
    });
    ASSERT_EQ(f->endChipFrame(f), 0) << LastError();
    EXPECT_EQ(SimGet("command_errors"), 0) << LastError();
    EXPECT_EQ(GetFace(IDCT_COUNT), 2);
    ASSERT_EQ(End(Clock()), 0);
    ExpectShown(3);
}

}  // namespace
}  // namespace fltest
