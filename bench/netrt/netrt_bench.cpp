/* The network runtimes beside their peers.
 *
 * One run: a frame-sized ONNX network (440 -> 512 -> 512 -> 128, batch 1)
 * through TensilRt, beside torch on one thread on the same network (timed
 * inside Python after start-up), per frame; then a graph of four dense
 * operators through the graph runtime, beside calling the same operators
 * directly on the same tensors, per run. Prints the ratios.
 * Targets: TensilRt no slower than torch per frame (ratio torch/ours >= 1);
 * the graph runtime adds at most 10% over the direct calls. */
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "TensilRt/dnn.h"
#include "tvm/runtime/graph_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 500;
constexpr int kRepeats = 5;
constexpr int kGraphRuns = 5000;
constexpr int kWidth = 64;
constexpr int kLayers = 4;

double bestOf(int repeats, const std::function<void()>& body) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double torchPerFrame(const std::string& onnx) {
  const std::string command = std::string("/usr/bin/python3 ") + NETRT_BENCH_SCRIPT + " " + onnx + " " +
                              std::to_string(kFrames) + " " + std::to_string(kRepeats);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double seconds = -1;
  if (fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  pclose(pipe);
  return seconds;
}

void tensilRt() {
  char folder[] = "/tmp/netrtXXXXXX";
  if (!mkdtemp(folder)) return;
  const std::string onnx = std::string(folder) + "/frame.onnx";
  const double torch = torchPerFrame(onnx);
  TensilRt::kaldi::DnnRt network;
  if (torch < 0 || network.Read(onnx) != TensilRt::kaldi::kFormatOnnx) {
    printf("TensilRt: torch reference failed\n");
    return;
  }
  auto context = network.BuildNewContext();
  TensilRt::kaldi::Matrix<float> frame(1, 440);
  for (int c = 0; c < 440; ++c) frame(0, c) = static_cast<float>((c * 37) % 17) / 17.0f - 0.5f;
  const double ours = bestOf(kRepeats, [&] {
                        for (int i = 0; i < kFrames; ++i) {
                          context->SetInput("feats", frame);
                          context->Propagate();
                          context->GetOutputMatrix("posteriors");
                        }
                      }) / kFrames;
  printf("TensilRt frame network: %.1f us/frame, torch %.1f us/frame, ratio torch/ours %.2f (target >= 1)\n",
         ours * 1e6, torch * 1e6, torch / ours);
  unlink(onnx.c_str());
  rmdir(folder);
}

std::string graphJson() {
  std::string nodes = R"({"op":"null","name":"x","inputs":[]})";
  std::string shapes = "[1," + std::to_string(kWidth) + "]", ptr = "0,1", ids = "0", types = "\"float32\"";
  std::string args = "0";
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
  }
  return R"({"nodes":[)" + nodes + R"(],"arg_nodes":[)" + args + R"(],"node_row_ptr":[)" + ptr + R"(],"heads":[[)" +
         std::to_string(2 * kLayers) + R"(,0,0]],"attrs":{"dltype":["list_str",[)" + types +
         R"(]],"shape":["list_shape",[)" + shapes + R"(]],"storage_id":["list_int",[)" + ids + "]]}}";
}

void graphRuntime() {
  using namespace tvm::runtime;
  const DLDevice cpu{kDLCPU, 0};
  const DLDataType f32{kDLFloat, 32, 1};
  Module ops = Module::LoadFromFile(NETRT_BENCH_OPS);
  GraphRuntime runtime(graphJson(), ops, cpu);
  std::vector<NDArray> tensors{NDArray::Empty({1, kWidth}, f32, cpu)};
  for (int l = 0; l < kLayers; ++l) {
    NDArray w = NDArray::Empty({kWidth, kWidth}, f32, cpu);
    std::vector<float> values(kWidth * kWidth, 0.01f);
    w.CopyFromBytes(values.data(), values.size() * sizeof(float));
    runtime.SetInput("w" + std::to_string(l), w);
    tensors.push_back(w);
    tensors.push_back(NDArray::Empty({1, kWidth}, f32, cpu));
  }
  std::vector<float> x(kWidth, 1.0f);
  tensors[0].CopyFromBytes(x.data(), x.size() * sizeof(float));
  runtime.SetInput("x", tensors[0]);
  const double graph = bestOf(kRepeats, [&] {
                         for (int i = 0; i < kGraphRuns; ++i) runtime.Run();
                       }) / kGraphRuns;
  const TVMBackendPackedCFunc dense = ops.GetOperator("fused_dense_relu");
  const double direct = bestOf(kRepeats, [&] {
                          for (int i = 0; i < kGraphRuns; ++i) {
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
                          }
                        }) / kGraphRuns;
  printf("Graph runtime, %d dense operators of %d: %.2f us/run, direct calls %.2f us/run, overhead %.1f%% (target <= 10%%)\n",
         kLayers, kWidth, graph * 1e6, direct * 1e6, (graph / direct - 1) * 100);
}

}  // namespace

int main() {
  tensilRt();
  graphRuntime();
  return 0;
}
