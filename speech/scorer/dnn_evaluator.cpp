/*
 * Runs a neural network over a batch of feature frames and turns its outputs into scaled acoustic
 * scores. One evaluate call feeds the channel inputs (or hands channel 0 to a model graph), adds
 * the feature streams, propagates the shared context, then copies the outputs into matrices the
 * caller has already sized. postProcess is a separate, later step that works in place: log or
 * infinity clean-up, then priors, then scale. Outputs, priors and raw-score flags are matched by
 * position, so their order must agree. Inputs have to be set before propagate and outputs read
 * after it.
 */
#include "ravix/scorer/dnn_evaluator.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Lower bound for log values, so a zero probability gives a finite score that can still be added
// to a prior and scaled.
constexpr float kLogFloor = -99.0f;

// Rejects negative input, but zero passes and yields minus infinity. Callers in this file
// therefore clamp the result with kLogFloor.
float checkedLog(float value) {
  if (value < 0.0f) throw std::runtime_error("Trying to take log of a negative number.");
  return std::log(value);
}

// Normalises the prior to sum to one and returns the negated, floored logs. Counts {1, 3} sum to
// 4, giving 0.25 and 0.75 and so about 1.386 and 0.288. A zero entry becomes 99, because its log
// is first raised to -99. An empty prior stays empty, which postProcess reads as no correction for
// that output.
std::vector<float> negLogPrior(std::vector<float> prior) {
  if (prior.empty()) return prior;
  double sum = 0.0;
  for (float p : prior) sum += p;
  // A zero sum would make the division below produce NaN or infinity.
  RAVIX_ASSERT(sum != 0.0);
  for (float& p : prior) p = -std::max(checkedLog(static_cast<float>(p / sum)), kLogFloor);
  return prior;
}

// Copies row by row through RowData, so neither matrix has to store its rows back to back. The
// result owns its data and does not depend on the source's lifetime.
TensilRt::kaldi::Matrix<float> toRuntime(const kaldi::Matrix<float>& m) {
  TensilRt::kaldi::Matrix<float> out(m.NumRows(), m.NumCols());
  for (int32_t r = 0; r < m.NumRows(); ++r) std::copy(m.RowData(r), m.RowData(r) + m.NumCols(), out.RowData(r));
  return out;
}

// The evaluator's context as a model of a graph: what the graph sets goes
// to the context, a matrix of a higher-rank input in that input's shape.
// The evaluator runs the forward pass itself.
class ContextModel : public RuntimeModel {
 public:
  explicit ContextModel(boost::shared_ptr<inference::Context> context) : context_(std::move(context)) {}

  void setInput(const std::string& name, const TensorArtifact::Data::Tensor& tensor,
                const std::vector<int32_t>& shape) override {
    // The feeder holds references to the name and shape, which is enough because it is used up
    // before this call returns.
    Feeder feeder{*context_, name, shape};
    boost::apply_visitor(feeder, tensor);
  }
  void run() override { context_->propagate(); }
  GraphMatrix getOutput(const std::string& name) override { return context_->getOutput(name); }

 private:
  // Picks the context call that fits the tensor's rank. There is one overload per alternative
  // handled here, so a further alternative in the tensor variant needs its own overload to
  // compile.
  struct Feeder : boost::static_visitor<void> {
    inference::Context& context;
    const std::string& name;
    const std::vector<int32_t>& shape;
    Feeder(inference::Context& c, const std::string& n, const std::vector<int32_t>& s) : context(c), name(n), shape(s) {}
    void operator()(const TensorArtifact::Data::Vector& v) const {
      context.setInputAny(name, std::vector<float>(v.Data(), v.Data() + v.Dim()));
    }
    void operator()(const TensorArtifact::Data::Matrix& m) const {
      constexpr size_t kMatrixRank = 2;
      // A matrix can stand for an input of higher rank, with several dimensions folded into its
      // two. For shape sizes up to 2 the matrix goes in as it is; with a size of 3 or more the
      // shape must go along so the context can lay out the values.
      if (shape.size() <= kMatrixRank) {
        context.setInput(name, m);
        return;
      }
      std::vector<int32_t> inferred = shape;
      context.setInputShaped(name, m, inferred);
    }
    void operator()(const TensorArtifact::Data::Rank3& t) const { context.setInput(name, t); }
    void operator()(const TensorArtifact::Data::Rank4& t) const { context.setInput(name, t); }
  };

