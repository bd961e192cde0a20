/*
 * Serves a back-off n-gram language model as a state machine over hashed contexts. A perfect hash
 * turns a context of up to three labels into a state id, which selects a map of outgoing labels
 * and a back-off value. find() looks a label up in that map, unpacks the quantized weight and the
 * context change, and hashes the new context to get the next state; backoff() shortens the context
 * instead. States cache where their map lies, filled on first use by locateMap(), which is why the
 * query methods take them by non-const reference. Optional wrapper states sit outside the hash and
 * are handled first.
 */
#include "compact/fstext/dash_hash_ngram_quant_lm.h"

#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "compact/serialization/transform.h"
#include "compact/util/bits.h"

namespace compact {
namespace fstext {
namespace {

using serialization::kFstextUnit;
using serialization::kHashingUnit;
using serialization::throwNullPointer;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr uint32_t kMaxLabels = 3;

// value >> shift and a mask of `width` bits; 32 or more gives 0 and all ones.
uint32_t shifted(uint32_t value, unsigned shift) { return shift >= 32 ? 0 : value >> shift; }
// Shifting a 32-bit value by 32 or more is undefined in C++, hence the test. mask32(3) is 7.
uint32_t mask32(unsigned width) { return width >= 32 ? ~0u : (1u << width) - 1; }

// The null test comes before the switch, so each case passes on a record that exists. An unknown
// tag throws instead of leaving the model without a hash.
std::unique_ptr<hashing::NgramPerfectHash> loadPerfectHash(const serialization::DashHashNgramQuantLmData *table) {
    const auto tag = table->perfect_hash_function_type();
    if (table->perfect_hash_function() == nullptr) {
        throwNullPointer(kHashingUnit, 508);
    }
    switch (tag) {
    case serialization::PerfectHashFunctionData::HashDisplaceCompressMPHFData:
        return std::make_unique<hashing::HashDisplaceCompressMPHF>(table->perfect_hash_function_as_HashDisplaceCompressMPHFData());
    case serialization::PerfectHashFunctionData::FchMPHFData:
        return std::make_unique<hashing::FchMPHF>(table->perfect_hash_function_as_FchMPHFData());
    case serialization::PerfectHashFunctionData::BBHashData:
        return std::make_unique<hashing::BBHash>(table->perfect_hash_function_as_BBHashData());
    default:
        throw std::logic_error("Missing case for one of the PerfectHashFunctionData enum values (" +
                               std::to_string(static_cast<unsigned>(tag)) + ")");
    }
}

}  // namespace

DashHashNgramQuantLmInterface::~DashHashNgramQuantLmInterface() = default;

DashHashNgramQuantLm::WeightQuantizer::WeightQuantizer(const serialization::WeightQuantizerData *record)
    : offset_(record->offset()), step_(record->step()), maxIndex_(record->max_index()) {}

// volatile keeps the compiler from fusing product and sum into one operation, which could change
// the last bit of the result. With offset -1 and step 0.5, index 4 gives 1.0. The index is not
// limited here.
float DashHashNgramQuantLm::WeightQuantizer::getFloatValue(uint32_t q) const {
    // The product is rounded to single precision before the addition.
    const volatile float product = step_ * static_cast<float>(q);
    return offset_ + product;
}

// Adding half a step before truncation rounds to the nearest index: with offset 0 and step 0.5,
// weight 1.2 gives (1.2 + 0.25) / 0.5 = 2.9, so index 2, which reads back as 1.0. Weights below
// the offset end at index 0 and large ones at maxIndex_.
uint32_t DashHashNgramQuantLm::WeightQuantizer::quantize(float weight) const {
    const float d = weight - offset_;
    const double q = (static_cast<double>(d) + 0.5 * static_cast<double>(step_)) / static_cast<double>(step_);
    uint32_t index = 0;
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. NaN fails both tests and leaves index 0.
    if (q >= static_cast<double>(UINT32_MAX)) {
        index = UINT32_MAX;
    } else if (q > 0.0) {
        index = static_cast<uint32_t>(q);
    }
    return std::min(index, maxIndex_);
}

serialization::WeightQuantizerDataT DashHashNgramQuantLm::WeightQuantizer::toWeightQuantizerDataT() const {
    serialization::WeightQuantizerDataT record;
    record.offset = offset_;
    record.step = step_;
    record.max_index = maxIndex_;
    return record;
}

// Gives the start state id 0 and an empty map. The isStart flag, not the labels, is what makes
// stateIdOf() return 0 for it.
void DashHashNgramQuantLm::initMembers() {
    startContext_ = NgramContext();
    startContext_.isStart = true;
    startState_ = NgramState();
    startState_.context = startContext_;
    startState_.stateId = 0;
    startState_.mapBegin = 0;
    startState_.mapSize = 0;
}

DashHashNgramQuantLm::DashHashNgramQuantLm(const std::string &path) {
    initMembers();
    const auto *root = serialization::loadFromHolder<serialization::DashHashNgramQuantLmData>(path, dataHolder_);
    initialize(root);
}

DashHashNgramQuantLm::DashHashNgramQuantLm(const serialization::DashHashNgramQuantLmData *table) {
    initMembers();
    if (table == nullptr) {
        throwNullPointer(kFstextUnit, 97);
    }
    initialize(table);
}

DashHashNgramQuantLm::~DashHashNgramQuantLm() = default;

// The hash, the map series and the back-off array are built in locals and moved into the members
// once the quantizer is known to exist, so a missing part throws before any member changes.
void DashHashNgramQuantLm::initialize(const serialization::DashHashNgramQuantLmData *table) {
    if (table == nullptr) {
        throwNullPointer(kFstextUnit, 110);
    }
    auto function = loadPerfectHash(table);
    if (table->transitions() == nullptr) {
        throwNullPointer(kHashingUnit, 78);
    }
    auto series = std::make_unique<hashing::CompactIntCodedHashMapSeries>(table->transitions());
    auto backoffs = std::make_unique<array::CompactIntegerArray<unsigned int>>(table->backoffs());
    if (table->weight_quantizer() == nullptr) {
        throwNullPointer(kFstextUnit, 118);
    }
    ngramPerfectHash_ = std::move(function);
    // Non-owning view of ngramPerfectHash_, null for other hash types. It lets stateIdOf() call
    // the concrete index() without a type test per lookup.
    fchPerfectHash_ = dynamic_cast<const hashing::FchMPHF *>(ngramPerfectHash_.get());
    arcsMapSeries_ = std::move(series);
    backoffArray_ = std::move(backoffs);
    weightQuantizer_ = WeightQuantizer(table->weight_quantizer());
    // The record keeps these as signed bytes. Going through uint8_t keeps them non-negative in
    // shifts, and the conversion back to a record reverses the cast.
    labelBits_ = static_cast<uint8_t>(table->label_bits());
    weightBits_ = static_cast<uint8_t>(table->weight_bits());
    dropBits_ = static_cast<uint8_t>(table->drop_bits());
    backoffLabel_ = table->backoff_label();
    finalLabel_ = table->final_label();
    emptyLabel_ = table->empty_label();
    order_ = static_cast<uint8_t>(table->order());
    wrapperStartLabel_ = table->wrapper_start_label();
    wrapperEndLabel_ = table->wrapper_end_label();
    wrapperStartStateId_ = table->wrapper_start_state();
    wrapperEndStateId_ = table->wrapper_end_state();
    wrapperStartFinal_ = table->wrapper_start_final_weight();
    wrapperStartBackoff_ = table->wrapper_start_backoff_weight();
    wrapperStartArcWeight_ = table->wrapper_start_arc_weight();
    wrapperEndFinal_ = table->wrapper_end_final_weight();
    wrapperEndBackoff_ = table->wrapper_end_backoff_weight();
    wrapperEndArcWeight_ = table->wrapper_end_arc_weight();
    checkLoaded();
    // initMembers() left mapBegin at 0, which locateMap() takes as already located; -1 makes it
    // look up the real map of state 0.
    startState_.mapBegin = -1;
    fillStateMetaData(startState_);
}

// Reads the members, so it runs after they are assigned. A hash over 100 contexts needs 101 maps
// and 101 back-off values.
void DashHashNgramQuantLm::checkLoaded() const {
    // Every n-gram state id (0 .. n) indexes the series and the back-off
    // array; a table without them would be read past its end.
    const uint64_t states = uint64_t(ngramPerfectHash_->size()) + 1;
    if (arcsMapSeries_->numMaps() < states || backoffArray_->size() < states) {
        serialization::throwInconsistent("DashHashNgramQuantLmData: " + std::to_string(states) + " states, " +
                                         std::to_string(arcsMapSeries_->numMaps()) + " maps, " +
                                         std::to_string(backoffArray_->size()) + " back-off values");
    }
}

// A negative wrapper start label means the model has no wrapper states, whatever the two ids hold.
bool DashHashNgramQuantLm::isWrapperState(int32_t stateId) const {
    return wrapperStartLabel_ >= 0 && (stateId == wrapperStartStateId_ || stateId == wrapperEndStateId_);
}

int32_t DashHashNgramQuantLm::getStateId(const NgramContext &context) const { return stateIdOf(context); }

// Id 0 is reserved for the start state, so hash indexes are moved up by one: index 0 becomes id 1.
// A perfect hash generally cannot recognise a context it was not built from, so the id has meaning
// only for contexts the model contains.
inline int32_t DashHashNgramQuantLm::stateIdOf(const NgramContext &context) const {
    if (context.isStart) {
        return 0;
    }
    const uint32_t index = fchPerfectHash_ != nullptr ? fchPerfectHash_->index(context) : (*ngramPerfectHash_)(context);
    return static_cast<int32_t>(index + 1);
}

NgramContext DashHashNgramQuantLm::nextNgramContext(const NgramContext &context, const ContextTransition &transition) {
    NgramContext next;
    writeNextContext(context, transition, next);
    return next;
}

// Drops labels from the front, then appends the new one. Example: labels 5, 7 with one dropped and
// 9 appended become 7, 9. A full context 5, 7, 9 that appends 4 without a drop loses its oldest
// label and becomes 7, 9, 4. All reads of context finish before next is written, so both may be
// the same object.
inline void DashHashNgramQuantLm::writeNextContext(const NgramContext &context, const ContextTransition &transition,
                                            NgramContext &next) {
    // Stored transitions never drop more labels than the context holds nor
    // grow it past three; outside input is kept inside the label slots.
    const uint32_t length = std::min(context.length, kMaxLabels);
    uint32_t dropped = std::min<uint32_t>(transition.weightAndTransitionArgs.numDropped, length);
    const bool append = transition.weightAndTransitionArgs.appendLabel;
    if (append && length - dropped == kMaxLabels) {
        ++dropped;
    }
    // Each slot as one value written once: slots built in a loop and then
    // copied as a whole wait for the narrow writes to reach memory before
    // the wide read of the copy can take them.
    const uint32_t kept = length - dropped;
    int32_t labels[kMaxLabels];
    for (uint32_t i = 0; i < kMaxLabels; ++i) {
        // The min keeps the read inside the array; a clamped read is not used, because i < kept
        // implies dropped + i < length. Slots past the new length become 0.
        const int32_t old = context.labels[std::min(dropped + i, kMaxLabels - 1)];
        labels[i] = i < kept ? old : (append && i == kept ? transition.label : 0);
    }
    next.length = kept + (append ? 1u : 0u);
    next.labels[0] = labels[0];
    next.labels[1] = labels[1];
    next.labels[2] = labels[2];
    next.isStart = false;
}

void DashHashNgramQuantLm::fillStateMetaData(NgramState &state) const { locateMap(state); }

// A mapBegin of 0 or more marks the state as located, so repeated queries skip the lookup. Code
// that changes stateId must also reset mapBegin to a negative value, or the old map stays in use.
inline void DashHashNgramQuantLm::locateMap(NgramState &state) const {
    if (state.mapBegin >= 0) {
        return;
    }
    // An id outside the series (a wrapper end id reached in a model without
    // wrapper states) has no map.
    if (state.stateId < 0 || uint32_t(state.stateId) >= arcsMapSeries_->numMaps()) {
        state.mapBegin = 0;
        state.mapSize = 0;
        return;
    }
    const auto where = arcsMapSeries_->locate(static_cast<unsigned>(state.stateId));
    state.mapBegin = static_cast<int32_t>(where.first);
    state.mapSize = static_cast<int32_t>(where.second);
}

// Layout from the lowest bit: one append flag, dropBits_ bits of drop count, weightBits_ bits of
// weight index. Example with dropBits_ 2: value 23 (binary 10111) means append, drop 3, weight
// index 2.
DashHashNgramQuantLm::ContextTransition DashHashNgramQuantLm::unpack(int32_t label, uint32_t value) const {
    ContextTransition t;
    t.label = label;
    t.weightAndTransitionArgs.appendLabel = (value & 1u) != 0;
    t.weightAndTransitionArgs.numDropped = static_cast<uint8_t>(shifted(value, 1) & mask32(dropBits_));
    t.weightAndTransitionArgs.quantizedWeight = shifted(value, dropBits_ + 1u) & mask32(weightBits_);
    return t;
}

// With a positive wrapper start label the walk begins in the wrapper start state, from which
// find() on that label leads to startState_.
NgramState DashHashNgramQuantLm::start() const {
    if (wrapperStartLabel_ > 0) {
        NgramState state;
        state.stateId = wrapperStartStateId_;
        return state;
    }
    return startState_;
}

// A wrapper state accepts just the wrapper start label. For other states a label without an entry
// returns the result untouched, and the caller can then try backoff().
NgramLookupResult DashHashNgramQuantLm::find(NgramState &state, int32_t label) const {
    NgramLookupResult result;
    if (isWrapperState(state.stateId)) {
        if (label == wrapperStartLabel_) {
            result.found = true;
            result.state = startState_;
            result.weight = state.stateId == wrapperStartStateId_ ? wrapperStartArcWeight_ : wrapperEndArcWeight_;
        }
        return result;
    }
    locateMap(state);
    const auto hit = arcsMapSeries_->lookup(static_cast<unsigned>(label), static_cast<unsigned>(state.mapBegin),
                                            static_cast<unsigned>(state.mapSize));
    if (!hit.first) {
        return result;
    }
    const ContextTransition transition = unpack(label, hit.second);
    result.found = true;
    writeNextContext(state.context, transition, result.state.context);
    // The wrapper end label leads to a fixed id instead of a hashed one. That id may lie outside
    // the map series, which locateMap() then treats as an empty map.
    result.state.stateId = label == wrapperEndLabel_ ? wrapperEndStateId_ : stateIdOf(result.state.context);
    result.weight = weightQuantizer_.getFloatValue(transition.weightAndTransitionArgs.quantizedWeight);
    return result;
}

// Wrapper states back off to start(). Elsewhere the new context is either the empty one or the old
// one without its first label, depending on a flag that some models keep in the lowest bit of the
// back-off value.
NgramLookupResult DashHashNgramQuantLm::backoff(NgramState &state) const {
    NgramLookupResult result;
    if (isWrapperState(state.stateId)) {
        result.found = true;
        result.state = start();
        result.weight = state.stateId == wrapperStartStateId_ ? wrapperStartBackoff_ : wrapperEndBackoff_;
        return result;
    }
    locateMap(state);
    // The array is a plain bit-packed one: read it without the virtual calls.
    const auto &backoffs = *backoffArray_;
    if (state.stateId < 0 || uint32_t(state.stateId) >= backoffs.CompactIntegerArray<unsigned int>::size()) {
        return result;
    }
    const uint32_t v = backoffs.CompactIntegerArray<unsigned int>::get(static_cast<unsigned>(state.stateId));
    // An entry two bits wider than a weight carries the flag. Then v = 9 splits into weight index
    // 4 and a set flag, which jumps straight to the empty context; without the flag, all of v is
    // the index.
    const bool flagged = backoffs.bitsPerEntry() == uint32_t(weightBits_) + 2;
    const uint32_t q = flagged ? v >> 1 : v;
    // An index above the quantizer's range means there is no back-off. This ends the chain at the
    // empty context, which has no label left to drop and would otherwise lead back to itself.
    if (q > weightQuantizer_.maxIndex()) {
        return result;
    }
    if (flagged && (v & 1u) != 0) {
        result.state.context = NgramContext();
    } else {
        ContextTransition dropOldest;
        dropOldest.weightAndTransitionArgs.numDropped = 1;
        writeNextContext(state.context, dropOldest, result.state.context);
    }
    result.found = true;
    result.state.stateId = stateIdOf(result.state.context);
    result.weight = weightQuantizer_.getFloatValue(q);
    return result;
}

// The final weight is stored in the state's map under finalLabel_, like an arc. Infinity stands
// for a state that is not final.
float DashHashNgramQuantLm::final(NgramState &state) const {
    if (isWrapperState(state.stateId)) {
        return state.stateId == wrapperStartStateId_ ? wrapperStartFinal_ : wrapperEndFinal_;
    }
    locateMap(state);
    const auto hit = arcsMapSeries_->lookup(static_cast<unsigned>(finalLabel_), static_cast<unsigned>(state.mapBegin),
                                            static_cast<unsigned>(state.mapSize));
    if (!hit.first) {
        return kInfinity;
    }
    return weightQuantizer_.getFloatValue(unpack(finalLabel_, hit.second).weightAndTransitionArgs.quantizedWeight);
}

std::vector<int32_t> DashHashNgramQuantLm::getArcs(NgramState &state) const {
    if (isWrapperState(state.stateId)) {
        return {wrapperStartLabel_};
    }
    locateMap(state);
    std::vector<int32_t> labels;
    for (const auto &entry : arcsMapSeries_->entries(static_cast<unsigned>(state.mapBegin),
                                                     static_cast<unsigned>(state.mapSize))) {
        // This entry holds the final weight and is no arc. Keys are stored unsigned and cast back,
        // so negative labels compare correctly.
        if (static_cast<int32_t>(entry.first) != finalLabel_) {
            labels.push_back(static_cast<int32_t>(entry.first));
        }
    }
    return labels;
}

// Walks the model breadth first from start(), adding one arc per label, one back-off arc and the
// final weight for each state reached. Model ids serve unchanged as FST state ids, which fits a
// target that is empty on entry. States are added up front: 100 hashed contexts give 101, or 103
// with the two wrapper states.
void DashHashNgramQuantLm::convertToFst(int32_t backoffLabel, fst::MutableFst<StdArc> &target) const {
    const int64_t count = int64_t(ngramPerfectHash_->size()) + 1 + (wrapperStartLabel_ >= 0 ? 2 : 0);
    const int64_t first = target.NumStates();
    for (int64_t i = 0; i < count; ++i) {
        target.AddState();
    }
    const int64_t states = first + count;
    auto inTarget = [&](int32_t id) { return id >= 0 && id < states; };
    NgramState s0 = start();
    if (!inTarget(s0.stateId)) {
        return;
    }
    std::unordered_set<int32_t> visited{s0.stateId};
    std::deque<NgramState> queue{s0};
    target.SetStart(s0.stateId);
    // Arcs to ids without an FST state (wrapper end arcs of a model without
    // wrapper states) are left out.
    auto follow = [&](int32_t from, int32_t label, NgramLookupResult &r) {
        locateMap(r.state);
        if (!inTarget(r.state.stateId)) {
            return;
        }
        target.AddArc(from, StdArc(label, label, r.weight, r.state.stateId));
        // insert() reports whether the id is new, so each state is queued once and cycles end.
        if (visited.insert(r.state.stateId).second) {
            queue.push_back(r.state);
        }
    };
    while (!queue.empty()) {
        NgramState s = queue.front();
        queue.pop_front();
        for (int32_t label : getArcs(s)) {
            NgramLookupResult r = find(s, label);
            if (r.found) {
                follow(s.stateId, label, r);
            }
        }
        NgramLookupResult r = backoff(s);
        if (r.found) {
            follow(s.stateId, backoffLabel, r);
        }
        const float w = final(s);
        if (w != kInfinity) {
            target.SetFinal(s.stateId, w);
        }
    }
}

// Accepts just these two hash types; any other, or a null function, throws before the object is
// changed.
void DashHashNgramQuantLm::setDashHashNgramQuantLmDataTOrDie(serialization::DashHashNgramQuantLmDataT &object,
                                                             const hashing::NgramPerfectHash *function) const {
    if (dynamic_cast<const hashing::HashDisplaceCompressMPHF *>(function) == nullptr &&
        dynamic_cast<const hashing::FchMPHF *>(function) == nullptr) {
        throw std::logic_error("Missing case for one of the PerfectHashFunction derived types.");
    }
    object.perfect_hash_function = function->toPerfectHashFunctionDataT();
}

// Mirrors initialize(): a field added to one has to be added to the other, or it is lost when a
// model is written and loaded again.
serialization::DashHashNgramQuantLmDataT DashHashNgramQuantLm::toDashHashNgramQuantLmDataT() const {
    serialization::DashHashNgramQuantLmDataT object;
    setDashHashNgramQuantLmDataTOrDie(object, ngramPerfectHash_.get());
    object.transitions =
        std::make_shared<serialization::CompactIntCodedHashMapSeriesDataT>(arcsMapSeries_->toCompactIntCodedHashMapSeriesDataT());
    object.backoffs = backoffArray_->toCompactIntegerArrayDataT();
    object.weight_quantizer = std::make_shared<serialization::WeightQuantizerDataT>(weightQuantizer_.toWeightQuantizerDataT());
    object.label_bits = static_cast<int8_t>(labelBits_);
    object.weight_bits = static_cast<int8_t>(weightBits_);
    object.drop_bits = static_cast<int8_t>(dropBits_);
    object.backoff_label = backoffLabel_;
    object.final_label = finalLabel_;
    object.empty_label = emptyLabel_;
    object.order = static_cast<int8_t>(order_);
    object.wrapper_start_label = wrapperStartLabel_;
    object.wrapper_end_label = wrapperEndLabel_;
    object.wrapper_start_state = wrapperStartStateId_;
    object.wrapper_end_state = wrapperEndStateId_;
    object.wrapper_start_final_weight = wrapperStartFinal_;
    object.wrapper_start_backoff_weight = wrapperStartBackoff_;
    object.wrapper_start_arc_weight = wrapperStartArcWeight_;
    object.wrapper_end_final_weight = wrapperEndFinal_;
    object.wrapper_end_backoff_weight = wrapperEndBackoff_;
    object.wrapper_end_arc_weight = wrapperEndArcWeight_;
    return object;
}

// The whole object is built first, so a hash type that cannot be stored throws before
// writeToPath() is called.
void DashHashNgramQuantLm::write(const std::string &path) const {
    const serialization::DashHashNgramQuantLmDataT object = toDashHashNgramQuantLmDataT();
    serialization::writeToPath(object, serialization::kDashId, path);
}

}  // namespace fstext
}  // namespace compact
