/* The network runtimes beside their peers.
 *
 * One run: a frame-sized ONNX network (440 -> 512 -> 512 -> 128, batch 1)
 * through TensilRt, beside torch on one thread on the same network and the
 * same frame (a torch process kept running beside this one; OpenBLAS, which
 * both may call, on one thread on each side), per frame, in
 * alternated blocks on each side's thread CPU clock; both sides' posteriors
 * are compared. Then a graph of four dense operators through the graph
 * runtime, beside calling the same operators directly on the graph's own
 * tensors, per run, alternated; both outputs are compared.
 * Targets: TensilRt no slower than torch per frame (ratio torch/ours >= 1);
 * the graph runtime adds at most 10% over the direct calls. */
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <cblas.h>

#include "TensilRt/dnn.h"
#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "tvm/runtime/graph_runtime.h"

namespace {

constexpr int kFrames = 200;
constexpr int kRounds = 7;
constexpr int kGraphRuns = 5000;
constexpr int kWidth = 64;
constexpr int kLayers = 4;
constexpr int kOutputs = 128;

void tensilRt(bench::Report &report) {
  char folder[] = "/tmp/netrtXXXXXX";
  if (!mkdtemp(folder)) return report.fail("no temporary folder");
  const std::string onnx = std::string(folder) + "/frame.onnx";
  bench::Peer torch;
  std::string error;
  TensilRt::kaldi::DnnRt network;
  if (!torch.start(bench::pythonPeer(NETRT_BENCH_SCRIPT, {onnx}), &error)) {
    report.fail("torch: " + error);
  } else if (network.Read(onnx) != TensilRt::kaldi::kFormatOnnx) {
    report.fail("TensilRt cannot read the network torch exported");
  } else {
    auto context = network.BuildNewContext();
    TensilRt::kaldi::Matrix<float> frame(1, 440);
    for (int c = 0; c < 440; ++c) frame(0, c) = static_cast<float>((c * 37) % 17) / 17.0f - 0.5f;
    context->SetInput("feats", frame);
    context->Propagate();
    const TensilRt::kaldi::Matrix<float> &out = context->GetOutputMatrix("posteriors");
    std::vector<float> ours(kOutputs);
    for (int c = 0; c < kOutputs && out.NumCols() == kOutputs; ++c) ours[c] = out(0, c);
    const std::string saved = std::string(folder) + "/posteriors.f32";
    const double difference = torch.save("frame", saved) ? bench::largestDifference(ours, bench::readFloats(saved)) : INFINITY;
    unlink(saved.c_str());
    printf("TensilRt and torch posteriors: largest difference %.2e\n", difference);
    if (report.expect(difference <= 1e-5, "TensilRt's posteriors differ from torch's")) {
      const bench::Blocks blocks = bench::alternate(
          kRounds,
          [&] {
            return bench::timed(bench::threadCpuSeconds, [&] {
              for (int i = 0; i < kFrames; ++i) {
                context->SetInput("feats", frame);
                context->Propagate();
                context->GetOutputMatrix("posteriors");
              }
            });
          },
          [&] { return torch.time("frame", kFrames); });
      const double o = blocks.bestOurs() / kFrames * 1e6, p = blocks.bestPeer() / kFrames * 1e6;
      report.compare("TensilRt frame network 440-512-512-128 (torch, one thread, as peer; ratio torch / ours)", o, p,
                     "us/frame", p / o, bench::atLeast(1.0));
    }
  }
  unlink(onnx.c_str());
  rmdir(folder);
}

std::string graphJson() {
  std::string nodes = R"({"op":"null","name":"x","inputs":[]})";
  std::string shapes = "[1," + std::to_string(kWidth) + "]", ptr = "0,1", ids = "0", types = "\"float32\"";
  std::string args = "0", heads;
  for (int l = 0; l < kLayers; ++l) {
    const int weight = 1 + 2 * l, op = weight + 1;
    nodes += R"(,{"op":"null","name":"w)" + std::to_string(l) + R"(","inputs":[]})";
    nodes += R"(,{"op":"tvm_op","name":"d)" + std::to_string(l) +
             R"(","attrs":{"func_name":"fused_dense_relu","num_inputs":"2","num_outputs":"1","flatten_data":"0"},"inputs":[[)" +
             std::to_string(op - 2) + ",0,0],[" + std::to_string(weight) + ",0,0]]}";
    shapes += ",[" + std::to_string(kWidth) + "," + std::to_string(kWidth) + "],[1," + std::to_string(kWidth) + "]";
    ptr += "," + std::to_string(weight + 1) + "," + std::to_string(op + 1);
    ids += "," + std::to_string(weight) + "," + std::to_string(op);
    types += R"(,"float32","float32")";
    args += "," + std::to_string(weight);
    heads += std::string(l ? "," : "") + "[" + std::to_string(op) + ",0,0]";
  }
  return R"({"nodes":[)" + nodes + R"(],"arg_nodes":[)" + args + R"(],"node_row_ptr":[)" + ptr + R"(],"heads":[)" +
         heads + R"(],"attrs":{"dltype":["list_str",[)" + types +
         R"(]],"shape":["list_shape",[)" + shapes + R"(]],"storage_id":["list_int",[)" + ids + "]]}}";
}

void graphRuntime(bench::Report &report) {
  using namespace tvm::runtime;
  const DLDevice cpu{kDLCPU, 0};
  const DLDataType f32{kDLFloat, 32, 1};
  Module ops = Module::LoadFromFile(NETRT_BENCH_OPS);
  GraphRuntime runtime(graphJson(), ops, cpu);
  std::vector<float> x(kWidth);
  for (int i = 0; i < kWidth; ++i) x[i] = 1.0f + 0.01f * static_cast<float>(i);
  NDArray input = NDArray::Empty({1, kWidth}, f32, cpu);
  input.CopyFromBytes(x.data(), x.size() * sizeof(float));
  runtime.SetInput("x", input);
  for (int l = 0; l < kLayers; ++l) {
    NDArray w = NDArray::Empty({kWidth, kWidth}, f32, cpu);
    std::vector<float> values(kWidth * kWidth);
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.001f * static_cast<float>((i * 7 + l) % 23) - 0.005f;
    w.CopyFromBytes(values.data(), values.size() * sizeof(float));
    runtime.SetInput("w" + std::to_string(l), w);
  }
  // The direct calls work on the graph's own tensors (its input, weights
  // and every operator's output): both sides touch the same memory, and
  // only the runtime's own work differs.
  std::vector<NDArray> tensors{runtime.GetInput("x")};
  for (int l = 0; l < kLayers; ++l) {
    tensors.push_back(runtime.GetInput("w" + std::to_string(l)));
    tensors.push_back(runtime.GetOutput(l));
  }
  const TVMBackendPackedCFunc dense = ops.GetOperator("fused_dense_relu");
  const auto direct = [&] {
    for (int l = 0; l < kLayers; ++l) {
      TVMValue args[3];
      int32_t codes[3] = {kTVMDLTensorHandle, kTVMDLTensorHandle, kTVMDLTensorHandle};
      args[0].v_handle = tensors[2 * l].mutableTensor();
      args[1].v_handle = tensors[2 * l + 1].mutableTensor();
      args[2].v_handle = tensors[2 * l + 2].mutableTensor();
      TVMValue ret;
      int32_t retCode;
      dense(args, codes, 3, &ret, &retCode, nullptr);
    }
  };
  // Each side's output computed afresh over cleared outputs.
  const std::vector<float> zeros(kWidth, 0.0f);
  const auto outputAfter = [&](const std::function<void()> &run) {
    for (int l = 0; l < kLayers; ++l) tensors[2 * l + 2].CopyFromBytes(zeros.data(), zeros.size() * sizeof(float));
    run();
    std::vector<float> out(kWidth);
    tensors.back().CopyToBytes(out.data(), out.size() * sizeof(float));
    return out;
  };
  const std::vector<float> viaGraph = outputAfter([&] { runtime.Run(); });
  const std::vector<float> viaCalls = outputAfter(direct);
  if (!report.expect(viaGraph == viaCalls && viaCalls != zeros,
                     "the graph runtime's output differs from the direct calls'"))
    return;
  const bench::Blocks blocks = bench::alternate(
      kRounds,
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (int i = 0; i < kGraphRuns; ++i) runtime.Run();
        });
      },
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (int i = 0; i < kGraphRuns; ++i) direct();
        });
      });
  const double graph = blocks.bestOurs() / kGraphRuns * 1e6, calls = blocks.bestPeer() / kGraphRuns * 1e6;
  report.compare("graph runtime overhead, " + std::to_string(kLayers) + " dense operators of " + std::to_string(kWidth) +
                     " (direct calls as peer; ratio graph / direct)",
                 graph, calls, "us/run", graph / calls, bench::atMost(1.1));
}

}  // namespace

int main() {
  bench::Report report;
  openblas_set_num_threads(1);
  tensilRt(report);
  graphRuntime(report);
  return report.exitCode();
}
