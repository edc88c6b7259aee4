// The simulated 2700G chip on its own: memory, the command engine, the overlay and its
// scan-out, the raw frame buffer and registers, fault injection.
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pvrvadd.h"

namespace {

// Reads a named simulator value. If the lookup fails, the sentinel -12345 is returned and the
// failed expectation names the value.
long long Get(const char* name) {
    long long v = -12345;
    EXPECT_EQ(PVRSim_Get(name, &v), 0) << name;
    return v;
}

// Copies the simulator's text about the call it refused last into a 256-byte buffer and returns it
// as a string. The tests search it for a phrase rather than comparing all of it.
std::string LastError() {
    char text[256];
    PVRSim_LastError(text, sizeof(text));
    return text;
}

// A frame's three plane pointers with one pitch for all of them. In the layout checked below, U
// and V rows lie side by side in rows as wide as the luma pitch, so chroma is addressed with the
// same pitch.
struct Planes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int pitch;
};

// Opens access to the frame and closes it again at once, then returns the pointers and pitch it
// reported. The tests go on reading and writing the planes through these pointers.
Planes Access(M24VA_FRAME f) {
    void* p[3] = {};
    int pitch = 0;
    EXPECT_EQ(M24VA_FrameBeginAccess(f, p, &pitch, 1), M24VA_OK);
    EXPECT_EQ(M24VA_FrameEndAccess(f), M24VA_OK);
    return Planes{static_cast<uint8_t*>(p[0]), static_cast<uint8_t*>(p[1]), static_cast<uint8_t*>(p[2]), pitch};
}

// The simulator is reset before and after each test, so budgets, counters, injected faults and
// frames never carry from one test to the next.
class Chip : public ::testing::Test {
protected:
    void SetUp() override { PVRSim_Reset(); }
    void TearDown() override { PVRSim_Reset(); }

    // Initialised engine with `n` frames of w x h.
    std::vector<M24VA_FRAME> Frames(int n, int w, int h) {
        EXPECT_EQ(M24VA_Initialise(0), M24VA_OK);
        // The arguments are height first, then width.
        EXPECT_EQ(M24VA_FrameDimensions(h, w), M24VA_OK);
        // Mode 3 is accepted here, while CallsNeedTheDriverStarted shows mode 2 refused.
        EXPECT_EQ(M24VA_SetIZZMode(3), M24VA_OK);
        std::vector<M24VA_FRAME> f(static_cast<size_t>(n));
        for (auto& x : f) EXPECT_EQ(M24VA_FrameAllocate(&x, 1), M24VA_OK);
        return f;
    }
};

// Packs one coefficient pair. Bit 0 is the last flag and the scan position sits above it; the
// value goes into the top 16 bits as two's complement. Example: Pair(17, 90, true) is 17*2|1 =
// 0x23 with 90 << 16, giving 0x005A0023. The raw word 1 is therefore position 0, value 0, last: an
// empty block.
uint32_t Pair(int index, int value, bool last) {
    return static_cast<uint32_t>(index * 2 | (last ? 1 : 0)) | static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16;
}

// --- Memory ---

TEST_F(Chip, FramesComeFromTheBudgetInTheImc4Layout) {
    ASSERT_EQ(M24VA_Initialise(0), M24VA_OK);
    ASSERT_EQ(M24VA_FrameDimensions(240, 320), M24VA_OK);
    M24VA_FRAME f = nullptr;
    ASSERT_EQ(M24VA_FrameAllocate(&f, 1), M24VA_OK);
    Planes p = Access(f);
    EXPECT_GE(p.pitch, 320);
    // The U rows follow the Y rows, and each V row starts half a pitch to the right of its U row.
    EXPECT_EQ(p.u, p.y + p.pitch * 240);
    EXPECT_EQ(p.v, p.u + p.pitch / 2);
    long long one = Get("local_memory_used");
    // A 320 x 240 frame needs at least 1.5 bytes per pixel, so 115200 bytes at pitch 320.
    EXPECT_GE(one, p.pitch * 240 * 3 / 2);

    // A budget of three frames: the fourth is refused and leaves nothing behind.
    ASSERT_EQ(PVRSim_Set("local_memory", one * 3), 0);
    M24VA_FRAME two[2] = {};
    ASSERT_EQ(M24VA_FrameAllocate(two, 2), M24VA_OK);
    M24VA_FRAME more[2] = {};
    EXPECT_EQ(M24VA_FrameAllocate(more, 2), M24VA_OUT_OF_MEMORY);
    EXPECT_EQ(Get("frames"), 3);
    EXPECT_EQ(Get("local_memory_used"), one * 3);
    EXPECT_EQ(M24VA_FrameFree(two, 2), M24VA_OK);
    // Freeing two frames gives back room for exactly two.
    EXPECT_EQ(M24VA_FrameAllocate(more, 2), M24VA_OK);
    EXPECT_EQ(M24VA_FrameFree(more, 2), M24VA_OK);
    EXPECT_EQ(M24VA_FrameFree(&f, 1), M24VA_OK);
    EXPECT_EQ(Get("local_memory_used"), 0);
    // Freed handles are refused afterwards.
    void* planes[3];
    int pitch = 0;
    EXPECT_EQ(M24VA_FrameBeginAccess(f, planes, &pitch, 1), M24VA_INVALID_PARAM);

    // System-memory frames have their own budget.
    ASSERT_EQ(PVRSim_Set("system_memory", 1000), 0);
    EXPECT_EQ(M24VA_FCFrameAllocate(&f, 1), M24VA_OUT_OF_MEMORY);
    ASSERT_EQ(PVRSim_Set("system_memory", 1 << 20), 0);
    ASSERT_EQ(M24VA_FCFrameAllocate(&f, 1), M24VA_OK);
    EXPECT_GT(Get("system_memory_used"), 0);
    // Deinitialise frees the frames still allocated, system-memory ones included, so both counters
    // return to 0.
    EXPECT_EQ(M24VA_Deinitialise(), M24VA_OK);  // takes what was left with it
    EXPECT_EQ(Get("frames"), 0);
    EXPECT_EQ(Get("system_memory_used"), 0);
}

