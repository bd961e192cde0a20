// Compiled (TVM) networks: the scorer configuration, the model files, one
// ready graph runtime with its recurrent and ring-buffer state inputs, and
// the pool of ready runtimes that compiled-network scorers take from.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "ravix/config/scorer_config_records.h"
#include "ravix/util/min_max_pool.h"
#include "ravix_export.h"
#include "tvm/runtime/ndarray.h"
#include "tvm/runtime/packed_func.h"

namespace ravix {

// The graph JSON and the parameter blob of one model. Model sets come from
// downloads, so a path that would run a command (ending in "|") is refused:
// "Compiled network file path must name a file: <path>".
struct RAVIX_API TvmModelFiles {
  explicit TvmModelFiles(const TvmScorerConfig& config);
  std::string graphJson;
  std::vector<char> params;
};

// One graph runtime ready to run: output 0 the scores, output 1 the
// keyword output when the keyword shape is set, then one output per LSTM
// state input, then one per ring buffer of versions 2 and 3.
class RAVIX_API TvmRtEnv {
 public:
  struct LstmNode {
    std::string name;
    std::vector<int64_t> shape;
    int32_t outputIndex = 0;
  };
  struct RingBufferNode {
    int32_t version = 0;
    std::string inputName;
    std::string outputName;
    int32_t outputIndex = 0;
    tvm::runtime::NDArray savedState;
  };

  // Reads the model files itself and drops them once built.
  explicit TvmRtEnv(const TvmScorerConfig& config);
  TvmRtEnv(const TvmScorerConfig& config, const boost::shared_ptr<const TvmModelFiles>& files);
  virtual ~TvmRtEnv();
  TvmRtEnv(const TvmRtEnv&) = delete;
  TvmRtEnv& operator=(const TvmRtEnv&) = delete;

  // LSTM states to zeros; ring buffers to zeros, or with the digital-silence
  // warm-up to the states it left (the first reset runs it and saves them).
  void resetState();
  // After a run, each ring buffer's new state becomes its state input.
  void advanceRingBuffers();
  tvm::runtime::NDArray ringBufferSource(const RingBufferNode& node);
  void setZeroInput(const std::string& name, const std::vector<int64_t>& shape);

  const TvmScorerConfig& config() const { return *mConfig; }
  const tvm::runtime::PackedFunc& setInputFunction() const { return mSetInput; }
  const tvm::runtime::PackedFunc& getInputFunction() const { return mGetInput; }
  const tvm::runtime::PackedFunc& runFunction() const { return mRun; }
  const tvm::runtime::PackedFunc& getOutputFunction() const { return mGetOutput; }
  tvm::runtime::NDArray& inputArray() { return mInputArray; }
  tvm::runtime::NDArray& outputArray() { return mOutputArray; }
  tvm::runtime::NDArray& keywordOutputArray() { return mKeywordOutputArray; }
  const std::vector<LstmNode>& lstmNodes() const { return mLstmNodes; }
  const std::vector<RingBufferNode>& ringBufferNodes() const { return mRingBufferNodes; }
  bool ringBufferStateSaved() const { return mRingBufferStateSaved; }

 private:
  void build(const TvmModelFiles& files);
  void findLstmNodes(const std::vector<std::string>& names, int32_t firstStateOutput);
  void findRingBuffers(const std::vector<std::string>& names, int32_t firstStateOutput);
  void warmUpWithDigitalSilence();

  boost::shared_ptr<const TvmScorerConfig> mConfig;
  int32_t mDeviceType = 1;
  int32_t mDeviceId = 0;
  DLDataType mDataType{kDLFloat, 32, 1};
  tvm::runtime::PackedFunc mSetInput;
  tvm::runtime::PackedFunc mGetInput;
  tvm::runtime::PackedFunc mRun;
  tvm::runtime::PackedFunc mGetOutput;
  tvm::runtime::NDArray mInputArray;
  tvm::runtime::NDArray mOutputArray;
  tvm::runtime::NDArray mKeywordOutputArray;
  std::vector<LstmNode> mLstmNodes;
  std::vector<RingBufferNode> mRingBufferNodes;
  bool mRingBufferStateSaved = false;
};

using TvmRtPoolBase = util::MinMaxPoolBase<TvmRtEnv>;
using LowMemoryTvmRtPool = util::MinMaxPool<TvmRtEnv, std::tuple<TvmScorerConfig>>;
using FastTvmRtPool =
    util::MinMaxPool<TvmRtEnv, std::tuple<TvmScorerConfig, boost::shared_ptr<const TvmModelFiles>>>;

struct RAVIX_API LoadedTvmRtPool {
  boost::shared_ptr<TvmRtPoolBase> pool;
  uint64_t sizeBytes = 0;
};

// The pool of one model by the configured strategy ("low_memory" re-reads
// the model files per runtime, "fast" reads them once and keeps them), with
// the parameter file's size. Another strategy fails with "Unsupported TVM
// runtime inventory caching strategy".
RAVIX_API LoadedTvmRtPool loadTvmRtPool(const TvmScorerConfig& config);

}  // namespace ravix
