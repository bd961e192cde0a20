#include "ravix/inference/inference.h"

#include <boost/make_shared.hpp>
#include <map>
#include <set>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace inference {
namespace {

constexpr int32_t kFormatLastKnown = 3;

// The runtime names the one component; of several it refuses to choose, so
// the first by name is taken and said.
template <typename Single>
std::string SingleName(const std::set<std::string>& names, Single single, const char* what) {
  if (names.size() < 2) return single();
  const std::string name = *names.begin();
  util::logMessage(util::LOG_ERROR, std::string("Requested single ") + what +
                                        " component name from network but there are " + std::to_string(names.size()) +
                                        " " + what + " components, using " + name);
  return name;
}

}  // namespace

void readDnnRtFile(Network& network, const std::string& path) {
  try {
    network.format = network.dnnRt.Read(path);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_FATAL, "dnnRt file (" + path + ") could not be read: " + e.what());
    throw;
  }
  if (network.format == TensilRt::kaldi::kFormatUnrecognised) {
    util::logMessage(util::LOG_FATAL, "dnnRt file (" + path + ") is an unrecognized format!");
  }
}

boost::shared_ptr<Network> loadNetwork(const std::string& path) {
  auto network = boost::make_shared<Network>();
  readDnnRtFile(*network, path);
  return network;
}

std::string getSingleInputName(const TensilRt::kaldi::DnnRt& network) {
  return SingleName(network.GetInputNames(), [&network] { return network.GetSingleInputName(); }, "input");
}

std::string getSingleOutputName(const TensilRt::kaldi::DnnRt& network) {
  return SingleName(network.GetOutputNames(), [&network] { return network.GetSingleOutputName(); }, "output");
}

Context::Context(std::string name, std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime)
    : mName(std::move(name)), mRuntimeContext(std::move(runtime)) {}

Context::~Context() = default;

template <typename F>
auto Context::wrapped(const char* words, F call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, std::string("Exception when calling ") + words +
                                          (mName.empty() ? std::string() : " from " + mName) + ": " + e.what());
    throw;
  }
}

void Context::setInput(const std::string& name, const TensilRt::kaldi::Matrix<float>& matrix) {
  wrapped("TensilRt SetInput", [&] { mRuntimeContext->SetInput(name, matrix); });
}

void Context::setInputCopy(const std::string& name, const TensilRt::kaldi::Matrix<float>& matrix) {
  const TensilRt::kaldi::Matrix<float> copy(matrix);
  setInput(name, copy);
}

const TensilRt::kaldi::Matrix<float>& Context::getOutput(const std::string& name) {
  return wrapped("TensilRt GetOutput", [&]() -> const TensilRt::kaldi::Matrix<float>& {
    return mRuntimeContext->GetOutputMatrix(name);
  });
}

void TENSILContext::propagate() {
  wrapped("TENSIL Propagate", [&] { mRuntimeContext->Propagate(); });
}

ONNXContext::ONNXContext(std::string name, std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime,
                         std::vector<std::string> recurrentInputs, std::vector<std::string> recurrentOutputs,
                         bool recurrentContext)
    : Context(std::move(name), std::move(runtime)),
      mRecurrentInputs(std::move(recurrentInputs)),
      mRecurrentOutputs(std::move(recurrentOutputs)),
      mIsRecurrentContext(recurrentContext) {}

void ONNXContext::propagate() {
  wrapped("ONNX Propagate", [&] { mRuntimeContext->Propagate(); });
}

boost::shared_ptr<Context> mapRecurrentComponents(const Network& network, const std::string& name,
                                                  bool buildRecurrentContext,
                                                  const std::vector<std::string>& recurrentInputs,
                                                  const std::vector<std::string>& recurrentOutputs,
                                                  uint32_t variadicDimension, bool initialiseStates) {
  const int32_t format = network.format;
  if (format > kFormatLastKnown || format < 0) throw std::runtime_error("Unknown network format");
  if (format == 0 || format == 3) {
    if (!recurrentInputs.empty() || !recurrentOutputs.empty()) {
      RAVIX_THROW_AT("Tensil model does not support/require recurrent layers mapping.");
    }
    return boost::make_shared<TENSILContext>(name, network.dnnRt.BuildNewContext(network.contextFlag));
  }
  if (format == 2) return boost::make_shared<TENSILContext>(name, network.dnnRt.BuildNewContext(network.contextFlag));
  if (recurrentInputs.size() != recurrentOutputs.size()) {
    throw std::runtime_error("Recurrent inputs and outputs must have the same number of components. Inputs [" +
                             std::to_string(recurrentInputs.size()) + "] != outputs [" +
                             std::to_string(recurrentOutputs.size()) + "].");
  }
  // Composite states kept by the context, their shapes and their zero
  // start are the scorers'; the front end's networks keep none.
  (void)variadicDimension;
  (void)initialiseStates;
  if (!buildRecurrentContext && !recurrentInputs.empty()) {
    throw std::runtime_error("Contexts that keep composite states are not available for " + name);
  }
  std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime = network.dnnRt.BuildNewContext(network.contextFlag);
  if (buildRecurrentContext) {
    std::multimap<std::string, std::string> outputToInput;
    for (size_t i = 0; i < recurrentInputs.size(); ++i) outputToInput.emplace(recurrentOutputs[i], recurrentInputs[i]);
    runtime = TensilRt::kaldi::BuildRecurrentContext(runtime, outputToInput);
  }
  return boost::make_shared<ONNXContext>(name, runtime, recurrentInputs, recurrentOutputs, buildRecurrentContext);
}

}  // namespace inference

kaldi::Matrix<float> copyModelMatrix(inference::Context& context, const std::string& name) {
  const TensilRt::kaldi::Matrix<float>& output = context.getOutput(name);
  kaldi::Matrix<float> copy(output.NumRows(), output.NumCols());
  for (int r = 0; r < output.NumRows(); ++r) {
    for (int c = 0; c < output.NumCols(); ++c) copy(r, c) = output(r, c);
  }
  return copy;
}

}  // namespace ravix
