/*
 * Scores words with a mixture of component language models whose weights come from neural
 * networks. Each query becomes an item that passes through the context encoder, the optional
 * activation network, the component models and the interpolation network, in that order, since
 * each step reads what the earlier ones stored. Finished word items are appended to mStateTable,
 * and their index there is the state id given back to the caller. Both component networks run
 * through one routine that leaves their recurrent states in next_, to be collected before the next
 * run.
 */
#include "ravix/decoder/composition_lm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "ravix/decoder/lm_adaptors.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

constexpr const char* kOnnx = "ONNX";
// One more than 100, because the texts run from "0" to "100" with both ends included.
constexpr int kPercentTexts = 101;

void checkCompositionLm(bool ok, const char* expression, int line) {
  if (!ok) throwRuntimeErrorAt(std::string("assertion \"") + expression + "\" failed", __FILE__, line);
}

[[noreturn]] void fail(const std::string& text, int line) { throwRuntimeErrorAt(text, __FILE__, line); }

// Takes out the largest term before exponentiating, so the exponentials are at most 1 and can't
// overflow. For {0, 0} the result is 0 + log 2, about 0.693. The input must not be empty, as the
// maximum is dereferenced unchecked.
float logSumExp(const std::vector<float>& x) {
  const float m = *std::max_element(x.begin(), x.end());
  // log(FLT_EPSILON) is about -15.9. The scaled sum is at least 1, so a term further below the
  // maximum than this adds less than one float epsilon and can be skipped.
  const float cutoff = m + std::log(FLT_EPSILON);
  float sum = 0.0f;
  for (float v : x)
    if (v >= cutoff) sum += std::exp(v - m);
  return m + std::log(sum);
}

// Built on first use and kept until the program ends, so references to the texts stay valid.
const std::vector<std::string>& percentTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    for (int i = 0; i < kPercentTexts; ++i) all.push_back(std::to_string(i));
    return all;
  }();
  return texts;
}

// A clamped component cost as a log-probability; NaN counts as the cap.
float cappedLogProb(float cost, float maxCost) { return std::isnan(cost) ? -maxCost : -std::min(cost, maxCost); }

bool hasName(const std::set<std::string>& names, const std::string& name) { return names.count(name) != 0; }

}  // namespace

// Defines a description type with one shared instance. The instance is allocated on first use and
// not deleted, so references to it hold even while other static objects are destroyed at exit.
#define RAVIX_COMPOSITION_SDAT(Class, NameText, TagText)     \
  class Class : public fst::SDArcType {                       \
   public:                                                    \
    static const Class& instance() {                          \
      static const Class* const type = new Class();           \
      return *type;                                           \
    }                                                         \
    const std::string& name() const override { return mName; } \
    const std::string& separator() const override { return mTag; } \
                                                              \
   private:                                                   \
    std::string mName = NameText;                             \
    std::string mTag = TagText;                               \
  };

RAVIX_COMPOSITION_SDAT(CompositionLmDefaultSDAT, "CompositionLmDefaultRescorer", "@n-def")
RAVIX_COMPOSITION_SDAT(CompositionLmActivatedSDAT, "CompositionLmActivatedRescorer", "@n-act")
RAVIX_COMPOSITION_SDAT(CompositionLmInactiveSDAT, "CompositionLmInactiveRescorer", "@n-off")
RAVIX_COMPOSITION_SDAT(CompositionLmActivatableSDAT, "CompositionLmActivatableRescorer", "@n-on ")
RAVIX_COMPOSITION_SDAT(CompositionLmAlwaysSDAT, "CompositionLmAlwaysOnRescorer", "@n-alw")
RAVIX_COMPOSITION_SDAT(CompositionLmInterpolationSDAT, "CompositionLmInterpolationSDAT", "%")
#undef RAVIX_COMPOSITION_SDAT

float compositionCost(const std::vector<float>& logProbs, const std::vector<float>& logits) {
  // Gives the negative log of the average probability under softmax weights. Logits {0, 0} with
  // probabilities 0.5 and 0.25 give 0.693 + 0.288 = 0.981, which is -log 0.375. Both vectors need
  // the same length and at least one entry. With a single component the logit cancels out and the
  // cost is just its negated log-probability.
  std::vector<float> sum(logits.size());
  for (size_t k = 0; k < logits.size(); ++k) sum[k] = logits[k] + logProbs[k];
  return logSumExp(logits) - logSumExp(sum);
}

CompositionLm::StateInfo::~StateInfo() = default;

