// The scorer configuration operations: the scorer kind and the records of
// the Gaussian-mixture scorers from the "scorer." keys, and the dump
// settings from the recogniser's.
#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ravix/config/config_set.h"
#include "ravix/config/runtime_decoder_types.h"
#include "ravix/models/model_loading.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// The Kaldi GMM record takes these two sizes as constants, so scorer.batch_size has no say in it.
constexpr uint32_t kKaldiGmmBatchSize = 1;
constexpr uint32_t kKaldiGmmMaxBatchSize = 12;
const char* const kRuntimeName = "TENSIL";
// The threshold key's default: no fallback.
constexpr uint32_t kNoThreshold = 0xffffffffu;
constexpr uint32_t kMillisecondsPerSecond = 1000;
// The key-built compiled-network record: one window of frames in, one row
// of scores out, the keyword output a start and an end index.
constexpr int64_t kKeywordIndexCount = 2;

// The backoff scorer's key overrides: strings as they are, numbers as
// their decimal text.
std::map<std::string, std::string> readBackoffOverrides(const std::string& path) {
  // An empty path means no overrides and gives an empty map without touching the disk. Otherwise
  // the top level of the file must be an object, and one unusable member fails the whole read.
  std::map<std::string, std::string> overrides;
  if (path.empty()) return overrides;
  const JsonPtr json = readJson(boost::filesystem::path(path));
  if (!json || !json->isObject()) throw std::runtime_error("Backoff scorer overrides must be a JSON object: " + path);
  for (const auto& member : json->members()) {
    const Json& value = *member.second;
    if (value.isString()) {
      overrides[member.first] = value.getString();
    } else if (value.isNumber()) {
      // A fresh stream for each number keeps its default format, which holds six significant
      // digits: 0.25 becomes "0.25" and 3 becomes "3".
      std::ostringstream text;
      text << value.asDouble();
      overrides[member.first] = text.str();
    } else {
      // Booleans, nulls, arrays and nested objects end up here, with the offending value quoted in
      // the message.
      throw std::logic_error("Can't get string value for non-Number or non-String Json " + value.toString());
    }
  }
  return overrides;
}

TvmScorerConfig readTvmScorerConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open TVM scorer configuration " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return parseTvmScorerConfig(text.str(), boost::filesystem::absolute(path).parent_path().string());
}

}  // namespace

// The strings are taken by value and moved into the members. Both batch sizes must be nonzero, and
// a zero throws from the body, so no record with a zero size comes into being. The two sizes are
// not compared with each other.
BasicScorerConfig::BasicScorerConfig(std::string modelFilePath_, bool isMap_, uint32_t batchSize_, float acousticScale_,
                                     bool maxApprox_, std::string globalMeanVarFilePath_, uint32_t maxBatchSize_,
                                     bool dynamicBatching_, std::string runtimeName_)
    : modelFilePath(std::move(modelFilePath_)),
      isMap(isMap_),
      batchSize(batchSize_),
      acousticScale(acousticScale_),
      maxApprox(maxApprox_),
      globalMeanVarFilePath(std::move(globalMeanVarFilePath_)),
      maxBatchSize(maxBatchSize_),
      dynamicBatching(dynamicBatching_),
      runtimeName(std::move(runtimeName_)) {
  if (batchSize == 0)
    throw std::invalid_argument("Batch size must be greater than zero. Was: " + std::to_string(batchSize));
  if (maxBatchSize == 0) throw std::invalid_argument("Max batch size must be greater than zero.");
}

// The arrangement index is ignored, which is why callers here can pass -1. The kind is parsed from
// the key again on each call.
ScorerTypeConfig ConfigSet::getScorerType(int /*arrangementIdx*/) const {
  return ScorerTypeConfig::parse(getString("scorer.model_filetype"));
}

