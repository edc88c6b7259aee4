// Seeded random sequences of what a player asks of the 270G output and its face: opens,
// format and count changes, shows and hides, moves off the screen, turns, I, P and B frames
// timed, late and untimed, memory that runs out, closes. After every step the chip has never
// decoded into the picture on screen and shows the picture the decoder asked last.
#include <atomic>

#include "face.h"

namespace fltest {
namespace {

std::atomic<int> g_now{0};
int Now() { return g_now.load(); }

constexpr int kScreenW = 128, kScreenH = 96;

// What a step allows the screen to show, while the overlay is up.
enum class Expect {
    Kept,      // the picture shown before the step
    Asked,     // the picture asked last
    EitherOne  // either (a turn may wait for the frame's end; a start may flip the one asked)
};

class Model : public Face {
protected:
    std::mt19937 rng;
    Scripts s{0};
    bool open = false, visible = false, tight = false, decoding = false;
    int size = 32, direction = 0;
    VRect view{0, 0, 0, 0};
    std::map<int, int> levels;  // the pictures' luma by frame number
    std::vector<int> refs;      // frame numbers of the reference pictures, the latest last
    int next = 1;               // the next frame number
    int asked = -1;             // the frame asked on screen last; -1 none since the open
    int shown = -1;             // the frame the overlay shows while it is up; -1 not known
    int lastFlip = 0, lastShownTime = -1;
    long long flips = 0;

    int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void SetUp() override {
        Face::SetUp();
        Screen(kScreenW, kScreenH);
        PVRSim_FillDesktop(0, 0, kScreenW, kScreenH, kKey565);
        g_now = 1000000;
        core::SetFakeClock(Now);
    }
    void TearDown() override {
        core::SetFakeClock(nullptr);
        Face::TearDown();
    }

    bool OnScreen(const VRect& r) const {
        return r.x < kScreenW && r.y < kScreenH && r.x + r.width > 0 && r.y + r.height > 0;
    }
    int SetEffects(int d) {
        VideoEffects fx{};
        EXPECT_EQ(O()->node.getParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
        fx.direction = d;
        return O()->node.setParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx));
    }

    // --- The player's steps ---

