// Building a model from a back-off n-gram FST: every FST state gets its
// n-gram context and every arc becomes a context transition, level by
// level from the start and unigram states.
#include <fst/verify.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "compact/logger.h"
#include "compact/util/bits.h"

namespace compact {
namespace fstext {
namespace {

StreamLogger gLogger(std::cout, Logger::DEBUG);

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Largest distance between an arc weight and its quantized value.
constexpr double kWeightTolerance = 0.005;
constexpr int kProgressEvery = 10000;
// Contexts of 0 to 3 labels: at most four levels.
constexpr size_t kMaxFrontiers = 4;
constexpr uint32_t kMaxLabels = 3;

// Text for error messages, such as "number of grams: 2, {4,9}". The loop stops at kMaxLabels as
// well as at the length, so a context with a bad length cannot make it read past the labels.
std::string describe(const NgramContext &c) {
    if (c.isStart) {
        return "START STATE";
    }
    std::string text = "number of grams: " + std::to_string(c.length) + ", {";
    for (uint32_t i = 0; i < c.length && i < kMaxLabels; ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(c.labels[i]);
    }
    return text + "}";
}

// Prints the quantized weight, the number of dropped labels and the append flag: "[17, 1, 1]"
// drops one label and then appends the arc's own.
std::string describe(const DashHashNgramQuantLm::ContextTransition &t) {
    const auto &a = t.weightAndTransitionArgs;
    return "[" + std::to_string(a.quantizedWeight) + ", " + std::to_string(unsigned(a.numDropped)) + ", " +
           std::to_string(a.appendLabel ? 1 : 0) + "]";
}

// A stream keeps six significant digits, so a difference of 1e-07 stays readable where
// std::to_string would print 0.000000.
std::string decimal(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Fixes the second argument of NgramContextHash at 1, because std::unordered_set calls its hasher
// with the key alone.
struct ContextHasher {
    size_t operator()(const NgramContext &c) const { return NgramContextHash()(c, 1); }
};

void checkRange(const char *name, int value, int states) {
    if (value < 0 || value >= states) {
        throw std::invalid_argument(std::string(name) + " (" + std::to_string(value) +
                                    ") is illegal: number of states = " + std::to_string(states));
    }
}

}  // namespace

// The steps run in a fixed order, as each reads what earlier ones left: the quantizer needs
// weightBits_, the state count needs the wrapper states, packing needs dropBits_, and the arc and
// back-off vectors need the perfect hash to turn contexts into ids. The working tables in data go
// away at the end; the packed structures stay in members.
DashHashNgramQuantLm::DashHashNgramQuantLm(const Fst &fst, int startState, int unigramState, int inputBackoffLabel,
                                           int wrapperStartLabel, int wrapperEndLabel, int inputEosLabel,
                                           const CuckooBuilder &cuckooBuilder, unsigned char weightBits) {
    initMembers();
    weightBits_ = weightBits;
    setWeightQuantizer(fst);
    setBackoffAndFinalLabels(fst);
    emptyLabel_ = finalLabel_ + 1;
    // Wide enough for every label from 0 to emptyLabel_. With a largest input label of 5, the
    // back-off, final and empty labels are 6, 7 and 8, and these nine values take 4 bits. The sum
    // is made in 64 bits so that it cannot overflow int32.
    labelBits_ = static_cast<uint8_t>(util::ceilLog2(uint64_t(int64_t(finalLabel_) + 2)));
    wrapperStartLabel_ = wrapperStartLabel;
    wrapperEndLabel_ = wrapperEndLabel;

    ConstructionData data;
    data.startState = startState;
    data.unigramState = unigramState;
    data.inputBackoffLabel = inputBackoffLabel;
    data.inputEosLabel = inputEosLabel;
    // Must come before the count and the range checks: it may replace data.startState, and it
    // fills ignoreStates.
    findWrapperStates(fst, data);
    computeNumberOfStates(fst, data);
    checkRange("startState", data.startState, data.numberOfStates);
    checkRange("unigramState", data.unigramState, data.numberOfStates);
    computeFrontiers(fst, data);
    order_ = static_cast<uint8_t>(data.frontiers.size());
    // Enough bits for drop counts from 0 to order_ - 1: three levels need 2 bits, a single level
    // none. packTransition shifts by this width, so it has to be set before any arc is packed.
    dropBits_ = static_cast<uint8_t>(std::ceil(std::log2(static_cast<double>(order_))));
    computeNgramAndTransitionMaps(fst, data);
    setNGramPerfectHash(data);
    computedArcsVector(data);
    arcsMapSeries_ = std::make_unique<hashing::CompactIntCodedHashMapSeries>(
        data.arcsVector, static_cast<unsigned>(emptyLabel_), labelBits_, weightBits_ + dropBits_ + 1u, cuckooBuilder);
    computedBackoffVector(fst, data);
    // One bit more than a weight and its flag need, because the mark for "no back-off" lies one
    // above the largest such pair: with 8 weight bits it is 512, which takes 10 bits.
    backoffArray_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(data.backoffVector, weightBits_ + 2u);
    // Ids 0 to numberOfStates - 1 belong to the n-gram states, so the two wrapper states take the
    // next two.
    wrapperStartStateId_ = data.numberOfStates;
    wrapperEndStateId_ = data.numberOfStates + 1;
    const auto where = arcsMapSeries_->locate(static_cast<unsigned>(startState_.stateId));
    startState_.mapBegin = static_cast<int32_t>(where.first);
    startState_.mapSize = static_cast<int32_t>(where.second);
}

// Picks two labels above every input label of the FST, so that neither can collide with a word.
// The search starts at 0, so an FST without arcs gets 1 and 2.
void DashHashNgramQuantLm::setBackoffAndFinalLabels(const Fst &fst) {
    int32_t largest = 0;
    for (fst::StateIterator<Fst> states(fst); !states.Done(); states.Next()) {
        for (fst::ArcIterator<Fst> arcs(fst, states.Value()); !arcs.Done(); arcs.Next()) {
            largest = std::max(largest, static_cast<int32_t>(arcs.Value().ilabel));
        }
    }
    backoffLabel_ = largest + 1;
    finalLabel_ = largest + 2;
}

// Handles an FST whose n-gram part sits behind two extra states. A negative wrapper start label
// means there are none, and data stays as it was. Otherwise the FST's own start is one wrapper
// state and the target of an arc with the wrapper end label is the other. Their weights go to
// members unquantized, and ignoreStates keeps both out of the levels and the state count.
void DashHashNgramQuantLm::findWrapperStates(const Fst &fst, ConstructionData &data) {
    if (wrapperStartLabel_ < 0) {
        return;
    }
    data.wrapperStartState = static_cast<int>(fst.Start());
    for (fst::StateIterator<Fst> states(fst); !states.Done(); states.Next()) {
        for (fst::ArcIterator<Fst> arcs(fst, states.Value()); !arcs.Done(); arcs.Next()) {
            if (arcs.Value().ilabel == wrapperEndLabel_) {
                data.wrapperEndState = static_cast<int>(arcs.Value().nextstate);
                // Leaves only the inner loop: the outer one goes on, so the last state with such
                // an arc decides.
                break;
            }
        }
    }
    wrapperStartFinal_ = fst.Final(data.wrapperStartState).Value();
    for (fst::ArcIterator<Fst> arcs(fst, data.wrapperStartState); !arcs.Done(); arcs.Next()) {
        const auto &arc = arcs.Value();
        if (arc.ilabel == data.inputBackoffLabel) {
            wrapperStartBackoff_ = arc.weight.Value();
        } else if (arc.ilabel == wrapperStartLabel_) {
            wrapperStartArcWeight_ = arc.weight.Value();
            // The n-gram start state is where the wrapper start arc leads, whatever startState the
            // caller passed.
            data.startState = static_cast<int>(arc.nextstate);
        }
    }
    wrapperEndFinal_ = fst.Final(data.wrapperEndState).Value();
    for (fst::ArcIterator<Fst> arcs(fst, data.wrapperEndState); !arcs.Done(); arcs.Next()) {
        const auto &arc = arcs.Value();
        if (arc.ilabel == data.inputBackoffLabel) {
            wrapperEndBackoff_ = arc.weight.Value();
        } else if (arc.ilabel == wrapperStartLabel_) {
            wrapperEndArcWeight_ = arc.weight.Value();
        }
    }
    data.ignoreStates.insert(data.wrapperStartState);
    data.ignoreStates.insert(data.wrapperEndState);
}

// Counts by iteration and takes off the ignored states, so findWrapperStates has to run first: 10
// states with two wrappers leave 8.
void DashHashNgramQuantLm::computeNumberOfStates(const Fst &fst, ConstructionData &data) const {
    int count = 0;
    for (fst::StateIterator<Fst> states(fst); !states.Done(); states.Next()) {
        ++count;
    }
    data.numberOfStates = count - static_cast<int>(data.ignoreStates.size());
}

// Breadth-first walk over all arcs, back-off arcs included, with the start and unigram states
// together at level 0. The level numbers matter later: addOrdinaryArc works out how many labels an
// arc drops from the distance between two levels.
void DashHashNgramQuantLm::computeFrontiers(const Fst &fst, ConstructionData &data) const {
    data.frontiers.clear();
    std::unordered_set<int> current{data.startState, data.unigramState};
    std::unordered_set<int> visited(static_cast<size_t>(std::max(data.numberOfStates, 1)));
    visited.insert(current.begin(), current.end());
    while (!current.empty()) {
        gLogger.log(Logger::INFO, "frontier size: " + std::to_string(current.size()));
        // A context holds three labels at most: a deeper FST is not an
        // n-gram model this format can hold.
        if (data.frontiers.size() == kMaxFrontiers) {
            throw std::invalid_argument("An n-gram FST has at most " + std::to_string(kMaxFrontiers) +
                                        " levels of states; level " + std::to_string(kMaxFrontiers) + " holds " +
                                        std::to_string(current.size()) + " states");
        }
        data.frontiers.push_back(current);
        current.clear();
        for (const int s : data.frontiers.back()) {
            for (fst::ArcIterator<Fst> arcs(fst, s); !arcs.Done(); arcs.Next()) {
                const int next = static_cast<int>(arcs.Value().nextstate);
                if (visited.count(next) == 0 && data.ignoreStates.count(next) == 0) {
                    current.insert(next);
                    // Marked as soon as it is found, so a state lands in one level only, the first
                    // that leads to it.
                    visited.insert(next);
                }
            }
        }
    }
}

// Goes through the levels in order because addOrdinaryArc, while reading one level, names the
// states of the next. Arcs on inputEosLabel wait until the walk is over, since the number of
// labels they drop depends on all the sources of the same target.
void DashHashNgramQuantLm::computeNgramAndTransitionMaps(const Fst &fst, ConstructionData &data) const {
    data.stateIdNgramMap.clear();
    data.stateIdNgramMap.max_load_factor(0.5f);
    data.stateIdNgramMap.reserve(static_cast<size_t>(data.numberOfStates));
    NgramContext startContext;
    startContext.isStart = true;
    data.stateIdNgramMap[data.startState] = startContext;
    // If both ids name the same state, this second assignment wins and the state counts as the
    // unigram state.
    data.stateIdNgramMap[data.unigramState] = NgramContext();

    EosArcSources eosSources;
    EosArcWeights eosWeights;
    int64_t processed = 0;
    for (size_t level = 0; level < data.frontiers.size(); ++level) {
        for (const int s : data.frontiers[level]) {
            for (fst::ArcIterator<Fst> arcs(fst, s); !arcs.Done(); arcs.Next()) {
                const auto &arc = arcs.Value();
                if (arc.ilabel == data.inputEosLabel) {
                    eosSources[static_cast<int>(arc.nextstate)].emplace_back(s, data.stateIdNgramMap[s]);
                    eosWeights[s] = arc.weight.Value();
                } else if (arc.ilabel != data.inputBackoffLabel) {
                    addOrdinaryArc(data, level, s, arc);
                }
            }
            const float f = fst.Final(s).Value();
            // An infinite final weight means that the state is not final. A finite one becomes a
            // transition on finalLabel_, so that a state's arc map can hold it beside its words.
            if (f != kInfinity) {
                ContextTransition t;
                t.label = finalLabel_;
                t.weightAndTransitionArgs.quantizedWeight = weightQuantizer_.quantize(f);
                data.stateIdTransitionsMap[s].push_back(t);
            }
            if (++processed % kProgressEvery == 0) {
                gLogger.log(Logger::INFO, "Fraction of states processed: " +
                                              std::to_string(double(processed) / double(data.numberOfStates)));
            }
        }
    }
    addEOSArcs(data, eosSources, eosWeights);

    // Contexts name states: states that share one get one id, and the model
    // keeps the arcs of only one of them. FSTs whose start state has word
    // arcs of its own are built that way, so this is told, not refused.
    gLogger.log(Logger::INFO, "Verifying unique states.");
    std::unordered_set<NgramContext, ContextHasher> seen;
    seen.max_load_factor(0.5f);
    int64_t walked = 0;
    int64_t shared = 0;
    for (const auto &entry : data.stateIdNgramMap) {
        // insert reports false for a context already seen, so three states with one context add 2
        // to the count.
        shared += seen.insert(entry.second).second ? 0 : 1;
        if (++walked % kProgressEvery == 0) {
            gLogger.log(Logger::INFO, "Verifying unique states: " +
                                          std::to_string(100.0 * double(walked) / double(data.numberOfStates)) +
                                          "% complete.");
        }
    }
    if (shared != 0) {
        gLogger.log(Logger::WARNING, std::to_string(shared) +
                                         " states share their context with another state; the model keeps the arcs "
                                         "of one of them.");
    }
}

// Turns one arc into a transition of s. A target met for the first time gets its context; then the
// drop count and the append flag are worked out from the levels of the two states. Two checks
// follow: the packed form must unpack to the same values, and applying the transition to the
// context of s must give the context stored for the target.
void DashHashNgramQuantLm::addOrdinaryArc(ConstructionData &data, size_t level, int s, const StdArc &arc) const {
    const int ns = static_cast<int>(arc.nextstate);
    const bool isWrapper = data.ignoreStates.count(ns) != 0;
    bool append = false;
    // A target that has a context already, or sits on this level, leaves append false. The flag is
    // read again only in the last branch below, for targets not found on this level or an earlier
    // one.
    if (data.stateIdNgramMap.count(ns) != 0 || data.frontiers[level].count(ns) != 0) {
        append = false;
    } else if (isWrapper) {
        append = true;
    } else {
        const bool inNext = level + 1 < data.frontiers.size() && data.frontiers[level + 1].count(ns) != 0;
        if (!inNext) {
            throw std::invalid_argument(
                "!constructionData.ignoreStates.count(arc.nextstate) && "
                "!constructionData.frontiers[f1 + 1].count(arc.nextstate): " +
                std::to_string(data.ignoreStates.count(ns)) + ", " + std::to_string(inNext ? 1 : 0));
        }
        ContextTransition first;
        first.label = static_cast<int32_t>(arc.ilabel);
        first.weightAndTransitionArgs.appendLabel = true;
        // The first arc into a state of the next level names it: from {4}, an arc labelled 9 gives
        // {4,9}. Later arcs do not change that context, they are compared with it.
        data.stateIdNgramMap[ns] = nextNgramContext(data.stateIdNgramMap[s], first);
        data.stateIdTransitionsMap[ns].clear();
        append = true;
    }

    ContextTransition t;
    t.label = static_cast<int32_t>(arc.ilabel);
    auto &args = t.weightAndTransitionArgs;
    args.quantizedWeight = weightQuantizer_.quantize(arc.weight.Value());
    const float difference = weightQuantizer_.getFloatValue(args.quantizedWeight) - arc.weight.Value();
    // Written as a negated less-than so that a NaN difference is refused too. The weight width has
    // to suit the spread of the weights: for weights from 1 to 9, 10 bits give errors up to about
    // 0.0039, which pass, while 9 bits can miss by about 0.0078.
    if (!(std::fabs(static_cast<double>(difference)) < kWeightTolerance)) {
        throw std::invalid_argument(
            "weightQuantizer_.getFloatValue(contextTransition.weightAndTransitionArgs.quantizedWeight)- "
            "arc.weight.Value()) is too large (max " + decimal(kWeightTolerance) + "): " + decimal(difference));
    }

    const NgramContext &from = data.stateIdNgramMap[s];
    // Starts one past the last level, which means "not found", so that a target on the next level
    // or a wrapper state falls to the last branch.
    size_t foundLevel = data.frontiers.size();
    if (ns != s) {
        for (size_t j = 0; j <= level; ++j) {
            if (data.frontiers[j].count(ns) != 0) {
                foundLevel = j;
                break;
            }
        }
    }
    if (ns == s) {
        args.numDropped = 0;
        args.appendLabel = false;
    } else if (foundLevel <= level) {
        // d is how many levels the arc falls back. When it equals the length of the source
        // context, no label is left and none is added: {4} on level 1 to the unigram state gives
        // drop 1 without append. Otherwise the arc's own label takes a place too: {4,9} on level 2
        // to {7} on level 1 has d = 1, so it drops 2 and appends 7.
        const size_t d = level - foundLevel;
        if (d == from.length) {
            args.numDropped = static_cast<uint8_t>(d);
            args.appendLabel = false;
        } else {
            args.numDropped = static_cast<uint8_t>(d + 1);
            args.appendLabel = true;
        }
    } else {
        // A move to the next level keeps the whole context: {4} to {4,9} drops nothing and appends
        // 9.
        args.numDropped = 0;
        args.appendLabel = append;
    }
    data.stateIdTransitionsMap[s].push_back(t);

    // Catches values too wide for their fields. With dropBits_ at 2, a drop count of 4 would run
    // into the lowest weight bit and come back as 0.
    const ContextTransition unpacked = unpack(t.label, packTransition(t));
    const auto &u = unpacked.weightAndTransitionArgs;
    if (u.quantizedWeight != args.quantizedWeight || u.numDropped != args.numDropped ||
        u.appendLabel != args.appendLabel) {
        throw std::invalid_argument("unencoded != contextTransition.weightAndTransitionArgs: " + describe(unpacked) +
                                    " != " + describe(t));
    }

    // A wrapper state has no n-gram context to compare with.
    if (isWrapper) {
        return;
    }
    const NgramContext computed = nextNgramContext(data.stateIdNgramMap[s], t);
    const NgramContext &stored = data.stateIdNgramMap[ns];
    if (stored != computed) {
        throw std::invalid_argument(
            "!constructionData.ignoreStates.count(arc.nextstate) || "
            "constructionData.stateIdNgramMap[arc.nextstate != "
            "nextNgramContext(constructionData.stateIdNgramMap[stateId], contextTransition): " +
            std::to_string(data.ignoreStates.count(ns)) + ", " + describe(stored) + " != " + describe(computed));
    }
}

// Chooses, for each target, how many labels each source drops before the label is appended, aiming
// at one common context for the target. Here m is the shortest source length.
void DashHashNgramQuantLm::addEOSArcs(ConstructionData &data, EosArcSources &sources, EosArcWeights &weights) const {
    for (auto &entry : sources) {
        const auto &list = entry.second;
        uint32_t m = kMaxLabels + 1;
        for (const auto &source : list) {
            m = std::min(m, source.second.length);
        }
        const size_t cnt = static_cast<size_t>(std::count_if(
            list.begin(), list.end(), [m](const std::pair<int, NgramContext> &p) { return p.second.length == m; }));
        std::vector<uint32_t> dropped(list.size(), 0);
        if (cnt == 1) {
            // With a single shortest source, the others are cut to its length: {9} and {4,9} drop
            // 0 and 1, and both keep {9}. A lone source with three labels is full, so x makes it
            // drop one to free a place.
            const uint32_t x = list.size() == 1 && list.front().second.length == kMaxLabels ? 1 : 0;
            for (size_t i = 0; i < list.size(); ++i) {
                dropped[i] = list[i].second.length + x - m;
            }
        } else {
            // Several sources share the shortest length. p stops at the first position below m
            // where all sources hold the same label: {4,9} and {5,9} differ at 0 and agree at 1,
            // so each drops 1.
            uint32_t p = 0;
            bool agreed = false;
            for (; p < m; ++p) {
                agreed = std::all_of(list.begin(), list.end(), [&](const std::pair<int, NgramContext> &c) {
                    return c.second.labels[p] == list.front().second.labels[p];
                });
                if (agreed) {
                    break;
                }
            }
            for (size_t i = 0; i < list.size(); ++i) {
                // Without such a position, or with agreement already at position 0, each source is
                // cut to the shortest length instead: {7,1} and {7,2} drop nothing. When m is 0
                // the loop above does not run, and every source drops all its labels.
                dropped[i] = agreed && p > 0 ? p : list[i].second.length - m;
            }
        }
        for (size_t i = 0; i < list.size(); ++i) {
            ContextTransition t;
            t.label = data.inputEosLabel;
            t.weightAndTransitionArgs.quantizedWeight = weightQuantizer_.quantize(weights[list[i].first]);
            t.weightAndTransitionArgs.numDropped = static_cast<uint8_t>(dropped[i]);
            t.weightAndTransitionArgs.appendLabel = true;
            data.stateIdTransitionsMap[list[i].first].push_back(t);
            // Written once per source, so the last one in the list settles the context of the
            // target.
            data.stateIdNgramMap[entry.first] = nextNgramContext(list[i].second, t);
        }
    }
}

// Finds the state that most arcs with this label lead to; given the back-off label, that is where
// back-off arcs gather. Returns -1 when no arc has the label. On a tie the first state to reach
// the top count stays, since a later one must exceed it.
int DashHashNgramQuantLm::findUnigramState(const Fst &fst, const int &label) const {
    try {
        if (!fst::Verify(fst)) {
            throw std::invalid_argument("illegal fst!");
        }
    } catch (const std::length_error &e) {
        // Turned into invalid_argument so that both ways for the verification to fail reach the
        // caller as one exception type.
        throw std::invalid_argument(std::string("Length error while verifying FST: ") + e.what());
    }
    size_t states = 0;
    for (fst::StateIterator<Fst> it(fst); !it.Done(); it.Next()) {
        ++states;
    }
    std::unordered_map<int, int> counts;
    counts.reserve(states);
    int best = -1;
    int bestCount = 0;
    for (fst::StateIterator<Fst> it(fst); !it.Done(); it.Next()) {
        for (fst::ArcIterator<Fst> arcs(fst, it.Value()); !arcs.Done(); arcs.Next()) {
            if (arcs.Value().ilabel != label) {
                continue;
            }
            const int next = static_cast<int>(arcs.Value().nextstate);
            const int count = ++counts[next];
            if (count > bestCount) {
                bestCount = count;
                best = next;
            }
        }
    }
    return best;
}

}  // namespace fstext
}  // namespace compact
