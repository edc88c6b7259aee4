// The decoder's thread against the player's video thread on one AHI_ output. Run in the
// ThreadSanitizer tree too, where any unordered access to the output or the chip fails it.
#include "idct_fixture.h"

namespace {

using namespace idct;

class ThreadsTest : public HeldFramesTest {};

// Memory the processor holds locked is the processor's: the chip neither decodes into it nor
// predicts from it until it is unlocked, so that the two never touch it at once.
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
    ref::Picture p = FlatInter(rng, 1, 0, -1, 9);
    ASSERT_EQ(Run(p, 2), 0);
    EXPECT_EQ(ref::MaxDiff(Buffer(1), ref::Decode(p, &first, nullptr, 0, W, H)), 0);
}

}  // namespace