  // Shared with the evaluator that built this model, so an input the graph sets here lands in the
  // context that evaluator propagates and reads.
  boost::shared_ptr<inference::Context> context_;
};

// Answers a graph's questions about input and output names and sizes from the loaded network. It
// shares ownership, so the network stays alive as long as the graph keeps this description.
class NetworkOf : public NetworkDescription {
 public:
  explicit NetworkOf(boost::shared_ptr<inference::Network> network) : network_(std::move(network)) {}
  std::vector<int32_t> InputShape(const std::string& name) const override { return network_->dnnRt.InputShape(name); }
  int32_t InputDim(const std::string& name) const override { return network_->dnnRt.InputDim(name); }
  std::vector<int32_t> OutputShape(const std::string& name) const override {
    return network_->dnnRt.OutputShape(name);
  }
  int32_t OutputDim(const std::string& name) const override { return network_->dnnRt.OutputDim(name); }
  std::string GetSingleOutputName() const override { return network_->dnnRt.GetSingleOutputName(); }

 private:
  boost::shared_ptr<inference::Network> network_;
};

const char* const kMultiModelManagerName = "EncoderTimeReduction";

}  // namespace

DnnEvaluatorAbc::~DnnEvaluatorAbc() = default;

// Default for evaluators that do not expose output sizes: calling it throws instead of returning
// an empty list.
const std::vector<int32_t>& DnnEvaluatorAbc::outputDims() { throw std::runtime_error("Unsupported operation."); }

// Lets an evaluator with one output be called through the list form. DnnRtEvaluator forwards in
// the opposite direction, from one matrix to a list, and therefore defines both forms; defining
// just the forwarding one would make the two call each other without end.
void DnnEvaluatorAbc::evaluate(const FeatureMatrices& inFeatByChannel, const ResultMatrices& results) {
  RAVIX_ASSERT(results.size() == 1);
  evaluate(inFeatByChannel, *results[0]);
}

void DnnEvaluatorAbc::postProcess(const ResultMatrices& results, const std::vector<bool>& useRawScoresForOutput) {
  RAVIX_ASSERT(results.size() == 1);
  RAVIX_ASSERT(useRawScoresForOutput.size() == 1);
  // A raw-score flag of true leaves the matrix exactly as evaluate filled it.
  if (!useRawScoresForOutput[0]) postProcess(*results[0]);
}

// Logs an error and returns without throwing, so the result matrices keep their previous contents.
void DnnEvaluatorAbc::pushSessionEnd(const ResultMatrices&) {
  util::logMessage(util::LOG_ERROR,
                   "There is no implementation of pushSessionEnd() for DnnEvaluator used. Override is needed if there "
                   "is such a use case.");
}

// Replaces infinities row by row with finite values beyond the row's finite range, which keeps the
// ordering of scores. A row with finite values from -3 to 5 gets 198 and -198, since the limits
// are at least 99 in size; one with a maximum of 200 gets 400 for plus infinity. NaN compares
// equal to neither infinity and stays as it is.
void replaceNonFiniteScores(kaldi::Matrix<float>& scores) {
  const float largest = std::numeric_limits<float>::max();
  for (int32_t r = 0; r < scores.NumRows(); ++r) {
    float* row = scores.RowData(r);
    // Starting from the opposite extremes means that a row without finite values falls back to 99
    // and -99 below.
    float high = -largest;
    float low = largest;
    for (int32_t c = 0; c < scores.NumCols(); ++c) {
      if (std::isfinite(row[c])) {
        high = std::max(high, row[c]);
        low = std::min(low, row[c]);
      }
    }
    const float top = std::max(99.0f, high);
    const float bottom = std::min(-99.0f, low);
    // Doubling a value near the float limit would overflow to infinity again, so in that case the
    // limit itself is used.
    const float positive = std::isinf(2.0f * top) ? top : 2.0f * top;
    const float negative = std::isinf(2.0f * bottom) ? bottom : 2.0f * bottom;
    for (int32_t c = 0; c < scores.NumCols(); ++c) {
      if (row[c] == std::numeric_limits<float>::infinity()) row[c] = positive;
      if (row[c] == -std::numeric_limits<float>::infinity()) row[c] = negative;
    }
  }
}

