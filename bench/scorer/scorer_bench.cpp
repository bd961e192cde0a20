/* On-demand Gaussian-mixture scoring beside numpy.
 *
 * One run, one core: 20 s of 40-dimensional frames (10 ms each) through
 * the window scorer processor (window 4) and the float on-demand batch
 * scorer over a flat model of 2,000 pdfs x 16 Gaussians, a decoder asking
 * the same half of the pdfs every frame; beside numpy computing the same
 * log-likelihoods for every frame in one batched product (the arithmetic
 * floor, BLAS on one thread, CPU time inside Python after start-up). The
 * fixed-point scorer runs the same frames over the model quantised with
 * scale 16, beside the float scorer. Network share: a frame-sized ONNX
 * network (11 stacked frames of 40, two ReLU layers of 256, 1,000 softmax
 * outputs) scores 2,000 frames in batches of 8 through the batch scorer
 * (rows pushed into its window, one network evaluator run per batch,
 * prior-corrected scaled log posteriors read through the frames' shelves),
 * beside torch on one thread (a torch process kept running beside this
 * one, best of 7 alternated blocks on each side's thread CPU clock); the
 * same passes through an inference context and through bare runtime calls,
 * alternated the same way.
 * Quantised network layers: 2,000 frames of 440 in batches of 8 through a
 * 256 x 440 quantised affine layer (16-bit and 8-bit, per-row input
 * quantisation), beside OpenBLAS sgemm of the float layer on the same
 * batches (bias added), best of 7 alternated blocks, the outputs checked
 * within the quantisation bound. Keyword share: a keyword-sized
 * ONNX network (a window of 30 frames of 40, two ReLU layers of 128, 4
 * softmax outputs) scores the window ending at each of 2,000 frames through
 * the runtime-network scorer, beside torch on one thread on the same
 * windows. Compiled-network share: the TVM scorer step over a window of 30
 * frames of 40 beside bare graph-runtime calls doing the same copies, run
 * and ring-buffer advance (the runtime's elementwise test operators, so the
 * line measures what the scorer adds), and a take from a warm pool beside
 * building an environment. Elsewhere best of three on both sides;
 * shares are CPU time over audio time. Prints the shares, the ratios and
 * the largest differences. Targets: float at most 3x the numpy floor;
 * quantised no slower than float; network scoring at most 1.2x torch;
 * contexts add at most 10% over bare runtime calls; quantised layers at
 * most 2x the float layer; keyword scoring at most 0.01 of real time and
 * 1.2x torch; the TVM step at most 1.1x the bare run; a warm take at most
 * 1% of a build. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <cblas.h>

#include <random>
#include <sstream>

#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "kaldi/base/io-funcs.h"
#include "kaldi/nnet-simd/quantized-components.h"
#include "kaldi/nnet/nnet-nnet.h"
#include "kaldi/util/kaldi-io.h"
#include "ravix/inference/inference.h"
#include "ravix/scorer/dnn_evaluator.h"
#include "ravix/scorer/feature_batch_scorer_processor.h"
#include "ravix/scorer/on_demand_gmm_scorers.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "ravix/scorer/tvm_scorer.h"
#include "tvm/runtime/params.h"

namespace {

using FramePtr = boost::shared_ptr<ravix::FramePayload>;

constexpr int kWindow = 4;
constexpr int kRuns = 3;
// Rounds of alternated blocks, both sides, for the network and quantised
// layer lines: each round runs one block of each side, so both see the
// same load of the machine.
constexpr int kRounds = 7;
constexpr double kFrameSeconds = 0.01;
constexpr float kQuantizationScale = 16.0f;
constexpr double kFloatTarget = 3.0;
constexpr double kFloatWithin = 1e-4;
constexpr int kNetworkBatch = 8;
constexpr float kNetworkScale = 0.7f;
constexpr double kNetworkTarget = 1.2;
constexpr double kContextTarget = 1.1;
constexpr double kNetworkWithin = 1e-3;
constexpr int kLayerIn = 440;
constexpr int kLayerOut = 256;
constexpr int kLayerFrames = 2000;
constexpr double kQuantisedTarget = 2.0;

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

kaldi::Matrix<double> ReadMatrix(const std::string& folder, const std::string& name) {
  kaldi::Matrix<double> m;
  kaldi::ReadKaldiObject(folder + "/" + name + ".mat", &m);
  return m;
}

// A decoder's reads: the asked pdfs of every frame as it is published.
class Decoder : public ravix::ProcessorObserver<FramePtr> {
 public:
  explicit Decoder(std::vector<int> asked) : asked_(std::move(asked)) {}
  std::vector<std::vector<float>> rows;

 protected:
  void process(FramePtr payload) override {
    const auto shelf = payload->scores(ravix::primitives::FeatureTypeT(), ravix::DECODING_SCORES);
    rows.emplace_back(asked_.size());
    shelf->getScores(asked_.data(), asked_.data() + asked_.size(), rows.back().data());
  }

 private:
  std::vector<int> asked_;
};

std::vector<std::vector<float>> Run(const std::vector<FramePtr>& frames,
                                    const boost::shared_ptr<ravix::SlidingFeatureWindowAbc>& window,
                                    const boost::shared_ptr<ravix::ScorerAbc>& scorer, const std::vector<int>& asked) {
  auto processor = boost::make_shared<ravix::SlidingFeatureWindowScorerProcessor>(
      ravix::makeDefaultRecognitionContext(), window, scorer);
  auto decoder = boost::make_shared<Decoder>(asked);
  processor->addObserver(decoder);
  for (const auto& frame : frames) processor->receive(frame);
  processor->receiveSessionEnd();
  return decoder->rows;
}

template <typename F>
double Best(F work, std::vector<std::vector<float>>* rows) {
  double best = INFINITY;
  for (int run = 0; run < kRuns; ++run) {
    const double start = CpuSeconds();
    *rows = work();
    best = std::min(best, CpuSeconds() - start);
  }
  return best;
}

double LargestDifference(const std::vector<std::vector<float>>& ours, const kaldi::Matrix<double>& theirs) {
  if (static_cast<int32_t>(ours.size()) != theirs.NumRows()) return INFINITY;
  double largest = 0;
  for (size_t r = 0; r < ours.size(); ++r) {
    if (static_cast<int32_t>(ours[r].size()) != theirs.NumCols()) return INFINITY;
    for (size_t c = 0; c < ours[r].size(); ++c) {
      const double want = theirs(static_cast<int32_t>(r), static_cast<int32_t>(c));
      largest = std::max(largest, std::fabs(ours[r][c] - want) / std::max(1.0, std::fabs(want)));
    }
  }
  return largest;
}

double LargestDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  if (a.size() != b.size()) return INFINITY;
  double largest = 0;
  for (size_t r = 0; r < a.size(); ++r) {
    for (size_t c = 0; c < a[r].size(); ++c) largest = std::max(largest, std::fabs(double(a[r][c]) - b[r][c]));
  }
  return largest;
}

// How far the fixed-point log-likelihoods can be from the float ones: 40
// products of each kind, each factor truncated by less than 1/s.
double QuantizationBound(const ravix::FlatDiagGmmModel& model, double largestFeature) {
  double miv = 0;
  double iv = 0;
  for (int32_t g = 0; g < model.numGaussians(); ++g) {
    for (int32_t d = 0; d < model.dim(); ++d) {
      miv = std::max(miv, std::fabs(double(model.meansInvVars()(g, d))));
      iv = std::max(iv, std::fabs(double(model.invVars()(g, d))));
    }
  }
  const double s = kQuantizationScale;
  return model.dim() * ((largestFeature + miv) / s + (0.5 * largestFeature * largestFeature + iv) / s + 2 / (s * s)) +
         1 / (s * s);
}

using RuntimeMatrix = TensilRt::kaldi::Matrix<float>;

// The post-processing of the bare and context paths, as the evaluator's.
void Score(const RuntimeMatrix& posteriors, const std::vector<float>& negLogPrior, std::vector<std::vector<float>>* rows) {
  for (int r = 0; r < posteriors.NumRows(); ++r) {
    std::vector<float> row(static_cast<size_t>(posteriors.NumCols()));
    for (int c = 0; c < posteriors.NumCols(); ++c) {
      row[static_cast<size_t>(c)] =
          kNetworkScale * (std::max(std::log(posteriors(r, c)), -99.0f) + negLogPrior[static_cast<size_t>(c)]);
    }
    rows->push_back(std::move(row));
  }
}

struct NetworkFigures {
  std::string failure;  // empty when both sides ran
  double evaluator = 0;
  double context = 0;
  double bare = 0;
  double torch = 0;
  double evaluatorDiff = 0;
  double contextDiff = 0;
  double bareDiff = 0;
};

// The torch side stays running beside this one (it writes the network, the
// inputs and its scores, then serves timed passes), so that the batch
// scorer and torch are timed in alternated blocks of one run, on one core:
// torch is started pinned where this thread is.
NetworkFigures NetworkShare(const std::string& folder) {
  NetworkFigures figures;
  const bench::OneCore oneCore;
  bench::Peer torch;
  if (!torch.start(bench::pythonPeer(SCORER_BENCH_NETWORK_SCRIPT, {folder, SCORER_BENCH_HELPERS}), &figures.failure))
    return figures;
  const kaldi::Matrix<double> x = ReadMatrix(folder, "net_x");
  const kaldi::Matrix<double> priorRow = ReadMatrix(folder, "net_prior");
  const kaldi::Matrix<double> expected = ReadMatrix(folder, "net_scores");
  std::vector<float> prior;
  for (int32_t c = 0; c < priorRow.NumCols(); ++c) prior.push_back(static_cast<float>(priorRow(0, c)));
  std::vector<boost::shared_ptr<const kaldi::Matrix<float>>> batches;
  std::vector<RuntimeMatrix> runtimeBatches;
  for (int32_t at = 0; at < x.NumRows(); at += kNetworkBatch) {
    auto batch = boost::make_shared<kaldi::Matrix<float>>(kNetworkBatch, x.NumCols());
    RuntimeMatrix runtime(kNetworkBatch, x.NumCols());
    for (int32_t r = 0; r < kNetworkBatch; ++r) {
      for (int32_t c = 0; c < x.NumCols(); ++c) {
        (*batch)(r, c) = static_cast<float>(x(at + r, c));
        runtime(r, c) = (*batch)(r, c);
      }
    }
    batches.push_back(batch);
    runtimeBatches.push_back(runtime);
  }
  const auto network = ravix::inference::loadNetwork(folder + "/net.onnx");
  std::vector<std::vector<float>> rows;
  const auto context = ravix::inference::mapRecurrentComponents(*network, "net", false, {}, {}, 1, true);
  const auto evaluator = boost::make_shared<ravix::DnnRtEvaluator>(
      std::vector<std::vector<float>>{prior}, std::map<std::string, ravix::DnnInputComponent>{{"feats", {true, 0}}},
      std::vector<std::string>{"posteriors"}, kNetworkScale, network, context, true, "net");
  const std::vector<float>& negLogPrior = evaluator->negLogPriors()[0];
  // The batch scorer as its processor drives it: rows pushed into the
  // window, one run per batch, every frame read through its shelf.
  const auto window = boost::make_shared<ravix::BatchFeatureWindow>(kNetworkBatch);
  ravix::BatchScorerSettings settings;
  settings.maxBatchSize = kNetworkBatch;
  ravix::BatchScorer scorer({1000}, 0, evaluator, {window}, settings);
  const auto scoreAll = [&] {
    std::vector<std::vector<float>> out;
    for (const auto& batch : batches) {
      for (int32_t r = 0; r < kNetworkBatch; ++r) window->pushFrame(batch->Row(r));
      scorer.runBatch(kNetworkBatch);
      for (int32_t r = 0; r < kNetworkBatch; ++r) {
        const auto shelf = scorer.shelfAt(0, r);
        out.emplace_back(shelf->data(), shelf->data() + shelf->numScores());
      }
      window->clearFill();
    }
    return out;
  };
  const bench::Blocks blocks = bench::alternate(
      kRounds, [&] { return bench::timed(bench::threadCpuSeconds, [&] { rows = scoreAll(); }); },
      [&] { return torch.time("score", 1); });
  if (blocks.bestPeer() < 0) {
    figures.failure = "the torch side failed a timed pass";
    return figures;
  }
  figures.evaluator = blocks.bestOurs();
  figures.torch = blocks.bestPeer();
  figures.evaluatorDiff = LargestDifference(rows, expected);
  const auto throughContext = [&] {
    std::vector<std::vector<float>> out;
    for (const auto& batch : runtimeBatches) {
      context->setInput("feats", batch);
      context->propagate();
      Score(context->getOutput("posteriors"), negLogPrior, &out);
    }
    return out;
  };
  const auto runtime = network->dnnRt.BuildNewContext(network->contextFlag);
  const auto bare = [&] {
    std::vector<std::vector<float>> out;
    for (const auto& batch : runtimeBatches) {
      runtime->SetInput("feats", batch);
      runtime->Propagate();
      Score(runtime->GetOutputMatrix("posteriors"), negLogPrior, &out);
    }
    return out;
  };
  std::vector<std::vector<float>> bareRows;
  const bench::Blocks contextBlocks = bench::alternate(
      kRounds, [&] { return bench::timed(bench::threadCpuSeconds, [&] { rows = throughContext(); }); },
      [&] { return bench::timed(bench::threadCpuSeconds, [&] { bareRows = bare(); }); });
  figures.context = contextBlocks.bestOurs();
  figures.bare = contextBlocks.bestPeer();
  figures.contextDiff = LargestDifference(rows, expected);
  rows = std::move(bareRows);
  figures.bareDiff = LargestDifference(rows, expected);
  return figures;
}

struct LayerFigures {
  double quantised = 0;
  double sgemm = 0;
  double excess = 0;  // largest difference over its quantisation bound
};

// One quantised layer kind beside sgemm of the float layer it was made from.
LayerFigures QuantisedLayer(const char* marker, bool wide) {
  std::mt19937 random(63);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  kaldi::Matrix<float> w(kLayerOut, kLayerIn), x(kLayerFrames, kLayerIn);
  kaldi::Vector<float> b(kLayerOut);
  for (int r = 0; r < kLayerOut; ++r) {
    for (int c = 0; c < kLayerIn; ++c) w(r, c) = 0.1f * normal(random);
    b(r) = 0.1f * normal(random);
  }
  for (int r = 0; r < kLayerFrames; ++r)
    for (int c = 0; c < kLayerIn; ++c) x(r, c) = normal(random);
  std::ostringstream text;
  kaldi::InitKaldiOutputStream(text, false);
  text << marker << " " << kLayerOut << " " << kLayerIn << "\n";
  w.Write(text, false);
  b.Write(text, false);
  kaldi::RegisterEngineComponents();
  kaldi::Nnet net;
  std::istringstream in(text.str());
  net.Read(in, false);

  std::vector<kaldi::Matrix<float>> batches;
  for (int at = 0; at < kLayerFrames; at += kNetworkBatch) {
    batches.emplace_back(kNetworkBatch, kLayerIn);
    for (int r = 0; r < kNetworkBatch; ++r)
      for (int c = 0; c < kLayerIn; ++c) batches.back()(r, c) = x(at + r, c);
  }
  LayerFigures figures;
  std::vector<std::vector<float>> ours, floor;
  const bench::OneCore oneCore;
  const auto quantised = [&] {
    std::vector<std::vector<float>> out;
    kaldi::Matrix<float> y;
    for (const auto& batch : batches) {
      net.Propagate(batch, &y);
      for (int r = 0; r < kNetworkBatch; ++r) out.emplace_back(y.RowData(r), y.RowData(r) + kLayerOut);
    }
    return out;
  };
  const auto sgemm = [&] {
    std::vector<std::vector<float>> out;
    kaldi::Matrix<float> y(kNetworkBatch, kLayerOut);
    for (const auto& batch : batches) {
      for (int r = 0; r < kNetworkBatch; ++r) std::copy(b.Data(), b.Data() + kLayerOut, y.RowData(r));
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, kNetworkBatch, kLayerOut, kLayerIn, 1.0f, batch.RowData(0),
                  batch.Stride(), w.RowData(0), w.Stride(), 1.0f, y.RowData(0), y.Stride());
      for (int r = 0; r < kNetworkBatch; ++r) out.emplace_back(y.RowData(r), y.RowData(r) + kLayerOut);
    }
    return out;
  };
  const bench::Blocks blocks = bench::alternate(
      kRounds, [&] { return bench::timed(bench::threadCpuSeconds, [&] { ours = quantised(); }); },
      [&] { return bench::timed(bench::threadCpuSeconds, [&] { floor = sgemm(); }); });
  figures.quantised = blocks.bestOurs();
  figures.sgemm = blocks.bestPeer();
  // Each side of every product is off by at most half a quantisation step:
  // 0.5 / scale, the input's scale from its row range as the layer makes it.
  const kaldi::Component& layer = net.GetComponent(0);
  const auto weightScales = [&]() -> const kaldi::Vector<float>& {
    if (wide) return dynamic_cast<const kaldi::DynamicQuantInt16AffineTransform&>(layer).GetTransformer()->Scales();
    return dynamic_cast<const kaldi::DynamicQuantInt8AffineTransform&>(layer).GetTransformer()->Scales();
  }();
  const double wideSpan = std::floor(std::sqrt(2147483648.0 / kLayerIn));
  for (int i = 0; i < kLayerFrames; ++i) {
    double lo = x(i, 0), hi = x(i, 0), sumX = 0;
    for (int k = 0; k < kLayerIn; ++k) {
      lo = std::min<double>(lo, x(i, k));
      hi = std::max<double>(hi, x(i, k));
      sumX += std::fabs(x(i, k));
    }
    const double ex = wide ? (hi - lo) / (4 * wideSpan) : (hi - lo) / 258.0;
    const double centre = std::max(std::fabs(lo), std::fabs(hi));
    for (int j = 0; j < kLayerOut; ++j) {
      double sumW = 0;
      for (int k = 0; k < kLayerIn; ++k) sumW += 2 * std::fabs(w(j, k));
      const double ew = 0.5 / weightScales(j);
      const double bound = sumW * ex + (sumX + kLayerIn * centre) * ew + kLayerIn * ex * ew + 1e-4;
      figures.excess = std::max(figures.excess, std::fabs(double(ours[i][j]) - floor[i][j]) / bound);
    }
  }
  return figures;
}

constexpr int kKeywordWindow = 30;
constexpr int kKeywordDim = 40;
constexpr double kKeywordShareTarget = 0.01;
constexpr double kKeywordTarget = 1.2;
constexpr double kKeywordWithin = 1e-5;

struct KeywordFigures {
  double ours = 0;
  double torch = 0;
  double diff = 0;
  double audioSeconds = 0;
};

// The runtime-network scorer over the sliding window of every frame from
// the 30th on, beside torch on the same windows.
KeywordFigures KeywordShare(const std::string& folder) {
  const kaldi::Matrix<double> x = ReadMatrix(folder, "kws_x");
  const kaldi::Matrix<double> expected = ReadMatrix(folder, "kws_scores");
  KeywordFigures figures;
  figures.torch = ReadMatrix(folder, "kws_seconds")(0, 0);
  figures.audioSeconds = x.NumRows() * kFrameSeconds;
  std::vector<kaldi::Vector<float>> frames;
  for (int32_t t = 0; t < x.NumRows(); ++t) {
    frames.emplace_back(x.NumCols());
    for (int32_t d = 0; d < x.NumCols(); ++d) frames.back()(d) = static_cast<float>(x(t, d));
  }
  auto networkConfig = boost::make_shared<ravix::inference::NetworkConfig>();
  networkConfig->outputComponents = {"scores"};
  networkConfig->posteriorTypes = {0};
  networkConfig->scoreOutputComponent = "scores";
  const auto network = ravix::inference::loadNetwork(folder + "/kws.onnx");
  ravix::TensilRtScorerConfig config;
  config.frameCount = kKeywordWindow;
  config.featureDimensions = kKeywordDim;
  std::vector<std::vector<float>> ours;
  figures.ours = Best(
      [&] {
        auto window = boost::make_shared<ravix::SlidingFirstOrderFeatureWindow>(kKeywordWindow);
        ravix::TensilRtFeatureScorer scorer(config, window, networkConfig, network, ravix::primitives::FeatureTypeT());
        std::vector<std::vector<float>> out;
        for (const auto& frame : frames) {
          window->pushFrame(frame);
          if (window->framesToFill() > 0) continue;
          scorer.computeScores();
          const auto shelf = scorer.getScores("scores");
          out.emplace_back(shelf->data(), shelf->data() + shelf->numScores());
        }
        return out;
      },
      &ours);
  figures.diff = LargestDifference(ours, expected);
  return figures;
}

#ifdef SCORER_BENCH_TVM_OPS
constexpr int kTvmWindowValues = 30 * 40;
constexpr int kTvmSteps = 2000;
constexpr int kTvmTakes = 2000;
constexpr int kTvmBuilds = 20;
constexpr double kTvmStepTarget = 1.1;
constexpr double kTvmTakeTarget = 0.01;

struct TvmFigures {
  double step = 0;
  double bare = 0;
  double take = 0;
  double build = 0;
  double diff = 0;
};

// A window graph over the runtime's elementwise test operators: scores =
// window * w + ring state, the ring's next state = w * w + its state.
std::string TvmWindowGraph() {
  const std::string shape = "[1," + std::to_string(kTvmWindowValues) + "]";
  std::string shapes;
  for (int i = 0; i < 5; ++i) shapes += std::string(i ? "," : "") + shape;
  return R"({"nodes": [
      {"op": "null", "name": "data", "inputs": []},
      {"op": "null", "name": "w", "inputs": []},
      {"op": "null", "name": "buffer0", "inputs": []},
      {"op": "tvm_op", "name": "scores", "attrs": {"func_name": "fused_multiply_add", "num_inputs": "3", "num_outputs": "1", "flatten_data": "0"}, "inputs": [[0,0,0],[1,0,0],[2,0,0]]},
      {"op": "tvm_op", "name": "ring_next", "attrs": {"func_name": "fused_multiply_add", "num_inputs": "3", "num_outputs": "1", "flatten_data": "0"}, "inputs": [[1,0,0],[1,0,0],[2,0,0]]}],
    "arg_nodes": [0,1,2], "node_row_ptr": [0,1,2,3,4,5], "heads": [[3,0,0],[4,0,0]],
    "attrs": {"dltype": ["list_str", ["float32","float32","float32","float32","float32"]],
              "shape": ["list_shape", [)" + shapes + R"(]], "storage_id": ["list_int", [0,1,2,3,4]]}})";
}

// The scorer step beside bare graph-runtime calls doing the same copies,
// run and ring-buffer advance on the same windows; a take from a warm pool
// (put back after) beside building an environment.
TvmFigures TvmShare(const std::string& folder) {
  std::mt19937 random(120);
  std::uniform_real_distribution<float> uniform(-0.01f, 0.01f);
  std::vector<float> w(kTvmWindowValues);
  for (float& v : w) v = uniform(random);
  tvm::runtime::NDArray weights = tvm::runtime::NDArray::Empty({1, kTvmWindowValues}, {kDLFloat, 32, 1}, {kDLCPU, 0});
  weights.CopyFromBytes(w.data(), w.size() * sizeof(float));
  ravix::TvmScorerConfig config;
  config.graphPath = folder + "/window.json";
  config.paramsPath = folder + "/window.params";
  config.libraryPath = SCORER_BENCH_TVM_OPS;
  {
    FILE* graph = fopen(config.graphPath.c_str(), "w");
    const std::string text = TvmWindowGraph();
    fwrite(text.data(), 1, text.size(), graph);
    fclose(graph);
    FILE* params = fopen(config.paramsPath.c_str(), "wb");
    const std::string blob = tvm::runtime::SaveParams({{"w", weights}});
    fwrite(blob.data(), 1, blob.size(), params);
    fclose(params);
  }
  config.inputName = "data";
  config.inputShape = {1, kTvmWindowValues};
  config.outputShape = {1, kTvmWindowValues};
  config.numFeaturesInput = 40;
  config.initializeFrameCount = 30;
  config.windowSizeNumFrames = 30;
  config.numDnnOutputs = kTvmWindowValues;
  config.ringBufferVersion = 3;
  config.inventorySizeMin = 0;
  config.inventorySizeMax = 2;
  std::vector<std::vector<float>> frames(kTvmSteps + 30, std::vector<float>(40));
  for (auto& frame : frames)
    for (float& v : frame) v = uniform(random);

  TvmFigures figures;
  auto pool = ravix::loadTvmRtPool(config).pool;
  std::vector<std::vector<float>> ours, bare;
  figures.step = Best(
      [&] {
        auto window = boost::make_shared<ravix::OneDimensionalSlidingFeatureWindow>(40, 30);
        ravix::TvmScorer scorer(config, window, pool, nullptr, nullptr);
        std::vector<std::vector<float>> out;
        for (size_t t = 0; t < frames.size(); ++t) {
          window->push(frames[t].data(), 40);
          if (!window->full()) continue;
          scorer.computeScores();
          const auto shelf = scorer.getScoreShelf();
          if (t % 100 == 0) out.emplace_back(shelf->data(), shelf->data() + shelf->numScores());
        }
        return out;
      },
      &ours);
  figures.bare = Best(
      [&] {
        ravix::TvmRtEnv env(config);
        boost::circular_buffer<float> ring(kTvmWindowValues);
        std::vector<float> scores(kTvmWindowValues);
        std::vector<std::vector<float>> out;
        for (size_t t = 0; t < frames.size(); ++t) {
          ring.insert(ring.end(), frames[t].begin(), frames[t].end());
          if (!ring.full()) continue;
          env.inputArray().CopyFromBytes(ring.linearize(), kTvmWindowValues * sizeof(float));
          env.setInputFunction()("data", env.inputArray());
          env.runFunction()();
          env.getOutputFunction()(0).AsNDArray().CopyToBytes(scores.data(), kTvmWindowValues * sizeof(float));
          env.setInputFunction()("buffer0", env.getOutputFunction()(1).AsNDArray());
          if (t % 100 == 0) out.push_back(scores);
        }
        return out;
      },
      &bare);
  for (size_t i = 0; i < ours.size() && i < bare.size(); ++i)
    for (size_t k = 0; k < ours[i].size(); ++k)
      figures.diff = std::max(figures.diff, static_cast<double>(std::fabs(ours[i][k] - bare[i][k])));
  if (ours.size() != bare.size()) figures.diff = INFINITY;
  std::vector<std::vector<float>> unused;
  pool->put(pool->take());
  figures.take = Best(
                     [&] {
                       for (int i = 0; i < kTvmTakes; ++i) pool->put(pool->take());
                       return std::vector<std::vector<float>>();
                     },
                     &unused) /
                 kTvmTakes;
  figures.build = Best(
                      [&] {
                        for (int i = 0; i < kTvmBuilds; ++i) ravix::TvmRtEnv env(config);
                        return std::vector<std::vector<float>>();
                      },
                      &unused) /
                  kTvmBuilds;
  return figures;
}
#endif

}  // namespace

int main() {
  // One core on our side as on the peer's: OpenBLAS would otherwise start a
  // thread per core, whose waits count as CPU time of the small products.
  openblas_set_num_threads(1);
  char pattern[] = "/tmp/scorerbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const std::string peer = std::string(SCORER_BENCH_PYTHON) + " '" + SCORER_BENCH_SCRIPT + "' '" + folder + "' '" +
                           SCORER_BENCH_HELPERS + "'";
  if (system(peer.c_str()) != 0) {
    fprintf(stderr, "the numpy side failed\n");
    return 1;
  }
  const kaldi::Matrix<double> features = ReadMatrix(folder, "features");
  const kaldi::Matrix<double> askedRow = ReadMatrix(folder, "asked");
  const kaldi::Matrix<double> expected = ReadMatrix(folder, "scores");
  const double floorSeconds = ReadMatrix(folder, "seconds")(0, 0);
  std::vector<int> asked;
  for (int32_t i = 0; i < askedRow.NumCols(); ++i) asked.push_back(static_cast<int>(askedRow(0, i)));
  std::vector<FramePtr> frames;
  double largestFeature = 0;
  for (int32_t t = 0; t < features.NumRows(); ++t) {
    auto frame = boost::make_shared<ravix::FramePayload>(t, 1);
    auto v = boost::make_shared<kaldi::Vector<float>>(features.NumCols());
    for (int32_t d = 0; d < features.NumCols(); ++d) {
      (*v)(d) = static_cast<float>(features(t, d));
      largestFeature = std::max(largestFeature, std::fabs(features(t, d)));
    }
    frame->setChannelFeature(v, ravix::primitives::FeatureTypeT(), 0);
    frames.push_back(frame);
  }
  const double audioSeconds = features.NumRows() * kFrameSeconds;
  const auto model = ravix::readFlatAcousticModel(folder + "/flat.gmm");
  const auto quantizer = boost::make_shared<ravix::FixedPointQuantizer>(kQuantizationScale);
  const auto quantized = boost::make_shared<ravix::RavixQuantizedAcousticModel>(*model, quantizer);

  std::vector<std::vector<float>> floatRows;
  const double ours = Best(
      [&] {
        auto window = boost::make_shared<ravix::SlidingFirstAndSecondDiagOrderFeatureWindow>(kWindow);
        return Run(frames, window, boost::make_shared<ravix::OnDemandDiagGmmFeatureBatchScorer>(model, window, 1.0f, false),
                   asked);
      },
      &floatRows);
  std::vector<std::vector<float>> fixedRows;
  const double fixed = Best(
      [&] {
        auto window =
            boost::make_shared<ravix::QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow>(kWindow, quantizer);
        return Run(frames, window,
                   boost::make_shared<ravix::FixedPointOnDemandDiagGmmFeatureBatchScorerInternal>(quantized, window, 1.0f,
                                                                                                  false),
                   asked);
      },
      &fixedRows);
  const double floatDiff = LargestDifference(floatRows, expected);
  const double fixedDiff = LargestDifference(fixedRows, floatRows);
  const double bound = QuantizationBound(*model, largestFeature);

  printf("scorer_bench: %.0f s of 10 ms frames, one core, %d pdfs x 16 Gaussians x %d dimensions, %zu pdfs asked per "
         "frame, window %d\n",
         audioSeconds, model->numPdfs(), model->dim(), asked.size(), kWindow);
  printf("%-52s %12s %12s %8s %14s\n", "CPU share of real time", "ours", "peer", "ratio", "largest diff");
  printf("%-52s %12.5f %12.5f %7.2fx %14.2e\n", "float on-demand scoring vs numpy floor (relative)",
         ours / audioSeconds, floorSeconds / audioSeconds, ours / floorSeconds, floatDiff);
  printf("%-52s %12.5f %12.5f %7.2fx %14.2e\n", "quantised on-demand scoring vs float (absolute)",
         fixed / audioSeconds, ours / audioSeconds, fixed / ours, fixedDiff);
  bool equal = true;
  if (!(floatDiff <= kFloatWithin)) {
    printf("results differ: float scores, largest difference %.3g above %.3g\n", floatDiff, kFloatWithin);
    equal = false;
  }
  if (!(fixedDiff <= bound)) {
    printf("results differ: quantised scores, largest difference %.3g above the quantisation bound %.3g\n", fixedDiff,
           bound);
    equal = false;
  }
  const NetworkFigures net = NetworkShare(folder);
  if (!net.failure.empty()) {
    fprintf(stderr, "the torch side failed: %s\n", net.failure.c_str());
    return 1;
  }
  const double networkSeconds = 2000 * kFrameSeconds;
  printf("%-52s %12.5f %12.5f %7.2fx %14.2e\n", "batch scorer, batch 8, vs torch (relative)",
         net.evaluator / networkSeconds, net.torch / networkSeconds, net.evaluator / net.torch, net.evaluatorDiff);
  printf("%-52s %12.5f %12.5f %7.2fx %14.2e\n", "inference context vs bare runtime calls (relative)",
         net.context / networkSeconds, net.bare / networkSeconds, net.context / net.bare, net.contextDiff);
  for (const double diff : {net.evaluatorDiff, net.contextDiff, net.bareDiff}) {
    if (!(diff <= kNetworkWithin)) {
      printf("results differ: network scores, largest difference %.3g above %.3g\n", diff, kNetworkWithin);
      equal = false;
    }
  }
  const std::string keywordPeer = std::string(SCORER_BENCH_PYTHON) + " '" + SCORER_BENCH_KEYWORD_SCRIPT + "' '" +
                                  folder + "' '" + SCORER_BENCH_HELPERS + "'";
  if (system(keywordPeer.c_str()) != 0) {
    fprintf(stderr, "the keyword torch side failed\n");
    return 1;
  }
  const KeywordFigures kws = KeywordShare(folder);
  printf("%-52s %12.5f %12.5f %7.2fx %14.2e\n", "keyword scoring (TensilRt scorer) vs torch (relative)",
         kws.ours / kws.audioSeconds, kws.torch / kws.audioSeconds, kws.ours / kws.torch, kws.diff);
  if (!(kws.diff <= kKeywordWithin)) {
    printf("results differ: keyword scores, largest difference %.3g above %.3g\n", kws.diff, kKeywordWithin);
    equal = false;
  }
  const LayerFigures wide = QuantisedLayer("<dynamic_quant_int_16_affine_transform>", true);
  const LayerFigures narrow = QuantisedLayer("<dynamic_quant_int_8_affine_transform>", false);
  const double layerSeconds = kLayerFrames * kFrameSeconds;
  printf("%-52s %12.5f %12.5f %7.2fx %14.2e\n", "16-bit quantised layer vs sgemm (of bound)", wide.quantised / layerSeconds,
         wide.sgemm / layerSeconds, wide.quantised / wide.sgemm, wide.excess);
  printf("%-52s %12.5f %12.5f %7.2fx %14.2e\n", "8-bit quantised layer vs sgemm (of bound)",
         narrow.quantised / layerSeconds, narrow.sgemm / layerSeconds, narrow.quantised / narrow.sgemm, narrow.excess);
  for (const LayerFigures* layer : {&wide, &narrow}) {
    if (!(layer->excess <= 1.0)) {
      printf("results differ: quantised layer, largest difference %.3g of its quantisation bound\n", layer->excess);
      equal = false;
    }
  }
#ifdef SCORER_BENCH_TVM_OPS
  const TvmFigures tvm = TvmShare(folder);
  const double tvmSeconds = kTvmSteps * kFrameSeconds;
  printf("%-52s %12.5f %12.5f %7.2fx %14.2e\n", "TVM scorer step vs bare graph-runtime run (absolute)",
         tvm.step / tvmSeconds, tvm.bare / tvmSeconds, tvm.step / tvm.bare, tvm.diff);
  printf("%-52s %10.1f us %9.1f us %7.4fx\n", "warm pool take vs building an environment", tvm.take * 1e6,
         tvm.build * 1e6, tvm.take / tvm.build);
  if (!(tvm.diff == 0.0)) {
    printf("results differ: TVM scores, largest difference %.3g\n", tvm.diff);
    equal = false;
  }
#endif
  // The target lines in the form the benchmark run's closing table reads.
  bench::Report report;
  const std::string share = "s CPU per s of audio";
  report.compare("float on-demand scoring (numpy floor as peer)", ours / audioSeconds, floorSeconds / audioSeconds,
                 share, ours / floorSeconds, bench::atMost(kFloatTarget));
  report.compare("quantised on-demand scoring (float as peer)", fixed / audioSeconds, ours / audioSeconds, share,
                 fixed / ours, bench::atMost(1.0));
  report.compare("network scoring, batch 8 (torch as peer)", net.evaluator / networkSeconds, net.torch / networkSeconds,
                 share, net.evaluator / net.torch, bench::atMost(kNetworkTarget));
  report.compare("inference contexts (bare runtime calls as peer)", net.context / networkSeconds,
                 net.bare / networkSeconds, share, net.context / net.bare, bench::atMost(kContextTarget));
  for (const LayerFigures* layer : {&wide, &narrow}) {
    report.compare(std::string(layer == &wide ? "16-bit" : "8-bit") + " quantised layer (the float layer's sgemm as peer)",
                   layer->quantised / layerSeconds, layer->sgemm / layerSeconds, share,
                   layer->quantised / layer->sgemm, bench::atMost(kQuantisedTarget));
  }
  report.figure("keyword scoring, share of real time", kws.ours / kws.audioSeconds, "", bench::atMost(kKeywordShareTarget));
  report.compare("keyword scoring, TensilRt scorer (torch as peer)", kws.ours / kws.audioSeconds,
                 kws.torch / kws.audioSeconds, share, kws.ours / kws.torch, bench::atMost(kKeywordTarget));
#ifdef SCORER_BENCH_TVM_OPS
  report.compare("TVM scorer step (bare graph-runtime run as peer)", tvm.step / tvmSeconds, tvm.bare / tvmSeconds, share,
                 tvm.step / tvm.bare, bench::atMost(kTvmStepTarget));
  report.compare("warm pool take (building an environment as peer)", tvm.take * 1e6, tvm.build * 1e6, "us",
                 tvm.take / tvm.build, bench::atMost(kTvmTakeTarget));
#endif
  const std::string cleanup = "rm -rf '" + folder + "'";
  if (system(cleanup.c_str()) != 0) return 1;
  return equal && report.exitCode() == 0 ? 0 : 1;
}