// One query on its way through the scoring steps. For a word query the state inside it later moves
// into mStateTable; for a final-cost query it is dropped once the cost has been read.
struct CompositionLm::Item {
  WorkingState state;
  // Index in mStateTable of the state the query starts from.
  int32_t source = 0;
  bool final = false;
  // This item's row of the encoder output, copied into the input row of each component that is run
  // for the item.
  std::vector<float> embedding;
  // Per component, the model state that is actually queried, which may be a fresh start instead of
  // the source's state; -1 when the component has none.
  std::vector<int32_t> current;
};

// ---- construction

CompositionLm::Network CompositionLm::loadNetwork(const CompositionLmConfig::NetworkConfig& config,
                                                  const std::string& label, const std::string& contextName,
                                                  bool componentNetwork, int line,
                                                  const LmRescorerResources& resources) const {
  if (config.modelFormat != kOnnx) fail("Only ONNX models supported!", line);
  Network loaded;
  loaded.network = resources.networks(config.modelPath);
  if (!loaded.network) throw std::runtime_error("Unable to load the " + label + " network " + config.modelPath);
  const auto inputs = loaded.network->dnnRt.GetInputNames();
  const auto outputs = loaded.network->dnnRt.GetOutputNames();
  // Names are checked at load time, so a wrong configuration stops construction instead of failing
  // in the middle of scoring.
  auto requireInput = [&](const std::string& name) {
    if (!hasName(inputs, name)) fail("Couldn't find input '" + name + "' in " + label + " network!", __LINE__);
  };
  if (componentNetwork) {
    for (const std::string* name : {&config.contextEncoding, &config.componentEmbedding, &config.previousActivation,
                                    &config.previousEos})
      requireInput(*name);
    // An empty name switches these two inputs off; runComponentNetwork applies the same test
    // before it fills them.
    for (const std::string* name : {&config.wordStart, &config.componentDifference})
      if (!name->empty()) requireInput(*name);
  } else {
    requireInput(config.wordInput);
  }
  if (!hasName(outputs, config.output)) {
    fail("Couldn't find output '" + config.output + "' in " + label + " network!", __LINE__);
  }
  loaded.context = inference::mapRecurrentComponents(*loaded.network, contextName, false, config.recurrentInputs,
                                                     config.recurrentOutputs, 1, true);
  // The values are listed in the field order of Layers and must follow it. For the encoder only
  // the output name is used afterwards; its word input name is kept separately in
  // mEncoderWordInput.
  loaded.layers = {config.contextEncoding,  config.componentEmbedding, config.previousActivation, config.previousEos,
                   config.componentDifference, config.wordStart,      config.output};
  return loaded;
}