// Variant without feature streams. The batch size of 0 does no harm here, because it serves to
// size the stream buffers and there are none.
DnnRtEvaluator::DnnRtEvaluator(const std::vector<std::vector<float>>& priors,
                               std::map<std::string, DnnInputComponent> inputs,
                               std::vector<std::string> outputComponentNames, float acousticScale,
                               boost::shared_ptr<inference::Network> network,
                               boost::shared_ptr<inference::Context> context, bool softmaxOutput, std::string modelName)
    : DnnRtEvaluator(priors, std::move(inputs), std::move(outputComponentNames), acousticScale, {}, std::move(network),
                     std::move(context), 0, softmaxOutput, std::move(modelName)) {}

DnnRtEvaluator::DnnRtEvaluator(const std::vector<std::vector<float>>& priors,
                               std::map<std::string, DnnInputComponent> inputs,
                               std::vector<std::string> outputComponentNames, float acousticScale,
                               std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
                               boost::shared_ptr<inference::Network> network,
                               boost::shared_ptr<inference::Context> context, int32_t batchSize, bool softmaxOutput,
                               std::string modelName)
    : DnnRtEvaluator(priors, std::move(inputs), std::move(outputComponentNames), acousticScale,
                     std::move(featureStreams), std::move(network), std::move(context), batchSize, softmaxOutput,
                     nullptr, nullptr, std::move(modelName)) {}

DnnRtEvaluator::DnnRtEvaluator(const std::vector<std::vector<float>>& priors,
                               std::map<std::string, DnnInputComponent> inputs,
                               std::vector<std::string> outputComponentNames, float acousticScale,
                               std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
                               boost::shared_ptr<inference::Network> network,
                               boost::shared_ptr<inference::Context> context, int32_t batchSize, bool softmaxOutput,
                               boost::shared_ptr<VectorDump> inputDump, boost::shared_ptr<VectorDump> outputDump,
                               std::string modelName)
    : DnnRtEvaluator(priors, std::move(inputs), std::move(outputComponentNames), acousticScale,
                     std::move(featureStreams), std::move(network), std::move(context), batchSize, softmaxOutput,
                     std::move(inputDump), std::move(outputDump), MultiModelSources{}, std::move(modelName)) {}

// The other constructors end up here. The network must be set when there are output names, since
// their sizes are looked up at once, and each feature stream must be non-null.
DnnRtEvaluator::DnnRtEvaluator(const std::vector<std::vector<float>>& priors,
                               std::map<std::string, DnnInputComponent> inputs,
                               std::vector<std::string> outputComponentNames, float acousticScale,
                               std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
                               boost::shared_ptr<inference::Network> network,
                               boost::shared_ptr<inference::Context> context, int32_t batchSize, bool softmaxOutput,
                               boost::shared_ptr<VectorDump> inputDump, boost::shared_ptr<VectorDump> outputDump,
                               const MultiModelSources& multiModelSources, std::string modelName)
    : mNetwork(std::move(network)), mContext(std::move(context)), mAcousticScale(acousticScale),
      mOutputComponentNames(std::move(outputComponentNames)), mInputComponents(std::move(inputs)),
      mFeatureStreams(std::move(featureStreams)), mSoftmaxOutput(softmaxOutput), mInputDump(std::move(inputDump)),
      mOutputDump(std::move(outputDump)), mModelName(std::move(modelName)) {
  // Priors are converted once here, so postProcess merely adds them. Their position selects the
  // output they apply to, and the list may be shorter than the list of outputs.
  for (const auto& prior : priors) mNegLogPriors.push_back(negLogPrior(prior));
  for (const auto& name : mOutputComponentNames) mOutputDims.push_back(mNetwork->dnnRt.OutputDim(name));
  for (const auto& stream : mFeatureStreams) {
    RAVIX_ASSERT(stream);
    // One reusable buffer per stream, at the same index as the stream. Its row count is the
    // largest batch that feedFeatureStreams accepts.
    mFeatureStreamBuffers.emplace_back(batchSize, stream->dim());
  }
  // With a graph, this evaluator's own context and network are registered as a model under
  // mModelName, the same name evaluate uses to run the node.
  if (multiModelSources.graph) {
    mMultiModelManager = std::make_shared<MultiModelManager>(kMultiModelManagerName, *multiModelSources.graph);
    mMultiModelManager->addModel(mModelName, std::make_shared<ContextModel>(mContext),
                                 std::make_shared<NetworkOf>(mNetwork), multiModelSources.recognition);
  }
}

