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
    void OpenShown(int frames) {
        PVRSim_FillDesktop(0, 0, screenW, screenH, kKey565);
        Open(32, 32, 0, frames);
        ASSERT_EQ(Viewport(view.x, view.y, view.width, view.height), 0);
        ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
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
        PVRSim_Reset();
        if (object) NodeDelete(object);
        object = nullptr;
        levels.clear();
        OpenShown(3);
        g_clock += 100;
        ASSERT_EQ(DecodeFlat(1, 60, 0, -1, -1, 0, s, levels), 0);
        ASSERT_EQ(End(Clock()), 0);
        ExpectShown(1);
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

}  // namespace
}  // namespace fltest
