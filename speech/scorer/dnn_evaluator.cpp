#include "ravix/scorer/dnn_evaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr float kLogFloor = -99.0f;

float checkedLog(float value) {
  if (value < 0.0f) throw std::runtime_error("Trying to take log of a negative number.");
  return std::log(value);
}

std::vector<float> negLogPrior(std::vector<float> prior) {
  if (prior.empty()) return prior;
  double sum = 0.0;
  for (float p : prior) sum += p;
  RAVIX_ASSERT(sum != 0.0);
  for (float& p : prior) p = -std::max(checkedLog(static_cast<float>(p / sum)), kLogFloor);
  return prior;
}

TensilRt::kaldi::Matrix<float> toRuntime(const kaldi::Matrix<float>& m) {
  TensilRt::kaldi::Matrix<float> out(m.NumRows(), m.NumCols());
  for (int32_t r = 0; r < m.NumRows(); ++r) std::copy(m.RowData(r), m.RowData(r) + m.NumCols(), out.RowData(r));
  return out;
}

}  // namespace

DnnEvaluatorAbc::~DnnEvaluatorAbc() = default;

const std::vector<int32_t>& DnnEvaluatorAbc::outputDims() { throw std::runtime_error("Unsupported operation."); }

void DnnEvaluatorAbc::evaluate(const FeatureMatrices& inFeatByChannel, const ResultMatrices& results) {
  RAVIX_ASSERT(results.size() == 1);
  evaluate(inFeatByChannel, *results[0]);
}

void DnnEvaluatorAbc::postProcess(const ResultMatrices& results, const std::vector<bool>& useRawScoresForOutput) {
  RAVIX_ASSERT(results.size() == 1);
  RAVIX_ASSERT(useRawScoresForOutput.size() == 1);
  if (!useRawScoresForOutput[0]) postProcess(*results[0]);
}

void DnnEvaluatorAbc::pushSessionEnd(const ResultMatrices&) {
  util::logMessage(util::LOG_ERROR,
                   "There is no implementation of pushSessionEnd() for DnnEvaluator used. Override is needed if there "
                   "is such a use case.");
}

void replaceNonFiniteScores(kaldi::Matrix<float>& scores) {
  const float largest = std::numeric_limits<float>::max();
  for (int32_t r = 0; r < scores.NumRows(); ++r) {
    float* row = scores.RowData(r);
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
    const float positive = std::isinf(2.0f * top) ? top : 2.0f * top;
    const float negative = std::isinf(2.0f * bottom) ? bottom : 2.0f * bottom;
    for (int32_t c = 0; c < scores.NumCols(); ++c) {
      if (row[c] == std::numeric_limits<float>::infinity()) row[c] = positive;
      if (row[c] == -std::numeric_limits<float>::infinity()) row[c] = negative;
    }
  }
}

DnnRtEvaluator::DnnRtEvaluator(const std::vector<std::vector<float>>& priors,
                               std::map<std::string, DnnInputComponent> inputs,
                               std::vector<std::string> outputComponentNames, float acousticScale,
                               boost::shared_ptr<inference::Network> network,
                               boost::shared_ptr<inference::Context> context, bool softmaxOutput, std::string modelName)
    : mNetwork(std::move(network)), mContext(std::move(context)), mAcousticScale(acousticScale),
      mOutputComponentNames(std::move(outputComponentNames)), mInputComponents(std::move(inputs)),
      mSoftmaxOutput(softmaxOutput), mModelName(std::move(modelName)) {
  for (const auto& prior : priors) mNegLogPriors.push_back(negLogPrior(prior));
  for (const auto& name : mOutputComponentNames) mOutputDims.push_back(mNetwork->dnnRt.OutputDim(name));
}

void DnnRtEvaluator::setInput(const std::string& name, const kaldi::Matrix<float>& matrix) {
  mContext->setInput(name, toRuntime(matrix));
}

kaldi::Matrix<float> DnnRtEvaluator::getOutput(const std::string& name) { return copyModelMatrix(*mContext, name); }

void DnnRtEvaluator::evaluate(const FeatureMatrices& inFeatByChannel, kaldi::Matrix<float>& result) {
  evaluate(inFeatByChannel, ResultMatrices{&result});
}

void DnnRtEvaluator::postProcess(kaldi::Matrix<float>& result) {
  postProcess(ResultMatrices{&result}, std::vector<bool>{false});
}

void DnnRtEvaluator::evaluate(const FeatureMatrices& inFeatByChannel, const ResultMatrices& results) {
  RAVIX_ASSERT(results.size() == mOutputComponentNames.size());
  RAVIX_ASSERT(!inFeatByChannel.empty());
  for (size_t i = 0; i < results.size(); ++i) RAVIX_ASSERT(inFeatByChannel[0]->NumRows() == results[i]->NumRows());
  for (const auto& input : mInputComponents) {
    const int32_t channelIdx = input.second.channelIdx;
    if (!input.second.fromChannel) {
      setInput(input.first, kaldi::Matrix<float>(inFeatByChannel[0]->NumRows(), inFeatByChannel[0]->NumCols()));
      continue;
    }
    RAVIX_ASSERT(channelIdx >= 0 && channelIdx < static_cast<int32_t>(inFeatByChannel.size()));
    setInput(input.first, *inFeatByChannel[static_cast<size_t>(channelIdx)]);
  }
  mContext->propagate();
  for (size_t i = 0; i < results.size(); ++i) {
    const kaldi::Matrix<float> output = getOutput(mOutputComponentNames[i]);
    RAVIX_ASSERT(output.NumRows() == results[i]->NumRows() && output.NumCols() == results[i]->NumCols());
    results[i]->CopyFromMat(output);
  }
}

void DnnRtEvaluator::postProcess(const ResultMatrices& results, const std::vector<bool>& useRawScoresForOutput) {
  RAVIX_ASSERT(useRawScoresForOutput.size() == results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    if (useRawScoresForOutput[i]) continue;
    kaldi::Matrix<float>& scores = *results[i];
    if (mSoftmaxOutput) {
      for (int32_t r = 0; r < scores.NumRows(); ++r) {
        float* row = scores.RowData(r);
        for (int32_t c = 0; c < scores.NumCols(); ++c) row[c] = std::max(checkedLog(row[c]), kLogFloor);
      }
    } else {
      replaceNonFiniteScores(scores);
    }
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
