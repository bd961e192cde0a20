// The one object that travels through the large-vocabulary result chain:
// created by a decoder (or the first-stage acceptor, or an end-to-end
// lattice constructor) for one result of one utterance, and enriched in
// place by every result processor, which replaces a shared member by a new
// object rather than changing what an earlier processor published.
#pragma once

#include <TensilRt/matrix.h>

#include <array>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kaldi/hmm/posterior.h"
#include "kaldi/lat/kaldi-lattice.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/core/id2token_map.h"
#include "ravix/results/result_payload.h"
#include "ravix/results/result_tokens.h"
#include "ravix/util/decode_event.h"
#include "ravix_export.h"

namespace kaldi {
class Trellis;
}

namespace ravix {

class OnlineDeterminizer;
class SearchGraphTravelogue;

// Viterbi costs of the decoder's best path; their negated sum is its
// log-likelihood.
struct RAVIX_API BestPathCosts {
  float graphCost = 0.0f;
  float acousticCost = 0.0f;
};

struct RAVIX_API LargeVocabResultPayload : public ResultPayload {
  static constexpr AsrResultType kLatencyResultType = ASR_FINISHED;
  static constexpr AsrResultType kFinalResultType = ASR_FINISHED;
  static constexpr size_t kEmbeddingMatrixCount = 5;

  LargeVocabResultPayload();
  // A creator's result: the base as it fills it, then the result's flag,
  // type and indices.
  LargeVocabResultPayload(const ResultPayload& base, bool flag, AsrResultType type, uint64_t result,
                          uint64_t preview);
  // A result rebuilt from a first-stage result of this many audio samples.
  LargeVocabResultPayload(const ResultPayload& base, bool flag, AsrResultType type, uint64_t result,
                          uint64_t preview, uint64_t stageOneAudioSamples);
  ~LargeVocabResultPayload() override;

  uint64_t resultIndexValue() const override { return resultIndex; }
  bool isFinal() const { return resultType == ASR_FINISHED; }

  BestPathCosts bestPathCosts;
  // The word lattice (input = output label = word id); relabelled in place
  // only by the confusion-network builder's token mapping.
  boost::shared_ptr<kaldi::CompactLattice> lattice;
  // Bins in time order, each its alternatives; null until built.
  boost::shared_ptr<std::vector<std::vector<ResultToken>>> confusionNetwork;
  boost::shared_ptr<std::vector<Hypothesis>> nbest;  // null: no list
  // Per bin, its best alternatives sorted; null until set.
  boost::shared_ptr<std::vector<std::vector<ResultToken>>> nbestTokenLists;
  boost::optional<Hypothesis> heldHypothesis;
  // Per frame the (pdf, posterior) pairs when statistics are accumulated.
  boost::shared_ptr<kaldi::Posterior> framePosteriors;
  bool resultFlag = false;
  AsrResultType resultType = ASR_PREVIEW;
  uint64_t resultIndex = 0;  // within the utterance, speculative ones counted
  uint64_t previewIndex = 0;
  std::array<uint64_t, 2> creatorData{{0, 0}};
  int64_t numFrames = 0;  // decoded frames of the per-frame log-likelihood
  boost::shared_ptr<void> bestPathFrameInfo;
  std::vector<int32_t> bestPathLabels;
  std::vector<uint64_t> creatorPairs;
  std::vector<bool> creatorMaskA;
  std::vector<bool> creatorMaskB;
  // The decoder's trellis and online determiniser for lattice
  // construction, which releases the trellis after use.
  boost::shared_ptr<kaldi::Trellis> mTrellis;
  boost::shared_ptr<void> trellisCompanion;
  int32_t mSubunitIndex = 0;
  // The producing decoder's average of active tokens per decoded frame; a
  // combined result sums its subunits'.
  int32_t averageActiveTokensPerFrame = 0;
  boost::shared_ptr<OnlineDeterminizer> mOnlineDet;
  // The record of the best path through the search graph, filled by
  // whoever traces that path; none unless the decoder keeps travelogues.
  boost::shared_ptr<SearchGraphTravelogue> travelogue;
  // The utterance's signal-to-noise ratio in dB and the version of the
  // method that computed it.
  boost::optional<std::pair<float, std::string>> taggedValue;
  bool wordAligned = false;
  // Word id to its subword ids; null when not available.
  boost::shared_ptr<std::map<int32_t, std::vector<int32_t>>> subwordsByWordId;
  // Named values of the utterance carried between recognition stages.
  std::unordered_map<std::string, int64_t> utteranceMetrics;
  boost::optional<uint64_t> stageOneAudioLengthSamples;
  boost::optional<uint64_t> reservedOptional;
  std::array<TensilRt::kaldi::Matrix<float>, kEmbeddingMatrixCount> embeddingMatrices;
  std::unordered_map<std::string, double> namedStrings;
  boost::optional<std::string> namedStringsText;

  // When the latency report counts from (monotonic), if the creator knew.
  boost::optional<int64_t> absoluteDeliveryReferenceNs;
  int32_t segmentStartFrame = 0;
  int32_t lastDecodedFrame = -1;
  // What speaker adaptation reads: the utterance's feature frames in frame
  // order, the best path's transition id per frame, and per frame whether
  // it was foreground and whether it was digital silence.
  std::vector<boost::shared_ptr<kaldi::Vector<float>>> featureVectors;
  std::vector<int32_t> alignment;
  std::vector<bool> isForeground;
  std::vector<bool> hasDigitalSilence;
  // The 1-best path as enrolment reads it: the phone of every aligned
  // frame and the word ids.
  std::vector<int32_t> phoneSequence;
  std::vector<int32_t> oneBestWords;
  // What the stage-1 sender passes on to the second stage: the utterance's
  // two identifiers, a count it carries unchanged and an optional extra
  // record (a text and a number).
  uint32_t utteranceIds[2] = {0, 0};
  int32_t stage1Count = 0;
  boost::optional<std::pair<std::string, int64_t>> extraRecord;
};
using LargeVocabResultPayloadPtr = boost::shared_ptr<LargeVocabResultPayload>;

// The text and token type of a word id. With a symbol table, an id it does
// not know throws std::runtime_error "Unrecognized ID '<id>' cannot be
// converted to a token using symbol table (<name>)"; without one the text
// is the decimal id, type 0.
RAVIX_API ID2TokenMap::Token lookupTokenText(const ID2TokenMap& tokens, int32_t wordId);

// "_speculative<resultIndex>" for a speculative result, else "".
RAVIX_API std::string speculativeSuffix(const LargeVocabResultPayload& payload);

}  // namespace ravix
