// The stand-in mixer in this process on a clock the test moves: one block
// per block length, and underflow counted while the client lags.
#include "blendapi/MixerApi.h"

#include "BlendTestSupport.h"
#include "port/audiohost/Mixer.h"

#include <atomic>
#include <cstring>

namespace {

class PacedMixerTest : public blendtest::ShmdTest {};

TEST_F(PacedMixerTest, ABlockPerBlockLengthAndUnderflowWhileNothingComes) {
    std::atomic<uint64_t> clock{1000000000ULL};
    port::audiohost::MixerOptions options;
    options.paced = true;
    options.clock = [&clock] { return clock.load(); };
    port::audiohost::Mixer mixer(options);
    tMixerHandle h = MixerOpenPlay(16000, 1, 16, "Voip");  // blocks of 50 ms
    ASSERT_NE(h, nullptr);
    std::string error;
    ASSERT_TRUE(mixer.start(&error)) << error;
    auto &q = *static_cast<mixer::DataTrans *>(h);
    for (int b = 0; b < 3; ++b) {
        int status, size;
        void *block = MixerGetBufPlay(h, &status, &size);
        ASSERT_NE(block, nullptr) << status;
        std::memset(block, b + 1, size_t(size));
        ASSERT_EQ(MixerReleaseBufPlay(h, uint32_t(size)), 0);
    }
    const uint64_t ms = 1000000;
    mixer.step();  // due at once: the first block
    EXPECT_EQ(q.GetNumBlkReady(), 2u);
    EXPECT_GT(q.GetFirstAudioFrameRenderTimestamp(), 0u);
    clock += 49 * ms;
    mixer.step();  // not yet due
    EXPECT_EQ(q.GetNumBlkReady(), 2u);
    clock += 1 * ms;
    mixer.step();
    EXPECT_EQ(q.GetNumBlkReady(), 1u);
    clock += 50 * ms;
    mixer.step();
    EXPECT_EQ(q.GetNumBlkReady(), 0u);
    EXPECT_EQ(MixerGetUnderflowMs(h), 0);
    clock += 50 * ms;
    mixer.step();  // due and nothing there
    clock += 50 * ms;
    mixer.step();
    EXPECT_EQ(MixerGetUnderflowMs(h), 100);
    MixerClose(h);
    mixer.step();
}

}  // namespace
