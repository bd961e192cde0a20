// A back-off n-gram language model in compact form ("DASH" files): states
// are n-gram histories numbered by a minimal perfect hash, each with a small
// map from arc label to a packed transition, and quantized weights. Queried
// as a weighted automaton over the tropical semiring.
#ifndef COMPACT_FSTEXT_DASH_HASH_NGRAM_QUANT_LM_H
#define COMPACT_FSTEXT_DASH_HASH_NGRAM_QUANT_LM_H

#include <fst/mutable-fst.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/compact_integer_array.h"
#include "compact/fstext/ngram_context.h"
#include "compact/hashing/compact_int_coded_hash_map_series.h"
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
        serialization::WeightQuantizerDataT toWeightQuantizerDataT() const;

    private:
        float offset_ = 0.0f;
        float step_ = 0.0f;
        uint32_t maxIndex_ = 0;
    };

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

    serialization::DashHashNgramQuantLmDataT toDashHashNgramQuantLmDataT() const;
    void setDashHashNgramQuantLmDataTOrDie(serialization::DashHashNgramQuantLmDataT &object,
                                           const hashing::NgramPerfectHash *function) const;
    void write(const std::string &path) const;

private:
    void initMembers();
    bool isWrapperState(int32_t stateId) const;
    ContextTransition unpack(int32_t label, uint32_t value) const;
    void checkLoaded() const;

    NgramContext startContext_;
    NgramState startState_;
    std::shared_ptr<serialization::DataHolder> dataHolder_;
    std::unique_ptr<hashing::NgramPerfectHash> ngramPerfectHash_;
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
