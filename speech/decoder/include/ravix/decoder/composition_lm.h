// A rescoring model that mixes the word probabilities of several component
// language models with weights that small recurrent networks compute from
// the sentence so far: a context encoder reads the history, an optional
// activation network (re)starts activatable components, and an
// interpolation network gives every component a logit (the weights are the
// softmax of the logits). One `score` runs each network once over all rows
// of the batch and asks every component model one batch.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/config/rescorer_lm_config.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/inference/inference.h"
#include "ravix_export.h"

namespace ravix {

// cost(p, z) = LSE(z) - LSE(z + p): -ln of the softmax(z)-weighted sum of
// the probabilities e^p, terms more than -ln(FLT_EPSILON) below the largest
// left out.
RAVIX_API float compositionCost(const std::vector<float>& logProbs, const std::vector<float>& logits);

class RAVIX_API CompositionLm : public TransitionDescriber {
 public:
  struct Component {
    std::string name;
    bool activatable = false;
    boost::shared_ptr<const kaldi::Vector<float>> activationEmbedding;
    boost::shared_ptr<const kaldi::Vector<float>> interpolationEmbedding;
    boost::shared_ptr<LanguageModel> model;
  };

  // One network's layers by role.
  struct Layers {
    std::string contextEncoding;
    std::string componentEmbedding;
    std::string previousActivation;
    std::string previousEos;
    std::string componentDifference;  // empty: not used
    std::string wordStart;            // empty: not used
    std::string output;
  };

  struct StateInfo {
    virtual ~StateInfo();
  };
  struct WorkingState : StateInfo {
    int32_t label = 0;
    int32_t contextId = 0;
    std::vector<int32_t> componentStates;
    std::vector<bool> activated;
    inference::CompositeState encoderState;
    std::vector<inference::CompositeState> activationStates;
    std::vector<inference::CompositeState> interpolationStates;
    std::vector<float> scoreDifferences;
    std::vector<float> finalLogProbs;
    std::vector<float> logits;
    std::vector<float> wordLogProbs;
  };

  // Checks the configuration and the networks, loads the embeddings
  // through the cache and builds the start state. `models` holds one entry
  // per component configuration; empty ones are skipped.
  CompositionLm(const CompositionLmConfig& config, const std::vector<boost::shared_ptr<LanguageModel>>& models,
                const LmRescorerResources& resources);
  ~CompositionLm() override;

  static const char* kindName() { return "neural-composition-model"; }
  BatchQueryResult score(const BatchQuery& batch);

  // The language-model face.
  int32_t getStart() const { return 0; }
  float getFinal(int32_t s);
  void setState(int32_t s);
  int32_t getState() const { return mCurrentState; }
  rescore::Transition getTransition(int32_t label);
  bool hasSingleState() const { return false; }
  void retainStates(const std::set<int32_t>&) {}
  BatchQueryResult batchQuery(const BatchQuery& batch) { return score(batch); }
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}

  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;

  const std::vector<Component>& components() const { return mComponents; }
  size_t stateCount() const { return mStateTable.size(); }
  const WorkingState& state(int32_t s) const { return mStateTable.at(static_cast<size_t>(s)); }
  // Network runs so far: encoder, activation, interpolation.
  size_t runs() const { return mRuns; }

 private:
  struct Item;
  struct Network {
    boost::shared_ptr<inference::Network> network;
    boost::shared_ptr<inference::Context> context;
    Layers layers;
  };

  Network loadNetwork(const CompositionLmConfig::NetworkConfig& config, const std::string& label,
                      const std::string& contextName, bool componentNetwork, int line,
                      const LmRescorerResources& resources) const;
  void describe(int32_t state, fst::StateDescription* description, bool final);
  void encode(std::vector<Item>& items);
  void activate(std::vector<Item>& items);
  void queryComponents(std::vector<Item>& items);
  void interpolate(std::vector<Item>& items);
  // A network run over rank-3 inputs (rows, 1, width) and stacked states.
  kaldi::Matrix<float> runComponentNetwork(Network& network, const std::vector<Item>& items,
                                           const std::vector<std::pair<size_t, size_t>>& rows, bool activation);

  Network mEncoder;
  std::string mEncoderWordInput;
  Network mActivation;
  bool mHasActivation = false;
  float mActivationThreshold = 0.5f;
  float mInactiveLogProb = 20.0f;
  float mMaxCost = 20.0f;
  Network mInterpolation;
  std::vector<Component> mComponents;
  std::shared_ptr<const fst::SymbolTable> mRuntimeSymbolTable;
  std::shared_ptr<const fst::SymbolTable> mContextVocabulary;
  int32_t mStartId = -1;
  int32_t mEndId = -1;
  int32_t mUnkId = -1;
  int32_t mCurrentState = 0;
  std::vector<WorkingState> mStateTable;
  int32_t mNumActivatable = 0;
  int32_t mActivationEmbeddingSize = 0;
  int32_t mInterpolationEmbeddingSize = 0;
  int32_t mEncodingSize = 0;
  int32_t mDefaultComponent = -1;
  size_t mRuns = 0;
  // The per-row states after the last component-network run.
  std::vector<inference::CompositeState> next_;
};

// The factory's step: the component models built through `build`, in
// order, then the model, wrapped as "neural-composition-model".
RAVIX_API boost::shared_ptr<LanguageModel> createCompositionLm(
    const RescorerLmConfig& config, const LmRescorerResources& resources,
    const std::function<boost::shared_ptr<LanguageModel>(const RescorerLmConfig&)>& build);

}  // namespace ravix
