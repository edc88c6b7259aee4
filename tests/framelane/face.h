// The 270I face on the simulated chip: a decoder's side of it, and an independent CPU
// decoder (inverse DCT in double precision, MPEG-4 half-pixel motion compensation) that
// says what the chip must produce.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "helpers.h"

namespace fltest {

struct Vectors {
    int16_t v[6][2];  // luma blocks 0-3 (half pixels), then U and V (half chroma pixels)
};

// One macroblock of a script.
struct Macroblock {
    enum Kind { Intra, OneVector, FourVectors, Skipped } kind = Intra;
    bool forward = false, backward = false;  // which vector sets (inter), or skipped from backward
    Vectors fwd{}, bwd{};
    int16_t coeffs[6][64] = {};  // raster order
    int counts[6] = {};          // coefficients in scan order that the decoder hands over
    int scan = 0;                // intra scan kind
};

// A 4:2:0 picture.
struct Yuv420 {
    int w = 0, h = 0;
    std::vector<uint8_t> p[3];
    Yuv420() = default;
    Yuv420(int width, int height) : w(width), h(height) {
        p[0].assign(static_cast<size_t>(w * h), 0);
        p[1].assign(static_cast<size_t>(w * h / 4), 128);
        p[2].assign(static_cast<size_t>(w * h / 4), 128);
    }
    int W(int plane) const { return plane ? w / 2 : w; }
    int H(int plane) const { return plane ? h / 2 : h; }
    uint8_t& At(int plane, int x, int y) { return p[plane][static_cast<size_t>(y * W(plane) + x)]; }
    int Edge(int plane, int x, int y) const {
        x = std::clamp(x, 0, W(plane) - 1);
        y = std::clamp(y, 0, H(plane) - 1);
        return p[plane][static_cast<size_t>(y * W(plane) + x)];
    }
    bool operator==(const Yuv420& o) const { return w == o.w && h == o.h && p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2]; }
};

// The inverse DCT of the definition, in double precision.
inline void DoubleIdct(const double in[64], double out[64]) {
    static double c[8][8];
    static bool made = false;
    if (!made) {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u) c[x][u] = (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * M_PI / 16);
        made = true;
    }
    double tmp[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += c[x][u] * in[v * 8 + u];
            tmp[v * 8 + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += c[y][v] * tmp[v * 8 + x];
            out[y * 8 + x] = s;
        }
}

inline void DoubleFdct(const double in[64], double out[64]) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += in[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            out[v * 8 + u] = s * (u ? 0.5 : std::sqrt(0.125)) * (v ? 0.5 : std::sqrt(0.125));
        }
}

// The zig-zag scan of MPEG-4 (the decoder's counts run along it).
inline const int* ZigZag() {
    static const int z[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                              41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                              30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    return z;
}

// The alternate scans of MPEG-4 (intra blocks may use them).
inline const int* AlternateHorizontal() {
    static const int s[64] = {0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
                              32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
                              38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63};
    return s;
}
inline const int* AlternateVertical() {
    static const int s[64] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
                              4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
                              52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};
    return s;
}
inline const int* ScanOf(int kind) { return kind == 1 ? AlternateHorizontal() : kind == 2 ? AlternateVertical() : ZigZag(); }