// The batch size is read once and serves as both the normal and the maximum size: a
// scorer.batch_size of 8 gives 8 and 8, and 0 makes the constructor throw. Whether the model is
// memory-mapped comes from the parsed scorer kind, not from a key of its own.
BasicScorerConfig ConfigSet::getBasicScorerConfig(int arrangementIdx) const {
  const ScorerTypeConfig type = getScorerType(arrangementIdx);
  const uint32_t batchSize = getUint("scorer.batch_size");
  return BasicScorerConfig(getFilePath("scorer.model_filepath"), type.memoryMap, batchSize,
                           getFloat("scorer.acoustic_scale"), getUint("scorer.max_approx") != 0,
                           getFilePath("fe.global_mean_var_norm_filepath"), batchSize,
                           getUint("scorer.enable_dynamic_batching") != 0, kRuntimeName);
}

// The switches are unsigned keys, where any nonzero value turns them on. The directories are
// copied even when their switch is off, so a filled directory does not mean that dumping is
// enabled.
ScorerDumpConfig ConfigSet::getScorerDumpConfig() const {
  ScorerDumpConfig dump;
  dump.dumpFeatures = getUint("recognizer.dump_scorer_features") != 0;
  dump.featuresDirectory = getString("recognizer.scorer_features_save_directory");
  dump.dumpOutput = getUint("recognizer.dump_scorer_output") != 0;
  dump.outputDirectory = getString("recognizer.scorer_output_save_directory");
  dump.dumpOutputInBinary = getUint("recognizer.dump_scorer_output_in_binary") != 0;
  return dump;
}

// Only the model path and the acoustic scale come from keys. It bypasses getBasicScorerConfig, so
// memory mapping, max-approx and dynamic batching stay off and the mean and variance path stays
// empty, whatever the keys say.
KaldiGmmScorerConfig ConfigSet::getKaldiGmmScorerConfig() const {
  return KaldiGmmScorerConfig(BasicScorerConfig(getFilePath("scorer.model_filepath"), false, kKaldiGmmBatchSize,
                                                getFloat("scorer.acoustic_scale"), false, std::string(),
                                                kKaldiGmmMaxBatchSize, false, kRuntimeName));
}

// Adds the quantization scale to the shared basic record, so that record's batch size check
// applies here too.
QuantizedGmmScorerConfig ConfigSet::getQuantizedGmmScorerConfig() const {
  return QuantizedGmmScorerConfig(getBasicScorerConfig(-1), getFloat("scorer.quantization_scale"));
}

RavixGmmScorerConfig ConfigSet::getRavixGmmScorerConfig() const {
  return RavixGmmScorerConfig(getBasicScorerConfig(-1));
}

// The basic record plus the shortlist size, which is passed on without a range check here.
HierarchicalGmmScorerConfig ConfigSet::getHierarchicalGmmScorerConfig() const {
  return HierarchicalGmmScorerConfig(getBasicScorerConfig(-1), getUint("scorer.shortlist_size"));
}

UpsamplingScorerConfig::~UpsamplingScorerConfig() = default;

UpsamplingScorerConfig ConfigSet::getUpsamplingScorerConfig() const {
  // The key is in milliseconds, while the record holds the threshold in audio samples.
  const uint32_t thresholdMsec = getUint("scorer.score_upsampling.fallback_backlog_threshold_msec");
  // Integer division gives whole samples per millisecond: 16000 / 1000 = 16.
  const uint32_t samplesPerMsec = getUint("fe.audio_analysis.samplerate") / kMillisecondsPerSecond;
  // The no-fallback value must be caught before the multiplication, which wraps in 32 bits:
  // 0xffffffff * 16 would become 0xfffffff0, or -16 after the cast, instead of the -1 that marks
  // no fallback. An ordinary 500 ms at 16 samples each gives 8000.
  const int32_t threshold = thresholdMsec == kNoThreshold ? -1 : static_cast<int32_t>(thresholdMsec * samplesPerMsec);
  return UpsamplingScorerConfig(getUint("scorer.score_upsampling.enable") != 0,
                                getUint("scorer.score_upsampling.default_skip_frame_count"),
                                getUint("scorer.score_upsampling.fallback_skip_frame_count"), threshold);
}

// The mean and variance file named here has its own scorer key, separate from the "fe." one
// already inside the basic record.
KaldiMlpScorerConfig ConfigSet::getKaldiMlpScorerConfig() const {
  return KaldiMlpScorerConfig(getBasicScorerConfig(-1), getUpsamplingScorerConfig(),
                              getFilePath("scorer.pdfcounts_filepath"), getFilePath("scorer.globalMeanVar_filepath"));
}