TEST_F(Chip, CallsNeedTheDriverStarted) {
    M24VA_FRAME f = nullptr;
    // Before Initialise, every call here returns NOT_INITIALISED, whatever its arguments.
    EXPECT_EQ(M24VA_FrameDimensions(32, 32), M24VA_NOT_INITIALISED);
    EXPECT_EQ(M24VA_FrameAllocate(&f, 1), M24VA_NOT_INITIALISED);
    EXPECT_EQ(M24VA_WriteMCCmdData(0x28), M24VA_NOT_INITIALISED);
    EXPECT_EQ(VDISP_OverlayBrightness(128), M24VA_NOT_INITIALISED);
    ASSERT_EQ(M24VA_Initialise(0), M24VA_OK);
    // Once initialised, allocation still needs FrameDimensions first. Here height 15 and width
    // 4096 are each refused.
    EXPECT_EQ(M24VA_FrameAllocate(&f, 1), M24VA_INVALID_PARAM);  // no dimensions yet
    EXPECT_EQ(M24VA_FrameDimensions(15, 32), M24VA_INVALID_PARAM);
    EXPECT_EQ(M24VA_FrameDimensions(32, 4096), M24VA_INVALID_PARAM);
    EXPECT_EQ(M24VA_SetIZZMode(2), M24VA_INVALID_PARAM);
}

// --- The command engine ---

// The reference inverse DCT in double precision.
void ReferenceIdct(const double in[64], double out[64]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    // With cu and cv at sqrt(0.5) and the division by 4, the DC term weighs 1/8.
                    // So a DC of 800 gives 100 in every sample, the figure the intra test expects.
                    double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    s += cu * cv / 4 * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                         std::cos((2 * y + 1) * v * M_PI / 16);
                }
            out[y * 8 + x] = s;
        }
}

TEST_F(Chip, IntraSectionsWriteTheInverseTransform) {
    auto f = Frames(1, 32, 32);
    // The sections written between BeginFrame and EndFrame all land in f[0].
    ASSERT_EQ(M24VA_BeginFrame(f[0], 1), M24VA_OK);
    // Luma at (16, 16): block 0 a DC of 800 (samples 100), block 1 a cosine pattern,
    // blocks 2 and 3 empty.
    ASSERT_EQ(M24VA_WriteMCCmdData(0x28), M24VA_OK);
    // Block words differ only in their offset bits: +8 selects the right-hand block and +0x20 the
    // lower one, as CommonTestInterface builds them.
    ASSERT_EQ(M24VA_WriteMCCmdData(0x10000002), M24VA_OK);
    uint32_t dc = Pair(0, 800, true);
    ASSERT_EQ(M24VA_WriteIZZBlock(&dc, 1), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x1000000A), M24VA_OK);
    uint32_t pattern[3] = {Pair(0, 1024, false), Pair(1, -150, false), Pair(17, 90, true)};
    ASSERT_EQ(M24VA_WriteIZZBlock(pattern, 3), M24VA_OK);
    uint32_t empty = 1;
    for (uint32_t cmd : {0x10000022u, 0x1000002Au}) {
        ASSERT_EQ(M24VA_WriteMCCmdData(cmd), M24VA_OK);
        ASSERT_EQ(M24VA_WriteIZZBlock(&empty, 1), M24VA_OK);
    }
    // The closing header carries y shifted left by 11 and x in the low bits, here (16, 16). Chroma
    // sections close with 0x1A800000 instead, as the U and V headers below show.
    ASSERT_EQ(M24VA_WriteMCCmdData(0x1D000000 | 16 << 11 | 16), M24VA_OK);
    // U at chroma (8, 0): a DC of 8 * 200; V at chroma (0, 8): an empty block (0).
    ASSERT_EQ(M24VA_WriteMCCmdData(0x15), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x10000002), M24VA_OK);
    uint32_t udc = Pair(0, 1600, true);
    ASSERT_EQ(M24VA_WriteIZZBlock(&udc, 1), M24VA_OK);
    // Its x of 8 puts the U block at chroma (8, 0), matching the comment above.
    ASSERT_EQ(M24VA_WriteMCCmdData(0x1A800000 | 0 << 11 | 8), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x16), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x10000002), M24VA_OK);
    ASSERT_EQ(M24VA_WriteIZZBlock(&empty, 1), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x1A800000 | 8 << 11 | 0), M24VA_OK);
    ASSERT_EQ(M24VA_EndFrame(1), M24VA_OK) << LastError();
    EXPECT_EQ(Get("frames_decoded"), 1);

    Planes p = Access(f[0]);
    // A DC of 800 alone gives 800 / 8 = 100 at every sample of block 0, from corner (16,16) to
    // corner (23,23).
    EXPECT_EQ(p.y[16 * p.pitch + 16], 100);
    EXPECT_EQ(p.y[23 * p.pitch + 23], 100);
    double in[64] = {}, out[64];
    in[0] = 1024, in[1] = -150, in[17] = 90;
    ReferenceIdct(in, out);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_NEAR(p.y[(16 + y) * p.pitch + 24 + x], out[y * 8 + x], 0.5 + 1e-9) << x << "," << y;
    // An intra block with no coefficients is written as zeros, not left untouched.
    EXPECT_EQ(p.y[31 * p.pitch + 31], 0);  // the empty block 3
    // 1600 / 8 = 200 across the whole U block at chroma x 8 to 15.
    EXPECT_EQ(p.u[0 * p.pitch + 8], 200);
    EXPECT_EQ(p.u[7 * p.pitch + 15], 200);
    // Chroma x 7 lies just left of the U block, so it still holds the fill of a newly allocated
    // frame.
    EXPECT_EQ(p.u[0 * p.pitch + 7], 0xCD);  // not written
    EXPECT_EQ(p.v[8 * p.pitch + 0], 0);
}

