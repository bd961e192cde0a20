// Auxiliary blocks: the decimator against sosfilt of its sections, the dense
// network against numpy, the beam selector's voting and revision, and the
// voice-call AGC's envelope follower.
#include <gtest/gtest.h>

#include <vector>

#include "dsp_reference.h"
#include "voxdsp/aux_blocks.h"

namespace {

using voxdsp_test::reference;
using voxdsp_test::relativeError;

const voxdsp_test::DspReference &ref() { return reference("aux_ref.py"); }

TEST(DecimatorBy8, MatchesSosfiltOfItsSectionsAcrossCalls) {
    const std::vector<float> x = ref().f32("dec_in");
    voxdsp::DecimatorBy8 decimator;
    // One output for eight inputs, plus one spare element for a length that is not a multiple of
    // eight. It is cut to the number written before the comparison.
    std::vector<float> out(x.size() / 8 + 1);
    // 100 is 12 · 8 + 4, so the first call ends in the middle of a group of eight. The total and
    // the values only match if the second call carries on with both the filter state and the
    // decimation phase.
    int32_t written = decimator.process(x.data(), 100, out.data());
    written += decimator.process(x.data() + 100, static_cast<int32_t>(x.size()) - 100, out.data() + written);
    out.resize(static_cast<size_t>(written));
    EXPECT_EQ(written, 128);
    EXPECT_LT(relativeError(ref().f64("dec_out"), out), 1e-5);

    // After the reset the phase starts afresh, so 128 inputs give exactly 128 / 8 = 16 outputs.
    decimator.reset();
    EXPECT_EQ(decimator.process(x.data(), 128, out.data()), 16);
}

// Rebuilds the layers from flat lists. The sizes list has one entry more than there are
// activations, because layer i maps sizes[i] inputs to sizes[i + 1] outputs.
voxdsp::RadDnnConfig network() {
    const std::vector<int32_t> sizes = ref().i32("dnn_sizes");
    const std::vector<int32_t> activations = ref().i32("dnn_activations");
    const std::vector<float> weights = ref().f32("dnn_weights"), biases = ref().f32("dnn_biases");
    voxdsp::RadDnnConfig net;
    net.inputSize = sizes.front();
    net.outputSize = sizes.back();
    size_t w = 0, b = 0;
    for (size_t i = 0; i < activations.size(); ++i) {
        voxdsp::RadDnnLayer layer;
        layer.inSize = sizes[i];
        layer.outSize = sizes[i + 1];
        layer.activation = activations[i];
        // The offsets w and b run through the lists without gaps: a layer takes inSize · outSize
        // weights and outSize biases, and both offsets move on by what was taken. The script must
        // store the layers in this same order.
        layer.weights.assign(weights.begin() + w, weights.begin() + w + sizes[i] * sizes[i + 1]);
        layer.bias.assign(biases.begin() + b, biases.begin() + b + sizes[i + 1]);
        w += layer.weights.size();
        b += layer.bias.size();
        net.layers.push_back(layer);
    }
    net.numLayers = static_cast<int32_t>(net.layers.size());
    return net;
}

TEST(DenseNetwork, MatchesNumpyAndRefusesWrongCounts) {
    const voxdsp::RadDnnConfig net = network();
    const std::vector<float> in = ref().f32("dnn_in");
    // The fill of -1 is a marker; in the refusal cases below it shows whether anything was
    // written.
    std::vector<float> out(3, -1.0f);
    ASSERT_EQ(voxdsp::runDenseNetwork(net, in.data(), 6, out.data(), 3), 1);
    EXPECT_LT(relativeError(ref().f64("dnn_out"), out), 1e-5);
    // Layer buffers kept across runs (swapped by every layer) give the same
    // answer every time.
    voxdsp::DenseNetworkScratch scratch;
    // The buffers are reserved once for this network and then handed to each run. The runs are
    // compared exactly, so anything left behind by an earlier run would show.
    voxdsp::reserveDenseNetwork(net, scratch);
    for (int run = 0; run < 3; ++run) {
        std::vector<float> again(3, -1.0f);
        ASSERT_EQ(voxdsp::runDenseNetwork(net, in.data(), 6, again.data(), 3, scratch), 1);
        EXPECT_EQ(again, out) << "run " << run;
    }

    std::vector<float> untouched(3, -1.0f);
    EXPECT_EQ(voxdsp::runDenseNetwork(net, in.data(), 5, untouched.data(), 3), 0);
    // The output vector holds only three values, so a request for four has to be refused before
    // the first write. The check on untouched covers this call and the one with five inputs.
    EXPECT_EQ(voxdsp::runDenseNetwork(net, in.data(), 6, untouched.data(), 4), 0);
    EXPECT_EQ(untouched, std::vector<float>(3, -1.0f));

    // Works on a copy so that net stays intact. The layer's stated sizes no longer match its four
    // weights, and the run must return 0 instead of reading past the end of them.
    voxdsp::RadDnnConfig broken = net;
    broken.layers[1].weights.resize(4);  // shorter than its sizes
    EXPECT_EQ(voxdsp::runDenseNetwork(broken, in.data(), 6, untouched.data(), 3), 0);
}

// Six beams with two references and two targets; votes is the number of updates that must agree
// before the lists may change.
voxdsp::ConfRefTarBeamSelector selector(int32_t votes) {
    voxdsp::ConfRefTarBeamSelector r;
    r.m_numBeams = 6;
    r.m_numRefBeams = 2;
    r.m_numTarBeams = 2;
    r.m_numFramesForTransition = votes;
    r.m_smoothingFactorAlpha = 0.0f;  // energies as given
    return r;
}

TEST(RefTarBS, WaitsForItsVotesThenRevisesReferencesAndTargets) {
    voxdsp::RefTarBS bs(selector(3));
    // The starting references come from the front of the beam list and the starting targets from
    // its back.
    EXPECT_EQ(bs.references(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(bs.targets(), (std::vector<int32_t>{5, 4}));
    const float energies[] = {1.0f, 1.0f, 2.0f, 10.0f, 8.0f, 0.5f};
    // Beam 3 is the loudest in each update, yet the first two votes must leave both lists as they
    // were.
    bs.update(energies);
    bs.update(energies);
    EXPECT_EQ(bs.references(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(bs.targets(), (std::vector<int32_t>{5, 4}));
    bs.update(energies);  // third vote for beam 3: r0 → 3 (10 ≥ 2·1), then r1 → 4 (8 ≥ 2·1)
    EXPECT_EQ(bs.references(), (std::vector<int32_t>{3, 4}));
    // The exchange sort ranks 3, 4, 2, 1, 0, 5 (the equal beams 0 and 1
    // swap places); refilled from the second-weakest up, skipping the
    // references: 0, then 1.
    EXPECT_EQ(bs.targets(), (std::vector<int32_t>{0, 1}));
    bs.reset();
    EXPECT_EQ(bs.references(), (std::vector<int32_t>{0, 1}));
}

TEST(RefTarBS, AWeakerChallengerDoesNotReplaceAReference) {
    // One vote is enough here, so the lists are revised at once. Each reference is weighed against
    // twice its own energy, so a challenger that fails at one slot can still win the other.
    voxdsp::RefTarBS bs(selector(1));
    const float energies[] = {4.0f, 3.0f, 7.0f, 1.0f, 1.0f, 1.0f};  // 7 < 2·4: r0 stays; 7 ≥ 2·3: r1 → 2
    bs.update(energies);
    EXPECT_EQ(bs.references(), (std::vector<int32_t>{0, 2}));
}

TEST(HoldEnvelopeFollower, SwitchesToTheSecondReleaseAfterHoldFallingSteps) {
    // A step moves the level by a coefficient times the distance to the input: 0.5 when rising,
    // 0.1 when falling and 0.5 once three steps in a row have fallen. With an input of 0 the level
    // is thus multiplied by 0.9 and later by 0.5.
    voxdsp::HoldEnvelopeFollower follower(0.5f, 0.1f, 0.5f, 3);
    follower.step(1.0f);  // attack: 0.5
    EXPECT_FLOAT_EQ(follower.level(), 0.5f);
    follower.step(0.0f);  // release 1: 0.45
    follower.step(0.0f);  // 0.405
    EXPECT_NEAR(follower.level(), 0.405f, 1e-6f);
    follower.step(0.0f);  // third falling step: release 2 → 0.2025
    EXPECT_NEAR(follower.level(), 0.2025f, 1e-6f);
    follower.step(0.0f);  // stays on release 2
    EXPECT_NEAR(follower.level(), 0.10125f, 1e-6f);
    // The level goes from 0.10125 to about 0.5506. The next falling step must use the factor 0.9
    // again, which shows that the rise also cleared the count of falling steps.
    follower.step(1.0f);  // a rise returns to release 1
    const float risen = follower.level();
    follower.step(0.0f);
    EXPECT_NEAR(follower.level(), 0.9f * risen, 1e-6f);
    follower.reset();
    EXPECT_EQ(follower.level(), 0.0f);
}

}  // namespace

namespace {

TEST(ReferenceActivityDetector, FlagsBurstsAboveTheTrackedMinimum) {
    const voxdsp::ReferenceActivityDetector::FollowerSettings fast{0.5, 0.05, 0.2, 50};
    const voxdsp::ReferenceActivityDetector::FollowerSettings slow{0.01, 0.01, 0.05, 50};
    voxdsp::ReferenceActivityDetector detector(4.0, 1e-3, 1e-6, fast, slow, 400, 4);
    std::vector<double> quiet(300), burst(100);
    // Alternating the sign keeps the magnitude constant at 0.001, so the tracked levels can
    // settle. The burst does the same at 0.5, 500 times as large.
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = (i % 2 ? 1e-3 : -1e-3);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = (i % 2 ? 0.5 : -0.5);
    // Sized for the longest call. The burst overwrites just the first 100 flags, so only those may
    // be read after it.
    std::vector<uint8_t> flags(300);
    double ratio = 0;
    detector.update(quiet.data(), flags.data(), &ratio, 300);
    int activeInQuiet = 0;
    // The first 100 samples are left out because the followers are still settling there.
    for (size_t i = 100; i < 300; ++i) activeInQuiet += flags[i];
    EXPECT_EQ(activeInQuiet, 0);
    detector.update(burst.data(), flags.data(), &ratio, 100);
    int activeInBurst = 0;
    for (size_t i = 5; i < 100; ++i) activeInBurst += flags[i];
    // Samples 5 to 99 are 95 values, so each of them must be flagged; the first five leave time
    // for the attack.
    EXPECT_EQ(activeInBurst, 95);
    EXPECT_NEAR(ratio, 1.0, 1e-3);  // the fast level sits at its own peak
    // The detector keeps its levels and its peak between calls, so the quiet stretch has to pull
    // the fast level below a tenth of the burst's peak.
    detector.update(quiet.data(), flags.data(), &ratio, 300);
    EXPECT_LT(ratio, 0.1);
}

}  // namespace