// No basic record is built for this scorer, so scorer.batch_size and scorer.model_filetype are not
// consulted.
TensilRtScorerSettings ConfigSet::getTensilRtScorerConfig() const {
  return TensilRtScorerSettings(getUpsamplingScorerConfig(), getFilePath("scorer.tensilrt_config_json_filepath"),
                                getUint("scorer.initialize.frame_count"),
                                getUint("scorer.initialize.publish_frame_count"), getUint("fe.feat.dimensions"),
                                getUint("scorer.num_dnn_outputs"));
}

// Code that compares the decoder type with a literal name, such as isGeneralDecoder and
// getSearchConfig, goes through this first, so that it compares the normalized form.
std::string normalizeDecoderType(const std::string& type) { return RuntimeDecoderTypes::fromConfigured(type); }

// With no path set the result is a default mapping. Otherwise the file must exist, and its
// absolute parent directory goes to the mapping along with the JSON.
ModelComponentMappingConfig ConfigSet::getComponentMapping(int /*arrangementIdx*/) const {
  const std::string path = getFilePath("scorer.component_mapping_filepath");
  if (path.empty()) return ModelComponentMappingConfig();
  requireFileExistsInModel(path);
  const JsonPtr json = readJson(boost::filesystem::path(path));
  // Only parse errors from building the mapping are logged, then rethrown unchanged for the
  // caller. The existence check and the JSON read sit outside the try, so their exceptions pass
  // without this log entry.
  try {
    return ModelComponentMappingConfig(json, boost::filesystem::absolute(path).parent_path().string());
  } catch (const ConfigParseException& error) {
    util::logMessage(util::LOG_ERROR, error.what());
    throw;
  }
}

// Works by exclusion: a decoder type that is neither of these two counts as general, including one
// added later.
bool ConfigSet::isGeneralDecoder() const {
  const std::string decoder = normalizeDecoderType(getString("search.decoder_type"));
  return decoder != "kaldi-key-phrase" && decoder != "acoustic-event-detector";
}

// No channel arrangement names scorer files of its own in this build: every
// index takes the plain keys.
DnnRtScorerSettings ConfigSet::getDnnRtScorerConfig(int arrangementIdx) const {
  // C++ leaves the evaluation order of these arguments open, so with several bad keys it is not
  // fixed which error surfaces first. The frame shift is a float key cut to whole milliseconds, so
  // 10.0 becomes 10.
  return DnnRtScorerSettings(getBasicScorerConfig(arrangementIdx), getUpsamplingScorerConfig(), getScorerDumpConfig(),
                             getComponentMapping(arrangementIdx), getFilePath("scorer.pdfcounts_filepath"), getUint("scorer.initialize.frame_count"),
                             getUint("scorer.softmax_output") != 0,
                             static_cast<int32_t>(getFloat("fe.audio_analysis.frame_shift_milli")), isGeneralDecoder(),
                             getFilePath("scorer.network_component_filepath"),
                             getUint("scorer.session_end_frame_push_count"));
}

// Extends the complete DnnRt record for the same arrangement. The overrides go in as a path, and
// the constructor opens that file.
DnnRtIVectorScorerSettings ConfigSet::getDnnRtIVectorScorerConfig(int arrangementIdx) const {
  return DnnRtIVectorScorerSettings(
      getDnnRtScorerConfig(arrangementIdx), getString("scorer.dnnrt_ivector.lfbe_stream_name"),
      getString("scorer.dnnrt_ivector.ivector_stream_name"),
      getFloat("scorer.dnnrt_ivector.enrollment_stats_interpolation_weight"),
      getFilePath("scorer.dnnrt_ivector.backoff_scorer_overrides"),
      getFilePath("scorer.dnnrt_ivector.ivector_mvn_transform_filepath"),
      getUint("scorer.dnnrt_ivector.use_enrollment_stats") != 0, getUint("scorer.dnnrt_ivector.use_online_stats") != 0,
      getUint("scorer.dnnrt_ivector.enrollment_stats_effective_frames"));
}