TEST_F(Chip, PredictionsCopyAndAverageTheReferences) {
    auto f = Frames(3, 32, 32);
    Planes a = Access(f[0]), b = Access(f[1]), t = Access(f[2]);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Forward luma is x*4 + y, so each step right adds 4 and each step down adds 1. This
            // makes a half-pixel average easy to predict.
            a.y[y * a.pitch + x] = static_cast<uint8_t>(x * 4 + y);
            b.y[y * b.pitch + x] = 200;
        }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) a.u[y * a.pitch + x] = a.v[y * a.pitch + x] = 60, b.u[y * b.pitch + x] = b.v[y * b.pitch + x] = 61;
    ASSERT_EQ(M24VA_BeginFrame(f[2], 1), M24VA_OK);
    ASSERT_EQ(M24VA_SetReferenceFrameAddress(1, f[0]), M24VA_OK);
    ASSERT_EQ(M24VA_SetReferenceFrameAddress(2, f[1]), M24VA_OK);
    // Luma (0, 0) from the forward frame at (3, 2) plus half a pixel across, rounded up.
    ASSERT_EQ(M24VA_WriteMCCmdData(0x28), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x8000000), M24VA_OK);
    // The coordinate carries y in half pixels shifted left by 14 and x in half pixels in the low
    // bits. x = 7 is 3.5 pixels and y = 4 is 2 pixels.
    ASSERT_EQ(M24VA_WriteMCCmdData(0xC0000000 | 4 << 14 | 7), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x1D000000), M24VA_OK);
    // U (0, 0): both references averaged; V: backward alone, past the top-left edge.
    ASSERT_EQ(M24VA_WriteMCCmdData(0x15), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x8000000), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0xC0000000), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x90000000), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x1A800000), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x16), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x8000000), M24VA_OK);
    // 0x4000 - 6 is -6 in each 14-bit field, three chroma pixels up and to the left, so the block
    // reads past the top-left edge. The backward chroma is a flat 61, so whatever edge samples are
    // used, 61 is expected.
    ASSERT_EQ(M24VA_WriteMCCmdData(0xD0000000 | (0x4000 - 6) << 14 | (0x4000 - 6)), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x1A800000), M24VA_OK);
    ASSERT_EQ(M24VA_EndFrame(1), M24VA_OK) << LastError();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // l and r are the forward samples at (x+3, y+2) and (x+4, y+2). For x = y = 0 they are
            // 14 and 18, and (14 + 18 + 1) / 2 = 16: the half-pixel average rounded up.
            int l = (x + 3) * 4 + y + 2, r = (x + 4) * 4 + y + 2;
            ASSERT_EQ(t.y[y * t.pitch + x], (l + r + 1) / 2) << x << "," << y;
        }
    EXPECT_EQ(t.u[0], 61);  // (60 + 61 + 1) / 2
    EXPECT_EQ(t.v[5 * t.pitch + 5], 61);
}

TEST_F(Chip, WordsOutOfPlaceAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;  // 0xFFFFFFFF: hand an empty coefficient block
        const char* error;
    } cases[] = {
        {"unknown word", {0x12345678}, "unknown command word 0x12345678"},
        {"unknown select", {0x33}, "unknown command word"},
        {"marker outside a section", {0x8000000}, "outside a predicted section"},
        {"coordinate without marker", {0x28, 0xC0000000}, "without a marker"},
        {"three coordinates", {0x28, 0x8000000, 0xC0000000, 0x90000000, 0x90000000}, "without a marker"},
        {"backward after nothing", {0x28, 0x8000000, 0x90000000}, "without a forward one"},
        {"four-vector offset in a 16x16 section", {0x28, 0x8000040}, "offset this section does not take"},
        {"chroma block offset", {0x15, 0x10000008}, "offset this section does not take"},
        {"block twice", {0x28, 0x10000002, 0xFFFFFFFF, 0x10000002}, "given twice"},
        {"inter block without prediction", {0x28, 0x10000000}, "without a prediction"},
        {"word instead of coefficients", {0x28, 0x10000002, 0x1D000000}, "coefficients belong"},
        {"header of the other kind", {0x28, 0x10000002, 0xFFFFFFFF, 0x1A800000}, "does not close"},
        {"header outside the frame", {0x28, 0x10000002, 0xFFFFFFFF, 0x1D000000 | 0 << 11 | 24}, "outside"},
        {"select inside a section", {0x28, 0x15}, "while a section is open"},
        {"block with neither", {0x28, 0x10000002, 0xFFFFFFFF, 0x1D000000}, "neither prediction nor residual"},
        {"inter block in 4:2:2", {0x00, 0x10000000}, "4:2:2"},
    };
    for (const auto& c : cases) {
        // Each case starts on a freshly reset simulator with its own three frames. The error of
        // one case therefore cannot leak into the next.
        PVRSim_Reset();
        auto f = Frames(3, 32, 32);
        ASSERT_EQ(M24VA_BeginFrame(f[0], 1), M24VA_OK);
        ASSERT_EQ(M24VA_SetReferenceFrameAddress(1, f[1]), M24VA_OK);
        ASSERT_EQ(M24VA_SetReferenceFrameAddress(2, f[2]), M24VA_OK);
        int last = M24VA_OK;
        for (uint32_t w : c.words) {
            uint32_t empty = 1;
            // The marker 0xFFFFFFFF stands in for an empty coefficient block, the word 1, handed
            // through WriteIZZBlock. Only the result of the last word is kept.
            last = w == 0xFFFFFFFF ? M24VA_WriteIZZBlock(&empty, 1) : M24VA_WriteMCCmdData(w);
        }
        EXPECT_EQ(last, M24VA_BAD_COMMAND) << c.what;
        EXPECT_NE(LastError().find(c.error), std::string::npos) << c.what << ": " << LastError();
        // The rest of the frame is refused too, and the frame ends failed.
        EXPECT_EQ(M24VA_WriteMCCmdData(0x28), M24VA_BAD_COMMAND) << c.what;
        EXPECT_EQ(M24VA_EndFrame(1), M24VA_BAD_COMMAND) << c.what;
    }
}

