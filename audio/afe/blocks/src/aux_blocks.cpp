/*
 * Collects small independent signal blocks: a filtering decimator, an envelope follower, a
 * selector of reference and target beams, an activity detector for a reference signal, and a
 * runner for small dense networks. The classes keep their state between calls, so a stream can be
 * fed in pieces of varying length, whereas the network runner keeps nothing but reusable buffers.
 * The beam selector publishes its choice only after enough votes, and the detector judges each
 * value by the levels reached before it.
 */
#include "voxdsp/aux_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxdsp {
namespace {

// Second-order section with feedback weights p1 and p2 and numerator 1, z, 1, which places its
// zeros on the unit circle for the values used here.
struct Section {
    float p1, p2, z;
};
constexpr Section kDecimatorSections[DecimatorBy8::kSections] = {
    {1.8647634f, -0.9820563f, -1.8578877f}, {1.8512155f, -0.95083034f, -1.8304149f},
    {1.8245784f, -0.88725466f, -1.7161082f}, {1.7934884f, -0.81265473f, -0.6685257f},
    {1.8720137f, -0.99562687f, -1.8654882f},
};
constexpr float kDecimatorGain = 0.0013367098f;
constexpr float kSmallestNormal = 1.1754944e-38f;

enum Activation { kLinear = 0, kSigmoid = 1, kSoftMax = 2, kRelu = 3 };

// Works in place. Softmax reads y[0], so n must be at least 1; an unknown kind leaves the values
// unchanged, like kLinear.
void activate(int32_t kind, float *y, int32_t n) {
    switch (kind) {
        case kSigmoid:
            for (int32_t j = 0; j < n; ++j) {
                // The exponent is never positive, so large inputs of either sign cannot overflow.
                const float e = std::exp(y[j] > 0.0f ? -y[j] : y[j]);
                y[j] = y[j] > 0.0f ? 1.0f / (1.0f + e) : e / (1.0f + e);
            }
            break;
        case kSoftMax: {
            // Subtracting the largest value leaves the result unchanged but keeps exp at or below
            // 1: inputs of 1000 and 999 become 1 and 0.368, then 0.731 and 0.269.
            float largest = y[0];
            for (int32_t j = 1; j < n; ++j) largest = std::max(largest, y[j]);
            float sum = 0.0f;
            for (int32_t j = 0; j < n; ++j) sum += (y[j] = std::exp(y[j] - largest));
            sum = std::max(sum, kSmallestNormal);
            for (int32_t j = 0; j < n; ++j) y[j] /= sum;
            break;
        }
        case kRelu:
            for (int32_t j = 0; j < n; ++j) y[j] = std::max(y[j], 0.0f);
            break;
        default:
            break;
    }
}

}  // namespace

void DecimatorBy8::reset() {
    std::memset(state_, 0, sizeof(state_));
    phase_ = 0;
}

// Filters each input sample but writes only those where phase_ is 0, starting with the first after
// a reset. The phase carries over between calls: with a factor of 8, 20 samples give outputs at 0,
// 8 and 16, and the next call writes at its index 4. The return value is the number written.
int32_t DecimatorBy8::process(const float *in, int32_t count, float *out) {
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        float x = in[i];
        for (int32_t s = 0; s < kSections; ++s) {
            float &w1 = state_[2 * s];
            float &w2 = state_[2 * s + 1];
            const Section &k = kDecimatorSections[s];
            // Direct form II: w1 and w2 are the last two inner values of this section, and one
            // section's output feeds the next.
            const float w = x + k.p1 * w1 + k.p2 * w2;
            x = w + k.z * w1 + w2;
            w2 = w1;
            w1 = w;
        }
        if (phase_ == 0) out[written++] = x * kDecimatorGain;
        phase_ = (phase_ + 1) % kFactor;
    }
    return written;
}

HoldEnvelopeFollower::HoldEnvelopeFollower(float attack, float release1, float release2, int32_t hold)
    : attack_(attack), release1_(release1), release2_(release2), hold_(hold), coefficient_(release1) {}

void HoldEnvelopeFollower::reset() {
    level_ = 0.0f;
    counter_ = 0;
    coefficient_ = release1_;
}

// Rises with attack_ and falls with release1_ until hold_ samples in a row have been below the
// level, then with release2_. The faster or slower second release stays in use until a sample
// exceeds the level again.
float HoldEnvelopeFollower::step(float x) {
    counter_ = x < level_ ? counter_ + 1 : 0;
    if (counter_ >= hold_) {
        counter_ = 0;
        coefficient_ = release2_;
    }
    if (x > level_) {
        level_ = attack_ * x + (1.0f - attack_) * level_;
        coefficient_ = release1_;
    } else {
        level_ = coefficient_ * x + (1.0f - coefficient_) * level_;
    }
    return level_;
}

