// Seeded random lives of one AHI_ output as a player leads it: opens, format and count
// changes, hiding and showing, moves on and off the screen, turns, brightness, I, P and B
// frames (some left open while the user acts, some ended without the chip's frame end),
// tight memory, closes. After every step the chip has refused nothing because of the
// surface on screen, and the screen holds the frame the decoder asked to show last (nothing
// while the output cannot be seen). Every picture is of one luma value, made by the CPU
// decoder of idct_reference, so that a frame is known wherever and however it is shown.
#include <map>

#include "idct_fixture.h"

namespace {

using namespace idct;

constexpr int kScreenW = 320, kScreenH = 240;

class ModelTest : public HeldFramesTest {
protected:
    // What the decoder and the user did, and what follows from it.
    struct State {
        std::map<int, int> luma;  // frame number -> its luma value now
        int asked = -1;           // the frame asked to show last (-1: none yet)
        int count = 0;
        int frame = 0;            // the last frame number given
        int time = 0;
        int brightness = 0;       // as set
        int applied = 0;          // as the frames held have it
        bool turnWaits = false;   // axes exchanged while a frame was open: shown at its end
        bool visible = true, hidden = false;
        VRect viewport{40, 30, W, H};
        int direction = 0;
        bool open = false;        // a frame started and not ended
        ref::Picture openPicture;
        int openFrame = -1, openLuma = -1, openShow = -1;
        size_t openSent = 0;
    };

    std::mt19937 rng_;
    State s_;
    int step_ = 0;

