// The target-bin mask: coherent talker bins pass, the gates clear the mask.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flexbf/target_mask.h"

namespace {

using flexbf::cfloat;

// A covariance whose bins [first, last) hold a coherent source of power
// `loud` on the four microphones and the others incoherent noise of power 1.
std::vector<cfloat> scene(int first, int last, float loud) {
    std::vector<cfloat> s(3200, cfloat{0, 0});
    for (int k = 0; k < 128; ++k) {
        const bool talker = k >= first && k < last;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // For loud = 100 a talker bin gets 101 on the diagonal and 100 between two
                // microphones. The reference, index 4, also gets 101 on its own diagonal cell but
                // no cross terms, so it stays uncorrelated with them.
                float v = 0.0f;
                if (i == j) v = talker ? loud + 1.0f : 1.0f;
                else if (talker && i < 4 && j < 4) v = loud;
                s[k + 128 * i + 640 * j] = {v, 0.0f};
            }
    }
    return s;
}

flexbf::TargetMaskState stateWithSnr(float snr) {
    flexbf::TargetMaskState core;
    for (float &v : core.snrDb) v = snr;
    return core;
}

int count(const std::vector<uint8_t> &mask) {
    int n = 0;
    for (uint8_t m : mask) n += m;
    return n;
}

TEST(TargetBinMask, CoherentTalkerBinsAreTargets) {
    flexbf::TargetMaskState core = stateWithSnr(10.0f);
    std::vector<uint8_t> mask(128);
    const std::vector<cfloat> s = scene(20, 40, 100.0f);
    flexbf::targetBinMask(core, s.data(), mask.data(), 10.0f);
    for (int k = 0; k < 128; ++k) EXPECT_EQ(mask[k], k >= 20 && k < 40 ? 1 : 0) << k;
}

TEST(TargetBinMask, GatesClearTheMaskAndResetPresence) {
    struct Case {
        const char *name;
        int first, last;
        float snrDb, frameSnrDb;
        uint8_t adapt;
        bool presenceReset;
    };
    // A case breaks one condition and keeps the others good, so a cleared mask points at that
    // condition. The -3 dB row shows that the limit itself already fails. Disabling adaptation
    // clears the mask too, but leaves the presence weights alone.
    const Case cases[] = {
        {"frame SNR below the gate", 20, 40, 10.0f, -31.0f, 1, true},
        {"three bins are too few", 20, 23, 10.0f, 10.0f, 1, true},
        {"bin SNR exactly -3 dB", 20, 40, -3.0f, 10.0f, 1, true},
        {"adaptation disabled", 20, 40, 10.0f, 10.0f, 0, false},
    };
    for (const Case &c : cases) {
        flexbf::TargetMaskState core = stateWithSnr(c.snrDb);
        core.adaptEnabled = c.adapt;
        // 0.5 is a marker that differs from the reset value 0.01. The mask below starts at 1 for
        // the same reason: cells the call leaves untouched would be counted.
        for (float &p : core.presence) p = 0.5f;
        std::vector<uint8_t> mask(128, 1);
        const std::vector<cfloat> s = scene(c.first, c.last, 100.0f);
        flexbf::targetBinMask(core, s.data(), mask.data(), c.frameSnrDb);
        EXPECT_EQ(count(mask), 0) << c.name;
        // Bin 5 lies outside the talker ranges used here, so it shows that the reset reaches past
        // the talker's bins.
        EXPECT_EQ(core.presence[5], c.presenceReset ? 0.01f : 0.5f) << c.name;
    }
    // Four bins are enough.
    flexbf::TargetMaskState core = stateWithSnr(10.0f);
    std::vector<uint8_t> mask(128);
    const std::vector<cfloat> s = scene(20, 24, 100.0f);
    flexbf::targetBinMask(core, s.data(), mask.data(), 10.0f);
    EXPECT_EQ(count(mask), 4);
}

}  // namespace
