// A back-off n-gram language model in compact form ("DASH" files): states
// are n-gram histories numbered by a minimal perfect hash, each with a small
// map from arc label to a packed transition, and quantized weights. Queried
// as a weighted automaton over the tropical semiring.
#ifndef COMPACT_FSTEXT_DASH_HASH_NGRAM_QUANT_LM_H
#define COMPACT_FSTEXT_DASH_HASH_NGRAM_QUANT_LM_H

#include <fst/fst.h>
#include <fst/mutable-fst.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/compact_integer_array.h"
#include "compact/fstext/ngram_context.h"
#include "compact/hashing/compact_int_coded_hash_map_series.h"
#include "compact/hashing/cuckoo_hashing.h"
#include "compact/hashing/perfect_hash_function.h"
#include "compact/serialization/data_holder.h"
#include "compact_generated.h"

namespace compact {
namespace fstext {

using StdArc = fst::ArcTpl<fst::TropicalWeightTpl<float>>;

struct NgramState {
    NgramContext context;
    int32_t stateId = 0;
    // Cache of the state's map in the series; -1 until located.
    int32_t mapBegin = -1;
    int32_t mapSize = -1;
};

struct NgramLookupResult {
    bool found = false;
    NgramState state;
    float weight = 0.0f;
};

class CMPX_EXPORT DashHashNgramQuantLmInterface {
public:
    virtual ~DashHashNgramQuantLmInterface();
    virtual NgramState start() const = 0;
    virtual NgramLookupResult find(NgramState &state, int32_t label) const = 0;
    virtual NgramLookupResult backoff(NgramState &state) const = 0;
    virtual float final(NgramState &state) const = 0;
    virtual void convertToFst(int32_t backoffLabel, fst::MutableFst<StdArc> &target) const = 0;
};

class CMPX_EXPORT DashHashNgramQuantLm : public DashHashNgramQuantLmInterface {
public:
    struct ContextTransition {
        int32_t label = 0;
        struct {
            uint32_t quantizedWeight = 0;
            uint8_t numDropped = 0;
            bool appendLabel = false;
        } weightAndTransitionArgs;
    };

    class CMPX_EXPORT WeightQuantizer {
    public:
        WeightQuantizer() = default;
        WeightQuantizer(float offset, float step, uint32_t maxIndex) : offset_(offset), step_(step), maxIndex_(maxIndex) {}
        explicit WeightQuantizer(const serialization::WeightQuantizerData *record);

        float getFloatValue(uint32_t q) const;
        uint32_t quantize(float weight) const;
        uint32_t maxIndex() const { return maxIndex_; }
        float offset() const { return offset_; }
        float step() const { return step_; }
        serialization::WeightQuantizerDataT toWeightQuantizerDataT() const;

    private:
        float offset_ = 0.0f;
        float step_ = 0.0f;
        uint32_t maxIndex_ = 0;
    };

    // Scratch record of a build from an FST, by FST state until the perfect
    // hash numbers the model's states.
    struct ConstructionData {
        int numberOfStates = 0;
        int startState = 0;
        int unigramState = 0;
        int wrapperStartState = 0;
        int wrapperEndState = 0;
        int inputBackoffLabel = 0;
        int inputEosLabel = 0;
        std::vector<std::unordered_set<int>> frontiers;
        std::unordered_map<int, NgramContext> stateIdNgramMap;
        std::unordered_map<int, std::vector<ContextTransition>> stateIdTransitionsMap;
        std::vector<std::unordered_map<unsigned int, unsigned int>> arcsVector;
        std::vector<unsigned int> backoffVector;
        std::unordered_set<int> ignoreStates;
    };
    // End-of-sentence arcs by destination: (source, source context) in the
    // order met; and the weight of each source's arc.
    using EosArcSources = std::unordered_map<int, std::vector<std::pair<int, NgramContext>>>;
    using EosArcWeights = std::unordered_map<int, float>;
    using Fst = fst::Fst<StdArc>;
    using CuckooBuilder = hashing::CuckooHashingBuilder<unsigned int, util::FastIntegerHash>;

    // Builds the model of a back-off n-gram FST. `startState` and
    // `unigramState` are the FST states of the sentence start and the empty
    // context; a negative `wrapperStartLabel` means the FST has no wrapper
    // states.
    DashHashNgramQuantLm(const Fst &fst, int startState, int unigramState, int inputBackoffLabel,
                         int wrapperStartLabel, int wrapperEndLabel, int inputEosLabel, const CuckooBuilder &cuckooBuilder,
                         unsigned char weightBits);
    // Maps the file and reads the model in place; the mapping lives with it.
    explicit DashHashNgramQuantLm(const std::string &path);
    // Over a verified table whose bytes the caller keeps alive.
    explicit DashHashNgramQuantLm(const serialization::DashHashNgramQuantLmData *table);
    ~DashHashNgramQuantLm() override;

