// What the chip scans out while a decoder works: the frame it last asked to show, or nothing
// while the output cannot be seen, and never a buffer that is being decoded into. The
// pictures come from the CPU decoder of idct_reference; the simulated chip judges the rest
// (every test ends with its count of calls against the surface on screen at 0).
#include "idct_fixture.h"

namespace {

using namespace idct;

class ScreenTest : public HeldFramesTest {
protected:
    int Move(VRect v) { return o->node.setParam(o, OVERLAY_VIEWPORT, &v, sizeof(v)); }
    // A frame decoded from flat pictures, as the CPU decoder makes it.
    static ref::Frame Decoded(const ref::Picture& p, const ref::Frame* fwd = nullptr, const ref::Frame* bwd = nullptr) {
        return ref::Decode(p, fwd, bwd, 0, W, H);
    }
};

// Wholly off the screen the output shows nothing; the frames decoded meanwhile take their
// turn through the three buffers without ever going into the one the chip still holds, and
// back on the screen the last of them shows.
TEST_F(ScreenTest, FramesDecodedWhileTheViewportIsOffTheScreenAvoidTheFrameShown) {
    StartIdct(3);
    std::mt19937 rng(43);
    ref::Picture first = FlatIntra(0, 60);
    Show(first, 10);
    ref::Frame previous = Decoded(first);
    ASSERT_EQ(ref::MaxDiff(OnScreen(), previous), 0);
    for (VRect off : {VRect{400, 30, W, H}, VRect{-200, 30, W, H}, VRect{40, 300, W, H}}) {
        SCOPED_TRACE(off.x * 1000 + off.y);
        ASSERT_EQ(Move(off), 0);
        EXPECT_EQ(Sim().Overlay(nullptr), 0u);
        int frame = 11;
        for (int target : {1, 2, 0, 1}) {
            ref::Picture p = FlatInter(rng, target, (target + 2) % 3, -1, 5);
            EXPECT_EQ(Run(p, frame), 0) << "frame " << frame;
            EXPECT_EQ(End(1000 * frame), 0);
            previous = Decoded(p, &previous);
            EXPECT_EQ(Sim().Overlay(nullptr), 0u);
            ++frame;
        }
        ASSERT_EQ(Move(VRect{40, 30, W, H}), 0);
        EXPECT_EQ(ref::MaxDiff(OnScreen(), previous), 0);
        // The decoder goes on from where it is.
        ref::Picture p = FlatInter(rng, 2, 1, -1, -3);
        ASSERT_EQ(Run(p, frame), 0);
        ASSERT_EQ(End(1000 * frame), 0);
        previous = Decoded(p, &previous);
        EXPECT_EQ(ref::MaxDiff(OnScreen(), previous), 0);
        ASSERT_EQ(Run(FlatIntra(0, 60), frame + 1), 0);
        ASSERT_EQ(End(1000 * (frame + 1)), 0);
        previous = Decoded(FlatIntra(0, 60));
    }
    EXPECT_EQ(Sim().Get("errors"), 0) << Sim().Log();
}

// Fewer buffers while the frame on screen sits in one that is given up and a later frame,
// in a buffer that stays, was decoded but not shown: the screen keeps the frame shown, the
// buffer that stays keeps its frame, and the next frames go elsewhere than the screen.
TEST_F(ScreenTest, AShrinkingCountKeepsTheFrameOnScreenWhereItIs) {
    // Two buffers of internal memory, the rest external: the kinds are balanced on the way down.
    ASSERT_EQ(Sim().Set("mem64", 2 * kBuffer), 0);
    ASSERT_EQ(Sim().Set("mem32", 4 * kBuffer), 0);
    StartIdct(4);
    Show(FlatIntra(2, 50), 1);
    ref::Picture two = FlatIntra(3, 100), three = FlatIntra(0, 200);
    Show(two, 2);
    ASSERT_EQ(Run(three, 3, 0, -1), 0);  // decoded, not to be shown
    ASSERT_EQ(ref::MaxDiff(OnScreen(), Decoded(two)), 0);
    AhiSurf shown = Sim().Overlay(nullptr);
    ASSERT_EQ(SetFace(IDCT_SHOW, 2), 0);
    ASSERT_EQ(SetFace(IDCT_COUNT, 1), 0);
    int show = 0;
    ASSERT_EQ(GetFace(IDCT_SHOW, &show), 0);
    EXPECT_EQ(show, -1);  // past the count
    EXPECT_EQ(Sim().Overlay(nullptr), shown);
    EXPECT_EQ(ref::MaxDiff(OnScreen(), Decoded(two)), 0);
    int frame = -1;
    ASSERT_EQ(GetFace(IDCT_FRAME_NUMBER, &frame), 0);
    EXPECT_EQ(frame, 3);
    EXPECT_EQ(ref::MaxDiff(Buffer(0), Decoded(three)), 0);
    // Made brighter, shown or hidden meanwhile, the frame on screen follows where it lies.
    ASSERT_EQ(SetBrightness(10), 0);
    EXPECT_EQ(ref::MaxDiff(OnScreen(), Brighter(Decoded(two), 10)), 0);
    ASSERT_EQ(SetInt(OVERLAY_VISIBLE, 0), 0);
    ASSERT_EQ(SetBrightness(20), 0);
    ASSERT_EQ(SetInt(OVERLAY_VISIBLE, 1), 0);
    EXPECT_EQ(ref::MaxDiff(OnScreen(), Brighter(Decoded(two), 20)), 0);
    EXPECT_EQ(ref::MaxDiff(Buffer(0), Brighter(Decoded(three), 20)), 0);
    // The next frames go into buffer 0 wherever its memory lies; each one shows.
    ref::Picture four = FlatIntra(0, 150);
    Show(four, 4);
    EXPECT_EQ(ref::MaxDiff(OnScreen(), Brighter(Decoded(four), 20)), 0);
    ref::Picture five = FlatIntra(0, 30);
    Show(five, 5);
    EXPECT_EQ(ref::MaxDiff(OnScreen(), Brighter(Decoded(five), 20)), 0);
    EXPECT_EQ(Sim().Get("errors"), 0) << Sim().Log();
}

// I, P and two B frames between them in three buffers: the second B has nowhere to go but
// the buffer on screen. With memory for a fourth it goes there and the decoder has four; with
// none it is refused before the chip is asked, and nothing changes. Either way the decoder
// goes on with its next frame.
TEST_F(ScreenTest, ABFrameWithNoFreeBufferTakesOneMoreOrIsRefused) {
    for (bool room : {false, true}) {
        SCOPED_TRACE(room ? "memory for a fourth buffer" : "no memory for a fourth buffer");
        NextCase();
        ASSERT_EQ(Sim().Set("mem64", (room ? 4 : 3) * kBuffer), 0);
        ASSERT_EQ(Sim().Set("mem32", 0), 0);
        StartIdct(3);
        std::mt19937 rng(53);
        ref::Picture i = FlatIntra(0, 40);
        Show(i, 1);
        ref::Frame fi = Decoded(i);
        ref::Picture p = FlatInter(rng, 1, 0, -1, 20);
        ASSERT_EQ(Run(p, 4, 0, -1), 0);  // shown after the B frames
        ref::Frame fp = ref::Decode(p, &fi, nullptr, 0, W, H);
        ref::Picture b = FlatInter(rng, 2, 0, 1, 3);
        Show(b, 2);
        ref::Frame fb = ref::Decode(b, &fi, &fp, 0, W, H);
        ASSERT_EQ(ref::MaxDiff(OnScreen(), fb), 0);
        Held held = Hold(3);
        long long started = Sim().Get("frames_started");
        ref::Picture b2 = FlatInter(rng, 2, 0, 1, -3);
        ref::Frame fb2 = ref::Decode(b2, &fi, &fp, 0, W, H);
        if (room) {
            ASSERT_EQ(Begin(b2, 3), 0);
            int count = 0;
            ASSERT_EQ(GetFace(IDCT_COUNT, &count), 0);
            EXPECT_EQ(count, 4);
            EXPECT_EQ(ref::MaxDiff(OnScreen(), fb), 0);
            Send(b2, 0, b2.mbs.size());
            ASSERT_EQ(face()->endChipFrame(face()), 0);
            ASSERT_EQ(End(3000), 0);
            EXPECT_EQ(ref::MaxDiff(OnScreen(), fb2), 0);
            EXPECT_EQ(ref::MaxDiff(Buffer(2), fb2), 0);
        } else {
            EXPECT_EQ(Begin(b2, 3), ERR_OUT_OF_MEMORY);
            EXPECT_EQ(Sim().Get("frames_started"), started);
            ExpectHeld(held);
            EXPECT_EQ(ref::MaxDiff(OnScreen(), fb), 0);
        }
        // The P frame's turn to show, while the next P frame goes into the I frame's buffer.
        ref::Picture p2 = FlatInter(rng, 0, 1, -1, -10);
        ASSERT_EQ(Run(p2, 7, 0, 1), 0);
        ASSERT_EQ(End(4000), 0);
        EXPECT_EQ(ref::MaxDiff(OnScreen(), fp), 0);
        ref::Frame fp2 = ref::Decode(p2, &fp, nullptr, 0, W, H);
        ref::Picture b3 = FlatInter(rng, 2, 1, 0, 2);
        Show(b3, 5);
        EXPECT_EQ(ref::MaxDiff(OnScreen(), ref::Decode(b3, &fp, &fp2, 0, W, H)), 0);
        EXPECT_EQ(Sim().Get("errors"), 0) << Sim().Log();
    }
}

// A show the chip refuses changes nothing of what it scans out: the frame shown before stays
// on screen, and its buffer is not decoded into until a show the chip takes replaces it;
// the same when the show refused is that of a frame made brighter. Shown again after a hide
// with its show refused, the output shows nothing rather than a frame nobody asked for.
TEST_F(ScreenTest, AShowTheChipRefusesLeavesTheScreenAsItWas) {
    enum Kind { NewFrame, Brighter, AfterAHide } kinds[] = {NewFrame, Brighter, AfterAHide};
    for (bool scaled : {false, true}) {
        for (Kind kind : kinds) {
            SCOPED_TRACE(std::to_string(kind) + (scaled ? " scaled" : ""));
            NextCase();
            StartIdct(3);
            if (scaled) {
                ASSERT_EQ(Move(VRect{10, 10, 2 * W, 2 * H}), 0);
            }
            Show(FlatIntra(0, 50), 1);
            ASSERT_EQ(ShownLuma(), 50);
            if (kind == AfterAHide) {
                ASSERT_EQ(SetInt(OVERLAY_VISIBLE, 0), 0);
            }
            if (kind != Brighter) {
                Show(FlatIntra(1, 100), 2);
            }
            ASSERT_EQ(Sim().Set("show_result", AHI_ERR_DEVICE), 0);
            if (kind == NewFrame) {
                Show(FlatIntra(2, 70), 3);
                EXPECT_EQ(ShownLuma(), 100);
            } else if (kind == Brighter) {
                EXPECT_EQ(SetBrightness(12), ERR_DEVICE_ERROR);
                EXPECT_EQ(ShownLuma(), 50);
            } else {
                EXPECT_EQ(SetInt(OVERLAY_VISIBLE, 1), ERR_DEVICE_ERROR);
                EXPECT_EQ(ShownLuma(), -1);
            }
            ASSERT_EQ(Sim().Set("show_result", 0), 0);
            // A frame into the buffer the chip still shows goes elsewhere, and shows.
            int target = kind == Brighter ? 0 : 1;
            Show(FlatIntra(target, 150), 4);
            EXPECT_EQ(ShownLuma(), kind == Brighter ? 162 : 150);
        }
    }
}

// The corner where the chip shows a frame from past the count while the frame asked to show
// is another: neither a grown buffer nor a brightness re-render touches the one on screen.
TEST_F(ScreenTest, AShowRefusedAfterAShrinkKeepsTheBufferOnScreenFromTheChip) {
    StartIdct(2);
    Show(FlatIntra(1, 60), 1);
    ASSERT_EQ(SetFace(IDCT_COUNT, 1), 0);  // the frame on screen stays, past the count
    ASSERT_EQ(Sim().Set("show_result", AHI_ERR_DEVICE), 0);
    Show(FlatIntra(0, 90), 2);
    ASSERT_EQ(ShownLuma(), 60);
    EXPECT_EQ(SetBrightness(10), ERR_DEVICE_ERROR);
    EXPECT_EQ(ShownLuma(), 60);
    ASSERT_EQ(Sim().Set("show_result", 0), 0);
    // Into buffer 0, which holds the frame asked to show: it grows a buffer, not into the
    // one on screen.
    std::mt19937 rng(61);
    ref::Picture c = FlatInter(rng, 0, 0, -1, 5);
    ASSERT_EQ(Begin(c, 3, 0, 0), 0);
    Send(c, 0, c.mbs.size());
    ASSERT_EQ(face()->endChipFrame(face()), 0);
    ASSERT_EQ(End(3000), 0);
    EXPECT_EQ(ShownLuma(), 90 + 10 + 5);
    EXPECT_EQ(Sim().Get("errors"), 0) << Sim().Log();
}

// A frame decoded into its own reference (forward or backward) goes into a free buffer that
// takes the target's place; the picture it was predicted from stays whole, in the buffer it
// traded with.
TEST_F(ScreenTest, AFrameIntoItsOwnReferenceGoesIntoAFreeBuffer) {
    for (bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "backward" : "forward");
        NextCase();
        StartIdct(2);
        Show(FlatIntra(0, 40), 1);
        ref::Picture one = FlatIntra(1, 70);
        ASSERT_EQ(Run(one, 2, 0, -1), 0);  // not shown: buffer 0 stays on screen
        std::mt19937 rng(79);
        ref::Picture p = FlatInter(rng, 1, backward ? -1 : 1, backward ? 1 : -1, 8);
        ASSERT_EQ(Run(p, 3, 0, -1), 0);
        ref::Frame seventy = Decoded(one);
        EXPECT_EQ(ref::MaxDiff(Buffer(1), backward ? Decoded(p, nullptr, &seventy) : Decoded(p, &seventy)), 0);
        int frame = 0;
        ASSERT_EQ(GetFace(IDCT_FRAME_NUMBER + 1, &frame), 0);
        EXPECT_EQ(frame, 3);
        int count = 0;
        ASSERT_EQ(GetFace(IDCT_COUNT, &count), 0);
        ASSERT_EQ(count, 3);  // buffer 0 is on screen: one more was grown
        ASSERT_EQ(GetFace(IDCT_FRAME_NUMBER + 2, &frame), 0);
        EXPECT_EQ(frame, 2);
        EXPECT_EQ(ref::MaxDiff(Buffer(2), seventy), 0);
        EXPECT_EQ(ShownLuma(), 40);
    }
}