RefTarBS::RefTarBS(const ConfRefTarBeamSelector &record)
    : beams_(record.m_numBeams), refCount_(record.m_numRefBeams), tarCount_(record.m_numTarBeams),
      votesNeeded_(record.m_numFramesForTransition), alpha_(record.m_smoothingFactorAlpha) {
    energy_.assign(static_cast<size_t>(beams_), 0.0f);
    ranking_.resize(static_cast<size_t>(beams_));
    votes_.assign(static_cast<size_t>(beams_), 0);
    reset();
}

// Starts with the lowest beams as references and the highest as targets, and publishes that choice
// at once so readers have a result before the first vote succeeds.
void RefTarBS::reset() {
    std::fill(energy_.begin(), energy_.end(), 0.0f);
    std::fill(votes_.begin(), votes_.end(), 0);
    refs_.clear();
    targets_.clear();
    for (int32_t r = 0; r < refCount_; ++r) refs_.push_back(r);
    for (int32_t t = 0; t < tarCount_; ++t) targets_.push_back(beams_ - 1 - t);
    publishedRefs_ = refs_;
    publishedTargets_ = targets_;
}

// Smooths and ranks the energies on every call but revises the choice only when one beam has led
// votesNeeded_ times, not necessarily in a row. energies must hold one value per beam.
void RefTarBS::update(const float *energies) {
    for (int32_t b = 0; b < beams_; ++b) {
        energy_[b] = alpha_ * energy_[b] + (1.0f - alpha_) * energies[b];
        ranking_[b] = {energy_[b], b};
    }
    // Exchange sort, strongest first; equal energies keep their order.
    for (int32_t i = 0; i < beams_; ++i)
        for (int32_t j = i + 1; j < beams_; ++j)
            if (ranking_[j].first > ranking_[i].first) std::swap(ranking_[i], ranking_[j]);
    // revise uses the two strongest beams and the first two reference slots, so smaller setups
    // keep their initial choice.
    if (beams_ < 2 || refCount_ < 2) return;
    if (++votes_[ranking_[0].second] < votesNeeded_) return;
    std::fill(votes_.begin(), votes_.end(), 0);
    revise(ranking_[0].second, ranking_[1].second);
    refillTargets();
    publishedRefs_ = refs_;
    publishedTargets_ = targets_;
}

// Moves the strongest beam p and the runner-up s into the first two slots, but only where the
// newcomer has at least twice the energy of the beam it replaces, which prevents flipping between
// similar beams. With slots 0 and 1 at energies 1 and 5, p = 3 at 8 replaces beam 0, while s = 2
// at 6 is below 10 and beam 1 stays. The comparisons also keep one beam from filling both slots.
void RefTarBS::revise(int32_t p, int32_t s) {
    int32_t &r0 = refs_[0];
    int32_t &r1 = refs_[1];
    const auto e = [this](int32_t b) { return energy_[b]; };
    if (r0 == s) {
        if (r1 != p && e(p) >= 2.0f * e(r1)) r1 = p;
    } else if (r0 == p) {
        if (r1 != s && e(s) >= 2.0f * e(r1)) r1 = s;
    } else if (r1 == p) {
        if (e(s) >= 2.0f * e(r0)) r0 = s;
    } else if (e(p) >= 2.0f * e(r0)) {
        r0 = p;
        if (r1 != s && e(s) >= 2.0f * e(r1)) r1 = s;
    } else if (r1 != s && e(p) >= 2.0f * e(r1)) {
        r1 = p;
    }
}

// Lists the weakest beams first, then overwrites from the second weakest upwards, skipping the two
// references. For the ranking 3, 2, 1, 0, 4 with references 3 and 2 and two targets, 4, 0 becomes
// 0, 1. Slots the second pass does not reach keep their first value.
void RefTarBS::refillTargets() {
    for (int32_t t = 0; t < tarCount_ && t < beams_; ++t) targets_[t] = ranking_[beams_ - 1 - t].second;
    int32_t written = 0;
    for (int32_t k = beams_ - 2; k >= 0 && written < tarCount_; --k) {
        const int32_t beam = ranking_[k].second;
        if (beam == refs_[0] || beam == refs_[1]) continue;
        targets_[written++] = beam;
    }
}