    // Fills the model from a table, replacing the owned parts.
    void initialize(const serialization::DashHashNgramQuantLmData *table);

    NgramState start() const override;
    NgramLookupResult find(NgramState &state, int32_t label) const override;
    NgramLookupResult backoff(NgramState &state) const override;
    float final(NgramState &state) const override;
    void convertToFst(int32_t backoffLabel, fst::MutableFst<StdArc> &target) const override;

    std::vector<int32_t> getArcs(NgramState &state) const;
    void fillStateMetaData(NgramState &state) const;
    int32_t getStateId(const NgramContext &context) const;
    static NgramContext nextNgramContext(const NgramContext &context, const ContextTransition &transition);

    const WeightQuantizer &weightQuantizer() const { return weightQuantizer_; }
    const NgramState &startState() const { return startState_; }
    uint32_t numNgramStates() const { return ngramPerfectHash_->size() + 1; }

    // The FST state that most arcs labelled `label` lead to; -1 when none.
    int findUnigramState(const Fst &fst, const int &label) const;

    // The steps of the build from an FST, in the order it calls them.
    void setWeightQuantizer(const Fst &fst);
    void setBackoffAndFinalLabels(const Fst &fst);
    void findWrapperStates(const Fst &fst, ConstructionData &data);
    void computeNumberOfStates(const Fst &fst, ConstructionData &data) const;
    void computeFrontiers(const Fst &fst, ConstructionData &data) const;
    void computeNgramAndTransitionMaps(const Fst &fst, ConstructionData &data) const;
    void addEOSArcs(ConstructionData &data, EosArcSources &sources, EosArcWeights &weights) const;
    void setNGramPerfectHash(const ConstructionData &data);
    void computedArcsVector(ConstructionData &data) const;
    void computedBackoffVector(const Fst &fst, ConstructionData &data) const;

    int32_t backoffLabel() const { return backoffLabel_; }
    int32_t finalLabel() const { return finalLabel_; }
    int32_t emptyLabel() const { return emptyLabel_; }
    unsigned labelBits() const { return labelBits_; }
    unsigned dropBits() const { return dropBits_; }
    unsigned order() const { return order_; }

    serialization::DashHashNgramQuantLmDataT toDashHashNgramQuantLmDataT() const;
    void setDashHashNgramQuantLmDataTOrDie(serialization::DashHashNgramQuantLmDataT &object,
                                           const hashing::NgramPerfectHash *function) const;
    void write(const std::string &path) const;

private:
    // Inline in the model's own file, for find and backoff: nextNgramContext
    // written into `next` (which may not be `context`), getStateId and
    // fillStateMetaData.
    static void writeNextContext(const NgramContext &context, const ContextTransition &transition,
                                 NgramContext &next);
    int32_t stateIdOf(const NgramContext &context) const;
    void locateMap(NgramState &state) const;
    void initMembers();
    bool isWrapperState(int32_t stateId) const;
    ContextTransition unpack(int32_t label, uint32_t value) const;
    void checkLoaded() const;
    // Appends the transition of an ordinary arc and checks it.
    void addOrdinaryArc(ConstructionData &data, size_t level, int state, const StdArc &arc) const;
    uint32_t packTransition(const ContextTransition &transition) const;

    NgramContext startContext_;
    NgramState startState_;
    std::shared_ptr<serialization::DataHolder> dataHolder_;
    std::unique_ptr<hashing::NgramPerfectHash> ngramPerfectHash_;
    // The same function when it is of the kind built here, whose look-up
    // is inlined into find and backoff; null otherwise.
    const hashing::FchMPHF *fchPerfectHash_ = nullptr;
    std::unique_ptr<hashing::CompactIntCodedHashMapSeries> arcsMapSeries_;
    std::unique_ptr<array::CompactIntegerArray<unsigned int>> backoffArray_;
    WeightQuantizer weightQuantizer_;
    uint8_t labelBits_ = 0;
    uint8_t weightBits_ = 0;
    uint8_t dropBits_ = 0;
    int32_t backoffLabel_ = 0;
    int32_t finalLabel_ = 0;
    int32_t emptyLabel_ = 0;
    uint8_t order_ = 0;
    int32_t wrapperStartLabel_ = -1;
    int32_t wrapperEndLabel_ = -1;
    int32_t wrapperStartStateId_ = -1;
    int32_t wrapperEndStateId_ = -1;
    float wrapperStartFinal_ = 0.0f;
    float wrapperStartBackoff_ = 0.0f;
    float wrapperStartArcWeight_ = 0.0f;
    float wrapperEndFinal_ = 0.0f;
    float wrapperEndBackoff_ = 0.0f;
    float wrapperEndArcWeight_ = 0.0f;
};

}  // namespace fstext
}  // namespace compact

#endif
