// Forced alignment of the large-vocabulary results: for every n-best
// hypothesis of a result, the utterance is decoded a second time through a
// small graph that admits only the hypothesis's own words with their own
// pronunciations (optional non-speech phones between and around them), over
// the scores the scorer set aside for the purpose. The best path of that
// search rewrites the hypothesis's token times (and, when configured, its
// phonemes) and, for the first hypothesis, the result's per-frame phones.
// The graphs are cached by word and pronunciation sequence.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"
#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/decoder/faster-decoder.h"
#include "kaldi/decoder/lattice-faster-decoder-config.h"
#include "kaldi/hmm/transition-model.h"
#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/config/forced_alignment_config.h"
#include "ravix/config/model_component_mapping.h"
#include "ravix/config/search_config.h"
#include "ravix/primitives/range.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace kaldi {
class WordAlignLatticeLexiconInfo;
}

namespace srgs {
class PronsDict;
}

namespace ravix {

class Id2phone;
class RuntimeSymbolTable;
class ScoreShelfAbc;
class TimeAlignedScoresCollector;

// What the messages of one alignment name: "utterance U, result R", and
// ", hypothesis index H" once a hypothesis is under way (H >= 0).
struct RAVIX_API AlignmentDescription {
  uint64_t utteranceIndex = 0;
  uint64_t resultIndex = 0;
  int32_t hypothesisIndex = -1;
  std::string text() const;
};

// Per word token of a hypothesis, in order: its label and the text of all
// its pronunciations' phoneme symbols run together.
using AlignmentKey = std::vector<std::pair<int32_t, std::string>>;

// A 32-bit hash combining every label and the hash of every text in order.
struct RAVIX_API AlignmentKeyHash {
  size_t operator()(const AlignmentKey& key) const;
};

using AlignmentGraphCache = std::unordered_map<AlignmentKey, boost::shared_ptr<const fst::StdFst>, AlignmentKeyHash>;

RAVIX_API AlignmentKey alignmentKeyOf(const Hypothesis& hypothesis);

// One frame of the utterance's time-aligned scores.
struct CollectedScoreFrame {
  uint64_t frameIndex = 0;
  boost::shared_ptr<ScoreShelfAbc> shelf;
};

enum ForcedAlignmentDecoderType : int32_t { kForcedAlignmentFaster = 0, kForcedAlignmentLattice = 1 };

class RAVIX_API ForcedAlignmentProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "forced_token_alignment";

  // The collected frames as the faster decoder reads them: frame t's score
  // of the transition id's pdf. The frames must outlive it.
  class RAVIX_API DecodableScores : public kaldi::DecodableInterface {
   public:
    DecodableScores(const std::vector<CollectedScoreFrame>& frames,
                    boost::shared_ptr<const kaldi::TransitionModel> transitionModel);
    ~DecodableScores() override;
    float LogLikelihood(int32_t frame, int32_t transitionId) override;
    bool IsLastFrame(int32_t frame) const override;
    int32_t NumFramesReady() const override;

   private:
    const std::vector<CollectedScoreFrame>* mFrames;
    const kaldi::TransitionModel* mTransitionModel;
    boost::shared_ptr<const kaldi::TransitionModel> mTransitionModelRef;
  };

  // Everything the processor works with, as its creation fills it.
  struct Members {
    RavixRecognitionFrameModel frameModel{RavixFrameModel(25000, 10000, 16000, 1, 1)};
    boost::shared_ptr<Id2phone> phoneTable;
    boost::shared_ptr<const kaldi::TransitionModel> transitionModel;
    boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo> lexiconInfo;
    boost::shared_ptr<srgs::PronsDict> pronsDict;
    // The HC transducer: transition ids in, phoneme labels out.
    boost::shared_ptr<const fst::StdFst> phonemeModel;
    boost::shared_ptr<const fst::SymbolTable> phonemeSymbols;
    int32_t decoderType = kForcedAlignmentFaster;
    kaldi::FasterDecoderOptions fasterOptions;
    kaldi::LatticeFasterDecoderConfig latticeOptions;
    float timeOffsetFrames = 0.0f;
    float lastTokenEndOffsetFrames = 0.0f;
    // Phoneme labels allowed between the words and at both ends; 0 lets a
    // gap be crossed without consuming anything.
    std::set<int32_t> optionalLabels;
    boost::shared_ptr<RuntimeSymbolTable> runtimeSymbols;
    boost::shared_ptr<TimeAlignedScoresCollector> collector;
    bool phonemesGeneration = false;
    bool timeReduced = true;
    bool updatePhonemes = false;
  };

  ForcedAlignmentProcessor(std::shared_ptr<RecognitionContext> context, Members members);
  ~ForcedAlignmentProcessor() override;

