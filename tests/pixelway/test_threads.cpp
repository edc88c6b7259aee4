// The decoder's thread against the player's video thread on one AHI_ output: turns,
// brightness, hiding and showing and moves come while frames are decoded. Run in the
// ThreadSanitizer tree too, where any unordered access to the output or the chip fails it.
#include <dlfcn.h>

#include <atomic>

#include "idct_fixture.h"

namespace {

using namespace idct;

class ThreadsTest : public HeldFramesTest {
protected:
    // One thing the player's user does on the video thread: turn the picture, make it
    // visible or not, show or hide it, move it to one of `places`.
    void UserChanges(std::mt19937& rng, VideoEffects* fx, const std::vector<VRect>& places) {
        std::uniform_int_distribution<int> what(0, 3), dir(0, 7), flag(0, 1);
        std::uniform_int_distribution<size_t> place(0, places.size() - 1);
        switch (what(rng)) {
            case 0:
                fx->direction = dir(rng);
                EXPECT_EQ(o->node.setParam(o, OVERLAY_EFFECTS, fx, sizeof(*fx)), 0);
                break;
            case 1: EXPECT_EQ(SetInt(OVERLAY_VISIBLE, flag(rng)), 0); break;
            case 2:
                if (o->showOverlay) {
                    EXPECT_EQ(o->showOverlay(o, flag(rng)), 0);
                }
                break;
            default: EXPECT_EQ(o->node.setParam(o, OVERLAY_VIEWPORT, &places[place(rng)], sizeof(VRect)), 0); break;
        }
    }