// A CPU decoder of the scripts.
struct CpuDecoder {
    // Half-pixel prediction of an 8x8 block at (hx, hy), MPEG-4 rounding control.
    static void Predict(const Yuv420& ref, int plane, int hx, int hy, bool roundDown, int out[64]) {
        int x0 = hx >> 1, y0 = hy >> 1, rc = roundDown ? 1 : 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int a = ref.Edge(plane, x0 + x, y0 + y), b = ref.Edge(plane, x0 + x + 1, y0 + y);
                int c = ref.Edge(plane, x0 + x, y0 + y + 1), d = ref.Edge(plane, x0 + x + 1, y0 + y + 1);
                int v = a;
                if ((hx & 1) && (hy & 1)) v = (a + b + c + d + 2 - rc) / 4;
                else if (hx & 1) v = (a + b + 1 - rc) / 2;
                else if (hy & 1) v = (a + c + 1 - rc) / 2;
                out[y * 8 + x] = v;
            }
    }
    static void Residual(const int16_t* coeffs, int count, double out[64]) {
        double in[64] = {};
        for (int k = 0; k < std::clamp(count, 0, 64); ++k) in[ZigZag()[k]] = coeffs[ZigZag()[k]];
        DoubleIdct(in, out);
    }
    // Decodes one frame of macroblocks (mbw x mbh, row by row) into `out`.
    static void Frame(const std::vector<Macroblock>& mbs, int mbw, const Yuv420* fwd, const Yuv420* bwd, bool roundDown,
                      Yuv420& out) {
        for (size_t i = 0; i < mbs.size(); ++i) {
            const Macroblock& m = mbs[i];
            int mx = static_cast<int>(i) % mbw * 16, my = static_cast<int>(i) / mbw * 16;
            for (int b = 0; b < 6; ++b) {
                int plane = b < 4 ? 0 : b - 3;
                int bx = plane ? mx / 2 : mx + (b & 1) * 8, by = plane ? my / 2 : my + (b >> 1) * 8;
                int pred[64] = {};
                bool predicted = m.kind != Macroblock::Intra;
                if (predicted) {
                    auto one = [&](const Yuv420& ref, const Vectors& v, int out[64]) {
                        int hx, hy;
                        if (m.kind == Macroblock::Skipped) {
                            hx = 2 * bx, hy = 2 * by;
                        } else if (plane) {
                            hx = 2 * bx + v.v[3 + plane][0], hy = 2 * by + v.v[3 + plane][1];
                        } else {
                            int k = m.kind == Macroblock::FourVectors ? b : 0;
                            hx = 2 * bx + v.v[k][0], hy = 2 * by + v.v[k][1];
                        }
                        Predict(ref, plane, hx, hy, roundDown && m.kind != Macroblock::Skipped, out);
                    };
                    bool f = m.kind == Macroblock::Skipped ? !m.backward : m.forward;
                    bool bk = m.backward;
                    int pf[64], pb[64];
                    if (f) one(*fwd, m.fwd, pf);
                    if (bk) one(*bwd, m.bwd, pb);
                    for (int k = 0; k < 64; ++k) pred[k] = f && bk ? (pf[k] + pb[k] + 1) >> 1 : f ? pf[k] : pb[k];
                }
                double res[64] = {};
                if (m.kind != Macroblock::Skipped) Residual(m.coeffs[b], m.counts[b], res);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        int v = pred[y * 8 + x] + static_cast<int>(std::floor(res[y * 8 + x] + 0.5));
                        out.At(plane, bx + x, by + y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
                    }
            }
        }
    }
};

// The decoder's side: hands a script to the face; `before` runs before each macroblock.
inline void Feed(IdctFace* f, const std::vector<Macroblock>& mbs, int mbw,
                 const std::function<void(size_t)>& before = nullptr) {
    for (size_t i = 0; i < mbs.size(); ++i) {
        if (before) before(i);
        const Macroblock& m = mbs[i];
        int x = static_cast<int>(i) % mbw, y = static_cast<int>(i) / mbw;
        if (m.kind == Macroblock::Skipped) {
            f->skipped(f, x, y, m.backward ? 1 : 0);
            continue;
        }
        f->position(f, x, y);
        if (m.kind == Macroblock::Intra) {
            for (int b = 0; b < 6; ++b) f->intra(f, m.coeffs[b], m.counts[b], m.scan);
            continue;
        }
        auto slot = m.kind == Macroblock::OneVector ? f->vectorA : f->vectorB;
        slot(f, m.forward ? &m.fwd : nullptr, m.backward ? &m.bwd : nullptr);
        for (int b = 0; b < 6; ++b) f->inter(f, m.coeffs[b], m.counts[b]);
    }
}

// Random scripts. Residuals are DC-only steps of 8 (exact in any inverse DCT) unless
// `ac` asks for further coefficients.
struct Scripts {
    std::mt19937 rng;
    explicit Scripts(unsigned seed) : rng(seed) {}
    int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    void Residual(Macroblock& m, int b, bool intra, bool ac) {
        int16_t* c = m.coeffs[b];
        std::fill(c, c + 64, 0);
        c[0] = static_cast<int16_t>(intra ? 8 * Rand(4, 28) : 8 * Rand(-6, 6));
        int last = 1;
        if (ac) {
            for (int k = 1; k < 12; ++k)
                if (Rand(0, 2) == 0) {
                    c[ZigZag()[k]] = static_cast<int16_t>(Rand(-40, 40));
                    last = k + 1;
                }
        }
        m.counts[b] = c[0] || ac ? last : 0;
    }
    Macroblock Intra(bool ac) {
        Macroblock m;
        m.kind = Macroblock::Intra;
        for (int b = 0; b < 6; ++b) Residual(m, b, true, ac);
        return m;
    }
    Vectors RandomVectors(bool halfPel) {
        Vectors v{};
        for (auto& p : v.v) {
            p[0] = static_cast<int16_t>(2 * Rand(-6, 6) + (halfPel ? Rand(0, 1) : 0));
            p[1] = static_cast<int16_t>(2 * Rand(-6, 6) + (halfPel ? Rand(0, 1) : 0));
        }
        return v;
    }
    Macroblock Inter(Macroblock::Kind kind, bool fwd, bool bwd, bool halfPel, bool ac, bool emptyBlocks) {
        Macroblock m;
        m.kind = kind;
        m.forward = fwd, m.backward = bwd;
        m.fwd = RandomVectors(halfPel);
        m.bwd = RandomVectors(halfPel);
        if (kind == Macroblock::OneVector)
            for (int k = 1; k < 4; ++k) m.fwd.v[k][0] = m.fwd.v[k][1] = m.bwd.v[k][0] = m.bwd.v[k][1] = 0;
        for (int b = 0; b < 6; ++b) {
            if (emptyBlocks && Rand(0, 2) == 0) continue;
            Residual(m, b, false, ac);
        }
        return m;
    }
};

