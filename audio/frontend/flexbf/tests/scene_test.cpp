// The FlexBF engine in a simulated room (tests/scene_ref.py): it finds the
// echo path's delay, raises the talker over a point interferer and takes
// the echo down while only the far end plays; measured with scipy's welch
// (tests/scene_check.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "flexbf/engine.h"
#include "flexbf/entry.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

constexpr int kBlock = 512;
constexpr int kFarEndSeconds = 5;

template <typename T>
void writeRaw(const std::string &path, const std::vector<T> &v) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

TEST(FlexBfScene, FindsTheEchoDelayRaisesTheTalkerAndTakesTheEchoDown) {
    const voxdsp_test::DspReference &ref = voxdsp_test::reference("scene_ref.py");
    const std::vector<float> mics = ref.f32("scene_mics"), far = ref.f32("scene_ref");
    const std::vector<int32_t> gate = ref.i32("scene_gate");
    const int32_t tap = ref.i32("scene_tap").at(0);
    const size_t n = far.size();
    ASSERT_EQ(mics.size(), 4 * n);

    flexbf::flexBfEntryInit();
    std::vector<float> block(4 * kBlock), out(n), mask(128);
    for (size_t start = 0; start + kBlock <= n; start += kBlock) {
        for (int c = 0; c < 4; ++c) std::copy_n(mics.begin() + c * n + start, kBlock, block.begin() + c * kBlock);
        flexbf::flexBfEntry(block.data(), far.data() + start, 1, 0, out.data() + start, mask.data());
        if (start + kBlock == size_t(kFarEndSeconds) * 16000) {
            const float delay = flexbf::FlexBfEngine::instance().delayAligner.delay;
            EXPECT_LE(std::abs(static_cast<int32_t>(delay) - tap), 1) << delay;
        }
    }

    port::testing::TempRoot root;
    const std::string x = root.at("mic1.f32"), y = root.at("out.f32"), g = root.at("gate.i32");
    writeRaw(x, std::vector<float>(mics.begin(), mics.begin() + n));
    writeRaw(y, out);
    writeRaw(g, gate);
    const port::testing::ProgramResult check =
        port::testing::runProgram(DSP_PYTHON, {std::string(DSP_TEST_DIR) + "/scene_check.py", x, y, g});
    ASSERT_EQ(check.code, 0) << check.output;
    std::istringstream figures(check.output);
    double echoDb = 0, snrGainDb = 0, talkerDb = 0;
    ASSERT_TRUE(figures >> echoDb >> snrGainDb >> talkerDb) << check.output;
    std::printf("echo reduction %.2f dB, SNR gain %.2f dB, talker %.2f dB\n", echoDb, snrGainDb, talkerDb);
    EXPECT_GE(echoDb, 10.0);
    EXPECT_GE(snrGainDb, 3.0);
    // The post-filter's equaliser lifts the speech band by up to 15 dB: the
    // gain in SNR must not come from cancelling the talker.
    EXPECT_GT(talkerDb, 0.0);
}

}  // namespace