// The overrides file is read while the members are initialized, so a bad file throws before the
// stream names are checked. Weight normalization has no key of its own: it is on exactly when the
// effective frame count is nonzero.
DnnRtIVectorScorerSettings::DnnRtIVectorScorerSettings(DnnRtScorerSettings base, std::string lfbeStream,
                                                       std::string ivectorStream, float interpolationWeight,
                                                       const std::string& overridesFile, std::string mvnTransform,
                                                       bool useEnrollment, bool useOnline, uint32_t effectiveFrames)
    : DnnRtScorerSettings(std::move(base)),
      lfbeStreamName(std::move(lfbeStream)),
      ivectorStreamName(std::move(ivectorStream)),
      backoffScorerOverrides(readBackoffOverrides(overridesFile)),
      enrollmentStatsInterpolationWeight(interpolationWeight),
      ivectorMvnTransformFilePath(std::move(mvnTransform)),
      useEnrollmentStats(useEnrollment),
      useOnlineStats(useOnline),
      normalizeEnrollmentInterpolationWeight(effectiveFrames != 0),
      enrollmentStatsEffectiveFrames(effectiveFrames) {
  if (lfbeStreamName.empty()) RAVIX_THROW_AT("LFBE feature stream name must not be empty.");
  if (ivectorStreamName.empty()) RAVIX_THROW_AT("iVector stream name must not be empty.");
  // Having both sources off is legal and only logged; construction still succeeds.
  if (!useEnrollmentStats && !useOnlineStats) {
    util::logMessage(util::LOG_WARN,
                     "Neither scorer.dnnrt_ivector.use_enrollment_stats nor scorer.dnnrt_ivector.use_online_stats are "
                     "enabled. The backoff scorer will always be used. Use just a dnnrt scorer instead.");
  }
}

// A JSON path takes precedence, and the other "scorer.tvm." keys are then not read. The basic and
// upsampling records are built before that choice, so a zero scorer.batch_size throws on either
// route.
TvmScorerSettings ConfigSet::getTvmScorerConfig() const {
  const BasicScorerConfig basic = getBasicScorerConfig(-1);
  const UpsamplingScorerConfig upsampling = getUpsamplingScorerConfig();
  const std::string jsonPath = getFilePath("scorer.tvm.config_json_filepath");
  if (!jsonPath.empty()) return TvmScorerSettings(upsampling, readTvmScorerConfigFile(jsonPath));
  TvmScorerConfig record;
  record.scorerType = "cnn";
  record.graphPath = basic.modelFilePath;
  record.paramsPath = getFilePath("scorer.tvm.params_filepath");
  record.libraryPath = getFilePath("scorer.tvm.model_lib_filepath");
  record.inputName = getString("scorer.tvm.input_node_label");
  record.numFeaturesInput = getUint("fe.feat.dimensions");
  record.numDnnOutputs = getUint("scorer.num_dnn_outputs");
  record.initializeFrameCount = getUint("scorer.initialize.frame_count");
  record.inventorySizeMin = getUint("scorer.tvm.runtime_inventory_size_min");
  record.inventorySizeMax = getUint("scorer.tvm.runtime_inventory_idle_size_max");
  record.ringBufferVersion = static_cast<int32_t>(getUint("scorer.tvm.ring_buffer_version"));
  // Built from the counts assigned above, so it must come after them: 32 frames of 64 features
  // give {1, 1, 32, 64}.
  record.inputShape = {1, 1, record.initializeFrameCount, record.numFeaturesInput};
  record.outputShape = {1, record.numDnnOutputs};
  // With the switch off, keywordShape keeps its default value.
  if (getUint("scorer.tvm.keyword_indices_enabled") != 0) record.keywordShape = {1, kKeywordIndexCount};
  // The default inventory (none built ahead, one idle) is the low-memory one.
  const bool lowMemory = record.inventorySizeMin == 0 && record.inventorySizeMax == 1;
  // Both limits must match: 0 and 1 give "low_memory", while 0 and 2 or 1 and 1 give "fast".
  record.inventoryStrategy = lowMemory ? "low_memory" : "fast";
  return TvmScorerSettings(upsampling, std::move(record));
}

}  // namespace ravix