// Macroblocks of a picture flat at luma `level` and chroma 128: intra when `prediction` is
// -1, else predicted by random vectors from flat references whose prediction is
// `prediction` (forward, backward or both), with the DC step that brings it to `level`.
inline std::vector<Macroblock> Flat(int macroblocks, int level, int prediction, bool forward, bool backward, Scripts& s) {
    std::vector<Macroblock> mbs;
    for (int i = 0; i < macroblocks; ++i) {
        Macroblock m;
        if (prediction < 0) {
            m.kind = Macroblock::Intra;
        } else {
            m = s.Inter(s.Rand(0, 1) ? Macroblock::FourVectors : Macroblock::OneVector, forward, backward, true, false, true);
            for (auto& block : m.coeffs) std::fill(block, block + 64, 0);
        }
        for (int b = 0; b < 6; ++b) {
            int step = prediction < 0 ? (b < 4 ? level : 128) : (b < 4 ? level - prediction : 0);
            m.coeffs[b][0] = static_cast<int16_t>(8 * step);
            m.counts[b] = step ? 1 : 0;
        }
        mbs.push_back(m);
    }
    return mbs;
}

// Intra macroblocks that carry a 4:2:0 picture of w x h (edges repeated to whole
// macroblocks): every block's forward DCT in double precision, rounded.
inline std::vector<Macroblock> IntraOf(void* const planes[3], const int pitches[3], int w, int h) {
    std::vector<Macroblock> mbs;
    for (int my = 0; my < (h + 15) / 16; ++my)
        for (int mx = 0; mx < (w + 15) / 16; ++mx) {
            Macroblock m;
            for (int b = 0; b < 6; ++b) {
                int plane = b < 4 ? 0 : b - 3;
                int bx = plane ? 8 * mx : 16 * mx + (b & 1) * 8, by = plane ? 8 * my : 16 * my + (b >> 1) * 8;
                int pw = plane ? (w + 1) / 2 : w, ph = plane ? (h + 1) / 2 : h;
                double samples[64], dct[64];
                for (int i = 0; i < 64; ++i) {
                    int x = std::min(bx + i % 8, pw - 1), y = std::min(by + i / 8, ph - 1);
                    samples[i] = static_cast<const uint8_t*>(planes[plane])[y * pitches[plane] + x];
                }
                DoubleFdct(samples, dct);
                for (int i = 0; i < 64; ++i) m.coeffs[b][i] = static_cast<int16_t>(std::lround(dct[i]));
                m.counts[b] = 64;
            }
            mbs.push_back(m);
        }
    return mbs;
}

// The green a flat picture of luma `level` shows with no effects (the overlay's BT.601
// conversion).
inline int GreenOf(int level) { return std::clamp(static_cast<int>(std::lround(298.0 * (level - 16) / 256)), 0, 255); }

// The chip's reason for the call it refused last.
inline std::string LastError() {
    char text[256];
    PVRSim_LastError(text, sizeof(text));
    return text;
}

// An IDCT output on the simulated chip, and the decoder's calls into its face.
class Face : public Output {
protected:
    IdctFace* f = nullptr;
    int mbw = 0, mbh = 0;