// A decoded frame dropped at its end (through the intermediate surfaces) is not shown: the
// frame shown before stays, also when the output is shown again.
TEST_F(ScreenTest, ADroppedFrameLeavesTheFrameShown) {
    StartIdct(2);
    ASSERT_EQ(Move(VRect{10, 10, 2 * W, 2 * H}), 0);
    Show(FlatIntra(0, 80), 1);
    ASSERT_EQ(ShownLuma(), 80);
    ASSERT_EQ(Run(FlatIntra(1, 120), 2), 0);
    int dropped = o->droppedFrames;
    IdctFrameEnd rec{1, 2000};
    ASSERT_EQ(face()->frameEnd(face(), 2000, &rec), 0);
    EXPECT_EQ(o->droppedFrames, dropped + 1);
    EXPECT_EQ(ShownLuma(), 80);
    ASSERT_EQ(Move(VRect{20, 10, 3 * W, 3 * H}), 0);
    EXPECT_EQ(ShownLuma(), 80);
}

// Display memory reused while the output was partly covered goes back at the end of the
// frame being decoded into it, not under it.
TEST_F(ScreenTest, ReusedDisplayMemoryGoesBackAtTheEndOfTheFrameInIt) {
    ASSERT_EQ(Sim().Set("mem64", 3 * kBuffer), 0);
    ASSERT_EQ(Sim().Set("mem32", 0), 0);
    OtherClient other;
    ASSERT_TRUE(other.Take(W, H, AHI_MEM_INTERNAL));
    StartIdct(3, 0, false);
    ASSERT_GT(Sim().Get("used_offscreen"), 0);
    Show(FlatIntra(0, 40), 1);
    Show(FlatIntra(1, 60), 2);
    std::mt19937 rng(73);
    ref::Picture p = FlatInter(rng, 2, 1, -1, 30);  // into the buffer in display memory
    ASSERT_EQ(Begin(p, 3), 0);
    Send(p, 0, p.mbs.size() / 2);
    other.Give();
    EXPECT_EQ(SetInt(OVERLAY_FULLYVISIBLE, 1), 0);
    EXPECT_GT(Sim().Get("used_offscreen"), 0);
    Send(p, p.mbs.size() / 2, p.mbs.size());
    ASSERT_EQ(face()->endChipFrame(face()), 0);
    EXPECT_EQ(Sim().Get("used_offscreen"), 0);
    ASSERT_EQ(End(3000), 0);
    EXPECT_EQ(ShownLuma(), 90);
    ref::Frame sixty = Decoded(FlatIntra(1, 60));
    EXPECT_EQ(ref::MaxDiff(Buffer(2), Decoded(p, &sixty)), 0);
    EXPECT_EQ(Sim().Get("errors"), 0) << Sim().Log();
}