    int Random(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    int SetEffects() {
        VideoEffects fx = o->fx;
        fx.brightness = s_.brightness;
        fx.direction = s_.direction;
        return o->node.setParam(o, OVERLAY_EFFECTS, &fx, sizeof(fx));
    }

    // Frame numbers by buffer index.
    std::vector<int> Numbers() {
        std::vector<int> n(static_cast<size_t>(s_.count), -1);
        for (int i = 0; i < s_.count; ++i) EXPECT_EQ(GetFace(IDCT_FRAME_NUMBER + i, &n[static_cast<size_t>(i)]), 0);
        return n;
    }
    int IndexOf(int frame) {
        std::vector<int> n = Numbers();
        for (int i = 0; i < s_.count; ++i)
            if (frame >= 0 && n[static_cast<size_t>(i)] == frame) return i;
        return -1;
    }
    // A buffer index whose frame is known, other than `but` and `nor`; -1 when none.
    int KnownBuffer(int but = -1, int nor = -1) {
        std::vector<int> n = Numbers(), known;
        for (int i = 0; i < s_.count; ++i)
            if (i != but && i != nor && s_.luma.count(n[static_cast<size_t>(i)])) known.push_back(i);
        return known.empty() ? -1 : known[static_cast<size_t>(Random(0, static_cast<int>(known.size()) - 1))];
    }
    int LumaAt(int index) { return s_.luma.at(Numbers()[static_cast<size_t>(index)]); }

    // --- The decoder ---

    void SetCount(int count) {
        int r = SetFace(IDCT_COUNT, count);
        ASSERT_TRUE(r == 0 || r == ERR_OUT_OF_MEMORY) << r;
        if (r == 0) s_.count = count;
    }

    void Open() {
        NodeDelete(o);
        o = nullptr;
        s_ = State{};
        Create();
        ASSERT_NE(face(), nullptr);
        ASSERT_EQ(SetInt(0x114, 0), 0);  // no waits for the display's blank
        ASSERT_EQ(SetInt(0x115, Random(0, 1)), 0);
        ASSERT_EQ(SetInt(OVERLAY_FULLYVISIBLE, Random(0, 3) != 0), 0);
        ASSERT_EQ(o->node.setParam(o, OVERLAY_VIEWPORT, &s_.viewport, sizeof(s_.viewport)), 0);
        ASSERT_EQ(SetInt(OVERLAY_VISIBLE, 1), 0);
        Format();
    }

    // A new output format: the output starts again and the frames are gone.
    void Format() {
        ASSERT_EQ(SetFace(IDCT_WIDTH, W), 0);
        ASSERT_EQ(SetFace(IDCT_HEIGHT, H), 0);
        VideoFormat f = I420(W, H);
        ASSERT_EQ(face()->setParam(face(), IDCT_FORMAT, &f, sizeof(f)), 0);
        s_.luma.clear();
        s_.asked = -1;
        s_.count = 0;
        s_.open = false;
        s_.applied = s_.brightness;
        // Before the decoder's count the IDCT output may have no buffer to show yet.
        int r = SetEffects();
        ASSERT_TRUE(r == 0 || r == ERR_OUT_OF_MEMORY) << r;
        // Memory short (intermediate surfaces may hold it): the decoder tries again later.
        for (int c = Random(2, 6); c >= 2 && s_.count == 0; --c) SetCount(c);
    }

    // Brightness asked while a frame was open reaches the frames held at its end.
    void FrameOver() {
        if (s_.open && s_.openLuma >= 0) s_.luma[s_.openFrame] = s_.openLuma;
        s_.open = false;
        s_.turnWaits = false;
        int d = s_.brightness - s_.applied;
        for (auto& [frame, luma] : s_.luma) luma += d;
        s_.applied = s_.brightness;
    }

    // A picture of one luma value, as the CPU decoder gives it.
    static ref::Frame Flat(int luma) { return Brighter(ref::Decode(FlatIntra(0, 0), nullptr, nullptr, 0, W, H), luma); }

    void Start() {
        IdctFace* f = face();
        if (s_.count == 0) return;
        if (s_.open) {
            // Left open: the start ends it, with what it was sent.
            if (s_.openSent < s_.openPicture.mbs.size()) s_.openLuma = -1;
            FrameOver();
        }
        // The picture: intra, or predicted from one or two known frames, of a luma value
        // that no brightness to come takes past the ends.
        int target = Random(0, s_.count - 1);
        int kind = Random(0, 2), fwd = -1, bwd = -1;
        if (kind >= 1) fwd = KnownBuffer(target);
        if (kind == 2 && fwd >= 0) bwd = KnownBuffer(target, fwd);
        ref::Picture p;
        ref::Frame made;
        if (fwd < 0) {
            p = FlatIntra(target, Random(70, 170));
            // The brightness rides on the intra luma's DC.
            made = Brighter(ref::Decode(p, nullptr, nullptr, 0, W, H), s_.applied);
        } else {
            ref::Frame a = Flat(LumaAt(fwd)), b = bwd < 0 ? a : Flat(LumaAt(bwd));
            int from = bwd < 0 ? LumaAt(fwd) : (LumaAt(fwd) + LumaAt(bwd)) / 2;
            p = FlatInter(rng_, target, fwd, bwd, std::clamp(from + Random(-15, 15), 60, 190) - from);
            made = ref::Decode(p, &a, bwd < 0 ? nullptr : &b, 0, W, H);
        }
        int luma = made.p[0].px[0];
        int roll = Random(0, 9);
        int show = roll < 7 ? target : roll < 8 ? -1 : KnownBuffer(target);
        // The plug-in may refuse only when the target holds the frame asked to show and
        // every other buffer holds one that must stay: a reference, the one to show.
        int askedAt = IndexOf(s_.asked);
        int busy = 0;
        for (int i = 0; i < s_.count; ++i) busy += i == fwd || i == bwd || i == show || i == askedAt || i == target;
        bool mayRefuse = (askedAt == target || askedAt < 0) && busy + (askedAt < 0 ? 1 : 0) >= s_.count;
        int previous = 0, frame = ++s_.frame;
        int r = f->frameStart(f, frame, &previous, target, fwd, bwd, show, Random(0, 1));
        if (r == ERR_OUT_OF_MEMORY && mayRefuse) return;
        ASSERT_EQ(r, 0) << "target " << target << " fwd " << fwd << " bwd " << bwd << " show " << show;
        int count = 0;
        ASSERT_EQ(GetFace(IDCT_COUNT, &count), 0);
        if (count > s_.count) s_.count = count;  // a buffer grown for it
        EXPECT_EQ(Numbers()[static_cast<size_t>(target)], frame);
        s_.open = true;
        s_.openPicture = p;
        s_.openFrame = frame;
        s_.openLuma = luma;
        s_.openShow = show;
        s_.openSent = 0;
    }

    void SendSome(bool all) {
        size_t to = all ? s_.openPicture.mbs.size() : std::min(s_.openPicture.mbs.size(), s_.openSent + 5);
        Send(s_.openPicture, s_.openSent, to);
        s_.openSent = to;
    }

    void Finish() {
        SendSome(true);
        if (Chance(0.9)) {
            EXPECT_EQ(face()->endChipFrame(face()), 0);
            FrameOver();
        }
        int roll = Random(0, 19);
        if (roll == 0) {
            ASSERT_EQ(SetFace(IDCT_NOTHING_TO_SHOW, 0), 0);
            EXPECT_EQ(End(s_.time += 1000), ERR_NO_FRAME);
            FrameOver();
            return;
        }
        int r = roll == 1 ? face()->setParam(face(), IDCT_END_NO_PICTURE, nullptr, 0) : End(s_.time += 1000);
        FrameOver();
        if (s_.openShow < 0) {
            EXPECT_EQ(r, ERR_NO_FRAME);
            return;
        }
        ASSERT_EQ(r, 0);
        int at = -1;
        ASSERT_EQ(GetFace(IDCT_SHOW, &at), 0);
        std::vector<int> n = Numbers();
        if (at >= 0) s_.asked = n[static_cast<size_t>(at)];
    }

    // --- The user ---

    void Move() {
        const VRect places[] = {{40, 30, W, H},     {10, 10, 2 * W, 2 * H}, {0, 0, kScreenW, kScreenH},
                                {-W / 2, 30, W, H}, {100, 60, H, W},        {200, 150, 2 * W, 2 * H},
                                {400, 30, W, H},    {30, -300, W, H},       {-W, 100, W, H}};
        s_.viewport = places[Random(0, 11) % 9];
        ASSERT_EQ(o->node.setParam(o, OVERLAY_VIEWPORT, &s_.viewport, sizeof(s_.viewport)), 0);
    }

    void Turn() {
        int before = s_.direction;
        s_.direction = Random(0, 7);
        if (s_.open && ((before ^ s_.direction) & DIR_SWAPXY)) s_.turnWaits = !s_.turnWaits;
        int r = SetEffects();
        EXPECT_TRUE(r == 0 || r == ERR_OUT_OF_MEMORY) << r;
    }

    void Brighten() {
        s_.brightness = Random(-20, 20);
        int r = SetEffects();
        EXPECT_TRUE(r == 0 || r == ERR_OUT_OF_MEMORY) << r;
        if (!s_.open) FrameOver();
    }

    // --- The judges ---

    bool Seen() const {
        const VRect& v = s_.viewport;
        return s_.visible && !s_.hidden && v.x < kScreenW && v.y < kScreenH && v.x + v.width > 0 && v.y + v.height > 0;
    }

    void Check(const char* what) {
        SCOPED_TRACE(std::string("step ") + std::to_string(step_) + ": " + what);
        ASSERT_EQ(Sim().Get("screen_faults"), 0);
        AhiOverlayPos pos{};
        AhiSurf shown = Sim().Overlay(&pos);
        if (!Seen()) {
            EXPECT_EQ(shown, 0u) << "shown while it cannot be seen";
            return;
        }
        if (s_.turnWaits && !shown) return;
        ASSERT_NE(shown, 0u) << "nothing shown";
        if (s_.asked < 0) return;  // the black of a new output
        ASSERT_TRUE(s_.luma.count(s_.asked)) << "frame " << s_.asked;
        int want = s_.luma.at(s_.asked);
        static std::vector<uint8_t> y(2048 * 2048);
        ASSERT_EQ(Sim().SurfRead(shown, AHI_PLANE_Y, y.data(), 2048), 0);
        int wrong = 0;
        for (int row = pos.srcTop; row < pos.srcBottom; ++row)
            for (int col = pos.srcLeft; col < pos.srcRight; ++col) wrong += y[static_cast<size_t>(row) * 2048 + col] != want;
        EXPECT_EQ(wrong, 0) << "frame " << s_.asked << " luma " << want << " seen "
                            << int{y[static_cast<size_t>(pos.srcTop) * 2048 + pos.srcLeft]};
    }

    void Live(unsigned seed, int steps) {
        rng_.seed(seed);
        Sim().Reset();
        ASSERT_EQ(Sim().Set("log", 0), 0);
        ASSERT_EQ(Sim().Set("clock_manual", 1), 0);  // waits for the blank end at once
        Sim().Screen(kScreenW, kScreenH);
        // Memory for two to seven frame buffers, at times for the intermediate surfaces of a
        // picture scaled twice besides; display memory to reuse at times.
        constexpr long long kIntermediates = 2 * (2 * W) * (2 * H) * 3 / 2;
        ASSERT_EQ(Sim().Set("mem64", Random(0, 4) * kBuffer), 0);
        ASSERT_EQ(Sim().Set("mem32", Random(2, 3) * kBuffer + Random(0, 1) * kIntermediates), 0);
        ASSERT_EQ(Sim().Set("offscreen", Random(0, 1) * 3 * kBuffer), 0);
        Open();
        for (step_ = 0; step_ < steps && !HasFatalFailure(); ++step_) {
            int roll = Random(0, 99);
            const char* what = "";
            if (s_.open && roll < 25) {
                what = "frame end";
                SendSome(Chance(0.5));
                if (s_.openSent == s_.openPicture.mbs.size() || Chance(0.3)) Finish();
            } else if (roll < 45) {
                what = "frame";
                Start();
                if (s_.open && Chance(0.7)) Finish();
                else if (s_.open) SendSome(false);
            } else if (roll < 53) {
                what = "brightness";
                Brighten();
            } else if (roll < 61) {
                what = "turn";
                Turn();
            } else if (roll < 66) {
                what = "visible";
                s_.visible = Chance(0.8);
                int r = SetInt(OVERLAY_VISIBLE, s_.visible);
                EXPECT_TRUE(r == 0 || r == ERR_OUT_OF_MEMORY) << r;
            } else if (roll < 71) {
                what = "show or hide";
                s_.hidden = Chance(0.25);
                int r = o->showOverlay(o, !s_.hidden);
                EXPECT_TRUE(r == 0 || r == ERR_OUT_OF_MEMORY) << r;
            } else if (roll < 82) {
                what = "move";
                Move();
            } else if (roll < 85) {
                what = "fully visible";
                int r = SetInt(OVERLAY_FULLYVISIBLE, Random(0, 1));
                EXPECT_TRUE(r == 0 || r == ERR_OUT_OF_MEMORY) << r;
            } else if (roll < 87) {
                what = "full screen";
                int r = SetInt(OVERLAY_FULLSCREEN, Random(0, 1));
                EXPECT_TRUE(r == 0 || r == ERR_OUT_OF_MEMORY) << r;
            } else if (s_.open) {
                continue;  // the decoder's own changes come between its frames
            } else if (roll < 94) {
                what = "count";
                SetCount(Random(2, 6));
                // Frames past the count are the decoder's no more.
                std::vector<int> n = Numbers();
                std::map<int, int> kept;
                for (int frame : n)
                    if (s_.luma.count(frame)) kept[frame] = s_.luma[frame];
                if (s_.luma.count(s_.asked)) kept[s_.asked] = s_.luma[s_.asked];
                s_.luma = kept;
            } else if (roll < 97) {
                what = "format";
                Format();
            } else {
                what = "close";
                Open();
            }
            Check(what);
        }
        NodeDelete(o);
        o = nullptr;
        EXPECT_EQ(Sim().Get("errors"), 0);
    }
};

TEST_F(ModelTest, EverySeedKeepsTheScreenOnTheFrameAskedFor) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        Live(seed, 350);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