TEST_F(Chip, CoefficientBlocksAreChecked) {
    struct Case {
        const char* what;
        std::vector<uint32_t> pairs;
        const char* error;
    } cases[] = {
        {"no last flag", {Pair(0, 5, false)}, "without its last pair"},
        {"last flag early", {Pair(0, 5, true), Pair(1, 5, true)}, "before the block's end"},
        {"position repeated", {Pair(3, 5, false), Pair(3, 6, true)}, "repeats position 3"},
        {"position past 63", {0x0081}, "names position 64"},
    };
    for (const auto& c : cases) {
        PVRSim_Reset();
        auto f = Frames(1, 16, 16);
        ASSERT_EQ(M24VA_BeginFrame(f[0], 1), M24VA_OK);
        ASSERT_EQ(M24VA_WriteMCCmdData(0x28), M24VA_OK);
        ASSERT_EQ(M24VA_WriteMCCmdData(0x10000002), M24VA_OK);
        // The block section is opened as in the intra test, so each failure can only come from the
        // coefficient words themselves.
        EXPECT_EQ(M24VA_WriteIZZBlock(c.pairs.data(), static_cast<int>(c.pairs.size())), M24VA_BAD_COMMAND) << c.what;
        EXPECT_NE(LastError().find(c.error), std::string::npos) << c.what << ": " << LastError();
    }
    // Coefficients in pieces end at the last flag; samples may stand for coefficients.
    PVRSim_Reset();
    auto f = Frames(1, 16, 16);
    ASSERT_EQ(M24VA_BeginFrame(f[0], 1), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x28), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x10000002), M24VA_OK);
    uint32_t first[2] = {Pair(0, 80, false), Pair(5, 0, false)};
    uint32_t second[1] = {Pair(9, 0, true)};
    // Coefficients may be split over WriteIZZData calls. The block ends at the pair flagged last,
    // here position 9 in the second call. Its DC of 80 gives 10 in every sample.
    ASSERT_EQ(M24VA_WriteIZZData(first, 2), M24VA_OK);
    ASSERT_EQ(M24VA_WriteIZZData(second, 1), M24VA_OK);
    int16_t samples[64];
    for (int i = 0; i < 64; ++i) samples[i] = static_cast<int16_t>(i);
    for (uint32_t cmd : {0x1000000Au, 0x10000022u, 0x1000002Au}) {
        ASSERT_EQ(M24VA_WriteMCCmdData(cmd), M24VA_OK);
        // Blocks 1 to 3 take 64 samples directly instead of coefficients. Sample i sits at raster
        // position i of its block.
        ASSERT_EQ(M24VA_WriteResidualDifferenceData(samples, 64), M24VA_OK);
    }
    ASSERT_EQ(M24VA_WriteMCCmdData(0x1D000000), M24VA_OK) << LastError();
    // 65 pairs are refused, and nothing of the section is written.
    ASSERT_EQ(M24VA_WriteMCCmdData(0x15), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x10000002), M24VA_OK);
    std::vector<uint32_t> many(65);
    // Sixty-five pairs, with only the sixty-fifth flagged last and the positions wrapping to 0 at
    // i = 64. The call as a whole must be refused.
    for (int i = 0; i < 65; ++i) many[static_cast<size_t>(i)] = Pair(i % 64, 1, i == 64);
    EXPECT_EQ(M24VA_WriteIZZBlock(many.data(), 65), M24VA_BAD_COMMAND);
    Planes p = Access(f[0]);
    // Block 0 holds its DC of 80 divided by 8. The sample at (7,7) of block 1 is sample 63.
    EXPECT_EQ(p.y[0], 10);
    EXPECT_EQ(p.y[8 + 7 * p.pitch + 7], 63);
    // The refused chroma section wrote nothing, so U still holds the fill of a new frame.
    EXPECT_EQ(p.u[0], 0xCD);  // a new frame's memory as the chip leaves it
}

// --- The overlay and the scan-out ---