CompositionLm::CompositionLm(const CompositionLmConfig& config,
                             const std::vector<boost::shared_ptr<LanguageModel>>& models,
                             const LmRescorerResources& resources)
    : mRuntimeSymbolTable(resources.words) {
  // Entry 0 is the start state. It is created empty here and filled at the end, when the number of
  // components and the networks' initial states are known.
  mStateTable.emplace_back();
  // Models and component configurations are paired by index. A model may be null, but its place
  // must be there.
  if (config.components.size() != models.size()) {
    fail("Mismatch between number of component configurations and language models!", __LINE__);
  }
  // Both loaders may be empty functions, so they are tested before the first network and the
  // vocabulary are requested through them.
  if (!resources.networks) fail("assertion \"mDnnRtSource\" failed", __LINE__);
  if (!resources.symbolTables) fail("assertion \"mSymbolTableElementsSource\" failed", __LINE__);

  mEncoder = loadNetwork(config.contextEncoder, "context encoder", "CompositionLm_ContextEncoder", false, __LINE__,
                         resources);
  mEncoderWordInput = config.contextEncoder.wordInput;
  const std::vector<int32_t> encoding = mEncoder.network->dnnRt.OutputShape(config.contextEncoder.output);
  if (encoding.size() != 2) fail("Context encoder network's encoding output isn't a matrix!", __LINE__);
  // The second dimension is the width of one encoding and later sizes the context input of both
  // component networks.
  mEncodingSize = encoding[1];

  if (config.activation) {
    mActivation = loadNetwork(*config.activation, "activation", "CompositionLm_Activation", true, __LINE__, resources);
    mHasActivation = true;
    const auto shape = mActivation.network->dnnRt.InputShape(config.activation->componentEmbedding);
    if (shape.size() != 3) fail("Activation network's component embedding input isn't a 3-tensor!", __LINE__);
    // The input is laid out as rows, 1, width, the shape runComponentNetwork builds, so the last
    // dimension is the embedding width.
    mActivationEmbeddingSize = shape[2];
  }
  mInterpolation = loadNetwork(config.interpolation, "interpolation", "CompositionLm_Interpolation", true, __LINE__,
                               resources);
  const auto interpolationShape = mInterpolation.network->dnnRt.InputShape(config.interpolation.componentEmbedding);
  if (interpolationShape.size() != 3) {
    fail("Interpolation network's component embedding input isn't a 3-tensor!", __LINE__);
  }
  mInterpolationEmbeddingSize = interpolationShape[2];

  mContextVocabulary = resources.symbolTables(config.vocabulary.filePath);
  if (!mContextVocabulary) {
    throw std::runtime_error("Context Encoder symbol table " + config.vocabulary.filePath + " could not be loaded");
  }
  // Find returns -1 for a missing symbol, and that value survives the narrowing to 32 bits, so the
  // test after it works.
  mStartId = static_cast<int32_t>(mContextVocabulary->Find(config.startToken));
  if (mStartId == -1) fail("Context Encoder symbol table has no start sentence symbol!", __LINE__);
  mEndId = static_cast<int32_t>(mContextVocabulary->Find(config.endToken));
  if (mEndId == -1) fail("Context Encoder symbol table has no end sentence symbol!", __LINE__);
  // Stands in for any word the runtime vocabulary can name but the context vocabulary lacks.
  mUnkId = static_cast<int32_t>(mContextVocabulary->Find(config.unkToken));
  if (mUnkId == -1) fail("Context Encoder symbol table has no unknown token symbol!", __LINE__);

  // Goes through the shared cache when there is one, so a vector used by several models can be
  // read once; otherwise it reads the file directly. The reader returns a pair whose first element
  // is the vector.
  auto loadVector = [&resources](const std::string& path) -> boost::shared_ptr<const kaldi::Vector<float>> {
    if (!resources.vectors) return KaldiVectorReader()(path).first;
    return resources.vectors->getByKey(path, [&path] { return KaldiVectorReader()(path); });
  };
  for (size_t i = 0; i < config.components.size(); ++i) {
    const auto& entry = *config.components[i];
    // A component without a model is left out entirely, so mComponents can be shorter than the
    // configured list, and its indices may differ from the configured ones. All per-component
    // vectors use the mComponents index.
    if (!models[i]) {
      util::logMessage(util::LOG_DEBUG, "Skipping composition LM component " + std::to_string(i) + " ('" +
                                            entry.name + "') due to missing LM.");
      continue;
    }
    Component component;
    component.name = entry.name;
    // Default and full-sentence components take part from the start. Only the others wait for the
    // activation network, and only they must, and may, have an activation embedding.
    component.activatable = !(entry.isDefault || entry.isFullSentence);
    component.interpolationEmbedding = loadVector(entry.intEmbeddingPath);
    if (component.activatable) {
      if (entry.actEmbeddingPath.empty()) fail("No activation Embedding provided", __LINE__);
      component.activationEmbedding = loadVector(entry.actEmbeddingPath);
    } else if (!entry.actEmbeddingPath.empty()) {
      fail("Non-activatable component has activation embedding!", __LINE__);
    }
    component.model = models[i];
    mComponents.push_back(component);
    // The embedding is later copied whole into a tensor row of exactly this width, so a longer one
    // would write past the row.
    if (component.interpolationEmbedding->Dim() != mInterpolationEmbeddingSize) {
      fail("Incompatable interpolation component embedding dimensions!", __LINE__);
    }
    if (entry.isDefault) {
      if (mDefaultComponent != -1) fail("More than one default component!", __LINE__);
      // Uses the position in mComponents, not i. If the model of component 0 is missing and
      // component 2 is the default, the stored index is 1.
      mDefaultComponent = static_cast<int32_t>(mComponents.size() - 1);
    }
    if (component.activatable) {
      ++mNumActivatable;
      // Without an activation network the missing network is the error to report.
      if (mHasActivation && component.activationEmbedding->Dim() != mActivationEmbeddingSize) {
        fail("Incompatable activation component embedding dimensions!", __LINE__);
      }
    }
  }
  const bool differences = !config.interpolation.componentDifference.empty() ||
                           (config.activation && !config.activation->componentDifference.empty());
  // Differences are measured against the default component's score. This also catches a default
  // that was configured but skipped for want of a model.
  if (differences && mDefaultComponent == -1) fail("Component differences require a default component!", __LINE__);
  if (mNumActivatable > 0 && !mHasActivation) fail("Activatable components require an activation network!", __LINE__);

  const size_t n = mComponents.size();
  // A reference into the table, valid only because nothing is appended to the table in the rest of
  // the constructor.
  WorkingState& start = mStateTable.front();
  for (const Component& component : mComponents) start.componentStates.push_back(component.model->start());
  start.activated.assign(n, false);
  // The start token is the first thing the encoder reads when a word is scored from this state.
  start.contextId = mStartId;
  // The initial recurrent states are taken from the contexts now, before any run. Later runs
  // overwrite them, and each hypothesis has to begin from this untouched state.
  start.encoderState = inference::splitBatchStates(mEncoder.context->getState(), 1).at(0);
  const inference::CompositeState noState;
  if (mNumActivatable > 0) {
    const auto initial = inference::splitBatchStates(mActivation.context->getState(), 1).at(0);
    // Components that can't be activated get an empty placeholder, so the vector can still be
    // indexed by component. activate() doesn't read those places.
    for (const Component& component : mComponents) start.activationStates.push_back(component.activatable ? initial : noState);
  }
  const auto interpolationInitial = inference::splitBatchStates(mInterpolation.context->getState(), 1).at(0);
  start.interpolationStates.assign(n, interpolationInitial);
  start.scoreDifferences.assign(n, 0.0f);
  start.finalLogProbs.assign(n, 0.0f);
  // Zero logits give the components equal weights if the start state is described before anything
  // has been scored.
  start.logits.assign(n, 0.0f);
  start.wordLogProbs.assign(n, 0.0f);
}

