// Shared by the tests of the AHII face: an IDCT output of W x H on the simulated chip, the
// calls a decoder makes on it, pictures to decode, and the frames a decoder holds.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "fixture.h"
#include "idct_reference.h"

namespace idct {

constexpr int W = 64, H = 48;  // 4 x 3 macroblocks

class IdctTest : public AhiTest {
protected:
    // An IDCT output of W x H with `buffers` frame buffers, shown unscaled; partly covered by
    // other windows unless `fullyVisible`.
    void StartIdct(int buffers = 3, int direction = 0, bool fullyVisible = true) {
        Sim().Screen(320, 240);
        Create();
        ASSERT_NE(face(), nullptr);
        ASSERT_EQ(SetFace(IDCT_WIDTH, W), 0);
        ASSERT_EQ(SetFace(IDCT_HEIGHT, H), 0);
        VideoFormat f = I420(W, H);
        ASSERT_EQ(face()->setParam(face(), IDCT_FORMAT, &f, sizeof(f)), 0);
        ASSERT_EQ(SetInt(OVERLAY_FULLYVISIBLE, fullyVisible), 0);
        bool turned = direction & DIR_SWAPXY;
        VRect v{40, 30, turned ? H : W, turned ? W : H};
        ASSERT_EQ(o->node.setParam(o, OVERLAY_VIEWPORT, &v, sizeof(v)), 0);
        VideoEffects fx = o->fx;
        fx.direction = direction;
        ASSERT_EQ(o->node.setParam(o, OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
        ASSERT_EQ(SetInt(OVERLAY_VISIBLE, 1), 0);
        if (buffers) {
            ASSERT_EQ(SetFace(IDCT_COUNT, buffers), 0);
        }
    }
    int SetFace(int id, int v) { return face()->setParam(face(), id, &v, sizeof(v)); }
    int SetBrightness(int brightness) {
        VideoEffects fx = o->fx;
        fx.brightness = brightness;
        return o->node.setParam(o, OVERLAY_EFFECTS, &fx, sizeof(fx));
    }
    int GetFace(int id, int* v) { return face()->getParam(face(), id, v, sizeof(*v)); }

    // Hands a picture to the face as a decoder does; at the frame's end the buffer `show`
    // is to be shown (the picture's own target unless said).
    static constexpr int kTarget = -2;
    int Run(const ref::Picture& pic, int frame, int rounding = 0, int show = kTarget) {
        int r = Begin(pic, frame, rounding, show);
        if (r != 0) return r;
        Send(pic, 0, pic.mbs.size());
        return face()->endChipFrame(face());
    }
    int Begin(const ref::Picture& pic, int frame, int rounding = 0, int show = kTarget) {
        IdctFace* f = face();
        EXPECT_EQ(SetFace(IDCT_MODE, rounding), 0);
        int previous = 0;
        return f->frameStart(f, frame, &previous, pic.target, pic.forward, pic.backward,
                             show == kTarget ? pic.target : show, 1);
    }
    // The decoder's frame end: the buffer to show goes on screen.
    int End(int time) {
        IdctFrameEnd rec{0, time};
        return face()->frameEnd(face(), time, &rec);
    }
    // Macroblocks [from, to) of a picture whose frame is open.
    void Send(const ref::Picture& pic, size_t from, size_t to) {
        IdctFace* f = face();
        for (size_t m = from; m < to; ++m) {
            const ref::Macroblock& mb = pic.mbs[m];
            int x = static_cast<int>(m) % (W / 16), y = static_cast<int>(m) / (W / 16);
            if (mb.kind == ref::Macroblock::Skipped) {
                f->skipped(f, x, y, mb.backwardSkip);
                continue;
            }
            f->position(f, x, y);
            f->vectorA(f, mb.kind == ref::Macroblock::Inter && mb.hasForward ? mb.forward.data() : nullptr,
                       mb.kind == ref::Macroblock::Inter && mb.hasBackward ? mb.backward.data() : nullptr);
            for (const ref::Block& b : mb.blocks) {
                if (mb.kind == ref::Macroblock::Intra) f->intra(f, b.coef.data(), b.count, b.scan);
                else f->inter(f, b.coef.data(), b.count);
            }
        }
    }

    // A frame buffer as it is held (with the sides exchanged when the output is turned).
    ref::Frame Buffer(int index) {
        Planes planes = {};
        int brightness = 0;
        VideoFormat fmt{};
        EXPECT_EQ(face()->lockBuffer(face(), index, planes, &brightness, &fmt), 0);
        ref::Frame out(fmt.width, fmt.height);
        if (!planes[0]) return out;
        for (int p = 0; p < 3; ++p) {
            int pitch = p ? fmt.pitch / 2 : fmt.pitch;
            for (int y = 0; y < out.p[p].height; ++y)
                std::memcpy(&out.p[p](0, y), static_cast<uint8_t*>(planes[p]) + static_cast<size_t>(y) * pitch,
                            static_cast<size_t>(out.p[p].width));
        }
        face()->unlockBuffer(face(), index);
        return out;
    }

    // The luma of a picture of one value as the overlay scans it out now, at any scale; -1
    // when nothing is shown, -2 when what is shown is not of one value.
    int ShownLuma() {
        AhiOverlayPos pos{};
        AhiSurf shown = Sim().Overlay(&pos);
        if (!shown) return -1;
        static std::vector<uint8_t> y(2048 * 2048);
        if (Sim().SurfRead(shown, AHI_PLANE_Y, y.data(), 2048) != 0) return -2;
        int luma = y[static_cast<size_t>(pos.srcTop) * 2048 + pos.srcLeft];
        for (int row = pos.srcTop; row < pos.srcBottom; ++row)
            for (int col = pos.srcLeft; col < pos.srcRight; ++col)
                if (y[static_cast<size_t>(row) * 2048 + col] != luma) return -2;
        return luma;
    }

    // The picture the overlay scans out now.
    ref::Frame OnScreen() {
        ref::Frame out(W, H);
        AhiSurf shown = Sim().Overlay(nullptr);
        const int planes[3] = {AHI_PLANE_Y, AHI_PLANE_U, AHI_PLANE_V};
        for (int p = 0; p < 3; ++p) EXPECT_EQ(Sim().SurfRead(shown, planes[p], out.p[p].px.data(), out.p[p].width), 0);
        return out;
    }
};

// A frame with its luma raised by n, as a change of brightness by n makes it.
inline ref::Frame Brighter(ref::Frame f, int n) {
    for (auto& v : f.p[0].px) v = static_cast<uint8_t>(std::clamp(v + n, 0, 255));
    return f;
}

// A call the player makes on its video thread, while the decoding thread waits.
inline int FromVideoThread(const std::function<int()>& call) {
    int r = 0;
    std::thread t([&] { r = call(); });
    t.join();
    return r;
}

// --- Scripts ---

inline int Mbs() { return (W / 16) * (H / 16); }

inline ref::Picture IntraPicture(std::mt19937& rng, int target) {
    ref::Picture p;
    p.target = target;
    std::uniform_int_distribution<int> scan(0, 2), dc(-200, 200);
    for (int m = 0; m < Mbs(); ++m) {
        ref::Macroblock mb;
        for (auto& b : mb.blocks) {
            b = ref::RandomBlock(rng, scan(rng), 60);
            b.coef[0] = static_cast<int16_t>(1024 + dc(rng));
            b.count = std::max(b.count, 1);
        }
        p.mbs.push_back(mb);
    }
    return p;
}

// A picture of one luma value throughout, chroma 128: intra blocks of a DC only.
inline ref::Picture FlatIntra(int target, int luma) {
    ref::Picture p;
    p.target = target;
    ref::Macroblock mb;
    for (size_t b = 0; b < 6; ++b) mb.blocks[b] = ref::DcBlock(b < 4 ? 8 * luma : 1024);
    p.mbs.assign(static_cast<size_t>(Mbs()), mb);
    return p;
}

// A picture predicted from its references at whole and half pels, with `step` added to
// every luma sample (a DC residual). From pictures of one value it gives one value.
inline ref::Picture FlatInter(std::mt19937& rng, int target, int fwd, int bwd, int step) {
    ref::Picture p;
    p.target = target;
    p.forward = fwd;
    p.backward = bwd;
    std::uniform_int_distribution<int> half(-6, 6);
    for (int m = 0; m < Mbs(); ++m) {
        ref::Macroblock mb;
        mb.kind = ref::Macroblock::Inter;
        mb.hasForward = fwd >= 0;
        mb.hasBackward = bwd >= 0;
        for (auto* set : {&mb.forward, &mb.backward})
            for (auto& v : *set) v = ref::Vec(half(rng), half(rng));
        for (size_t b = 0; b < 6; ++b) mb.blocks[b] = ref::DcBlock(b < 4 ? 8 * step : 0);
        p.mbs.push_back(mb);
    }
    return p;
}

struct Motion {
    bool half = false;       // half-pel vectors
    bool four = false;       // a vector per luma block
    double skipped = 0;      // share of skipped macroblocks
    bool residual = false;   // DC residuals
    bool forward = true, backward = false;
    bool ac = false;         // residuals with AC coefficients (the chip may be one off)
};

inline ref::Picture InterPicture(std::mt19937& rng, int target, int fwd, int bwd, const Motion& m) {
    ref::Picture p;
    p.target = target;
    p.forward = fwd;
    p.backward = bwd;
    std::uniform_int_distribution<int> full(-6, 6), dcStep(0, 12), dcSign(0, 2);
    std::bernoulli_distribution skip(m.skipped), odd(0.5);
    auto vector = [&](int scale) {
        int x = full(rng) * 2 / scale, y = full(rng) * 2 / scale;
        if (m.half) {
            x += odd(rng) ? 1 : 0;
            y += odd(rng) ? 1 : 0;
        }
        return ref::Vec(x, y);
    };
    for (int i = 0; i < Mbs(); ++i) {
        ref::Macroblock mb;
        if (skip(rng)) {
            mb.kind = ref::Macroblock::Skipped;
            mb.backwardSkip = !m.forward;
            p.mbs.push_back(mb);
            continue;
        }
        mb.kind = ref::Macroblock::Inter;
        mb.hasForward = m.forward;
        mb.hasBackward = m.backward;
        for (auto* set : {&mb.forward, &mb.backward}) {
            uint32_t one = vector(1);
            for (int b = 0; b < 4; ++b) (*set)[static_cast<size_t>(b)] = m.four ? vector(1) : one;
            (*set)[4] = vector(2);
            (*set)[5] = vector(2);
        }
        for (auto& b : mb.blocks) {
            // Residuals a DCT computes exactly: multiples of 8, and 8k + 4 above 0 (a half).
            int k = dcStep(rng), sign = dcSign(rng);
            b = m.residual ? ref::DcBlock(sign == 0 ? 8 * k + 4 : sign == 1 ? 8 * k : -8 * k) : ref::DcBlock(0);
            if (m.ac) b = ref::RandomBlock(rng, 0, 20);
        }
        p.mbs.push_back(mb);
    }
    return p;
}

// Frames held by the decoder: their pictures, by buffer index, and their numbers.
struct Held {
    std::vector<ref::Frame> pictures;
    std::vector<int> numbers;
};

// Another client of the chip's video memory, through the driver's own entry points.
class OtherClient {
public:
    OtherClient() {
        Look(&init_, "AhiInit");
        Look(&term_, "AhiTerm");
        Look(&enumerate_, "AhiDevEnum");
        Look(&open_, "AhiDevOpen");
        Look(&close_, "AhiDevClose");
        Look(&alloc_, "AhiSurfAlloc");
        Look(&free_, "AhiSurfFree");
    }
    ~OtherClient() { Give(); }
    // A planar surface of w x h in memory of `kind`.
    bool Take(int w, int h, int kind) {
        AhiDev device = 0;
        AhiDevInfo info{};
        if (init_(0) != 0) return false;
        started_ = true;
        if (enumerate_(&device, &info, 0) != 0 || open_(&context_, device, "QUELM", 2) != 0) return false;
        AhiSize size{w, h};
        return alloc_(context_, &surface_, &size, AHI_FMT_YUV420, kind) == 0 && surface_;
    }
    AhiContext* Context() const { return context_; }
    AhiSurf Surface() const { return surface_; }
    void Give() {
        if (surface_) free_(context_, surface_);
        if (context_) close_(context_);
        if (started_) term_();
        surface_ = 0;
        context_ = nullptr;
        started_ = false;
    }

private:
    template <typename T>
    void Look(T* slot, const char* name) {
        *slot = reinterpret_cast<T>(dlsym(Sim().module, name));
        ASSERT_NE(*slot, nullptr) << name;
    }
    decltype(&::AhiInit) init_ = nullptr;
    decltype(&::AhiTerm) term_ = nullptr;
    decltype(&::AhiDevEnum) enumerate_ = nullptr;
    decltype(&::AhiDevOpen) open_ = nullptr;
    decltype(&::AhiDevClose) close_ = nullptr;
    decltype(&::AhiSurfAlloc) alloc_ = nullptr;
    decltype(&::AhiSurfFree) free_ = nullptr;
    AhiContext* context_ = nullptr;
    AhiSurf surface_ = 0;
    bool started_ = false;
};

constexpr long long kBuffer = W * H * 3 / 2;  // one frame buffer of the chip

class HeldFramesTest : public IdctTest {
protected:
    // Decodes a picture and shows it, as a decoder does.
    void Show(const ref::Picture& pic, int frame) {
        ASSERT_EQ(Run(pic, frame), 0);
        IdctFrameEnd rec{0, 1000 * frame};
        ASSERT_EQ(face()->frameEnd(face(), 1000 * frame, &rec), 0);
    }
    Held Hold(int count) {
        Held h;
        for (int k = 0; k < count; ++k) {
            h.pictures.push_back(Buffer(k));
            int n = 0;
            EXPECT_EQ(GetFace(IDCT_FRAME_NUMBER + k, &n), 0);
            h.numbers.push_back(n);
        }
        return h;
    }
    void ExpectHeld(const Held& h) {
        int count = 0;
        ASSERT_EQ(GetFace(IDCT_COUNT, &count), 0);
        EXPECT_EQ(count, static_cast<int>(h.numbers.size()));
        for (size_t k = 0; k < h.numbers.size(); ++k) {
            int n = 0;
            EXPECT_EQ(GetFace(IDCT_FRAME_NUMBER + static_cast<int>(k), &n), 0);
            EXPECT_EQ(n, h.numbers[k]) << "buffer " << k;
            EXPECT_EQ(ref::MaxDiff(Buffer(static_cast<int>(k)), h.pictures[k]), 0) << "buffer " << k;
        }
    }
};

}  // namespace idct