void DnnRtEvaluator::setInput(const std::string& name, const kaldi::Matrix<float>& matrix) {
  mContext->setInput(name, toRuntime(matrix));
}

kaldi::Matrix<float> DnnRtEvaluator::getOutput(const std::string& name) { return copyModelMatrix(*mContext, name); }

// This class takes matrices as input; the rank-1 and rank-3 overloads throw. TensilRtEvaluator has
// versions of both that pass the tensor to its context.
void DnnRtEvaluator::setInput(const std::string&, const inference::Tensor3&) {
  throw std::invalid_argument("Rank3 tensor is not supported as input type to DnnRtEvaluator.");
}

void DnnRtEvaluator::setInput(const std::string&, const std::vector<float>&) {
  throw std::invalid_argument("Rank1 tensor is not supported as input type to DnnRtEvaluator.");
}

namespace {

// Runs the call and, if it throws a standard exception, logs the operation and component before
// passing the same exception on. The return type follows the call, so it serves both setters that
// return nothing and getters that return a matrix.
template <typename F>
auto loggedRuntimeCall(const char* operation, const std::string& name, F call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR,
                     std::string("Exception when calling TensilRt ") + operation + " from " + name + ": " + e.what());
    // A bare throw keeps the original exception type for the caller.
    throw;
  }
}

}  // namespace

void TensilRtEvaluator::setInput(const std::string& name, const inference::Tensor3& tensor) {
  loggedRuntimeCall("SetInput", name, [&] { context().setInput(name, tensor); });
}

void TensilRtEvaluator::setInput(const std::string& name, const std::vector<float>& tensor) {
  // The vector is copied because the parameter is const; the caller's data stays intact.
  loggedRuntimeCall("SetInput", name, [&] { context().setInputAny(name, std::vector<float>(tensor)); });
}

void TensilRtEvaluator::setInput(const std::string& name, const kaldi::Matrix<float>& matrix) {
  loggedRuntimeCall("SetInput", name, [&] { context().setInput(name, toRuntime(matrix)); });
}

kaldi::Matrix<float> TensilRtEvaluator::getOutput(const std::string& name) {
  return loggedRuntimeCall("TakeOutput", name, [&] {
    // The taken output lives just inside this lambda, so its rows are copied into a matrix of the
    // caller's type before it goes away. The copying also sits inside the logged call.
    const inference::Matrix out = context().takeOutput(name);
    kaldi::Matrix<float> copy(out.NumRows(), out.NumCols());
    for (int32_t r = 0; r < out.NumRows(); ++r) std::copy(out.RowData(r), out.RowData(r) + out.NumCols(), copy.RowData(r));
    return copy;
  });
}

// Works for a network with one output component, as the list form asserts that the counts match.
void DnnRtEvaluator::evaluate(const FeatureMatrices& inFeatByChannel, kaldi::Matrix<float>& result) {
  evaluate(inFeatByChannel, ResultMatrices{&result});
}

void DnnRtEvaluator::postProcess(kaldi::Matrix<float>& result) {
  postProcess(ResultMatrices{&result}, std::vector<bool>{false});
}