CompositionLm::~CompositionLm() = default;

// ---- the language-model face

float CompositionLm::getFinal(int32_t s) {
  // Runs the full scoring path for one final-cost query. It adds no state to the table, though the
  // networks do run.
  BatchQuery batch;
  batch.finalCostQueries.push_back(s);
  const BatchQueryResult result = score(batch);
  checkCompositionLm(!result.finalCosts.empty(), "!result.finalCosts.empty()", __LINE__);
  return result.finalCosts.front();
}

void CompositionLm::setState(int32_t s) {
  // Ids are indices into mStateTable, so only 0 up to the current table size minus 1 are accepted.
  checkCompositionLm(s >= 0 && static_cast<size_t>(s) < mStateTable.size(), "s >= 0 && s < mStateTable.size()",
                     __LINE__);
  mCurrentState = s;
}

rescore::Transition CompositionLm::getTransition(int32_t label) {
  BatchQuery batch;
  // Scores from mCurrentState without moving it; the caller has to pass the returned next state to
  // setState to advance. Each call appends a state, so asking twice for the same word gives two
  // different ids.
  batch.transitionQueries.push_back({mCurrentState, {label}});
  const BatchQueryResult result = score(batch);
  checkCompositionLm(!result.transitionResults.empty(), "!result.transitionResults.empty()", __LINE__);
  return result.transitionResults.front();
}

// ---- scoring

BatchQueryResult CompositionLm::score(const BatchQuery& batch) {
  // Makes one item per word of each transition query, then one per final-cost query, and keeps
  // that order in the results. Callers match answers to queries by position.
  const size_t n = mComponents.size();
  std::vector<Item> items;
  auto addItem = [&](int32_t source, int32_t label, int32_t contextId, bool final) {
    checkCompositionLm(source >= 0 && static_cast<size_t>(source) < mStateTable.size(),
                       "source >= 0 && source < mStateTable.size()", __LINE__);
    Item item;
    item.source = source;
    item.final = final;
    item.state.label = label;
    item.state.contextId = contextId;
    // All per-component vectors get their full length here, so the later steps can write by
    // component index without growing them.
    item.state.componentStates.assign(n, 0);
    item.state.activated.assign(n, false);
    item.state.activationStates.resize(n);
    item.state.interpolationStates.resize(n);
    item.state.scoreDifferences.assign(n, 0.0f);
    item.state.finalLogProbs.assign(n, 0.0f);
    item.state.logits.assign(n, 0.0f);
    item.state.wordLogProbs.assign(n, 0.0f);
    item.current.assign(n, -1);
    items.push_back(std::move(item));
  };
  for (const TransitionQuery& query : batch.transitionQueries) {
    for (int32_t label : query.words) {
      // The runtime and context vocabularies number words independently, so the label is
      // translated through its text. With no runtime table, an empty text or a word missing from
      // the context vocabulary, the context id becomes mUnkId. The component models still receive
      // the original label.
      const std::string text = mRuntimeSymbolTable ? mRuntimeSymbolTable->Find(label) : std::string();
      const int64_t id = text.empty() ? -1 : mContextVocabulary->Find(text);
      addItem(query.state, label, id == -1 ? mUnkId : static_cast<int32_t>(id), false);
    }
  }
  // The end token as context id marks these items for queryComponents, which then asks for a final
  // cost and no word.
  for (int32_t s : batch.finalCostQueries) addItem(s, 0, mEndId, true);

  if (!items.empty()) {
    encode(items);
    // Must come after encode, whose embedding it reads, and before queryComponents, which restarts
    // the components activated here.
    if (mNumActivatable > 0) activate(items);
  }
  // Also runs for an empty batch, in which case each component receives an empty query and no
  // network is run.
  queryComponents(items);
  if (items.empty()) return {};
  const bool differences = !mInterpolation.layers.componentDifference.empty() ||
                           (mHasActivation && !mActivation.layers.componentDifference.empty());
  // Records how much better or worse each component scored the word than the default: -1 against a
  // default of -3 gives 2. The networks read these values one step later, from the source state.
  // Final items are skipped because they don't become states.
  if (differences) {
    for (Item& item : items) {
      if (item.final) continue;
      const float base = item.state.wordLogProbs[static_cast<size_t>(mDefaultComponent)];
      for (size_t j = 0; j < n; ++j) item.state.scoreDifferences[j] = item.state.wordLogProbs[j] - base;
    }
  }
  // With a single component the weight is 1 whatever its logit, so the network run is saved and
  // the logit stays 0.
  if (n >= 2) interpolate(items);

  BatchQueryResult result;
  mStateTable.reserve(mStateTable.size() + batch.transitionQueries.size() + items.size());
  for (Item& item : items) {
    if (item.final) continue;
    // The next-state id is the table size before the append, which is the index the state is about
    // to get. The cost must also be computed first, as the append moves the vectors out of the
    // item.
    result.transitionResults.push_back({compositionCost(item.state.wordLogProbs, item.state.logits),
                                        static_cast<int32_t>(mStateTable.size()), item.state.label});
    mStateTable.push_back(std::move(item.state));
  }
  // The final items form a second pass, so their costs come out in the order of the final-cost
  // queries.
  for (Item& item : items) {
    if (item.final) result.finalCosts.push_back(compositionCost(item.state.finalLogProbs, item.state.logits));
  }
  return result;
}

