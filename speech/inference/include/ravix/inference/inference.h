// Networks of the outside runtime and the contexts that run them: loading,
// the context factory by network format, forward passes, inputs and
// outputs, each runtime failure logged with the context's name and
// rethrown. The front end's MLP feature maker runs its network this way;
// the scorers add shaped inputs, composite states and the tensor bridge.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TensilRt/dnn.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix_export.h"

namespace ravix {
namespace inference {

// A network read by the runtime and the format code its Read returned
// (1 ONNX, 0, 2 and 3 the runtime's own, 4 unrecognised).
struct RAVIX_API Network {
  TensilRt::kaldi::DnnRt dnnRt;
  bool contextFlag = true;
  int32_t format = TensilRt::kaldi::kFormatUnrecognised;
};

// Reads the file into the network: an unrecognised file logs "dnnRt file
// (<path>) is an unrecognized format!" at FATAL; a runtime exception logs
// "dnnRt file (<path>) could not be read: <reason>" and is rethrown.
RAVIX_API void readDnnRtFile(Network& network, const std::string& path);
RAVIX_API boost::shared_ptr<Network> loadNetwork(const std::string& path);

// The single input (output) component name; with more than one, logs at
// ERROR "Requested single input component name from network but there are
// <n> input components, using <name>".
RAVIX_API std::string getSingleInputName(const TensilRt::kaldi::DnnRt& network);
RAVIX_API std::string getSingleOutputName(const TensilRt::kaldi::DnnRt& network);

class RAVIX_API Context {
 public:
  Context(std::string name, std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime);
  virtual ~Context();

  // One forward pass on the inputs set since the last one.
  virtual void propagate() = 0;

  void setInput(const std::string& name, const TensilRt::kaldi::Matrix<float>& matrix);
  void setInputCopy(const std::string& name, const TensilRt::kaldi::Matrix<float>& matrix);
  // Valid until the next call on the context.
  const TensilRt::kaldi::Matrix<float>& getOutput(const std::string& name);
  const std::string& name() const { return mName; }

 protected:
  // Runs `call`; a std::exception is logged as "Exception when calling
  // <words> from <name>: <what>" and rethrown.
  template <typename F>
  auto wrapped(const char* words, F call) -> decltype(call());

  std::string mName;
  std::shared_ptr<TensilRt::kaldi::DnnContextRt> mRuntimeContext;
};

// The runtime keeps every state itself.
class RAVIX_API TENSILContext : public Context {
 public:
  using Context::Context;
  void propagate() override;
};

// ONNX networks, whose state outputs the runtime feeds back into their
// state inputs after every pass when the context is recurrent.
class RAVIX_API ONNXContext : public Context {
 public:
  ONNXContext(std::string name, std::shared_ptr<TensilRt::kaldi::DnnContextRt> runtime,
              std::vector<std::string> recurrentInputs, std::vector<std::string> recurrentOutputs,
              bool recurrentContext);
  void propagate() override;
  const std::vector<std::string>& recurrentInputs() const { return mRecurrentInputs; }
  const std::vector<std::string>& recurrentOutputs() const { return mRecurrentOutputs; }
  bool isRecurrentContext() const { return mIsRecurrentContext; }

 private:
  std::vector<std::string> mRecurrentInputs;
  std::vector<std::string> mRecurrentOutputs;
  bool mIsRecurrentContext;
};

// The context of a network by its format: "Unknown network format" above
// 3; formats 0 and 3 refuse recurrent components ("Tensil model does not
// support/require recurrent layers mapping."); ONNX needs as many state
// outputs as state inputs.
RAVIX_API boost::shared_ptr<Context> mapRecurrentComponents(const Network& network, const std::string& name,
                                                            bool buildRecurrentContext,
                                                            const std::vector<std::string>& recurrentInputs,
                                                            const std::vector<std::string>& recurrentOutputs,
                                                            uint32_t variadicDimension, bool initialiseStates);

}  // namespace inference

// A copy of a context's output of the last pass.
RAVIX_API kaldi::Matrix<float> copyModelMatrix(inference::Context& context, const std::string& name);

}  // namespace ravix
