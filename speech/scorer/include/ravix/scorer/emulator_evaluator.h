// A network evaluator over a model emulator: the emulated components run in
// list order on the batch's features, their costs add up, and the graph's
// output records (else the last component's default output) are the
// results; post-processing bounds infinities and scales, no priors, no log.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

#include "ravix/scorer/dnn_evaluator.h"
#include "ravix/util/multi_model_manager.h"
#include "ravix_export.h"

namespace ravix {
namespace EmulatorEvaluator {

class RAVIX_API DnnRtEmulatorEvaluator : public DnnEvaluatorAbc {
 public:
  explicit DnnRtEmulatorEvaluator(std::shared_ptr<Emulator::ModelEmulator> emulator);

  // The graph's output records, at least one.
  int numOutputs() override;
  const std::vector<int32_t>& outputDims() override { return mEmulator->outputDims(); }
  void evaluate(const FeatureMatrices& inFeatByChannel, kaldi::Matrix<float>& result) override;
  void postProcess(kaldi::Matrix<float>& result) override;
  void evaluate(const FeatureMatrices& inFeatByChannel, const ResultMatrices& results) override;
  void postProcess(const ResultMatrices& results, const std::vector<bool>& useRawScoresForOutput) override;
  // Every component's cost to 0 and its state to the initial one.
  void resetState() override;
  // The batch over zeros of the first component's input dimension.
  void pushSessionEnd(const ResultMatrices& results) override;
  std::unordered_map<std::string, int64_t> componentCosts() override;
  int64_t totalCost() override { return static_cast<int64_t>(mEmulator->totalCost()); }

 private:
  std::shared_ptr<Emulator::ModelEmulator> mEmulator;
  float mAcousticScale = 1.0f;
};

}  // namespace EmulatorEvaluator
}  // namespace ravix