void CompositionLm::encode(std::vector<Item>& items) {
  const int rows = static_cast<int>(items.size());
  inference::Matrix words(rows, 1);
  std::vector<const inference::CompositeState*> states;
  for (int i = 0; i < rows; ++i) {
    const WorkingState& source = mStateTable[static_cast<size_t>(items[static_cast<size_t>(i)].source)];
    // The encoder is fed the source state's last word, not the word being scored; that word is
    // encoded only when the new state is itself extended. Ids are passed as floats because the
    // input matrix holds floats.
    words(i, 0) = static_cast<float>(source.contextId);
    // Pointers into mStateTable; they hold because the table doesn't grow until score() has
    // finished all the steps.
    states.push_back(&source.encoderState);
  }
  inference::Context& context = *mEncoder.context;
  context.setInputCopy(mEncoderWordInput, words);
  // Items of one batch may come from unrelated hypotheses, so their recurrent states are merged
  // row by row for one run and split again afterwards in the same order.
  context.setState(inference::mergeBatchStates(states));
  context.propagate();
  ++mRuns;
  auto next = inference::splitBatchStates(context.getState(), static_cast<uint32_t>(rows));
  const inference::Matrix encoding = context.takeOutput(mEncoder.layers.output);
  checkCompositionLm(encoding.NumRows() == rows, "encoding.NumRows() == items.size()", __LINE__);
  for (int i = 0; i < rows; ++i) {
    Item& item = items[static_cast<size_t>(i)];
    // The new state keeps the encoder's memory up to and including the source's last word.
    item.state.encoderState = std::move(next[static_cast<size_t>(i)]);
    item.embedding.assign(encoding.RowData(i), encoding.RowData(i) + encoding.NumCols());
  }
}