    void Open() {
        size = Rand(0, 1) ? 32 : 48;
        ASSERT_EQ(SetFace(IDCT_WIDTH, size), 0);
        ASSERT_EQ(SetFace(IDCT_HEIGHT, size), 0);
        VideoFormat v = Yuv(size, size);
        int r = f->setParam(f, IDCT_FORMAT, &v, sizeof(v));
        Closed();
        if (tight && r == ERR_OUT_OF_MEMORY) return;
        ASSERT_EQ(r, 0) << LastError();
        open = true;
        mbw = mbh = size / 16;
        Move();
    }
    void Closed() {
        open = decoding = false;
        levels.clear();
        refs.clear();
        asked = shown = -1;
    }
    void Close() {
        ASSERT_EQ(Set(OVERLAY_RELEASE, 1), 0);
        Closed();
    }
    void Move() {
        VRect r;
        do {
            int w = Rand(16, 64), h = Rand(16, 64), where = Rand(0, 9);
            r = {Rand(0, kScreenW - w), Rand(0, kScreenH - h), w, h};
            if (where == 5) r.x = Rand(-w + 1, -1);                      // partly past the left
            if (where == 6) r.y = Rand(kScreenH - h + 1, kScreenH - 1);  // partly past the bottom
            if (where == 7) r.x = Rand(-300, -w);                         // wholly past the left
            if (where == 8) r.y = Rand(-300, -h);                         // wholly past the top
            if (where == 9) r.x = Rand(kScreenW, kScreenW + 300);         // wholly past the right
        } while (r.x == view.x && r.y == view.y && r.width == view.width && r.height == view.height);
        view = r;
        ASSERT_EQ(Viewport(r.x, r.y, r.width, r.height), 0);
    }
    void Show() {
        visible = !visible;
        ASSERT_EQ(Set(OVERLAY_VISIBLE, visible ? 1 : 0), 0);
    }
    void Turn() {
        int d;
        do d = Rand(0, 7);
        while (d == direction);
        direction = d;
        ASSERT_EQ(SetEffects(d), 0);
    }
    void Count() {
        int n = Rand(1, 6), before = GetFace(IDCT_COUNT);
        int r = SetFace(IDCT_COUNT, n);
        int now = GetFace(IDCT_COUNT);
        if (r == ERR_OUT_OF_MEMORY && tight) {
            EXPECT_EQ(now, before);
            return;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(now, n == 1 ? 2 : n);
    }
    void Memory() {
        tight = !tight;
        ASSERT_EQ(PVRSim_Set("local_memory", tight ? SimGet("local_memory_used") : 8 << 20), 0);
    }

    // One frame as a decoder hands it over: I, P from the latest reference or B between the
    // two latest, into an index that holds neither, to show itself, a reference or nothing;
    // a video-thread step may come while its macroblocks are written.
    void Frame() {
        int count = GetFace(IDCT_COUNT);
        auto indexOf = [&](int number) {
            for (int i = 0; i < count; ++i)
                if (GetFace(IDCT_FRAME_NUMBER + i) == number) return i;
            return -1;
        };
        std::vector<int> held;  // indexes of the references still held
        for (int number : refs)
            if (int i = indexOf(number); i >= 0) held.push_back(i);
        int kind = held.empty() ? 0 : Rand(0, 99) < 15 ? 0 : held.size() >= 2 && count > 2 && Rand(0, 99) < 40 ? 2 : 1;
        int forward = kind == 0 ? -1 : kind == 1 ? held.back() : held[held.size() - 2];
        int backward = kind == 2 ? held.back() : -1;
        int target;
        do target = Rand(0, count - 1);
        while (target == forward || target == backward);
        int pick = Rand(0, 99), show = pick < 70 ? target : pick < 85 || forward < 0 ? -1 : forward;
        int number = next++;
        int r = DecodeFlat(number, 20 + 3 * (number % 72), target, forward, backward, show, s, levels, [&] {
            if (Rand(0, 3)) return;
            decoding = true;
            int step = Rand(0, 2);
            SCOPED_TRACE(step == 0 ? "shown or hidden while decoded" : step == 1 ? "moved while decoded" : "turned while decoded");
            if (step == 0) Show();
            if (step == 1) Move();
            if (step == 2) Turn();
            Check(Expect::EitherOne);
        });
        decoding = false;
        if (r == ERR_OUT_OF_MEMORY && tight) return;
        ASSERT_EQ(r, 0) << LastError();
        Check(Expect::EitherOne);  // the frame's end ran a turn that waited
        if (kind != 2) {
            refs.push_back(number);
            if (refs.size() > 2) refs.erase(refs.begin());
        }
        if (Rand(0, 9) == 0) return;  // not ended: dropped
        int timing = Rand(0, 9);
        int frameTime = timing < 4 ? -1 : timing < 5 ? Now() - 700 : Now() - Rand(0, 100);
        IdctFrameEnd end{0, frameTime};
        int result = f->frameEnd(f, Now(), &end);
        if (show < 0) {
            EXPECT_EQ(result, ERR_NO_FRAME);
            return;
        }
        if (frameTime >= 0 && (Now() - frameTime >= 655 || frameTime == lastShownTime)) {
            EXPECT_EQ(result, ERR_READ);  // late, or the time of the frame shown last
            Check(Expect::Kept);
            return;
        }
        ASSERT_EQ(result, 0);
        if (frameTime >= 0) lastShownTime = frameTime;
        asked = GetFace(IDCT_FRAME_NUMBER + show);
        // An untimed frame closer than 16 ms to the last flip waits for the next one.
        Check(frameTime < 0 && Now() - lastFlip < 16 ? Expect::Kept : Expect::Asked);
    }

    // --- What must hold after every step ---

    void Check(Expect expect) {
        EXPECT_EQ(SimGet("screen_faults"), 0) << LastError();
        EXPECT_EQ(SimGet("command_errors"), 0) << LastError();
        long long nowFlips = SimGet("flips");
        if (nowFlips != flips) lastFlip = Now();
        flips = nowFlips;
        bool up = open && visible && OnScreen(view);
        EXPECT_EQ(SimGet("overlay_visible"), up ? 1 : 0);
        auto rgb = ScanOut();
        auto key = [&](int x, int y) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * kScreenW + x) * 3];
            return p[0] == 0x21 && p[1] == 0 && p[2] == 0x21;
        };
        if (!up) {
            int overlay = 0;
            for (int y = 0; y < kScreenH; ++y)
                for (int x = 0; x < kScreenW; ++x) overlay += !key(x, y);
            EXPECT_EQ(overlay, 0) << "the overlay shows while it is hidden";
            return;
        }
        // The middle of the part of the viewport on the screen.
        int x0 = std::max(view.x, 0), x1 = std::min(view.x + view.width, kScreenW);
        int y0 = std::max(view.y, 0), y1 = std::min(view.y + view.height, kScreenH);
        int x = (x0 + x1) / 2, y = (y0 + y1) / 2;
        ASSERT_FALSE(key(x, y)) << "the overlay is up but the key colour shows";
        int green = rgb[(static_cast<size_t>(y) * kScreenW + x) * 3 + 1];
        auto is = [&](int number) { return number >= 0 && std::abs(green - GreenOf(levels.at(number))) <= 1; };
        if (expect == Expect::Asked || (expect == Expect::EitherOne && is(asked))) shown = asked;
        if (shown < 0) return;  // nothing known to be on screen yet
        EXPECT_TRUE(is(shown)) << "green " << green << ", frame " << shown << " (asked " << asked << ") is "
                               << GreenOf(levels.at(shown));
    }

    void Run(unsigned seed, int steps) {
        rng.seed(seed);
        s.rng.seed(seed);
        ASSERT_NE(Create(), nullptr);
        f = O()->idctFace;
        for (int step = 0; step < steps && !HasFatalFailure() && !HasNonfatalFailure(); ++step) {
            g_now += Rand(0, 3) ? Rand(0, 12) : Rand(13, 60);
            int what = open ? Rand(0, 19) : 0;
            const char* names[] = {"open", "frame", "show or hide", "move", "turn", "count", "memory", "close", "format"};
            int kind = what == 0 ? (open ? 8 : 0) : what < 10 ? 1 : what < 12 ? 2 : what < 14 ? 3 : what < 16 ? 4
                     : what < 17 ? 5 : what < 18 ? 6 : what < 19 ? 7 : 8;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + names[kind]);
            switch (kind) {
                case 0: case 8: Open(); Check(Expect::Asked); break;
                case 1: Frame(); break;
                case 2: Show(); Check(Expect::Asked); break;
                case 3: Move(); Check(Expect::Asked); break;
                case 4: Turn(); Check(Expect::Asked); break;
                case 5: Count(); Check(Expect::Kept); break;
                case 6: Memory(); Check(Expect::Kept); break;
                case 7: Close(); Check(Expect::Kept); break;
            }
        }
    }
};

TEST_F(Model, RandomPlayersSeeThePictureAskedLast) {
    for (unsigned seed : {1u, 2u, 3u, 5u, 8u, 13u}) {
        PVRSim_Reset();
        Screen(kScreenW, kScreenH);
        PVRSim_FillDesktop(0, 0, kScreenW, kScreenH, kKey565);
        if (object) NodeDelete(object);
        object = nullptr;
        Closed();
        visible = tight = false;
        direction = 0;
        view = VRect{0, 0, 0, 0};
        next = 1;
        lastShownTime = -1;
        flips = 0;
        Run(seed, 300);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace fltest