VDISP_ATTRIBUTES Attributes(int l, int t, int r, int b, int sl, int st, int sr, int sb, int rotation) {
    VDISP_ATTRIBUTES a{};
    // 0x77 is the magic that is accepted; AttributesAreChecked shows 0x76 refused.
    a.magic = 0x77;
    a.dstLeft = static_cast<uint16_t>(l), a.dstTop = static_cast<uint16_t>(t);
    a.dstRight = static_cast<uint16_t>(r), a.dstBottom = static_cast<uint16_t>(b);
    a.srcLeft = static_cast<uint16_t>(sl), a.srcTop = static_cast<uint16_t>(st);
    a.srcRight = static_cast<uint16_t>(sr), a.srcBottom = static_cast<uint16_t>(sb);
    a.keyEnable = 1;
    // The colour key 0x2004 matches the desktop fill that marks where the overlay may show.
    a.key = 0x2004;
    a.visible = 1;
    a.rotation = static_cast<uint16_t>(rotation);
    return a;
}

std::vector<uint8_t> ScanOut(bool logical = true) {
    long long w = Get(logical ? "screen_width" : "screen_width"), h = Get("screen_height");
    long long rot = Get("panel_rotation");
    // A physical scan-out of a panel turned by 90 or 270 degrees has width and height swapped. A
    // logical one keeps the screen's own size.
    if (!logical && (rot == 90 || rot == 270)) std::swap(w, h);
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    // The result is three bytes per pixel, red first, then green at +1.
    EXPECT_EQ(PVRSim_ScanOut(rgb.data(), static_cast<int>(w), static_cast<int>(h), logical), 0);
    return rgb;
}

// A grey frame whose four quadrants hold Y 40, 90, 140, 190 (U = V = 128).
M24VA_FRAME QuadrantFrame(int w, int h) {
    M24VA_FRAME f = nullptr;
    EXPECT_EQ(M24VA_Initialise(0), M24VA_OK);
    EXPECT_EQ(M24VA_FrameDimensions(h, w), M24VA_OK);
    EXPECT_EQ(M24VA_FrameAllocate(&f, 1), M24VA_OK);
    Planes p = Access(f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.y[y * p.pitch + x] = static_cast<uint8_t>(40 + 50 * ((x >= w / 2) + 2 * (y >= h / 2)));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) p.u[y * p.pitch + x] = p.v[y * p.pitch + x] = 128;
    return f;
}

// The grey the overlay makes of a luma value with the default conversion.
int Grey(int y) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, 298.0 * (y - 16) / 256)))); }

TEST_F(Chip, OverlayShowsThroughTheKeyScaledAndTurned) {
    ASSERT_EQ(PVRSim_Set("screen_width", 320), 0);
    ASSERT_EQ(PVRSim_Set("screen_height", 240), 0);
    // The desktop is white, so any pixel the overlay does not cover reads 255 in green.
    PVRSim_FillDesktop(0, 0, 320, 240, 0xFFFF);
    PVRSim_FillDesktop(100, 50, 80, 60, 0x2004);  // the key where the overlay may show
    M24VA_FRAME f = QuadrantFrame(32, 32);
    ASSERT_EQ(VDISP_Initialise(0), M24VA_OK);
    struct Case {
        int rotation;
        int topLeft, topRight, bottomLeft;  // quadrant index of the picture seen there
    } cases[] = {
        {0, 0, 1, 2},
        {90, 1, 3, 0},   // anticlockwise: the top-right quadrant comes to the top left
        {180, 3, 2, 1},
        {270, 2, 0, 3},
    };
    for (const auto& c : cases) {
        // Destination 80 x 64 at (100, 50); the key covers only its 80 x 60 top part.
        VDISP_ATTRIBUTES a = Attributes(100, 50, 180, 114, 0, 0, 32, 32, c.rotation);
        ASSERT_EQ(VDISP_OverlaySetAttributes(&a, f, 1), M24VA_OK);
        ASSERT_EQ(VDISP_OverlayFlipSurface(f, 0), M24VA_OK);
        auto rgb = ScanOut();
        // Reads the green byte of a scanned-out pixel.
        auto at = [&](int x, int y) { return rgb[(static_cast<size_t>(y) * 320 + x) * 3 + 1]; };
        auto quadrant = [](int q) { return Grey(40 + 50 * q); };
        EXPECT_NEAR(at(105, 55), quadrant(c.topLeft), 1) << c.rotation;
        EXPECT_NEAR(at(175, 55), quadrant(c.topRight), 1) << c.rotation;
        EXPECT_NEAR(at(105, 100), quadrant(c.bottomLeft), 1) << c.rotation;
        // Column 99 is one pixel left of the destination's left edge at 100.
        EXPECT_EQ(at(99, 55), 255) << c.rotation;   // outside the destination
        // Row 112 is inside the destination (rows 50 to 113) but below the keyed rows 50 to 109,
        // so the desktop stays white there.
        EXPECT_EQ(at(105, 112), 255) << c.rotation; // inside it but not keyed
    }
    // Hidden: the desktop alone.
    VDISP_ATTRIBUTES hidden = Attributes(100, 50, 180, 114, 0, 0, 32, 32, 0);
    hidden.visible = 0;
    ASSERT_EQ(VDISP_OverlaySetAttributes(&hidden, f, 0), M24VA_OK);
    auto rgb = ScanOut();
    EXPECT_EQ(rgb[(55 * 320 + 105) * 3], 0x21);  // the key colour 0x2004 widened: R 4 << 3 | 4 >> 2
}

