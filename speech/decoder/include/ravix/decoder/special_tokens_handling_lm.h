// A wrapper model that gives marker words a meaning instead of a score:
// utterance start and end, regions where the nested model is not asked
// (no-rescore), regions where it advances but its costs are ignored
// (ignore-score), regions where rescoring is switched on, and words that
// are passed over. A table-driven machine over three regions and ten token
// types; the region and the utterance end ride in mask bits of the state
// id beside the nested model's state.
#pragma once

#include <boost/shared_ptr.hpp>
#include <sparsehash/dense_hash_map>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ravix/config/rescorer_lm_config.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API SpecialTokensHandlingLm : public TransitionDescriber {
 public:
  enum TokenType : int32_t {
    UTTERANCE_START_TOKEN = 0,
    UTTERANCE_END_TOKEN = 1,
    NO_RESCORE_START_TOKEN = 2,
    NO_RESCORE_END_TOKEN = 3,
    IGNORE_SCORE_START_TOKEN = 4,
    IGNORE_SCORE_END_TOKEN = 5,
    RESCORE_START_TOKEN = 6,
    RESCORE_END_TOKEN = 7,
    SKIP_RESCORE_TOKEN = 8,
    REGULAR_WORD = 9,
  };
  static constexpr int kTokenTypes = 10;
  enum RescorerState : int32_t { NO_RESCORE = 0, IGNORE_SCORE = 1, RESCORE = 2 };
  static constexpr int kRescorerStates = 3;

  static constexpr int32_t NO_RESCORE_MASK = 0x40000000;
  static constexpr int32_t FINAL_MASK = 0x20000000;
  static constexpr int32_t IGNORE_SCORE_MASK = 0x10000000;
  static constexpr int32_t ALL_MASKS = 0x70000000;
  static constexpr float kPlaceholderCost = 404.0f;

  // How the table entries reach the nested model.
  class RAVIX_API NestedLmProxy {
   public:
    virtual ~NestedLmProxy();
    virtual float finalCost(int32_t nestedState) = 0;
    virtual rescore::Transition transition(int32_t nestedState, int32_t label) = 0;
  };
  class NestedLmQuerier;

  using TransitionFunction = std::function<rescore::Transition(int32_t, int32_t)>;
  using LoggingFunction = std::function<void(int32_t, int32_t)>;
  using TransitionTransform = std::function<rescore::Transition(const rescore::Transition&, int32_t)>;

  // `wordIds` holds, per token type 0 to 8, the ids of its marker words.
  SpecialTokensHandlingLm(boost::shared_ptr<LanguageModel> nested,
                          const std::array<std::vector<int32_t>, kTokenTypes - 1>& wordIds, bool rescoringOnByDefault,
                          int32_t version);
  ~SpecialTokensHandlingLm() override;

  static const char* kindName() { return "Special-tokens-handling-lm"; }
  static int32_t nestedState(int32_t state) { return state & ~ALL_MASKS; }
  RescorerState regionOf(int32_t state) const;

  // The language-model face.
  int32_t getStart() const;
  float getFinal(int32_t s) { return mFinalCost(s); }
  void setState(int32_t s) { mCurrentState = s; }
  int32_t getState() const { return mCurrentState; }
  rescore::Transition getTransition(int32_t label) { return dispatch(mCurrentState, label); }
  bool hasSingleState() const { return false; }
  void retainStates(const std::set<int32_t>&) {}
  BatchQueryResult batchQuery(const BatchQuery& query);
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>& payload) { mNestedLm->rescoredResult(payload); }

  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;

 private:
  class Writer;
  class Reader;
  class ProxySwap;

  TokenType tokenTypeOf(int32_t label) const;
  rescore::Transition dispatch(int32_t state, int32_t label);
  void fillTables();
  void logUnexpected(int32_t state, int32_t label, const std::string& ending) const;

  boost::shared_ptr<LanguageModel> mNestedLm;
  boost::shared_ptr<NestedLmProxy> mProxy;
  boost::shared_ptr<NestedLmProxy> mQuerier;
  int32_t mCurrentState = -1;
  google::dense_hash_map<int32_t, int32_t> mWordIdToSpecialTokenTypeMap;
  bool mHasUtteranceEndWords = false;
  bool rescoringOnByDefault;
  int32_t version;
  std::array<std::array<TransitionFunction, kTokenTypes>, kRescorerStates> mTransitionFunctionLookupTable;
  std::array<std::array<LoggingFunction, kTokenTypes>, kRescorerStates> mLoggingFunctionLookupTable;
  std::array<std::array<TransitionTransform, kTokenTypes>, kRescorerStates> mTransitionTransformLookupTable;
  std::function<float(int32_t)> mFinalCost;
};

// The factory's step: the nested model through `build`, the marker words
// by text in the word symbol table (or by position among the subword units
// for a subword model), wrapped as "Special-tokens-handling-lm"; empty when
// the nested model is.
RAVIX_API boost::shared_ptr<LanguageModel> createSpecialTokensHandlingLm(
    const RescorerLmConfig& config, const LmRescorerResources& resources,
    const std::function<boost::shared_ptr<LanguageModel>(const RescorerLmConfig&)>& build);

}  // namespace ravix