// Runs the activation or the interpolation network once, with a row for each (item, component)
// pair. The flag decides where inputs come from: activation runs before the components are queried
// and sees the source state's values, while interpolation sees those just computed for the item.
// The new recurrent states are left in next_, in row order.
kaldi::Matrix<float> CompositionLm::runComponentNetwork(Network& network, const std::vector<Item>& items,
                                                        const std::vector<std::pair<size_t, size_t>>& rows,
                                                        bool activation) {
  const int count = static_cast<int>(rows.size());
  const Layers& layers = network.layers;
  // Builds a tensor of count by 1 by width and lets the callback write each row; the callback must
  // fill exactly width floats.
  auto rank3 = [count](int width, const std::function<void(int, float*)>& fill) {
    inference::Tensor3 tensor(count, 1, width);
    for (int r = 0; r < count; ++r) fill(r, tensor.GetMatrix().RowData(r));
    return tensor;
  };
  // The one-value case of the above: the callback gets the item, its source state and the
  // component index.
  auto scalar = [&](const std::function<float(const Item&, const WorkingState&, size_t)>& value) {
    return rank3(1, [&](int r, float* out) {
      const Item& item = items[rows[static_cast<size_t>(r)].first];
      *out = value(item, mStateTable[static_cast<size_t>(item.source)], rows[static_cast<size_t>(r)].second);
    });
  };
  inference::Context& context = *network.context;
  context.setInput(layers.contextEncoding, rank3(mEncodingSize, [&](int r, float* out) {
    const auto& embedding = items[rows[static_cast<size_t>(r)].first].embedding;
    std::copy(embedding.begin(), embedding.end(), out);
  }));
  const int width = activation ? mActivationEmbeddingSize : mInterpolationEmbeddingSize;
  context.setInput(layers.componentEmbedding, rank3(width, [&](int r, float* out) {
    const Component& component = mComponents[rows[static_cast<size_t>(r)].second];
    const auto& embedding = activation ? *component.activationEmbedding : *component.interpolationEmbedding;
    std::copy(embedding.Data(), embedding.Data() + embedding.Dim(), out);
  }));
  // For activation this is the source's flag; for interpolation it is the flag that activate() has
  // just set.
  context.setInput(layers.previousActivation, scalar([activation](const Item& item, const WorkingState& source, size_t j) {
    return (activation ? source.activated[j] : item.state.activated[j]) ? 1.0f : 0.0f;
  }));
  // Interpolation can use the item's own final log-probabilities because queryComponents has
  // already stored them. Activation runs earlier and has to take the source's.
  context.setInput(layers.previousEos, scalar([activation](const Item& item, const WorkingState& source, size_t j) {
    return activation ? source.finalLogProbs[j] : item.state.finalLogProbs[j];
  }));
  if (!layers.componentDifference.empty()) {
    // Both networks read the differences of the previous word. Interpolation gets 0 for a
    // component that was activated in the source state.
    context.setInput(layers.componentDifference, scalar([activation](const Item&, const WorkingState& source, size_t j) {
      if (!activation && source.activated[j]) return 0.0f;
      return source.scoreDifferences[j];
    }));
  }
  if (!layers.wordStart.empty()) {
    context.setInput(layers.wordStart, scalar([](const Item&, const WorkingState&, size_t) { return 1.0f; }));
  }
  std::vector<const inference::CompositeState*> states;
  for (const auto& row : rows) {
    const WorkingState& source = mStateTable[static_cast<size_t>(items[row.first].source)];
    // Each component carries separate recurrent states for the two networks, so one network's
    // memory never enters the other.
    states.push_back(activation ? &source.activationStates[row.second] : &source.interpolationStates[row.second]);
  }
  context.setState(inference::mergeBatchStates(states));
  context.propagate();
  ++mRuns;
  // Overwritten by each run, so activate() and interpolate() move the states out straight after
  // their call.
  next_ = inference::splitBatchStates(context.getState(), static_cast<uint32_t>(count));
  kaldi::Matrix<float> output;
  const inference::Matrix taken = context.takeOutput(layers.output);
  // The callers index the output by row, so a network that returns another number of rows is
  // rejected here.
  checkCompositionLm(taken.NumRows() == count, "output.NumRows() == rows.size()", __LINE__);
  output.Resize(taken.NumRows(), taken.NumCols());
  for (int r = 0; r < taken.NumRows(); ++r)
    for (int c = 0; c < taken.NumCols(); ++c) output(r, c) = taken(r, c);
  return output;
}

// Decides anew for each item which components switch on. Only activatable components get a row;
// for the others the flag stays false.
void CompositionLm::activate(std::vector<Item>& items) {
  std::vector<std::pair<size_t, size_t>> rows;
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t j = 0; j < mComponents.size(); ++j)
      if (mComponents[j].activatable) rows.emplace_back(i, j);
  const kaldi::Matrix<float> output = runComponentNetwork(mActivation, items, rows, true);
  for (size_t r = 0; r < rows.size(); ++r) {
    Item& item = items[rows[r].first];
    item.state.activationStates[rows[r].second] = std::move(next_[r]);
    const float value = output(static_cast<int>(r), 0);
    // A value equal to the threshold already activates. The flag makes queryComponents restart the
    // component.
    item.state.activated[rows[r].second] = value >= mActivationThreshold;
  }
}

void CompositionLm::interpolate(std::vector<Item>& items) {
  std::vector<std::pair<size_t, size_t>> rows;
  // Inactive components get a row and a logit too, so the weights are spread over the full set of
  // components.
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t j = 0; j < mComponents.size(); ++j) rows.emplace_back(i, j);
  const kaldi::Matrix<float> output = runComponentNetwork(mInterpolation, items, rows, false);
  for (size_t r = 0; r < rows.size(); ++r) {
    Item& item = items[rows[r].first];
    item.state.interpolationStates[rows[r].second] = std::move(next_[r]);
    item.state.logits[rows[r].second] = output(static_cast<int>(r), 0);
  }
}