TEST_F(Chip, AttributesAreChecked) {
    M24VA_FRAME f = QuadrantFrame(32, 32);
    VDISP_ATTRIBUTES a = Attributes(0, 0, 16, 16, 0, 0, 16, 16, 0);
    // Before VDISP_Initialise, attributes are refused as not initialised even though they are
    // valid.
    EXPECT_EQ(VDISP_OverlaySetAttributes(&a, f, 1), M24VA_NOT_INITIALISED);
    ASSERT_EQ(VDISP_Initialise(0), M24VA_OK);
    struct Case {
        const char* what;
        void (*change)(VDISP_ATTRIBUTES&);
    } cases[] = {
        {"magic", [](VDISP_ATTRIBUTES& x) { x.magic = 0x76; }},
        {"rotation", [](VDISP_ATTRIBUTES& x) { x.rotation = 45; }},
        {"source past the frame", [](VDISP_ATTRIBUTES& x) { x.srcRight = 33; }},
        {"empty source", [](VDISP_ATTRIBUTES& x) { x.srcBottom = x.srcTop; }},
        {"destination past the screen", [](VDISP_ATTRIBUTES& x) { x.dstRight = 801; }},
    };
    for (const auto& c : cases) {
        VDISP_ATTRIBUTES b = a;
        c.change(b);
        // Each case changes a single field of otherwise valid attributes, so each refusal comes
        // from that field alone.
        EXPECT_EQ(VDISP_OverlaySetAttributes(&b, f, 1), M24VA_INVALID_PARAM) << c.what;
    }
    EXPECT_EQ(VDISP_OverlaySetAttributes(&a, f, 1), M24VA_OK);
    EXPECT_EQ(VDISP_OverlaySetAttributes(&a, reinterpret_cast<M24VA_FRAME>(0x999), 1), M24VA_INVALID_PARAM);
    // Only the one accepted call is counted. The refusals before it, including the unknown frame
    // handle, never reach the chip.
    EXPECT_EQ(Get("attribute_sends"), 1);
    VDISP_COLORSPACE cs = {{300, 0, 1024, 0, 0, 0, 0, 0, 0}, 0};
    // The third coefficient at 1024 is refused and at 1023 accepted.
    EXPECT_EQ(VDISP_OverlaySetColorspaceConversion(&cs), M24VA_INVALID_PARAM);
    cs.coeff[2] = 1023;
    EXPECT_EQ(VDISP_OverlaySetColorspaceConversion(&cs), M24VA_OK);
    EXPECT_EQ(VDISP_OverlayContrast(256), M24VA_INVALID_PARAM);
}

// The frame the overlay scans out is never a decode target: a frame begun into it, a flip
// to the frame being decoded and visible attributes that would scan it out are refused.
TEST_F(Chip, TheFrameOnScreenIsNoDecodeTarget) {
    auto f = Frames(2, 32, 32);
    ASSERT_EQ(VDISP_Initialise(0), M24VA_OK);
    VDISP_ATTRIBUTES a = Attributes(0, 0, 32, 32, 0, 0, 32, 32, 0);
    VDISP_ATTRIBUTES hidden = a;
    hidden.visible = 0;
    // Hidden, any frame may be decoded; shown, the one on screen may not.
    ASSERT_EQ(VDISP_OverlaySetAttributes(&hidden, f[0], 0), M24VA_OK);
    // While the overlay is hidden, decoding into f[0], the frame it names, is allowed.
    ASSERT_EQ(M24VA_BeginFrame(f[0], 1), M24VA_OK);
    ASSERT_EQ(M24VA_EndFrame(1), M24VA_OK);
    ASSERT_EQ(VDISP_OverlaySetAttributes(&a, f[0], 1), M24VA_OK);
    EXPECT_EQ(M24VA_BeginFrame(f[0], 1), M24VA_INVALID_PARAM);
    EXPECT_NE(LastError().find("on screen"), std::string::npos) << LastError();
    // A refused decode into the shown frame also counts as a screen fault.
    EXPECT_EQ(Get("screen_faults"), 1);
    ASSERT_EQ(M24VA_BeginFrame(f[1], 1), M24VA_OK);
    // While f[1] is decoded it cannot go on screen, by a flip or by the attributes.
    EXPECT_EQ(VDISP_OverlayFlipSurface(f[1], 0), M24VA_INVALID_PARAM);
    // The refused flip leaves no frame shown.
    EXPECT_EQ(PVRSim_ShownFrame(), nullptr);
    EXPECT_EQ(VDISP_OverlaySetAttributes(&hidden, f[1], 0), M24VA_OK);  // hidden: nothing shown
    EXPECT_EQ(VDISP_OverlaySetAttributes(&a, f[1], 1), M24VA_INVALID_PARAM);
    EXPECT_EQ(Get("overlay_visible"), 0);
    // Three faults so far: the begin into f[0], the flip to f[1], and the visible attributes
    // naming f[1].
    EXPECT_EQ(Get("screen_faults"), 3);
    // Flipped to another frame, the attributes may go with any.
    EXPECT_EQ(VDISP_OverlayFlipSurface(f[0], 0), M24VA_OK);
    // Once the overlay is flipped to f[0], visible attributes naming the frame under decode are
    // accepted, and the frame shown stays f[0].
    EXPECT_EQ(VDISP_OverlaySetAttributes(&a, f[1], 1), M24VA_OK);
    EXPECT_EQ(PVRSim_ShownFrame(), f[0]);
    EXPECT_EQ(Get("command_errors"), 3);
    // Ended, it may go on screen.
    M24VA_Reset(0);
    EXPECT_EQ(VDISP_OverlayFlipSurface(f[1], 0), M24VA_OK);
    EXPECT_EQ(Get("screen_faults"), 3);
}

// --- Frame buffer, registers, faults ---

