// The reference delay aligner: the delay of an echo path's strongest tap
// (reference noise through lfilter), the delayed output, and its edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "dsp_reference.h"
#include "flexbf/reference_delay.h"

namespace {

using voxdsp_test::reference;

// Streams whole blocks through the aligner with the echo in the first microphone only, the other
// three staying at zero. The delay found may miss the true tap by one sample.
TEST(ReferenceDelayAligner, FindsTheStrongestTapAndDelaysTheReference) {
    const voxdsp_test::DspReference &ref = reference("flexbf_ref.py");
    const std::vector<float> far = ref.f32("delay_ref"), near = ref.f32("delay_mic");
    const int32_t tap = ref.i32("delay_tap").at(0);
    auto aligner = std::make_unique<flexbf::ReferenceDelayAligner>();
    std::vector<float> mics(4 * 512), out(512);
    for (size_t b = 0; b + 512 <= far.size(); b += 512) {
        std::copy(near.begin() + b, near.begin() + b + 512, mics.begin());
        aligner->process(far.data() + b, mics.data(), out.data());
    }
    EXPECT_LE(std::abs(static_cast<int32_t>(aligner->delay) - tap), 1) << aligner->delay;
    // The output block is the reference `delay` samples earlier.
    const size_t last = far.size() / 512 * 512 - 512;
    const int32_t d = static_cast<int32_t>(aligner->delay);
    // Uses the delay found, not the true tap, and compares exactly because the samples are copied
    // unaltered. The index stays valid only while the delay is no larger than last.
    for (int32_t i = 0; i < 512; ++i) EXPECT_EQ(out[i], far[last + i - d]) << i;
}

// A steady microphone signal alone must not create events; they need activity in the reference.
TEST(ReferenceDelayAligner, SilenceAddsNoEventsAndDelayZeroPassesTheBlock) {
    auto aligner = std::make_unique<flexbf::ReferenceDelayAligner>();
    std::vector<float> ref(512, 0.0f), mics(4 * 512, 0.1f), out(512);
    flexbf::ReferenceDelayReport report;
    aligner->process(ref.data(), mics.data(), out.data(), &report);
    EXPECT_EQ(report.eventsAdded, 0);
    EXPECT_EQ(aligner->eventCount, 0.0f);
    // The ramp repeats every 7 samples, so a wrong shift shows either in the pattern or at the
    // start, where the previous block's zeros would enter.
    for (int i = 0; i < 512; ++i) ref[i] = 0.01f * static_cast<float>(i % 7);
    aligner->process(ref.data(), mics.data(), out.data(), &report);
    EXPECT_EQ(aligner->delay, 0.0f);
    EXPECT_EQ(out, ref);
}

// Rising power keeps producing events although the microphones are silent, so the count depends on
// the reference.
TEST(ReferenceDelayAligner, EventsAreCappedAndAgeOutAfterOneSecond) {
    auto aligner = std::make_unique<flexbf::ReferenceDelayAligner>();
    std::vector<float> loud(512), silent(512, 0.0f), mics(4 * 512, 0.0f), out(512);
    for (int i = 0; i < 512; ++i) loud[i] = (i % 2 ? 1.0f : -1.0f) * (1.0f + 0.001f * i);  // rising power
    flexbf::ReferenceDelayReport report;
    for (int b = 0; b < 3; ++b) aligner->process(loud.data(), mics.data(), out.data(), &report);
    // Three blocks bring 1536 samples, but the count stops at 1280.
    EXPECT_EQ(aligner->eventCount, 1280.0f);
    // These 34 blocks are 17408 samples, or 1.088 seconds at 16 kHz, enough for the newest event
    // to expire too.
    for (int b = 0; b < 34; ++b) aligner->process(silent.data(), mics.data(), out.data(), &report);
    EXPECT_EQ(aligner->eventCount, 0.0f);
}

}  // namespace