  // The best path of the hypothesis's own graph over the frames, as a
  // compact lattice (words on the arcs, transition ids in the weights'
  // strings). False after a logged failure; true with no lattice when the
  // hypothesis has nothing to align.
  bool decodeHypothesis(const Hypothesis& hypothesis, const std::vector<CollectedScoreFrame>& frames,
                        boost::shared_ptr<kaldi::CompactLattice>* bestPath);

  // Aligns one hypothesis: its best path word-aligned with a lexicon that
  // knows its own pronunciations rewrites its token times (and phonemes
  // when configured) and, for the first hypothesis, the payload's per-frame
  // phones when it has none. False after a logged failure, the tokens then
  // unchanged. `range` holds the utterance's frames.
  bool alignHypothesis(Hypothesis& hypothesis, const std::vector<CollectedScoreFrame>& frames, const Range& range,
                       bool firstResult, LargeVocabResultPayload& payload);

  // The steps of alignHypothesis after its search. Appends the phone of
  // every frame of the aligned path (first arcs only) to the payload's
  // per-frame phones.
  void writeFramePhones(const kaldi::CompactLattice& aligned, LargeVocabResultPayload& payload) const;
  // Rewrites the hypothesis's token times from the aligned path; false
  // after a logged failure, the tokens then unchanged.
  bool updateTokenTimes(const kaldi::CompactLattice& aligned, const Range& range, Hypothesis& hypothesis) const;

  const AlignmentGraphCache& graphCache() const { return mGraphCache; }
  AlignmentDescription& description() { return mDescription; }
  const Members& members() const { return mMembers; }

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;
  // Aligns every hypothesis of the payload, then publishes it whatever the
  // outcome.
  void processPayloadImpl(const LargeVocabResultPayloadPtr& payload);

 private:
  // The cached graph of the key, built and cached on a miss; none after a
  // logged failure.
  boost::shared_ptr<const fst::StdFst> graphOf(const Hypothesis& hypothesis, const AlignmentKey& key);
  bool buildPronunciationGraph(const Hypothesis& hypothesis, fst::StdVectorFst* graph) const;
  boost::shared_ptr<kaldi::CompactLattice> latticeDecode(const fst::StdFst& graph,
                                                         const std::vector<CollectedScoreFrame>& frames) const;
  boost::shared_ptr<kaldi::CompactLattice> fasterDecode(const fst::StdFst& graph,
                                                        const std::vector<CollectedScoreFrame>& frames) const;

  // The utterance's collected frames; none after a logged failure.
  std::vector<CollectedScoreFrame> collectFrames(const LargeVocabResultPayload& payload, const Range& range) const;
  bool alignPayload(LargeVocabResultPayload& payload, const Range& range);
  void reportMetrics(const LargeVocabResultPayload& payload, bool failed) const;
  boost::shared_ptr<kaldi::CompactLattice> alignWords(const kaldi::CompactLattice& bestPath,
                                                      const Hypothesis& hypothesis) const;

  Members mMembers;
  AlignmentDescription mDescription;
  AlignmentGraphCache mGraphCache;
};

// The result processors of a large-vocabulary chain, in order: each one
// observes the one before.
using LargeVocabResultChain =
    std::vector<boost::shared_ptr<Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr>>>;

// What forced alignment takes of the model set's acoustic model, and how it
// reads the files its configuration names (OpenFST binaries and text
// symbol tables unless replaced).
struct RAVIX_API ForcedAlignmentAcousticResources {
  ForcedAlignmentAcousticResources();
  boost::shared_ptr<Id2phone> phoneTable;
  boost::shared_ptr<const kaldi::TransitionModel> transitionModel;
  std::function<boost::shared_ptr<const fst::StdFst>(const std::string& path)> loadFst;
  std::function<boost::shared_ptr<const fst::SymbolTable>(const std::string& path)> loadSymbolTable;
};

// The model set's word-alignment lexicon and pronunciations; either may be
// missing.
struct ForcedAlignmentLexiconBundle {
  boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo> lexiconInfo;
  boost::shared_ptr<srgs::PronsDict> pronsDict;
};

// Appends a forced alignment processor to the chain when the configuration
// is enabled. std::runtime_error when the search has neither token
// alignment nor phoneme generation, has no phoneme type, or the scorer
// outputs no time-aligned scores; the loaders' errors pass unchanged. The
// context, the runtime table, the collector and the transition model must
// be given, the phone table too when phonemes are updated.
RAVIX_API void addForcedAlignmentProcessor(const ForcedAlignmentConfig& config, const SearchConfig& search,
                                           const ModelOutputMappingConfig& outputs, LargeVocabResultChain& chain,
                                           const std::shared_ptr<RecognitionContext>& context,
                                           const ForcedAlignmentAcousticResources& acoustics,
                                           const ForcedAlignmentLexiconBundle& lexicon,
                                           boost::shared_ptr<RuntimeSymbolTable> runtimeSymbols,
                                           boost::shared_ptr<TimeAlignedScoresCollector> collector);

}  // namespace ravix
