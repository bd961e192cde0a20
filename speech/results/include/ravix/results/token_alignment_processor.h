// Gives the words of a large-vocabulary result exact time boundaries: the
// decoder's lattice is word-aligned with the pronunciation lexicon, and its
// best path becomes the one hypothesis, whose tokens carry the absolute
// start and end frames of their words.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/config/decoder_config.h"
#include "ravix/fstext/prons.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace kaldi {
class TransitionModel;
class WordAlignLatticeLexiconInfo;
}  // namespace kaldi

namespace ravix {

// The phones a transition-id sequence passes through, each when its HMM's
// final transition is met; self-loops and blank frames add none.
RAVIX_API srgs::Pronunciation phonesOfTransitionIds(const Id2phone& phoneTable, const kaldi::TransitionModel& model,
                                                    const std::vector<int32_t>& transitionIds);

// The search settings the aligner reads.
struct RAVIX_API TokenAlignmentSettings {
  // "search.decoder_type": must be a lattice-based decoder.
  std::shared_ptr<const DecoderConfigNode> decoder;
  std::string lexiconFilepath;        // "search.lexicon_filepath"
  bool latticeRemovePhones = false;   // "search.lattice_remove_phones"
  int32_t maxStates = -1;             // "search.token_alignment_max_states"
  std::string unkToken;               // "search.unk_token"; empty: none
  std::string g2pType = "none";       // "supplemental_model_compiler.g2p_type"
};

class RAVIX_API TokenAlignmentProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "token_alignment";

  // Throws std::logic_error when the settings cannot support alignment (no
  // lattice decoder, no lexicon, phones removed from lattices).
  // `supplementalPronunciations` (may be null) holds the custom words'
  // pronunciations.
  TokenAlignmentProcessor(std::shared_ptr<RecognitionContext> context, const TokenAlignmentSettings& settings,
                          boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                          const RavixRecognitionFrameModel& frameModel,
                          boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo> lexiconInfo,
                          boost::shared_ptr<const srgs::PronsDict> supplementalPronunciations,
                          boost::shared_ptr<const Id2phone> phoneTable,
                          std::shared_ptr<const RuntimeSymbolTable> vocabulary);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  // Lexicons in front of the model's one; each entry's base is the one
  // before it, so all are kept together.
  using LexiconChain = std::vector<boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo>>;

  bool align(LargeVocabResultPayload& payload) const;
  LexiconChain workingLexicon(const kaldi::CompactLattice& lattice) const;
  std::vector<srgs::Pronunciation> latticePronunciations(const kaldi::CompactLattice& lattice) const;
  srgs::Pronunciation phonesOf(const std::vector<int32_t>& transitionIds) const;
  bool skippedWord(int32_t label) const;
  std::vector<ResultToken> tokensOf(const kaldi::CompactLattice& bestPath,
                                    const LargeVocabResultPayload& payload) const;
  void reportMetrics(const LargeVocabResultPayload& payload, bool failed, uint64_t latencyMsec) const;

  bool mUseSupplementalPronunciations;
  boost::shared_ptr<const kaldi::TransitionModel> mTransitionModel;
  RavixRecognitionFrameModel mFrameModel;
  boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo> mLexiconInfo;
  boost::shared_ptr<const srgs::PronsDict> mSupplementalPronunciationSource;
  int32_t mMaxStates;
  boost::shared_ptr<const Id2phone> mPhoneTable;
  std::shared_ptr<const RuntimeSymbolTable> mVocabulary;
  std::string mUnkToken;
};

}  // namespace ravix