// Fills one preallocated matrix per output component, in the order of mOutputComponentNames.
// Values are the network's own; logs, priors and scale come later in postProcess.
void DnnRtEvaluator::evaluate(const FeatureMatrices& inFeatByChannel, const ResultMatrices& results) {
  RAVIX_ASSERT(results.size() == mOutputComponentNames.size());
  RAVIX_ASSERT(!inFeatByChannel.empty());
  // Rows are frames, so channel 0 and the result matrices must agree on the batch size before
  // anything is fed.
  for (size_t i = 0; i < results.size(); ++i) RAVIX_ASSERT(inFeatByChannel[0]->NumRows() == results[i]->NumRows());
  // With a graph, channel 0 goes through the node registered under mModelName; otherwise the input
  // mapping decides which channel feeds which input.
  if (mMultiModelManager) {
    mMultiModelManager->runNode(mModelName, toRuntime(*inFeatByChannel[0]));
  } else {
    feedInputComponents(inFeatByChannel);
  }
  // Streams are fed after the main inputs but before propagate, so they take part in this forward
  // pass.
  feedFeatureStreams(inFeatByChannel[0]->NumRows());
  mContext->propagate();
  for (size_t i = 0; i < results.size(); ++i) {
    const kaldi::Matrix<float> output = getOutput(mOutputComponentNames[i]);
    // Checked before copying, so a network whose output size differs from the caller's matrix
    // stops here.
    RAVIX_ASSERT(output.NumRows() == results[i]->NumRows() && output.NumCols() == results[i]->NumCols());
    results[i]->CopyFromMat(output);
  }
  // The dump is taken before postProcess runs, so it records unscaled outputs.
  if (mOutputDump) dumpOutputs(results);
}

void DnnRtEvaluator::feedInputComponents(const FeatureMatrices& inFeatByChannel) {
  for (const auto& input : mInputComponents) {
    const int32_t channelIdx = input.second.channelIdx;
    // An input that is not tied to a channel still has to be set for the forward pass. It gets a
    // newly built matrix with channel 0's dimensions, and its channel index is not looked at.
    if (!input.second.fromChannel) {
      feed(input.first, kaldi::Matrix<float>(inFeatByChannel[0]->NumRows(), inFeatByChannel[0]->NumCols()));
      continue;
    }
    RAVIX_ASSERT(channelIdx >= 0 && channelIdx < static_cast<int32_t>(inFeatByChannel.size()));
    feed(input.first, *inFeatByChannel[static_cast<size_t>(channelIdx)]);
  }
  // An empty name means that no stored tensor input is configured.
  if (!mStoredTensorInputName.empty()) feedStoredTensor();
}

// A non-empty name requires a provider, because feedStoredTensor dereferences it unchecked.
// Passing an empty name switches the extra input off, with or without a provider.
void DnnRtEvaluator::setStoredTensorInput(std::string inputName, std::shared_ptr<TensorProvider> provider) {
  RAVIX_ASSERT(inputName.empty() || provider);
  mStoredTensorInputName = std::move(inputName);
  mTensorProvider = std::move(provider);
}

// Looks the tensor up under its resolved key but sets it under the configured input name, which is
// the one the network knows. A tensor from the utterance stores wins over the generally stored
// one; finding neither fails the assertion.
void DnnRtEvaluator::feedStoredTensor() {
  constexpr int kTensorRank = 3;
  const std::string key = mTensorProvider->resolveTensorName(mStoredTensorInputName);
  TensorProvider::DataPtr tensor = mTensorProvider->findInUtteranceStores(key, kTensorRank);
  if (!tensor) tensor = mTensorProvider->getStoredTensor(key);
  RAVIX_ASSERT(tensor);
  // The boost::get below throws on a different alternative, so the rank is verified first.
  RAVIX_ASSERT(tensor->rank() == kTensorRank);
  setInput(mStoredTensorInputName, boost::get<TensorArtifact::Data::Rank3>(tensor->tensor()));
}

// Common path for matrix inputs, from channels and streams alike, so that the input dump sees
// both. Dumping follows setInput, so a matrix that was refused with an exception is not recorded.
void DnnRtEvaluator::feed(const std::string& name, const kaldi::Matrix<float>& matrix) {
  setInput(name, matrix);
  if (mInputDump) mInputDump->append(name, matrix);
}

// The scores' components, then the extra ones the dump names; an extra
// component the network cannot give is skipped.
void DnnRtEvaluator::dumpOutputs(const ResultMatrices& results) {
  for (size_t i = 0; i < results.size(); ++i) mOutputDump->append(mOutputComponentNames[i], *results[i]);
  for (const std::string& name : mOutputDump->extraComponentNames()) {
    try {
      mOutputDump->append(name, getOutput(name));
    } catch (const std::exception& e) {
      util::logMessage(util::LOG_ERROR, "Failed to get additional inference output for component \"" + name +
                                            "\", exception was: " + e.what());
    }
  }
}