// On the blit path the frame shown keeps showing when the display memory it was blitted into
// goes back.
TEST_F(ScreenTest, ABlittedFrameOutlivesTheReturnOfDisplayMemory) {
    Sim().Screen(320, 240);
    ASSERT_EQ(Sim().Set("mem64", 96 * 64 * 3 / 2), 0);
    ASSERT_EQ(Sim().Set("mem32", 0), 0);
    OtherClient other;
    ASSERT_TRUE(other.Take(96, 64, AHI_MEM_INTERNAL));
    Create();
    VideoFormat f = I420(96, 64);
    ASSERT_EQ(o->node.setParam(o, OVERLAY_OUTPUT, &f, sizeof(f)), 0);
    ASSERT_EQ(Move(VRect{40, 30, 96, 64}), 0);
    ASSERT_EQ(SetInt(OVERLAY_VISIBLE, 1), 0);
    ASSERT_GT(Sim().Get("used_offscreen"), 0);
    std::vector<uint8_t> frame(96 * 64 * 3 / 2, 128);
    std::fill(frame.begin(), frame.begin() + 96 * 64, uint8_t{77});
    ASSERT_EQ(Blit(frame, 96, 64), 0);
    ASSERT_EQ(ShownLuma(), 77);
    other.Give();
    EXPECT_EQ(SetInt(OVERLAY_FULLYVISIBLE, 1), 0);
    EXPECT_EQ(Sim().Get("used_offscreen"), 0);
    EXPECT_EQ(ShownLuma(), 77);
}

}  // namespace