TEST_F(Chip, RawFrameBufferAddressesTheScreenAsSeen) {
    for (int rotation : {0, 90, 180, 270}) {
        PVRSim_Reset();
        ASSERT_EQ(PVRSim_Set("panel_rotation", rotation), 0);
        PVR_RAW_FRAMEBUFFER r{};
        ASSERT_EQ(DrvEscape(PVR_ESCAPE_RAW_FRAMEBUFFER, 0, nullptr, sizeof(r), &r), 1);
        // The record always gives 800 x 480 at 16 bits, however the panel is turned.
        EXPECT_EQ(r.width, 800);
        EXPECT_EQ(r.height, 480);
        EXPECT_EQ(r.bitsPerPixel, 16);
        // A pixel written through the record appears at that place of the screen.
        uint16_t red = 0xF800;
        // The offset is x * xStride + y * yStride, so the strides absorb the panel's turn. Pixel
        // (700, 20) lands at (700, 20) of the screen as seen.
        memcpy(static_cast<uint8_t*>(r.frame) + 700 * r.xStride + 20 * r.yStride, &red, 2);
        auto rgb = ScanOut();
        EXPECT_EQ(rgb[(20 * 800 + 700) * 3], 255) << rotation;
        // The neighbour at x 699 must stay black, which shows the write did not spill into the
        // previous pixel.
        EXPECT_EQ(rgb[(20 * 800 + 699) * 3], 0) << rotation;
        // The register block lies at the frame's megabyte plus 0x3FE0000.
        auto window = reinterpret_cast<uintptr_t>(r.frame) & ~static_cast<uintptr_t>(0xFFFFF);
        auto reg = [&](size_t off) { return *reinterpret_cast<volatile uint32_t*>(window + off); };
        EXPECT_EQ(reg(0x3FE0FF0) & 0xFFFFFF, 0x727189u) << rotation;
        int rows = rotation == 90 || rotation == 270 ? 800 : 480;
        // The difference between these two registers equals the panel's physical rows: 800 when
        // turned by 90 or 270 degrees, else 480.
        EXPECT_EQ(reg(0x3FE216C) - reg(0x3FE2168), static_cast<uint32_t>(rows));
        EXPECT_GE(reg(0x3FE2164) & 0xFFF, reg(0x3FE216C) & 0xFFF);
    }
    char small[8];
    // A result buffer too small for the record gives -1, and an escape code the driver does not
    // know gives 0.
    EXPECT_EQ(DrvEscape(PVR_ESCAPE_RAW_FRAMEBUFFER, 0, nullptr, sizeof(small), small), -1);
    EXPECT_EQ(DrvEscape(0x1234, 0, nullptr, 64, small), 0);
}

TEST_F(Chip, ScanLineRunsWithTheDisplay) {
    PVR_RAW_FRAMEBUFFER r{};
    ASSERT_EQ(DrvEscape(PVR_ESCAPE_RAW_FRAMEBUFFER, 0, nullptr, sizeof(r), &r), 1);
    auto window = reinterpret_cast<uintptr_t>(r.frame) & ~static_cast<uintptr_t>(0xFFFFF);
    // The chip's clock writes the register from its own thread.
    auto line = [&] { return __atomic_load_n(reinterpret_cast<uint32_t*>(window + 0x3FE2308), __ATOMIC_RELAXED) & 0xFFF; };
    ASSERT_EQ(VDISP_Initialise(0), M24VA_OK);
    uint32_t first = line(), seen = first;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond for up to ten seconds until the line has moved, so a slow machine
    // does not fail the test.
    while (seen == first && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = line();
    }
    EXPECT_NE(seen, first);
    EXPECT_LT(seen, static_cast<uint32_t>(Get("vertical_total")));
    // Setting the scan line directly must be seen through the register a few milliseconds later.
    ASSERT_EQ(PVRSim_Set("scanline", 123), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(line(), 123u);
    ASSERT_EQ(VDISP_Deinitialise(), M24VA_OK);
}

TEST_F(Chip, FaultsAreInjected) {
    // The next two Initialise calls fail as busy, and the third succeeds.
    ASSERT_EQ(PVRSim_Set("init_failures", 2), 0);
    EXPECT_EQ(M24VA_Initialise(0), M24VA_DEVICE_BUSY);
    EXPECT_EQ(M24VA_Initialise(0), M24VA_DEVICE_BUSY);
    EXPECT_EQ(M24VA_Initialise(0), M24VA_OK);
    ASSERT_EQ(PVRSim_Set("vdisp_failures", 1), 0);
    EXPECT_EQ(VDISP_Initialise(0), M24VA_DEVICE_BUSY);
    EXPECT_EQ(VDISP_Initialise(0), M24VA_OK);

    // Refused frame starts and attribute sends.
    {
        ASSERT_EQ(M24VA_FrameDimensions(32, 32), M24VA_OK);
        M24VA_FRAME h = nullptr;
        ASSERT_EQ(M24VA_FrameAllocate(&h, 1), M24VA_OK);
        ASSERT_EQ(PVRSim_Set("begin_failures", 1), 0);
        EXPECT_EQ(M24VA_BeginFrame(h, 1), M24VA_DEVICE_BUSY);
        EXPECT_EQ(M24VA_BeginFrame(h, 1), M24VA_OK);
        M24VA_Reset(0);
        VDISP_ATTRIBUTES a = Attributes(0, 0, 16, 16, 0, 0, 16, 16, 0);
        ASSERT_EQ(PVRSim_Set("attribute_failures", 1), 0);
        EXPECT_EQ(VDISP_OverlaySetAttributes(&a, h, 1), M24VA_DEVICE_BUSY);
        // A refused attribute send leaves the overlay hidden.
        EXPECT_EQ(Get("overlay_visible"), 0);
        EXPECT_EQ(VDISP_OverlaySetAttributes(&a, h, 1), M24VA_OK);
        EXPECT_EQ(M24VA_FrameFree(&h, 1), M24VA_OK);
    }

    // Losing the state: frame calls give 5 until the driver is started again.
    ASSERT_EQ(M24VA_FrameDimensions(32, 32), M24VA_OK);
    M24VA_FRAME f = nullptr, g = nullptr;
    ASSERT_EQ(M24VA_FrameAllocate(&f, 1), M24VA_OK);
    // After one more frame call, the state is lost. The begin and end access below is that call,
    // and later frame calls then return LOST.
    ASSERT_EQ(PVRSim_Set("lose_after", 1), 0);
    void* p[3];
    int pitch;
    EXPECT_EQ(M24VA_FrameBeginAccess(f, p, &pitch, 1), M24VA_OK);
    EXPECT_EQ(M24VA_FrameEndAccess(f), M24VA_OK);
    EXPECT_EQ(M24VA_FrameBeginAccess(f, p, &pitch, 1), M24VA_LOST);
    EXPECT_EQ(M24VA_FrameAllocate(&g, 1), M24VA_LOST);
    EXPECT_EQ(M24VA_Initialise(0), M24VA_LOST);
    // A handle that existed before the loss can still be freed, and Deinitialise followed by
    // Initialise brings the driver back.
    EXPECT_EQ(M24VA_FrameFree(&f, 1), M24VA_OK);
    EXPECT_EQ(M24VA_Deinitialise(), M24VA_OK);
    EXPECT_EQ(M24VA_Initialise(0), M24VA_OK);
    EXPECT_EQ(M24VA_FrameDimensions(32, 32), M24VA_OK);
    EXPECT_EQ(M24VA_FrameAllocate(&g, 1), M24VA_OK);

    char log[4096];
    PVRSim_Log(log, sizeof(log));
    // The log records each call with its numeric result. The two busy refusals and the success
    // show up as 6, 6 and 0.
    EXPECT_NE(std::string(log).find("M24VA_Initialise(0) = 6\nM24VA_Initialise(0) = 6\nM24VA_Initialise(0) = 0\n"),
              std::string::npos)
        << log;
    EXPECT_NE(std::string(log).find("M24VA_FrameBeginAccess(#"), std::string::npos);
}

}  // namespace