// Runs one more evaluation on placeholder features, with as many rows as the first result matrix.
// Results must therefore be sized as for a normal evaluate call, and they are overwritten.
void DnnRtEvaluator::pushSessionEnd(const ResultMatrices& results) {
  RAVIX_ASSERT(numOutputs() != 0);
  RAVIX_ASSERT(!results.empty());
  const int32_t rows = results[0]->NumRows();
  // The entries start out sharing one matrix with the right row count and no columns. This
  // satisfies the row check in evaluate even if no input reads channel 0.
  FeatureMatrices zeros(mInputComponents.size(), boost::make_shared<const kaldi::Matrix<float>>(rows, 0));
  for (const auto& input : mInputComponents) {
    if (!input.second.fromChannel) continue;
    const auto position = static_cast<size_t>(input.second.channelIdx);
    // The list has one slot per input component, so channel indices must lie below that count: two
    // inputs may use channels 0 and 1, but not 2.
    RAVIX_ASSERT(position < zeros.size());
    zeros[position] = boost::make_shared<const kaldi::Matrix<float>>(rows, mNetwork->dnnRt.InputDim(input.first));
  }
  evaluate(zeros, results);
}

// Every row of the batch carries the stream's current vector.
void DnnRtEvaluator::feedFeatureStreams(int32_t rows) {
  for (size_t j = 0; j < mFeatureStreams.size(); ++j) {
    kaldi::Matrix<float>& buffer = mFeatureStreamBuffers[j];
    RAVIX_ASSERT(rows <= buffer.NumRows());
    kaldi::Vector<float> features;
    // Fetched once per stream and batch, then repeated, so the rows cannot differ from each other.
    mFeatureStreams[j]->getFeatures(features);
    RAVIX_ASSERT(features.Dim() == buffer.NumCols());
    for (int32_t r = 0; r < rows; ++r) std::copy(features.Data(), features.Data() + features.Dim(), buffer.RowData(r));
    // A full batch can use the buffer directly. A short one, say 5 rows with a buffer of 8, needs
    // a matrix of exactly 5 rows, or stale rows would be fed and the row count would not match the
    // other inputs.
    if (rows == buffer.NumRows()) {
      feed(mFeatureStreams[j]->name(), buffer);
      continue;
    }
    kaldi::Matrix<float> firstRows(rows, buffer.NumCols());
    for (int32_t r = 0; r < rows; ++r) std::copy(buffer.RowData(r), buffer.RowData(r) + buffer.NumCols(), firstRows.RowData(r));
    feed(mFeatureStreams[j]->name(), firstRows);
  }
}

// Converts outputs in place, so it must run once per evaluate. With softmax output, a posterior of
// 0.5 and a prior of 0.25 give -0.693 + 1.386 = 0.693, which a scale of 0.1 turns into 0.069.
// Outputs flagged as raw skip the whole sequence, including the scale.
void DnnRtEvaluator::postProcess(const ResultMatrices& results, const std::vector<bool>& useRawScoresForOutput) {
  RAVIX_ASSERT(useRawScoresForOutput.size() == results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    if (useRawScoresForOutput[i]) continue;
    kaldi::Matrix<float>& scores = *results[i];
    // Softmax outputs are probabilities and need the log. Other outputs are used as scores
    // already, so just their infinities are replaced.
    if (mSoftmaxOutput) {
      for (int32_t r = 0; r < scores.NumRows(); ++r) {
        float* row = scores.RowData(r);
        for (int32_t c = 0; c < scores.NumCols(); ++c) row[c] = std::max(checkedLog(row[c]), kLogFloor);
      }
    } else {
      replaceNonFiniteScores(scores);
    }
    // Adding the negative log prior divides the posterior by the prior in the log domain. Outputs
    // beyond the prior list, or with an empty prior, go straight to scaling.
    if (i < mNegLogPriors.size() && !mNegLogPriors[i].empty()) {
      const std::vector<float>& prior = mNegLogPriors[i];
      RAVIX_ASSERT(static_cast<int32_t>(prior.size()) == scores.NumCols());
      for (int32_t r = 0; r < scores.NumRows(); ++r) {
        float* row = scores.RowData(r);
        for (int32_t c = 0; c < scores.NumCols(); ++c) row[c] += prior[static_cast<size_t>(c)];
      }
    }
    scores.Scale(mAcousticScale);
  }
}

}  // namespace ravix
