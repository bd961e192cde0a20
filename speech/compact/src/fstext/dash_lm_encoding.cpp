// The encodings of a model built from an FST: the weight quantizer, the
// perfect hash that numbers the states, the packed arc maps and the packed
// back-off values.
#include <cmath>
#include <iostream>
#include <limits>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "compact/logger.h"

namespace compact {
namespace fstext {
namespace {

StreamLogger gLogger(std::cout, Logger::DEBUG);

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Widths from which 2^width no longer fits a signed 32-bit integer.
constexpr unsigned kWidestSignedPower = 30;

// A 32-bit shift is undefined from width 32 on, so the larger widths go through ldexp. A power of
// two is exact in float either way.
float powerOfTwo(unsigned width) {
    if (width <= kWidestSignedPower) {
        return static_cast<float>(static_cast<int32_t>(uint32_t(1) << width));
    }
    return std::ldexp(1.0f, static_cast<int>(width));
}

}  // namespace

// Lays out, from the high end, the quantized weight, dropBits_ bits of drop count and the append
// flag. With dropBits_ at 2, weight 5, drop 1 and append on give 5 * 8 + 1 * 2 + 1 = 43. The
// result is cut to 32 bits; addOrdinaryArc unpacks it again to see that nothing was lost.
uint32_t DashHashNgramQuantLm::packTransition(const ContextTransition &transition) const {
    const auto &args = transition.weightAndTransitionArgs;
    const uint64_t value = (uint64_t(args.quantizedWeight) << (dropBits_ + 1u)) | (uint64_t(args.numDropped) << 1) |
                           (args.appendLabel ? 1u : 0u);
    return static_cast<uint32_t>(value);
}

// One grid serves final weights, word arcs and back-off arcs alike, so the range is taken over all
// of them. Infinite final weights are left out, since they would make the step infinite.
void DashHashNgramQuantLm::setWeightQuantizer(const Fst &fst) {
    float lo = kInfinity;
    float hi = -kInfinity;
    for (fst::StateIterator<Fst> states(fst); !states.Done(); states.Next()) {
        const auto s = states.Value();
        const float f = fst.Final(s).Value();
        if (f != kInfinity) {
            hi = hi < f ? f : hi;
            lo = f < lo ? f : lo;
        }
        for (fst::ArcIterator<Fst> arcs(fst, s); !arcs.Done(); arcs.Next()) {
            const float w = arcs.Value().weight.Value();
            hi = hi < w ? w : hi;
            lo = w < lo ? w : lo;
        }
    }
    // Shifting a 32-bit value by 32 is undefined, so that width gets the all-ones value directly.
    const uint32_t maxIndex = weightBits_ >= 32 ? ~uint32_t(0) : (uint32_t(1) << weightBits_) - 1;
    if (lo == kInfinity) {
        // No weight at all: every quantized value stands for 0.
        weightQuantizer_ = WeightQuantizer(0.0f, 0.0f, maxIndex);
        return;
    }
    // A smallest weight of 0 gets a grid that starts at exactly 0 and ends at hi, so that zero
    // weights stay exact: with 8 bits and hi = 25.5 the step is 0.1.
    if (lo == 0.0f) {
        const float divisor = weightBits_ > kWidestSignedPower ? static_cast<float>(maxIndex)
                                                               : static_cast<float>(static_cast<int32_t>(maxIndex));
        weightQuantizer_ = WeightQuantizer(0.0f, hi / divisor, maxIndex);
        return;
    }
    // Otherwise the range is cut into 2^weightBits_ equal cells, and an index stands for the
    // middle of its cell. With 3 bits and weights from 1 to 9 the step is 1 and the values run
    // from 1.5 to 8.5, half a step off at most.
    const float step = (hi - lo) / powerOfTwo(weightBits_);
    weightQuantizer_ = WeightQuantizer(lo + 0.5f * step, step, maxIndex);
}

void DashHashNgramQuantLm::setNGramPerfectHash(const ConstructionData &data) {
    std::vector<NgramContext> keys;
    keys.reserve(static_cast<size_t>(data.numberOfStates));
    for (const auto &entry : data.stateIdNgramMap) {
        if (!entry.second.isStart) {
            keys.push_back(entry.second);
        }
    }
    // The raw pointer only watches the object that ngramPerfectHash_ owns. It is cleared before
    // the owner lets go, so it does not dangle if building the new function throws.
    fchPerfectHash_ = nullptr;
    ngramPerfectHash_.reset();
    auto function = std::make_unique<hashing::FchMPHF>(keys.cbegin(), keys.cend());
    fchPerfectHash_ = function.get();
    ngramPerfectHash_ = std::move(function);
}

void DashHashNgramQuantLm::computedArcsVector(ConstructionData &data) const {
    const size_t states = static_cast<size_t>(data.numberOfStates);
    // Inverts the numbering, from model id to FST state. Where states share a context, the last
    // one met overwrites the others, and that decides whose arcs are kept.
    std::vector<int32_t> fstStateOf(states, 0);
    for (const auto &entry : data.stateIdNgramMap) {
        const auto id = static_cast<size_t>(getStateId(entry.second));
        if (id < states) {
            fstStateOf[id] = entry.first;
        }
    }
    data.arcsVector.clear();
    data.arcsVector.reserve(states);
    static const std::vector<ContextTransition> kNone;
    for (size_t id = 0; id < states; ++id) {
        const auto found = data.stateIdTransitionsMap.find(fstStateOf[id]);
        const auto &transitions = found == data.stateIdTransitionsMap.end() ? kNone : found->second;
        std::unordered_map<unsigned int, unsigned int> map;
        map.max_load_factor(1.0f);
        for (const auto &t : transitions) {
            // emplace keeps the first transition of a label; a later one with the same label is
            // dropped.
            map.emplace(static_cast<unsigned int>(t.label), packTransition(t));
        }
        data.arcsVector.push_back(std::move(map));
    }
}

// A value is the quantized back-off weight times two, plus 1 when the back-off target has the
// empty context. noBackoff is one above the largest such value: with 8 bits the values reach 2 *
// 255 + 1 = 511 and the mark is 512.
void DashHashNgramQuantLm::computedBackoffVector(const Fst &fst, ConstructionData &data) const {
    const size_t states = static_cast<size_t>(data.numberOfStates);
    data.backoffVector.assign(states, 0);
    const uint32_t noBackoff = 2 + 2 * weightQuantizer_.maxIndex();
    NgramContext empty;
    for (fst::StateIterator<Fst> it(fst); !it.Done(); it.Next()) {
        const int s = static_cast<int>(it.Value());
        if (data.ignoreStates.count(s) != 0) {
            continue;
        }
        const auto id = static_cast<size_t>(getStateId(data.stateIdNgramMap[s]));
        if (id >= states) {
            continue;
        }
        uint32_t value = noBackoff;
        for (fst::ArcIterator<Fst> arcs(fst, it.Value()); !arcs.Done(); arcs.Next()) {
            const auto &arc = arcs.Value();
            if (arc.ilabel != data.inputBackoffLabel) {
                continue;
            }
            value = weightQuantizer_.quantize(arc.weight.Value()) << 1;
            if (data.stateIdNgramMap[static_cast<int>(arc.nextstate)] == empty) {
                value |= 1u;
            }
            break;
        }
        data.backoffVector[id] = value;
    }
}

}  // namespace fstext
}  // namespace compact
