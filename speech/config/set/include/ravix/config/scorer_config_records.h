// The configuration records of the acoustic scorers, as the scorer
// configuration provider fills them from the "scorer." keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravix/config/model_component_mapping.h"
#include "ravix_export.h"

namespace ravix {

// What every scorer reads. A zero batch size fails "Batch size must be
// greater than zero. Was: <value>", a zero maximum "Max batch size must be
// greater than zero." (std::invalid_argument).
struct RAVIX_API BasicScorerConfig {
  BasicScorerConfig(std::string modelFilePath, bool isMap, uint32_t batchSize, float acousticScale, bool maxApprox,
                    std::string globalMeanVarFilePath, uint32_t maxBatchSize, bool dynamicBatching,
                    std::string runtimeName);

  std::string modelFilePath;
  bool isMap;
  uint32_t batchSize;
  float acousticScale;
  bool maxApprox;
  std::string globalMeanVarFilePath;
  uint32_t maxBatchSize;
  bool dynamicBatching;
  std::string runtimeName;
};

// Where the network scorers dump their inputs and outputs.
struct RAVIX_API ScorerDumpConfig {
  bool dumpFeatures = false;
  std::string featuresDirectory;
  bool dumpOutput = false;
  std::string outputDirectory;
  bool dumpOutputInBinary = false;
};

// Score upsampling of the network scorers: score every (skip + 1)-th
// frame, the fallback skip count while the audio backlog (in samples)
// exceeds the threshold; -1 disables the fallback.
struct RAVIX_API UpsamplingScorerConfig {
  UpsamplingScorerConfig(bool enabled, uint32_t defaultSkip, uint32_t fallbackSkip, int32_t fallbackBacklog)
      : upsamplingEnabled(enabled),
        defaultSkipFrameCount(defaultSkip),
        fallbackSkipFrameCount(fallbackSkip),
        fallbackBacklogThreshold(fallbackBacklog) {}
  virtual ~UpsamplingScorerConfig();

  bool upsamplingEnabled;
  uint32_t defaultSkipFrameCount;
  uint32_t fallbackSkipFrameCount;
  int32_t fallbackBacklogThreshold;
};

struct RAVIX_API KaldiGmmScorerConfig : BasicScorerConfig {
  explicit KaldiGmmScorerConfig(BasicScorerConfig basic) : BasicScorerConfig(std::move(basic)) {}
};

struct RAVIX_API RavixGmmScorerConfig : BasicScorerConfig {
  explicit RavixGmmScorerConfig(BasicScorerConfig basic) : BasicScorerConfig(std::move(basic)) {}
};

struct RAVIX_API QuantizedGmmScorerConfig : BasicScorerConfig {
  QuantizedGmmScorerConfig(BasicScorerConfig basic, float scale)
      : BasicScorerConfig(std::move(basic)), quantizationScale(scale) {}
  float quantizationScale;
};

struct RAVIX_API HierarchicalGmmScorerConfig : BasicScorerConfig {
  HierarchicalGmmScorerConfig(BasicScorerConfig basic, uint32_t shortlist)
      : BasicScorerConfig(std::move(basic)), shortlistSize(shortlist) {}
  uint32_t shortlistSize;
};

// The toolkit MLP: the class counts its priors come from and the global
// mean and variance statistics of its input.
struct RAVIX_API KaldiMlpScorerConfig : BasicScorerConfig, UpsamplingScorerConfig {
  KaldiMlpScorerConfig(BasicScorerConfig basic, UpsamplingScorerConfig upsampling, std::string priors,
                       std::string meanVarStats)
      : BasicScorerConfig(std::move(basic)),
        UpsamplingScorerConfig(std::move(upsampling)),
        priorsFilePath(std::move(priors)),
        meanVarStatsFilePath(std::move(meanVarStats)) {}
  std::string priorsFilePath;
  std::string meanVarStatsFilePath;
};

// The runtime-network window scorer's settings: the network configuration
// file its scorer is built from, the window and publish frame counts, the
// feature dimension and the declared output count.
struct RAVIX_API TensilRtScorerSettings : UpsamplingScorerConfig {
  TensilRtScorerSettings(UpsamplingScorerConfig upsampling, std::string networkConfig, uint32_t frames,
                         uint32_t publishFrames, uint32_t dimensions, uint32_t outputs)
      : UpsamplingScorerConfig(std::move(upsampling)),
        networkConfigFilePath(std::move(networkConfig)),
        frameCount(frames),
        publishFrameCount(publishFrames),
        featureDimensions(dimensions),
        outputCount(outputs) {}
  std::string networkConfigFilePath;
  uint32_t frameCount;
  uint32_t publishFrameCount;
  uint32_t featureDimensions;
  uint32_t outputCount;
};

// The network-runtime ("dnnrt") scorer's settings. The network component
// file, when named, is read where the scorer is built.
struct RAVIX_API DnnRtScorerSettings : BasicScorerConfig, UpsamplingScorerConfig {
  DnnRtScorerSettings(BasicScorerConfig basic, UpsamplingScorerConfig upsampling, ScorerDumpConfig dump,
                      ModelComponentMappingConfig mapping, std::string pdfCounts, uint32_t initializeFrames, bool softmax, int32_t frameShift,
                      bool generalDecoder, std::string networkComponents, uint32_t sessionEndFrames)
      : BasicScorerConfig(std::move(basic)),
        UpsamplingScorerConfig(std::move(upsampling)),
        dumps(std::move(dump)),
        componentMapping(std::move(mapping)),
        pdfCountsFilePath(std::move(pdfCounts)),
        initializeFrameCount(initializeFrames),
        softmaxOutput(softmax),
        frameShiftMilli(frameShift),
        isGeneralDecoder(generalDecoder),
        networkComponentFilePath(std::move(networkComponents)),
        sessionEndFramePushCount(sessionEndFrames) {}

