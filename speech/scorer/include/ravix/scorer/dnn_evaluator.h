// Network evaluators: a network run through an inference context turns the
// feature rows of a batch (one matrix per audio channel, frames in rows)
// into one score matrix per output component. Scores are the acoustic
// scale times (log posterior - log prior), log values floored at -99.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/inference/inference.h"
#include "ravix/scorer/feature_matrices.h"
#include "ravix/scorer/feature_stream.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/multi_model_manager.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/tensor_provider.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API DnnEvaluatorAbc {
 public:
  virtual ~DnnEvaluatorAbc();
  virtual int numOutputs() { return 1; }
  // "Unsupported operation." in the base.
  virtual const std::vector<int32_t>& outputDims();
  virtual void evaluate(const FeatureMatrices& inFeatByChannel, kaldi::Matrix<float>& result) = 0;
  virtual void postProcess(kaldi::Matrix<float>& result) = 0;
  // The base reduces the batch forms to the single-result ones.
  virtual void evaluate(const FeatureMatrices& inFeatByChannel, const ResultMatrices& results);
  virtual void postProcess(const ResultMatrices& results, const std::vector<bool>& useRawScoresForOutput);
  virtual void resetState() {}
  virtual void pushSessionEnd(const ResultMatrices& results);
  virtual std::unordered_map<std::string, int64_t> componentCosts() { return costs_; }
  virtual int64_t totalCost() { return 0; }

 protected:
  std::unordered_map<std::string, int64_t> costs_;
};

// An input component fed from an audio channel, or zeros.
struct DnnInputComponent {
  bool fromChannel = true;
  int32_t channelIdx = 0;
};

// What an evaluator run inside a graph of networks needs: the graph (the
// evaluator's network is its model of the evaluator's model name) and the
// recognition whose tensor stores serve the graph's stored inputs.
struct RAVIX_API MultiModelSources {
  std::shared_ptr<const MultiModelConfig> graph;
  std::shared_ptr<RecognitionContext> recognition;
};

// Per row, +infinity becomes 2 x max(99, the row's largest finite value)
// and -infinity 2 x min(-99, its smallest finite value); the undoubled
// value when doubling overflows.
RAVIX_API void replaceNonFiniteScores(kaldi::Matrix<float>& scores);

class RAVIX_API DnnRtEvaluator : public DnnEvaluatorAbc {
 public:
  // Priors of dimension 0 leave their output without one; a prior must
  // not sum to 0.
  DnnRtEvaluator(const std::vector<std::vector<float>>& priors, std::map<std::string, DnnInputComponent> inputs,
                 std::vector<std::string> outputComponentNames, float acousticScale,
                 boost::shared_ptr<inference::Network> network, boost::shared_ptr<inference::Context> context,
                 bool softmaxOutput, std::string modelName);
  // Feature streams are extra inputs named after the stream, their vector
  // on each of a batch's rows; a batch has at most batchSize rows.
  DnnRtEvaluator(const std::vector<std::vector<float>>& priors, std::map<std::string, DnnInputComponent> inputs,
                 std::vector<std::string> outputComponentNames, float acousticScale,
                 std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
                 boost::shared_ptr<inference::Network> network, boost::shared_ptr<inference::Context> context,
                 int32_t batchSize, bool softmaxOutput, std::string modelName);
  // With dumps (each may be empty): every input fed is appended to the
  // input dump under its name, every output to the output dump, then the
  // output dump's extra components.
  DnnRtEvaluator(const std::vector<std::vector<float>>& priors, std::map<std::string, DnnInputComponent> inputs,
                 std::vector<std::string> outputComponentNames, float acousticScale,
                 std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
                 boost::shared_ptr<inference::Network> network, boost::shared_ptr<inference::Context> context,
                 int32_t batchSize, bool softmaxOutput, boost::shared_ptr<VectorDump> inputDump,
                 boost::shared_ptr<VectorDump> outputDump, std::string modelName);
  // With a graph in the sources, a multi-model manager named
  // "EncoderTimeReduction" sets the network's inputs from the first
  // channel instead of the input component map and the stored tensor.
  DnnRtEvaluator(const std::vector<std::vector<float>>& priors, std::map<std::string, DnnInputComponent> inputs,
                 std::vector<std::string> outputComponentNames, float acousticScale,
                 std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
                 boost::shared_ptr<inference::Network> network, boost::shared_ptr<inference::Context> context,
                 int32_t batchSize, bool softmaxOutput, boost::shared_ptr<VectorDump> inputDump,
                 boost::shared_ptr<VectorDump> outputDump, const MultiModelSources& multiModelSources,
                 std::string modelName);