    // An IDCT output of w x h with the effects turned by `direction` and `frames` frames.
    void Open(int w, int h, int direction = 0, int frames = 4, fourcc_t fourcc = FOURCC('I', '4', '2', '0')) {
        ASSERT_NE(Create(), nullptr);
        f = O()->idctFace;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(NodeClassId(f), I270_CLASS);
        if (direction) {
            VideoEffects fx{};
            fx.scaleX = fx.scaleY = 0x10000;
            fx.direction = direction;
            ASSERT_EQ(O()->node.setParam(O(), OVERLAY_EFFECTS, &fx, sizeof(fx)), 0);
        }
        ASSERT_EQ(SetFace(IDCT_WIDTH, w), 0);
        ASSERT_EQ(SetFace(IDCT_HEIGHT, h), 0);
        VideoFormat v = Yuv(w, h, fourcc);
        ASSERT_EQ(f->setParam(f, IDCT_FORMAT, &v, sizeof(v)), 0) << SimLog();
        ASSERT_EQ(SetFace(IDCT_COUNT, frames), 0);
        mbw = w / 16, mbh = h / 16;
    }
    int SetFace(int id, int value) { return f->setParam(f, id, &value, sizeof(value)); }
    int GetFace(int id) {
        int v = -999;
        EXPECT_EQ(f->getParam(f, id, &v, sizeof(v)), 0) << id;
        return v;
    }
    // Decodes a script into frame `target` through the face.
    void Decode(const std::vector<Macroblock>& mbs, int target, int fwd, int bwd, bool roundDown = false) {
        ASSERT_EQ(SetFace(IDCT_MODE, roundDown ? 1 : 0), 0);
        int previous = -7;
        ASSERT_EQ(f->frameStart(f, 100 + target, &previous, target, fwd, bwd, target, 0), 0);
        Feed(f, mbs, mbw);
        ASSERT_EQ(f->endChipFrame(f), 0) << LastError();
    }
    // A 64 x 48 output of three frames shown at its own size, and a frame of intra
    // macroblocks made from `seed` with the CPU's decode of it.
    void OpenShownWithIntraFrame(unsigned seed, std::vector<Macroblock>& mbs, Yuv420& want) {
        Open(64, 48, 0, 3);
        ASSERT_EQ(Viewport(0, 0, 64, 48), 0);
        ASSERT_EQ(Set(OVERLAY_VISIBLE, 1), 0);
        Scripts s(seed);
        mbs.clear();
        for (int i = 0; i < mbw * mbh; ++i) mbs.push_back(s.Intra(true));
        want = Yuv420(64, 48);
        CpuDecoder::Frame(mbs, mbw, nullptr, nullptr, false, want);
    }
    // Decodes frame `number`, flat at luma `level`, into index `target` from the references
    // named (flat pictures whose levels `levels` keeps by frame number), to show `show` at its
    // end. The frame start's result; a started frame is decoded, ended on the chip and read
    // back; `between` runs after its macroblocks, before it ends on the chip.
    int DecodeFlat(int number, int level, int target, int forward, int backward, int show, Scripts& s,
                   std::map<int, int>& levels, const std::function<void()>& between = nullptr) {
        auto levelAt = [&](int index) { return index < 0 ? -1 : levels.at(GetFace(IDCT_FRAME_NUMBER + index)); };
        int fl = levelAt(forward), bl = levelAt(backward);
        int prediction = fl < 0 && bl < 0 ? -1 : fl < 0 ? bl : bl < 0 ? fl : (fl + bl + 1) >> 1;
        int previous = 0;
        int r = f->frameStart(f, number, &previous, target, forward, backward, show, 0);
        if (r != 0) return r;
        Feed(f, Flat(mbw * mbh, level, prediction, forward >= 0, backward >= 0, s), mbw);
        if (between) between();
        EXPECT_EQ(f->endChipFrame(f), 0) << LastError();
        levels[number] = level;
        Yuv420 got = Read(target), want(mbw * 16, mbh * 16);
        std::fill(want.p[0].begin(), want.p[0].end(), static_cast<uint8_t>(level));
        EXPECT_TRUE(got == want) << "frame " << number << " in " << target;
        EXPECT_EQ(GetFace(IDCT_FRAME_NUMBER + target), number);
        return 0;
    }
    // A frame read back, turned upright again (`direction` undone).
    Yuv420 Read(int index, int direction = 0) {
        void* planes[3] = {};
        int brightness = -1;
        VideoFormat fmt{};
        EXPECT_EQ(f->lockBuffer(f, index, planes, &brightness, &fmt), 0);
        EXPECT_EQ(fmt.pixel.fourcc, FOURCC('I', 'M', 'C', '4'));
        Yuv420 up(mbw * 16, mbh * 16);
        for (int plane = 0; plane < 3; ++plane) {
            auto* base = static_cast<const uint8_t*>(planes[plane]);
            int w = up.W(plane), h = up.H(plane);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Where the upright sample lies in the turned frame.
                    int fx = x, fy = y, tw = w, th = h;
                    if (direction & DIR_SWAPXY) std::swap(fx, fy), std::swap(tw, th);
                    if (direction & DIR_MIRRORX) fx = tw - 1 - fx;
                    if (direction & DIR_MIRRORY) fy = th - 1 - fy;
                    up.At(plane, x, y) = base[static_cast<ptrdiff_t>(fy) * fmt.pitch + fx];
                }
        }
        f->unlockBuffer(f, index);
        return up;
    }
    // Samples that differ from the CPU decode by more than `tolerance`, and by any.
    std::pair<int, int> Compare(const Yuv420& chip, const Yuv420& cpu, int tolerance) {
        int far = 0, any = 0;
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < chip.p[p].size(); ++i) {
                int d = std::abs(chip.p[p][i] - cpu.p[p][i]);
                if (d > tolerance) ++far;
                if (d) ++any;
            }
        return {far, any};
    }
};

}  // namespace fltest