// Asks each component model once for the whole batch. Items that share a component state are
// grouped, their labels are sent without repeats, and the answers are then handed back to the
// items by position.
void CompositionLm::queryComponents(std::vector<Item>& items) {
  for (size_t j = 0; j < mComponents.size(); ++j) {
    LanguageModel& model = *mComponents[j].model;
    // The order of the map matters: queries and final costs are both sent in key order, and the
    // answers are located by that order.
    std::map<int32_t, std::vector<int32_t>> labels;  // component state -> its labels
    for (Item& item : items) {
      // A component activated for this item starts afresh from its model's start state; otherwise
      // it goes on from where the source left it. A source value of -1 therefore stays -1 until an
      // activation.
      const WorkingState& source = mStateTable[static_cast<size_t>(item.source)];
      const int32_t c = mComponents[j].activatable && item.state.activated[j] ? model.start()
                                                                               : source.componentStates[j];
      item.current[j] = c;
      if (c == -1) continue;
      // Creates the entry even for an item that adds no word, so a final cost is requested for
      // each state in use.
      auto& list = labels[c];
      if (item.state.contextId != mEndId) list.push_back(item.state.label);
    }
    BatchQuery query;
    std::unordered_map<int32_t, size_t> firstResult;
    size_t offset = 0;
    for (auto& entry : labels) {
      // Sorting allows the binary search below, and removing repeats asks for each word once. If
      // state 4 needs words 9, 7, 9 and state 6 needs 5, the lists are {7, 9} and {5} with offsets
      // 0 and 2, so word 9 is answer 1 and word 5 is answer 2.
      std::sort(entry.second.begin(), entry.second.end());
      entry.second.erase(std::unique(entry.second.begin(), entry.second.end()), entry.second.end());
      firstResult[entry.first] = offset;
      offset += entry.second.size();
      query.transitionQueries.push_back({entry.first, entry.second});
      query.finalCostQueries.push_back(entry.first);
    }
    const BatchQueryResult answer = model.query(query);
    // The answers are indexed by computed positions below, so a wrong count has to stop here
    // before it leads to a read out of range.
    if (answer.transitionResults.size() != offset || answer.finalCosts.size() != labels.size()) {
      throw std::runtime_error("Composition component " + mComponents[j].name + " answered " +
                               std::to_string(answer.transitionResults.size()) + " transitions and " +
                               std::to_string(answer.finalCosts.size()) + " final costs for a batch of " +
                               std::to_string(offset) + " and " + std::to_string(labels.size()));
    }
    for (Item& item : items) {
      const int32_t c = item.current[j];
      // An inactive component gets a fixed word score and a neutral final score of 0, and the new
      // state records -1 so that it stays inactive.
      if (c == -1) {
        item.state.componentStates[j] = -1;
        item.state.wordLogProbs[j] = -mInactiveLogProb;
        item.state.finalLogProbs[j] = 0.0f;
        continue;
      }
      const auto position = labels.find(c);
      const size_t finalIndex = static_cast<size_t>(std::distance(labels.begin(), position));
      const float finalLogProb = cappedLogProb(answer.finalCosts[finalIndex], mMaxCost);
      // Stored for word items too, since it is an input to interpolation now and to activation in
      // the next step. It describes the component state before the word.
      item.state.finalLogProbs[j] = finalLogProb;
      // Tests the context id and not the final flag, so a word whose text is the end token is also
      // scored as the end of the sentence.
      if (item.state.contextId == mEndId) {
        item.state.wordLogProbs[j] = finalLogProb;
        continue;
      }
      const auto& list = position->second;
      // The state's offset plus the word's place in its sorted list gives the index of the answer.
      const size_t at = firstResult[c] + static_cast<size_t>(
                                             std::lower_bound(list.begin(), list.end(), item.state.label) - list.begin());
      const rescore::Transition& t = answer.transitionResults[at];
      // Confirms that the answer found by position belongs to this word. A model that changes
      // labels, or answers in another order, is refused.
      if (t.label != item.state.label) fail("Neural Composition component LM transduced a word!", __LINE__);
      item.state.componentStates[j] = t.nextState;
      item.state.wordLogProbs[j] = cappedLogProb(t.cost, mMaxCost);
    }
  }
}

// ---- descriptions