  int numOutputs() override { return static_cast<int>(mOutputComponentNames.size()); }
  const std::vector<int32_t>& outputDims() override { return mOutputDims; }
  void evaluate(const FeatureMatrices& inFeatByChannel, kaldi::Matrix<float>& result) override;
  void postProcess(kaldi::Matrix<float>& result) override;
  void evaluate(const FeatureMatrices& inFeatByChannel, const ResultMatrices& results) override;
  void postProcess(const ResultMatrices& results, const std::vector<bool>& useRawScoresForOutput) override;
  void resetState() override { mContext->resetState(); }
  // Runs the network over as many frames of zeros as the results have
  // rows, flushing what a network with look-ahead or recurrence holds.
  void pushSessionEnd(const ResultMatrices& results) override;
  const std::vector<std::vector<float>>& negLogPriors() const { return mNegLogPriors; }
  // A rank-3 input fed on every batch from the tensor store: the name is
  // resolved through the provider, then looked up in its utterance stores
  // and its stored tensors ("assertion \"tensor\" failed" when none has
  // it). Only evaluators that take tensor inputs accept it.
  void setStoredTensorInput(std::string inputName, std::shared_ptr<TensorProvider> provider);

 protected:
  // Tensor inputs are refused: "Rank3 (Rank1) tensor is not supported as
  // input type to DnnRtEvaluator."
  virtual void setInput(const std::string& name, const inference::Tensor3& tensor);
  virtual void setInput(const std::string& name, const std::vector<float>& tensor);
  virtual void setInput(const std::string& name, const kaldi::Matrix<float>& matrix);
  virtual kaldi::Matrix<float> getOutput(const std::string& name);
  inference::Context& context() { return *mContext; }

 private:
  void feed(const std::string& name, const kaldi::Matrix<float>& matrix);
  void feedFeatureStreams(int32_t rows);
  void dumpOutputs(const ResultMatrices& results);
  void feedStoredTensor();
  void feedInputComponents(const FeatureMatrices& inFeatByChannel);

  boost::shared_ptr<inference::Network> mNetwork;
  boost::shared_ptr<inference::Context> mContext;
  float mAcousticScale;
  std::vector<std::string> mOutputComponentNames;
  std::map<std::string, DnnInputComponent> mInputComponents;
  std::vector<std::vector<float>> mNegLogPriors;
  std::vector<boost::shared_ptr<FeatureStream>> mFeatureStreams;
  std::vector<kaldi::Matrix<float>> mFeatureStreamBuffers;
  bool mSoftmaxOutput;
  boost::shared_ptr<VectorDump> mInputDump;
  boost::shared_ptr<VectorDump> mOutputDump;
  std::vector<int32_t> mOutputDims;
  std::string mStoredTensorInputName;
  std::shared_ptr<TensorProvider> mTensorProvider;
  std::shared_ptr<MultiModelManager> mMultiModelManager;
  std::string mModelName;
};

// Hands inputs, tensors included, to the runtime and takes its outputs;
// each runtime error is logged ("Exception when calling TensilRt SetInput
// (TakeOutput) from <name>: <what>") and rethrown.
class RAVIX_API TensilRtEvaluator : public DnnRtEvaluator {
 public:
  using DnnRtEvaluator::DnnRtEvaluator;
  using DnnRtEvaluator::setInput;
  void setInput(const std::string& name, const inference::Tensor3& tensor) override;
  void setInput(const std::string& name, const std::vector<float>& tensor) override;
  void setInput(const std::string& name, const kaldi::Matrix<float>& matrix) override;
  kaldi::Matrix<float> getOutput(const std::string& name) override;
};

}  // namespace ravix