namespace {

// The test interface the probe uses with every simulated chip.
TEST_F(Chip, CommonTestInterface) {
    // No frames are allocated yet, so the chip reports itself inactive.
    EXPECT_EQ(SimChipActive(), 0);
    ASSERT_EQ(SimChipScreen(320, 240), 0);
    ASSERT_EQ(PVRSim_Set("panel_rotation", 270), 0);
    std::vector<uint16_t> desk(330 * 240, 0x1234);
    desk[10 * 330 + 300] = 0xF800;
    // The third argument 1 writes the desktop from a 330-pixel pitch, and 0 reads it back. A pitch
    // of 100, narrower than the 320-pixel screen, is refused.
    ASSERT_EQ(SimChipDesktop(desk.data(), 330, 1), 0);
    std::vector<uint8_t> rgb(320 * 240 * 3);
    ASSERT_EQ(SimChipScanOut(rgb.data(), 320, 240), 0);
    // With the panel turned by 270 degrees, the scan-out still shows the pixel where it was
    // written.
    EXPECT_EQ(rgb[(10 * 320 + 300) * 3], 255);  // where it was written, as the user sees it
    std::vector<uint16_t> back(320 * 240);
    ASSERT_EQ(SimChipDesktop(back.data(), 320, 0), 0);
    EXPECT_EQ(back[10 * 320 + 300], 0xF800);
    EXPECT_EQ(back[0], 0x1234);
    EXPECT_EQ(SimChipDesktop(back.data(), 100, 0), -1);

    // Residuals of the blocks of the frame, limited to -256..255.
    auto f = Frames(1, 16, 16);
    EXPECT_EQ(SimChipActive(), 1);
    ASSERT_EQ(M24VA_BeginFrame(f[0], 1), M24VA_OK);
    ASSERT_EQ(M24VA_WriteMCCmdData(0x28), M24VA_OK);
    // DCs of 800, -4000 and 2400 give flat residuals of 100, -500 and 300. The last two are
    // limited to -256 and 255. The fourth block is empty.
    uint32_t blocks[4] = {Pair(0, 800, true), Pair(0, -4000, true), Pair(0, 2400, true), 1};
    for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(M24VA_WriteMCCmdData(0x10000002 | (b & 1) * 8 | (b >> 1) * 0x20), M24VA_OK);
        ASSERT_EQ(M24VA_WriteIZZBlock(&blocks[b], 1), M24VA_OK);
    }
    int16_t r[3 * 64];
    // Three blocks are asked for, but the result is 4, the number of blocks written into the
    // frame.
    EXPECT_EQ(SimChipResiduals(r, 3), 4);
    EXPECT_EQ(r[0], 100);
    EXPECT_EQ(r[64 + 5], -256);   // -500
    EXPECT_EQ(r[128 + 63], 255);  // 300
    // A new BeginFrame clears the residuals recorded so far, so the count drops to 0.
    ASSERT_EQ(M24VA_BeginFrame(f[0], 1), M24VA_OK);
    EXPECT_EQ(SimChipResiduals(nullptr, 0), 0);
}

}  // namespace

namespace {

// A program that ends with the display started ends normally.
TEST(ChipExit, EndingWithTheDisplayStartedIsClean) {
    // Runs in a child process. Exiting with the display still started must end with code 0.
    EXPECT_EXIT(
        {
            VDISP_Initialise(0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