// Both followers and the minimum tracker start from the same level.
ReferenceActivityDetector::ReferenceActivityDetector(double activityFactor, double initialLevel, double floor,
                                                     const FollowerSettings &fast, const FollowerSettings &slow,
                                                     int32_t windowLength, int32_t subWindows)
    : factor_(activityFactor), floor_(floor) {
    fast_.init(fast.attack, fast.release, fast.secondRelease, fast.holdCount);
    slow_.init(slow.attack, slow.release, slow.secondRelease, slow.holdCount);
    fast_.setState(initialLevel, 0);
    slow_.setState(initialLevel, 0);
    minimum_.init(windowLength, subWindows);
    minimum_.setMinimum(initialLevel);
}

// Flags a value when the fast level exceeds factor_ times the recent minimum of the slow level,
// with floor_ as the least noise level used. With a factor of 4, a minimum of 0.001 and a floor of
// 0.01, the threshold is 0.04.
void ReferenceActivityDetector::update(const double *values, uint8_t *flags, double *ratio, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const double slowLevel = slow_.state();
        double m;
        minimum_.process(&slowLevel, &m, 1);
        flags[i] = fast_.state() > std::max(m, floor_) * factor_ ? 1 : 0;
        const double magnitude = std::fabs(values[i]);
        double level1, level2;
        fast_.processFallHold(&magnitude, &level1, 1);
        // The slow follower tracks the output of the fast one, not the raw magnitude.
        slow_.processFallHold(&level1, &level2, 1);
        // The peak follows a rise at once and decays very slowly, so the ratio shows how far the
        // level has dropped from its recent maximum.
        peak_ = level1 > peak_ ? level1 : 0.99999 * peak_ + 0.00001 * level1;
    }
    *ratio = fast_.state() / peak_;
}

// Both buffers get the widest size because they swap roles after each layer. Calling this first
// lets runDenseNetwork work on the same network without allocating.
void reserveDenseNetwork(const RadDnnConfig &network, DenseNetworkScratch &scratch) {
    int32_t widest = std::max(network.inputSize, network.outputSize);
    for (const RadDnnLayer &layer : network.layers) widest = std::max({widest, layer.inSize, layer.outSize});
    const size_t size = static_cast<size_t>(std::max(widest, 0));
    scratch.x.reserve(size);
    scratch.y.reserve(size);
}

int runDenseNetwork(const RadDnnConfig &network, const float *input, int32_t inputCount, float *output,
                    int32_t outputCount) {
    DenseNetworkScratch scratch;
    return runDenseNetwork(network, input, inputCount, output, outputCount, scratch);
}

// Returns 1 on success and 0 if sizes do not match, in which case output is untouched because the
// checks come before any computation. A network without layers copies its input.
int runDenseNetwork(const RadDnnConfig &network, const float *input, int32_t inputCount, float *output,
                    int32_t outputCount, DenseNetworkScratch &scratch) {
    if (inputCount != network.inputSize || outputCount != network.outputSize) return 0;
    int32_t widest = std::max(inputCount, outputCount);
    int32_t chained = inputCount;
    for (const RadDnnLayer &layer : network.layers) {
        // A layer that does not fit its neighbours or its own sizes is refused
        // rather than read past.
        if (layer.inSize != chained || layer.outSize < 1 || layer.bias.size() < static_cast<size_t>(layer.outSize) ||
            layer.weights.size() < static_cast<size_t>(layer.inSize) * static_cast<size_t>(layer.outSize))
            return 0;
        // Each layer must accept exactly what the previous one yields, for example 40 to 16 and
        // then 16 to 4, and the last must match outputCount.
        chained = layer.outSize;
        widest = std::max(widest, layer.outSize);
    }
    if (chained != outputCount) return 0;
    std::vector<float> &x = scratch.x, &y = scratch.y;
    x.assign(input, input + inputCount);
    x.resize(static_cast<size_t>(widest));
    y.resize(static_cast<size_t>(widest));
    int32_t width = inputCount;
    for (const RadDnnLayer &layer : network.layers) {
        for (int32_t j = 0; j < layer.outSize; ++j) {
            float sum = layer.bias[j];
            // Weights are stored by output: row j holds inSize values.
            for (int32_t i = 0; i < layer.inSize; ++i) sum += layer.weights[j * layer.inSize + i] * x[i];
            y[j] = sum;
        }
        activate(layer.activation, y.data(), layer.outSize);
        // The layer's result becomes the next layer's input without copying, so the final result
        // is in x.
        std::swap(x, y);
        width = layer.outSize;
    }
    std::memcpy(output, x.data(), static_cast<size_t>(std::min(width, outputCount)) * sizeof(float));
    return 1;
}

}  // namespace voxdsp