    // The output seen again at `home`, upright, visible and shown.
    void SeenAgain(VideoEffects fx, VRect home) {
        fx.direction = 0;
        ASSERT_EQ(o->node.setParam(o, OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
        ASSERT_EQ(SetInt(OVERLAY_VISIBLE, 1), 0);
        if (o->showOverlay) {
            ASSERT_EQ(o->showOverlay(o, 1), 0);
        }
        ASSERT_EQ(o->node.setParam(o, OVERLAY_VIEWPORT, &home, sizeof(home)), 0);
    }
};

// A decoder's stream of I, P and B frames in four buffers: anchors alternate between buffers
// 0 and 1, B frames go into 2 and 3, and each anchor is shown once the B frames before it
// were. Every picture is of one luma value, known without the brightness (which moves every
// frame held alike); the value shown last is handed back. Besides, as a decoder does, it
// asks the output's format, counts its frames and now and then reads a buffer. `strict`:
// every call is to succeed (else the output may be released meanwhile).
// With `pause`, the decoder waits within frame `pause->at` until `pause->go` is set.
struct Pause {
    int at = -1;
    std::atomic<bool> reached{false}, go{false};
};

int Decoder(IdctFace* f, int frames, int seed, bool strict, Pause* pause = nullptr) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::uniform_int_distribution<int> value(70, 170), step(-8, 8);
    int base[4] = {};
    auto frameEnd = [&](int n) {
        IdctFrameEnd rec{0, 1000 * n};
        return f->frameEnd(f, 1000 * n, &rec);
    };
    auto decode = [&](const ref::Picture& p, int n, int show) {
        VideoFormat format{};
        int r = f->getParam(f, IDCT_FORMAT, &format, sizeof(format));
        if (strict) {
            EXPECT_EQ(r, 0);
        }
        int mode = n & 1;  // the rounding, picture by picture
        f->setParam(f, IDCT_MODE, &mode, sizeof(mode));
        if (n % 20 == 0) f->resetReferences(f);  // as after a seek; the pictures stay
        int previous = 0;
        r = f->frameStart(f, n, &previous, p.target, p.forward, p.backward, show, 1);
        if (strict) {
            EXPECT_EQ(r, 0) << "frame " << n;
        }
        if (pause && n == pause->at) {
            pause->reached = true;
            while (!pause->go) std::this_thread::yield();
        }
        if (r != 0) return;
        for (size_t m = 0; m < p.mbs.size(); ++m) {
            const ref::Macroblock& mb = p.mbs[m];
            if (mb.kind == ref::Macroblock::Skipped) {
                f->skipped(f, static_cast<int>(m) % (W / 16), static_cast<int>(m) / (W / 16), mb.backwardSkip);
                continue;
            }
            f->position(f, static_cast<int>(m) % (W / 16), static_cast<int>(m) / (W / 16));
            bool intra = mb.kind == ref::Macroblock::Intra;
            f->vectorA(f, intra || !mb.hasForward ? nullptr : mb.forward.data(),
                       intra || !mb.hasBackward ? nullptr : mb.backward.data());
            for (const ref::Block& b : mb.blocks) {
                if (intra) f->intra(f, b.coef.data(), b.count, b.scan);
                else f->inter(f, b.coef.data(), b.count);
            }
        }
        r = f->endChipFrame(f);
        if (strict) {
            EXPECT_EQ(r, 0) << "frame " << n;
        }
        f->countFrame(f, nullptr, 0);
        if (n % 5 == 0) {
            Planes planes = {};
            if (f->lockBuffer(f, p.target, planes, nullptr, nullptr) == 0) f->unlockBuffer(f, p.target);
        }
    };
    int anchor = 0, n = 1, shown = -1;
    base[0] = value(rng);
    decode(FlatIntra(0, base[0]), n, 0);
    if (frameEnd(n++) == 0) shown = base[0];
    int pending = -1;  // the anchor still to show
    while (n < frames) {
        int next = 1 - anchor, k = n % 6 == 2 ? 0 : step(rng);
        base[next] = std::clamp(base[anchor] + k, 60, 180);
        ref::Picture p = FlatInter(rng, next, anchor, -1, base[next] - base[anchor]);
        // Where nothing changes, every other macroblock is skipped.
        for (size_t m = 0; base[next] == base[anchor] && m < p.mbs.size(); m += 2) p.mbs[m].kind = ref::Macroblock::Skipped;
        decode(p, n, pending);
        if (pending >= 0 && frameEnd(n) == 0) shown = base[pending];
        ++n;
        for (int b : {2, 3}) {
            int mid = (base[anchor] + base[next] + 1) >> 1;
            base[b] = std::clamp(mid + step(rng), 60, 180);
            decode(FlatInter(rng, b, anchor, next, base[b] - mid), n, b);
            if (frameEnd(n) == 0) shown = base[b];
            ++n;
        }
        pending = next;
        anchor = next;
    }
    return shown;
}

TEST_F(ThreadsTest, TheDecoderAndTheVideoThreadShareTheOutput) {
    for (int seed : {1, 2}) {
        SCOPED_TRACE(seed);
        NextCase();
        ASSERT_EQ(Sim().Set("log", 0), 0);
        StartIdct(4);
        VideoEffects fx = o->fx;
        IdctFace* f = face();
        std::atomic<bool> done{false};
        int shown = -1;
        std::thread decoder([&] {
            shown = Decoder(f, 70, seed, true);
            done = true;
        });
        // The video thread: whatever the player's user does meanwhile.
        std::mt19937 rng(static_cast<unsigned>(seed) + 100);
        std::uniform_int_distribution<int> what(0, 9), bright(-20, 20), flag(0, 1);
        const std::vector<VRect> places = {{40, 30, W, H}, {10, 10, 2 * W, 2 * H}, {400, 30, W, H}, {-20, 200, W, H}, {30, 40, H, W}};
        for (int ops = 0; !done || ops < 20; ++ops) {
            switch (what(rng)) {
                case 0:
                    fx.brightness = bright(rng);
                    EXPECT_EQ(o->node.setParam(o, OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
                    break;
                case 1: EXPECT_EQ(SetInt(0x110, flag(rng)), 0); break;
                case 2: {
                    int counted = 0;
                    EXPECT_EQ(GetInt(OVERLAY_SHOWN, &counted), 0);
                    break;
                }
                case 3: EXPECT_EQ(o->refreshDisplayMode(o), 0); break;
                case 4: {
                    // What a backup of the face reads.
                    int v = 0;
                    EXPECT_EQ(GetFace(IDCT_MODE, &v), 0);
                    EXPECT_EQ(GetFace(IDCT_SHOW, &v), 0);
                    for (int k = 0; k < 4; ++k) EXPECT_EQ(GetFace(IDCT_FRAME_NUMBER + k, &v), 0);
                    break;
                }
                default: UserChanges(rng, &fx, places); break;
            }
        }
        decoder.join();
        // Seen again, upright and unscaled: the frame shown last, at the brightness now.
        SeenAgain(fx, VRect{40, 30, W, H});
        ASSERT_GE(shown, 0);
        EXPECT_EQ(ref::MaxDiff(OnScreen(), Brighter(ref::Decode(FlatIntra(0, shown), nullptr, nullptr, 0, W, H), fx.brightness)), 0);
        EXPECT_EQ(Sim().Get("screen_faults"), 0);
        EXPECT_EQ(Sim().Get("errors"), 0);
    }
}

// The blit paths (the overlay's and, on a chip without one, the RGB path into display
// memory): frames blitted on one thread while the video thread moves, turns, hides and shows
// the output; afterwards the last frame shows as one blitted alone does.
TEST_F(ThreadsTest, FramesBlittedWhileTheVideoThreadChangesTheOutput) {
    for (bool overlay : {true, false}) {
        SCOPED_TRACE(overlay ? "overlay" : "rgb");
        NextCase();
        ASSERT_EQ(Sim().Set("log", 0), 0);
        ASSERT_EQ(Sim().Set("clock_manual", 1), 0);
        if (!overlay) {
            ASSERT_EQ(Sim().Set("word6", 0), 0);
        }
        Sim().Screen(320, 240);
        Create();
        const VRect home{40, 30, 96, 64};
        ASSERT_EQ(Start(96, 64, home), 0);
        auto frameOf = [](int n) {
            std::vector<uint8_t> frame(96 * 64 * 3 / 2, 128);
            std::fill(frame.begin(), frame.begin() + 96 * 64, static_cast<uint8_t>(40 + n * 37 % 180));
            return frame;
        };
        // The last frame blitted alone: what the screen is to show at the end.
        ASSERT_EQ(Blit(frameOf(199), 96, 64), 0);
        std::vector<uint8_t> alone = Sim().Screenshot();
        std::atomic<bool> done{false};
        std::thread blitter([&] {
            for (int n = 0; n < 200; ++n) EXPECT_EQ(Blit(frameOf(n), 96, 64), 0) << n;
            done = true;
        });
        std::mt19937 rng(71);
        const std::vector<VRect> places = {home, {10, 10, 192, 128}, {400, 30, 96, 64}, {50, 20, 64, 96}};
        VideoEffects fx = o->fx;
        for (int ops = 0; !done || ops < 20; ++ops) UserChanges(rng, &fx, places);
        blitter.join();
        SeenAgain(fx, home);
        // The RGB path paints the display at a blit only.
        if (!overlay) {
            ASSERT_EQ(Blit(frameOf(199), 96, 64), 0);
        }
        std::vector<uint8_t> now = Sim().Screenshot();
        int differ = 0;
        for (int y = home.y; y < home.y + home.height; ++y)
            for (int x = home.x; x < home.x + home.width; ++x)
                differ += std::memcmp(&now[(static_cast<size_t>(y) * 320 + x) * 3], &alone[(static_cast<size_t>(y) * 320 + x) * 3], 3) != 0;
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(Sim().Get("errors"), 0);
    }
}

// The core asks the screen's direction on its own thread while no device is open, through
// the hook, while the video thread starts and ends outputs.
TEST_F(ThreadsTest, TheOrientationHookWhileOutputsStartAndEnd) {
    ASSERT_EQ(Sim().Set("log", 0), 0);
    Sim().Screen(320, 240);
    Create();
    core::SetOrientation(false, 0);
    std::atomic<bool> done{false};
    std::thread core([&] {
        while (!done) {
            int d = GetOrientation();
            EXPECT_TRUE(d == 0 || d == -1) << d;
        }
    });
    for (int k = 0; k < 30; ++k) {
        VideoFormat f = I420(96, 64);
        EXPECT_EQ(o->node.setParam(o, OVERLAY_OUTPUT, &f, sizeof(f)), 0);
        EXPECT_EQ(SetInt(OVERLAY_RELEASE, 0), 0);
    }
    done = true;
    core.join();
    EXPECT_EQ(Sim().Get("contexts"), 0);
}

// The player ends the output while its decoder is in a frame (a stop): the decoder's calls
// fail from then on, and nothing else happens to them or to the screen.
TEST_F(ThreadsTest, AnOutputEndedUnderTheDecoderFailsItsCallsCleanly) {
    // Within the I frame, or within a P frame with skipped macroblocks; upright and turned.
    for (int k = 0; k < 4; ++k) {
        int at = k < 2 ? 1 : 14, direction = k % 2 ? DIR_SWAPXY : 0;
        SCOPED_TRACE(std::to_string(at) + " " + std::to_string(direction));
        NextCase();
        ASSERT_EQ(Sim().Set("log", 0), 0);
        StartIdct(4, direction);
        IdctFace* f = face();
        Pause pause;
        pause.at = at;
        std::thread decoder([&] { Decoder(f, 40, 7, false, &pause); });
        while (!pause.reached) std::this_thread::yield();
        pause.go = true;  // the rest of the frame comes while the output ends
        EXPECT_EQ(SetInt(OVERLAY_RELEASE, 0), 0);
        decoder.join();
        EXPECT_EQ(Sim().Get("idct_open"), 0);
        EXPECT_EQ(Sim().Get("contexts"), 0);
        int previous = 0;
        EXPECT_EQ(f->frameStart(f, 99, &previous, 0, -1, -1, 0, 1), ERR_DEVICE_ERROR);
    }
}

// While the decoder holds a buffer locked, the video thread's work on the buffers waits, and
// the chip is asked nothing about them; it is done once the buffer is given back.
TEST_F(HeldFramesTest, WorkWaitsWhileTheDecoderHoldsABuffer) {
    StartIdct(3);
    std::mt19937 rng(83);
    for (int k = 0; k < 3; ++k) Show(IntraPicture(rng, k), 10 + k);
    Held held = Hold(3);
    IdctFace* f = face();
    Planes planes = {};
    ASSERT_EQ(f->lockBuffer(f, 1, planes, nullptr, nullptr), 0);
    EXPECT_EQ(FromVideoThread([&] { return SetBrightness(12); }), 0);
    EXPECT_EQ(ref::MaxDiff(OnScreen(), held.pictures[2]), 0);  // as it was, for now
    // Hidden meanwhile: at once.
    EXPECT_EQ(FromVideoThread([&] { return SetInt(OVERLAY_VISIBLE, 0); }), 0);
    EXPECT_EQ(Sim().Overlay(nullptr), 0u);
    EXPECT_EQ(FromVideoThread([&] { return SetInt(OVERLAY_VISIBLE, 1); }), 0);
    VideoEffects fx = o->fx;
    fx.direction = DIR_SWAPXY;
    EXPECT_EQ(FromVideoThread([&] { return o->node.setParam(o, OVERLAY_EFFECTS, &fx, sizeof(fx)); }), 0);
    EXPECT_EQ(Sim().Overlay(nullptr), 0u);  // a turn shows nothing until it is made
    ASSERT_EQ(f->unlockBuffer(f, 1), 0);
    EXPECT_NE(Sim().Overlay(nullptr), 0u);
    // Given back: turned and made brighter.
    VideoFormat format{};
    ASSERT_EQ(f->getParam(f, IDCT_FORMAT, &format, sizeof(format)), 0);
    EXPECT_EQ(format.width, H);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ref::MaxDiff(ref::Transposed(Buffer(k)), Brighter(held.pictures[static_cast<size_t>(k)], 12)), 0) << k;
    EXPECT_EQ(Sim().Get("errors"), 0);
}

// The decoder forgets its references (a seek) and sets its decoding mode while the video
// thread reads what a backup of the face reads.
TEST_F(ThreadsTest, ASeekAgainstABackupsReads) {
    StartIdct(4);
    IdctFace* f = face();
    std::thread decoder([&] {
        for (int k = 0; k < 200; ++k) {
            EXPECT_EQ(f->resetReferences(f), 0);
            int mode = k & 1;
            EXPECT_EQ(f->setParam(f, IDCT_MODE, &mode, sizeof(mode)), 0);
        }
    });
    for (int k = 0; k < 200; ++k) {
        int v = 0;
        EXPECT_EQ(GetFace(IDCT_FRAME_NUMBER + k % 4, &v), 0);
        EXPECT_EQ(v, -1);
        EXPECT_EQ(GetFace(IDCT_MODE, &v), 0);
    }
    decoder.join();
}

// Memory the processor holds locked is the processor's: the chip neither decodes into it nor
// predicts from it, nor blits from or into it, until it is unlocked, so that the two never
// touch it at once.
TEST_F(ThreadsTest, TheChipLeavesMemoryTheProcessorHoldsAlone) {
    StartIdct(3);
    ASSERT_EQ(Run(FlatIntra(0, 90), 1), 0);
    ASSERT_EQ(End(1000), 0);
    ref::Frame first = ref::Decode(FlatIntra(0, 90), nullptr, nullptr, 0, W, H);
    IdctFace* f = face();
    std::mt19937 rng(59);
    for (int held : {0, 1}) {
        SCOPED_TRACE(held);
        Planes planes = {};
        ASSERT_EQ(f->lockBuffer(f, held, planes, nullptr, nullptr), 0);
        long long started = Sim().Get("frames_started");
        int previous = 0;
        // Buffer 0 as the reference of a frame into buffer 1, or buffer 1 as the target.
        EXPECT_EQ(f->frameStart(f, 2, &previous, 1, 0, -1, 1, 1), ERR_DEVICE_ERROR);
        EXPECT_EQ(Sim().Get("frames_started"), started);
        ASSERT_EQ(f->unlockBuffer(f, held), 0);
    }
    // Locked after the frame's start: its blocks wait.
    ref::Picture p = FlatInter(rng, 1, 0, -1, 9);
    ASSERT_EQ(Begin(p, 2), 0);
    Planes planes = {};
    ASSERT_EQ(f->lockBuffer(f, 0, planes, nullptr, nullptr), 0);
    long long blocks = Sim().Get("blocks");
    Send(p, 0, 1);
    EXPECT_EQ(Sim().Get("blocks"), blocks);
    ASSERT_EQ(f->unlockBuffer(f, 0), 0);
    Send(p, 0, p.mbs.size());
    ASSERT_EQ(f->endChipFrame(f), 0);
    EXPECT_EQ(ref::MaxDiff(Buffer(1), ref::Decode(p, &first, nullptr, 0, W, H)), 0);
    // The blitter: a copy from a locked surface, or into one, is refused.
    auto look = [](const char* name) { return dlsym(Sim().module, name); };
    auto alloc = reinterpret_cast<decltype(&::AhiSurfAlloc)>(look("AhiSurfAlloc"));
    auto lock = reinterpret_cast<decltype(&::AhiSurfLock)>(look("AhiSurfLock"));
    auto unlock = reinterpret_cast<decltype(&::AhiSurfUnlock)>(look("AhiSurfUnlock"));
    auto src = reinterpret_cast<decltype(&::AhiDrawSurfSrcSet)>(look("AhiDrawSurfSrcSet"));
    auto dst = reinterpret_cast<decltype(&::AhiDrawSurfDstSet)>(look("AhiDrawSurfDstSet"));
    auto blit = reinterpret_cast<decltype(&::AhiDrawBitBlt)>(look("AhiDrawBitBlt"));
    auto free = reinterpret_cast<decltype(&::AhiSurfFree)>(look("AhiSurfFree"));
    auto rop = reinterpret_cast<decltype(&::AhiDrawRopSet)>(look("AhiDrawRopSet"));
    OtherClient other;
    ASSERT_TRUE(other.Take(W, H, AHI_MEM_EXTERNAL));
    AhiContext* context = other.Context();
    AhiSurf from = other.Surface(), to = 0;
    AhiSize size{W, H};
    ASSERT_EQ(alloc(context, &to, &size, AHI_FMT_YUV420, AHI_MEM_EXTERNAL), 0);
    ASSERT_EQ(rop(context, AHI_ROP_SRCCOPY), 0);
    AhiRect r{0, 0, W, H};
    AhiPoint at{0, 0};
    for (AhiSurf held : {from, to}) {
        void* pointer = nullptr;
        ASSERT_EQ(lock(context, held, &pointer, AHI_PLANE_Y), 0);
        ASSERT_EQ(src(context, from, AHI_PLANE_Y), 0);
        ASSERT_EQ(dst(context, to, AHI_PLANE_Y), 0);
        EXPECT_EQ(blit(context, &r, &at), AHI_ERR_STATE);
        ASSERT_EQ(unlock(context, held, AHI_PLANE_Y), 0);
        EXPECT_EQ(blit(context, &r, &at), AHI_OK);
    }
    free(context, to);
}

}  // namespace