  ScorerDumpConfig dumps;
  // From "scorer.component_mapping_filepath"; the default mapping without it.
  ModelComponentMappingConfig componentMapping;
  std::string pdfCountsFilePath;  // "scorer.pdfcounts_filepath"
  uint32_t initializeFrameCount;
  bool softmaxOutput;
  int32_t frameShiftMilli;  // whole milliseconds
  // False for the key-phrase and acoustic-event decoders.
  bool isGeneralDecoder;
  std::string networkComponentFilePath;  // "scorer.network_component_filepath"
  uint32_t sessionEndFramePushCount;
};

// The network-runtime scorer with an i-vector input stream. Empty stream
// names fail "LFBE feature stream name must not be empty." and "iVector
// stream name must not be empty." (engine errors); the backoff overrides
// file is a JSON object of strings and numbers.
struct RAVIX_API DnnRtIVectorScorerSettings : DnnRtScorerSettings {
  DnnRtIVectorScorerSettings(DnnRtScorerSettings base, std::string lfbeStream, std::string ivectorStream,
                             float interpolationWeight, const std::string& overridesFile, std::string mvnTransform,
                             bool useEnrollment, bool useOnline, uint32_t effectiveFrames);

  std::string lfbeStreamName;
  std::string ivectorStreamName;
  std::map<std::string, std::string> backoffScorerOverrides;
  float enrollmentStatsInterpolationWeight;
  std::string ivectorMvnTransformFilePath;
  bool useEnrollmentStats;
  bool useOnlineStats;
  bool normalizeEnrollmentInterpolationWeight;  // effective frames not 0
  uint32_t enrollmentStatsEffectiveFrames;
};

// The compiled-network scorer record ("tvm_scorer_config").
struct RAVIX_API TvmScorerConfig {
  std::string graphPath;    // "model_graph_filepath"
  std::string paramsPath;   // "model_params_filepath"
  std::string libraryPath;  // "model_lib_filepath"
  std::string inputName;    // "input_node_label"
  std::vector<int64_t> inputShape;
  std::vector<int64_t> outputShape;
  std::vector<int64_t> keywordShape;  // empty: one main output
  uint32_t numFeaturesInput = 0;
  uint32_t numDnnOutputs = 0;
  uint32_t initializeFrameCount = 0;  // frames per network step
  int32_t ringBufferVersion = 1;      // 1 to 3
  uint32_t lstmDecodersCount = 0;     // non-zero: the graph has LSTM state inputs
  bool preInitializeWithDigitalSilence = false;
  uint32_t windowSizeNumFrames = 0;
  uint32_t inventorySizeMin = 0;
  uint32_t inventorySizeMax = 1;
  std::string inventoryStrategy = "low_memory";  // or "fast"
  std::string scorerType = "cnn";                // or "crnn"
};

// The record from a "tvm_scorer_config" JSON object; relative file paths
// are taken from `directory`. Missing or mistyped required members fail
// with "TVM scorer configuration \"<key>\": <problem>"; an inventory
// strategy other than "low_memory" or "fast" with "Unknown TVM inventory
// strategy: <value>"; a keyword shape of more than three dimensions, a
// ring-buffer version outside 1 to 3 and digital-silence warm-up without a
// window are refused.
RAVIX_API TvmScorerConfig parseTvmScorerConfig(const std::string& text, const std::string& directory);

// The compiled-network record with the score-upsampling keys its
// processor reads.
struct RAVIX_API TvmScorerSettings : UpsamplingScorerConfig {
  TvmScorerSettings(UpsamplingScorerConfig upsampling, TvmScorerConfig record)
      : UpsamplingScorerConfig(upsampling), tvm(std::move(record)) {}
  TvmScorerConfig tvm;
};

}  // namespace ravix