void CompositionLm::describe(int32_t s, fst::StateDescription* description, bool final) {
  // A null description or state -1 means there is nothing to describe and isn't an error.
  if (description == nullptr || s == -1) return;
  // A bad id becomes an error entry in the description instead of an exception, so the rest of the
  // output is still produced.
  if (s < -1 || static_cast<size_t>(s) >= mStateTable.size()) {
    description->AddChild(fst::ErrorMessageSDAT::instance(), std::string("<CompositionLM: state ID not found!>"));
    return;
  }
  const WorkingState& state = mStateTable[static_cast<size_t>(s)];
  // The state holds both sets of scores: the final ones for ending here, and the word ones for the
  // transition that led here.
  const std::vector<float>& p = final ? state.finalLogProbs : state.wordLogProbs;
  // Taking out the largest logit keeps the exponentials at or below 1. Logits {2, 0} give a total
  // of 1.135 and weights of 88 and 11 percent, which don't add up to 100 because both are rounded
  // down.
  const float top = state.logits.empty() ? 0.0f : *std::max_element(state.logits.begin(), state.logits.end());
  float total = 0.0f;
  for (float z : state.logits) total += std::exp(z - top);
  for (size_t j = 0; j < mComponents.size(); ++j) {
    const Component& component = mComponents[j];
    // The order of the tests matters: the default comes first, then activated ones, then those
    // without a model state, and what remains activatable is waiting with a state. Components that
    // can't be activated and aren't the default keep the always-on type.
    const fst::SDArcType* type = &CompositionLmAlwaysSDAT::instance();
    if (static_cast<int32_t>(j) == mDefaultComponent) {
      type = &CompositionLmDefaultSDAT::instance();
    } else if (component.activatable && state.activated[j]) {
      type = &CompositionLmActivatedSDAT::instance();
    } else if (component.activatable && state.componentStates[j] == -1) {
      type = &CompositionLmInactiveSDAT::instance();
    } else if (component.activatable) {
      type = &CompositionLmActivatableSDAT::instance();
    }
    const double percent = std::floor(100.0 * std::exp(state.logits[j] - top) / total);
    fst::StateDescription* child = nullptr;
    // Written as a negated range test so that NaN, which fails both comparisons, ends up here and
    // isn't turned into an index into the percent texts.
    if (!(percent >= 0.0 && percent <= 100.0)) {
      child = &description->AddChild(*type);
      child->AddChild(fst::ErrorMessageSDAT::instance(),
                      std::string("<CompositionLM: weird math error while computing interpolations!>"));
    } else {
      child = &description->AddChild(*type, percentTexts()[static_cast<size_t>(percent)]);
    }
    // Holds the component's own cost before weighting, while the weight is shown on the parent
    // entry as a percentage.
    fst::StateDescription& own = child->AddChild(CompositionLmInterpolationSDAT::instance(), component.name);
    (final ? own.FinalWeight() : own.Weight()) = fst::OptionalWeight::Value(-p[j]);
  }
  (final ? description->FinalWeight() : description->Weight()) =
      fst::OptionalWeight::Value(compositionCost(p, state.logits));
}

void CompositionLm::describeState(int32_t state, const fst::SymbolTable*, fst::StateDescription* description, bool) {
  // A state by itself is described by its cost of ending there, hence the final scores.
  describe(state, description, true);
}

void CompositionLm::describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t targetState,
                                       std::vector<fst::StateDescription>* targetDescriptions,
                                       const fst::SymbolTable*) {
  if (targetDescriptions == nullptr) return;
  fst::StateDescription target;
  // The word's cost can be read from the target state alone, because score() makes a new state for
  // each transition and keeps the word's scores in it.
  describe(targetState, &target, false);
  targetDescriptions->push_back(std::move(target));
}

// ---- the factory's step

boost::shared_ptr<LanguageModel> createCompositionLm(
    const RescorerLmConfig& config, const LmRescorerResources& resources,
    const std::function<boost::shared_ptr<LanguageModel>(const RescorerLmConfig&)>& build) {
  // The type tag, the actual class and the vocabulary kind are checked in turn before anything is
  // built, as the constructor loads the vocabulary as a symbol table without testing its kind.
  checkCompositionLm(config.getType() == RescorerLmConfig::COMPOSITION_LM,
                     "rescorerConfig->getType() == RescorerLmConfig::COMPOSITION_LM", __LINE__);
  const auto* compositionLmConfig = dynamic_cast<const CompositionLmConfig*>(&config);
  checkCompositionLm(!!compositionLmConfig, "!!compositionLmConfig", __LINE__);
  checkCompositionLm(compositionLmConfig->vocabulary.vocabType == VocabularyConfig::FST_SYMBOL_TABLE,
                     "vocabulary.vocabType == RcVocabulary::FST_SYMBOL_TABLE", __LINE__);
  std::vector<boost::shared_ptr<LanguageModel>> models;
  for (const auto& component : compositionLmConfig->components) {
    // The callback builds each component's model, so a component may be any kind of model the
    // callback supports. One without a model configuration adds null, which keeps the list
    // parallel to the components for the constructor.
    models.push_back(component && component->lm ? build(*component->lm) : nullptr);
  }
  return makeLanguageModel(std::make_unique<CompositionLm>(*compositionLmConfig, models, resources));
}

}  // namespace ravix
