/*
 * Scores a batch by running the components of an emulated model graph in order, and records what
 * the run cost. evaluate feeds the same features to each listed component, adds up node costs,
 * then collects the configured outputs into the caller's matrices. Costs and model state live in
 * the graph's nodes, which the emulator owns, so componentCosts reports on the latest run and
 * resetState clears both. postProcess works in place afterwards and applies no priors.
 */
#include <boost/make_shared.hpp>

#include "ravix/scorer/emulator_evaluator.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace EmulatorEvaluator {
namespace {

GraphMatrix toGraph(const kaldi::Matrix<float>& m) {
  GraphMatrix out(m.NumRows(), m.NumCols());
  for (int32_t r = 0; r < m.NumRows(); ++r) std::copy(m.RowData(r), m.RowData(r) + m.NumCols(), out.RowData(r));
  return out;
}

// Sizes must match beforehand, since the target is not resized.
void copyInto(const GraphMatrix& from, kaldi::Matrix<float>& to) {
  RAVIX_ASSERT(from.NumRows() == to.NumRows() && from.NumCols() == to.NumCols());
  for (int32_t r = 0; r < from.NumRows(); ++r) std::copy(from.RowData(r), from.RowData(r) + from.NumCols(), to.RowData(r));
}

}  // namespace

DnnRtEmulatorEvaluator::DnnRtEmulatorEvaluator(std::shared_ptr<Emulator::ModelEmulator> emulator)
    : mEmulator(std::move(emulator)) {
  RAVIX_ASSERT(mEmulator);
}

// Without output records there is still one result: the default output of the last component.
// Counts of 0 and 1 thus both give 1, while 3 records give 3.
int DnnRtEmulatorEvaluator::numOutputs() {
  const size_t records = mEmulator->graph().manager().config().outputs.size();
  return records > 1 ? static_cast<int>(records) : 1;
}

void DnnRtEmulatorEvaluator::evaluate(const FeatureMatrices& inFeatByChannel, kaldi::Matrix<float>& result) {
  evaluate(inFeatByChannel, ResultMatrices{&result});
}

void DnnRtEmulatorEvaluator::postProcess(kaldi::Matrix<float>& result) {
  postProcess(ResultMatrices{&result}, std::vector<bool>{false});
}

void DnnRtEmulatorEvaluator::evaluate(const FeatureMatrices& inFeatByChannel, const ResultMatrices& results) {
  if (results.size() != static_cast<size_t>(numOutputs())) {
    RAVIX_THROW_AT("assertion \"results.size() == numOutputs()\" failed");
  }
  RAVIX_ASSERT(!inFeatByChannel.empty());
  for (size_t i = 0; i < results.size(); ++i) RAVIX_ASSERT(inFeatByChannel[0]->NumRows() == results[i]->NumRows());
  // The emulator takes a single feature channel.
  RAVIX_ASSERT(inFeatByChannel.size() == 1);
  // Cleared up front, so a run that throws midway does not leave the previous run's figures
  // behind.
  mEmulator->setTotalCost(0);
  mEmulator->setCollectionMsec(0);
  Emulator::EmulatorGraph& graph = mEmulator->graph();
  const GraphMatrix features = toGraph(*inFeatByChannel[0]);
  uint64_t total = 0;
  for (const std::string& name : mEmulator->componentNames()) {
    const auto node = graph.manager().node(name);
    // Resetting just before the run makes the node's cost cover this batch alone, so the total
    // does not build up across calls.
    node->resetCost();
    graph.feed(name, features);
    node->run();
    total += node->cost();
  }
  mEmulator->setTotalCost(total);
  // Times the fetching of outputs apart from running the nodes; copying into the results is not
  // included.
  util::Stopwatch watch(true);
  std::vector<GraphMatrix> collected;
  for (const GraphOutputConfig& record : graph.manager().config().outputs) {
    collected.push_back(graph.manager().node(record.model)->getOutput(record.component));
  }
  mEmulator->setCollectionMsec(static_cast<int64_t>(watch.elapsedMsec()));
  // With no records configured, the last component's default output is the result, and the
  // collection time is measured again for this fetch.
  if (collected.empty() && !mEmulator->componentNames().empty()) {
    util::Stopwatch again(true);
    collected.push_back(graph.manager().node(mEmulator->componentNames().back())->getDefaultOutput());
    mEmulator->setCollectionMsec(static_cast<int64_t>(again.elapsedMsec()));
  }
  for (size_t i = 0; i < collected.size() && i < results.size(); ++i) copyInto(collected[i], *results[i]);
}

void DnnRtEmulatorEvaluator::postProcess(const ResultMatrices& results, const std::vector<bool>& useRawScoresForOutput) {
  RAVIX_ASSERT(useRawScoresForOutput.size() == results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    // Raw outputs skip both the infinity replacement and the scale.
    if (useRawScoresForOutput[i]) continue;
    replaceNonFiniteScores(*results[i]);
    results[i]->Scale(mAcousticScale);
  }
}

// Clears cost and model state node by node, so nothing carries over into the next session;
// evaluate by itself resets the cost alone.
void DnnRtEmulatorEvaluator::resetState() {
  for (const std::string& name : mEmulator->componentNames()) {
    const auto node = mEmulator->graph().manager().node(name);
    node->resetCost();
    node->resetModelState();
  }
}

// Evaluates one extra batch as wide as the first component's input, with the row count of the
// first result matrix.
void DnnRtEmulatorEvaluator::pushSessionEnd(const ResultMatrices& results) {
  RAVIX_ASSERT(numOutputs() != 0);
  RAVIX_ASSERT(!results.empty() && !mEmulator->componentNames().empty());
  const int32_t dim = mEmulator->graph().inputDim(mEmulator->componentNames().front());
  evaluate(FeatureMatrices{boost::make_shared<const kaldi::Matrix<float>>(results[0]->NumRows(), dim)}, results);
}

// The figures stem from the last evaluate call, as each node's cost is reset right before it runs.
// After resetState they are those of freshly reset nodes.
std::unordered_map<std::string, int64_t> DnnRtEmulatorEvaluator::componentCosts() {
  std::unordered_map<std::string, int64_t> costs;
  for (const std::string& name : mEmulator->componentNames()) {
    costs[name] = static_cast<int64_t>(mEmulator->graph().manager().node(name)->cost());
  }
  return costs;
}

}  // namespace EmulatorEvaluator
}  // namespace ravix
