/*
 * Normalises each channel's feature vector by a mean and a scale, and runs the estimation behind
 * them. The builder turns a validated configuration into a ChannelNormConfig; the node built from
 * it loads starting statistics and picks its mode. When adapting, ProcessFrame adds non-silent
 * frames to shared running sums and holds frames in pending_ until they can be released or the
 * stream ends. UpdateNormalization turns sums into means and scales, so it must run before the
 * frames that are to use a new estimate. Finished frames collect in output_, which
 * ProcessStreamData hands on, and events let a client fetch or replace the sums.
 */
#include "ravix/node/channel_norm.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "kaldi/base/io-funcs.h"
#include "ravix/node/frame_criteria.h"

namespace ravix {
namespace node_channel_norm {

// Has to stay outside the unnamed namespace below; inside it, this would declare a separate
// function with internal linkage.
const config::ConfigSchema& ChannelNormSchema();

namespace {

using config::ConfigData;
using node::StreamText;

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int32_t kSecondsPerMinute = 60;
constexpr const char* kStatisticsKey = "mean_and_var_stats_file_path";
constexpr const char* kHistoryName = "noname";
constexpr const char* kGlobalStatisticsNode = "RavixNodeChannelNorm";

std::string InconsistentDimension(int32_t d, const std::string& what, int32_t n) {
  return "There are inconsistent dimensions in NodeChannelNorm between the feature dimension " + std::to_string(d) +
         "and the " + what + " dimension " + std::to_string(n);
}

int32_t StftDimension(const ConfigData& stft) {
  const float rate = static_cast<float>(stft["sample_rate"].AsIf<int>());
  const float length = stft["frame_length_milli"].AsIf<float>();
  // The frame length in samples, with a fraction cut off. At 16000 Hz and 25 ms this is 400, and
  // rounding up to a power of two makes it 512; a length that is already a power of two stays as
  // it is.
  int32_t n = static_cast<int32_t>(rate * 0.001f * length);
  if (stft["round_to_power_of_two"].AsA<bool>()) {
    int32_t power = 1;
    while (power < n) power <<= 1;
    n = power;
  }
  const std::string kind = stft["stft_feature_type"].AsA<std::string>();
  const int32_t g = kind == "REAL_AND_IMAGINARY" || kind == "MAGNITUDE_AND_PHASE" ? 1 : 2;
  // The two samples taken off stand for the DC and Nyquist bins, which the flags add back one by
  // one. With n = 512 and both flags set, a kind with two values per bin gives 510 + 2 = 512, and
  // one with a single value gives 255 + 2 = 257.
  return (n - 2) / g + (stft["use_nyquist_bin"].AsA<bool>() ? 1 : 0) + (stft["use_dc_bin"].AsA<bool>() ? 1 : 0);
}

int32_t FeatureDimension(const ConfigData& feature) {
  const std::string& type = feature.AsA<config::ConfigObject>().GetTypeName();
  if (type == "LFBE") {
    // The energy is one more value beside the filter bank: 64 bins with use_energy make a
    // dimension of 65.
    return static_cast<int32_t>(feature["num_bins"].AsA<long long>()) + (feature["use_energy"].AsA<bool>() ? 1 : 0);
  }
  if (type == "STFT") return StftDimension(feature);
  return static_cast<int32_t>(feature["feature_dimensions"].AsA<long long>());
}

// A Kaldi vector in text form, of the feature dimension.
std::shared_ptr<kaldi::Vector<float>> ReadGlobalVector(const ConfigData& config, const char* key, int32_t d) {
  if (!config.HasA(key)) {
    throw node::ConfigException(kGlobalStatisticsNode, std::string("global_cmn_basedon_mean_sigma needs ") + key);
  }
  const std::string path = config[key].AsA<std::string>();
  std::ifstream in(path);
  if (!in) throw node::ConfigException(kGlobalStatisticsNode, "Could not open file:" + path);
  auto vector = std::make_shared<kaldi::Vector<float>>();
  try {
    vector->Read(in, false);
  } catch (const std::exception& e) {
    throw node::ConfigException(kGlobalStatisticsNode, "The data cannot be read from " + std::string(key) + ": " +
                                                           e.what());
  }
  // NormalizeChannel subtracts and divides by these vectors element by element, so a wrong length
  // is refused here rather than at the first frame.
  if (vector->Dim() != d) {
    throw node::ConfigException(kGlobalStatisticsNode, "The dimension of " + std::string(key) + " was " +
                                                           std::to_string(vector->Dim()) +
                                                           " but expecting it to be equal to the dimension " +
                                                           std::to_string(d));
  }
  return vector;
}

// Returns one limit per feature dimension, which lets CheckBounds index the result without a test
// of its own. The size error is a plain runtime_error because the node's name is not known here;
// ConfigureImpl rethrows it as a ConfigException that has it.
std::vector<float> ReadLimits(const ConfigData& range, const char* key, const char* name, int32_t d) {
  std::vector<float> limits;
  for (const ConfigData& value : range[key].AsA<config::ConfigArray>()) limits.push_back(value.AsIf<float>());
  if (static_cast<int32_t>(limits.size()) != d) {
    throw std::runtime_error(std::string("The dimension of ") + name + " CMS limit was " + std::to_string(limits.size()) +
                             " but expecting it to be equal to the dimension " + std::to_string(d));
  }
  return limits;
}

// The same vector goes to each channel: the file and the inbound model carry one set of
// statistics, not one per channel.
void SetEveryRow(kaldi::MatrixBase<float>& matrix, const kaldi::VectorBase<float>& row) {
  for (int32_t r = 0; r < matrix.NumRows(); ++r) matrix.Row(r).CopyFromVec(row);
}

}  // namespace

// Expects one more column than the feature dimension: row 0 holds the sums followed by the frame
// count, row 1 the sums of squares. For dimension 2, a first row of 20 40 10 means ten frames with
// means 2 and 4.
kaldi::Matrix<float> ReadChannelStatistics(const std::string& nodeName, const std::string& path,
                                           int32_t featureDimension) {
  kaldi::Matrix<float> statistics;
  try {
    // Opened as binary for both formats, so that no newline translation touches the data;
    // InitKaldiInputStream reads the header and tells whether the matrix is binary or text. A
    // failure to open is thrown inside the try so that it gets the same wrapping as a bad read.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Could not open file: " + path);
    bool binary = false;
    if (!kaldi::InitKaldiInputStream(in, &binary)) throw std::runtime_error("Could not read the header of " + path);
    statistics.Read(in, binary);
  } catch (const std::exception& e) {
    throw node::ConfigException(nodeName, std::string("The data cannot be read from ") + kStatisticsKey + ": " + e.what());
  }
  if (statistics.NumCols() != featureDimension + 1) {
    throw node::ConfigException(nodeName,
                                "There are inconsistent dimensions in NodeChannelNorm between the initial statistics "
                                "file (" +
                                    std::to_string(statistics.NumCols()) + ") and the dimension parameter (" +
                                    std::to_string(featureDimension + 1) + ").");
  }
  if (statistics.NumRows() < 2) {
    throw node::ConfigException(nodeName, "The initial statistics file holds " +
                                                           std::to_string(statistics.NumRows()) +
                                                           " rows, but needs two: the sums and the sums of squares.");
  }
  return statistics;
}

NodeChannelNorm::NodeChannelNorm(std::shared_ptr<node::NodeMetaData> metadata, const ChannelNormConfig& config,
                                 std::shared_ptr<const util::SteadyClock> clock)
    : StandardNode(std::move(metadata)),
      config_(config),
      clock_(clock ? std::move(clock) : util::SteadyClock::system()),
      setMutableModel_(kSetMutableModel,
                       [this](node::TypedPacket<ChannelNormState>::UPtr packet) { OnSetMutableModel(std::move(packet)); }),
      triggerEmission_(kTriggerMutableModelEmission, [this](node::TypedPacket<int>::UPtr) { OnTriggerEmission(); }),
      emitMutableModel_(kEmitMutableModel),
      frameHistory_(kFrameHistoryMetricsEvent),
      outOfBounds_(kOutOfBoundsCmsEvent),
      saveHistory_(kSaveChannelHistoryEvent) {
  RegisterInboundEventHandler(setMutableModel_);
  RegisterInboundEventHandler(triggerEmission_);
  RegisterOutboundEventHandler(emitMutableModel_);
  RegisterOutboundEventHandler(frameHistory_);
  RegisterOutboundEventHandler(outOfBounds_);
  RegisterOutboundEventHandler(saveHistory_);
  // Without adaptation the window size plays no part. When adapting, a size that is neither of the
  // two constants leaves mode_ at its initial value.
  if (!config_.adapt) {
    mode_ = kFixedStatistics;
  } else if (config_.windowSize == kStreamWindowSize) {
    mode_ = kStreamWindow;
  } else if (config_.windowSize == kInfiniteWindowSize) {
    mode_ = kInfiniteWindow;
  }
  // Dated back by one second more than the timeout, because CheckBounds compares whole seconds
  // with a strict >. With a timeout of 60 the first failure sees at least 61 seconds and is
  // reported at once.
  lastReportNs_ = clock_->nowNsec() - (static_cast<int64_t>(config_.outOfBoundsReportTimeout) + 1) * kNsPerSecond;
  windowSums_.Resize(config_.channelCount, config_.featureDimension);
  windowSumOfSquares_.Resize(config_.channelCount, config_.featureDimension);
  // Runs before Reset so that a contradictory configuration is refused before the statistics file
  // is read. CheckDimensions comes last because Reset gives the means and scales their size.
  CheckConfiguration();
  Reset();
  CheckDimensions();
}

void NodeChannelNorm::CheckConfiguration() const {
  // With at least 1 here, reaching minFrames implies a frame has been counted, so
  // UpdateNormalization has a nonzero frame count to work from.
  if (mode_ != kFixedStatistics && config_.minFrames < 1) {
    throw node::ConfigException(GetName(),
                                "min_num_frame_threshold must be at least 1 or there is no data to estimate "
                                "means/variances");
  }
  if (!config_.adapt && config_.decayWeight > 0) {
    throw node::ConfigException(GetName(),
                                "adapt_norm_stats is disabled, which means that current_frame_decay_weight cannot be "
                                "set.");
  }
  if (config_.decayWeight > 0 && mode_ != kInfiniteWindow) {
    throw node::ConfigException(GetName(),
                                "a CMVN statistics decay rate (current_frame_decay_weight) is not supported for window "
                                "sizes that are not 2147483647");
  }
}

void NodeChannelNorm::CheckDimensions() const {
  const int32_t d = config_.featureDimension;
  const std::pair<const kaldi::Matrix<float>*, const char*> matrices[] = {{&windowSums_, "window_sums"},
                                                                          {&windowSumOfSquares_, "window_sum_of_squares"},
                                                                          {&currentMeans_, "current_means"},
                                                                          {&currentScales_, "current_scales"}};
  for (const auto& entry : matrices) {
    if (entry.first->NumCols() != d) {
      throw node::ConfigException(GetName(), InconsistentDimension(d, entry.second, entry.first->NumCols()));
    }
  }
}

void NodeChannelNorm::Reset() {
  currentFeatureType_ = FeatureTypeT();
  const int32_t k = config_.channelCount;
  const int32_t d = config_.featureDimension;
  // Resize zeroes the matrix by default. Means of 0 and scales of 1 leave features unchanged until
  // the first estimate arrives.
  currentMeans_.Resize(k, d);
  currentScales_.Resize(k, d);
  currentScales_.Set(1.0f);
  windowSums_.Resize(k, d);
  windowSumOfSquares_.Resize(k, d);
  windowCount_ = 0.0f;
  windowNumFrames_ = 0.0;
  if (config_.statisticsFilePath.empty()) return;
  LoadInitialStatistics();
  // Caps the weight of the loaded history; a negative value turns this off. With 1000 frames in
  // the file and t = 100, the sums shrink to a tenth and the count becomes 100, so the mean is the
  // same but new frames move it faster. Zero drops the sums and keeps just the means and scales
  // already derived from them.
  const double t = config_.trimFrames;
  if (t >= 0 && windowNumFrames_ > t) {
    if (t == 0) {
      ResetStatistics();
    } else {
      const float scale = static_cast<float>(t / windowCount_);
      windowSums_.Scale(scale);
      windowSumOfSquares_.Scale(scale);
      windowCount_ = static_cast<float>(t);
      windowNumFrames_ = t;
    }
  }
  // Without trimming, a stream window gathers its own sums from nothing, while the means and
  // scales taken from the file stay in force until an update replaces them.
  if (mode_ == kStreamWindow && t < 0) ResetStatistics();
}

void NodeChannelNorm::LoadInitialStatistics() {
  const int32_t d = config_.featureDimension;
  const kaldi::Matrix<float> statistics = ReadChannelStatistics(GetName(), config_.statisticsFilePath, d);
  windowCount_ = statistics(0, d);
  SetEveryRow(windowSums_, statistics.Row(0).Range(0, d));
  SetEveryRow(windowSumOfSquares_, statistics.Row(1).Range(0, d));
  windowNumFrames_ = windowCount_;
  if (windowNumFrames_ >= 1) UpdateNormalization();
}

// Leaves currentMeans_ and currentScales_ alone, so normalisation goes on with the last estimate
// until UpdateNormalization runs again.
void NodeChannelNorm::ResetStatistics() {
  pending_.clear();
  windowCount_ = 0.0f;
  windowSums_.SetZero();
  windowSumOfSquares_.SetZero();
  windowNumFrames_ = 0.0;
}

void NodeChannelNorm::UpdateNormalization() {
  // One frame is enough for a mean, but a variance needs two; below that the earlier scales stay
  // in place.
  if (windowNumFrames_ >= 1) {
    currentMeans_.CopyFromMat(windowSums_);
    currentMeans_.Scale(1.0f / windowCount_);
  }
  if (windowNumFrames_ < 2) return;
  // Builds n * sum(x^2) - (sum x)^2 for each value. For the inputs 1 and 3 the sums are 4 and 10,
  // so this is 2 * 10 - 16 = 4, and dividing by n * (n - 1) = 2 gives the unbiased variance 2.
  currentScales_.CopyFromMat(windowSumOfSquares_);
  currentScales_.Scale(windowCount_);
  for (int32_t c = 0; c < currentScales_.NumRows(); ++c) {
    currentScales_.Row(c).AddVec2(-1.0f, windowSums_.Row(c));
  }
  // The unbiased variance, also once decay has made the count 1.
  const double n = windowCount_;
  const double m = windowNumFrames_;
  // Once decay has set the count to 1, n * (n - 1) would be zero. The matrix then holds mean(x^2)
  // - mean(x)^2, and the true frame number corrects it: with m = 11 the factor is 11 / 10.
  const double g = n >= 2 ? 1.0 / (n * (n - 1.0)) : m / (m - 1.0);
  currentScales_.Scale(static_cast<float>(g));
  const float minimum = static_cast<float>(config_.minVariance);
  const float maximum = static_cast<float>(config_.maxVariance);
  for (int32_t c = 0; c < currentScales_.NumRows(); ++c) {
    float* row = currentScales_.RowData(c);
    for (int32_t i = 0; i < currentScales_.NumCols(); ++i) {
      float v = row[i];
      // A constant feature has variance 0, and rounding can even make the difference negative; a
      // positive minimum keeps the root finite. What is stored is the reciprocal deviation, so a
      // variance of 4 becomes 0.5 and NormalizeChannel can multiply.
      if (v < minimum) v = minimum;
      if (v > maximum) v = maximum;
      row[i] = 1.0f / std::sqrt(v);
    }
  }
}

// Reads under currentFeatureType_, so ProcessFrame has to set that first. The result refers to the
// vector behind a local pointer and relies on the frame keeping its own hold on it.
const kaldi::VectorBase<float>& NodeChannelNorm::ChannelFeature(const FramePayload& frame, int32_t channel) const {
  const primitives::FeatureVector feature = frame.channelFeature(currentFeatureType_, channel);
  if (!feature) {
    throw node::ComputeException("Frame " + std::to_string(frame.frameIndex()) + " has no " +
                                 primitives::featureTypeToString(currentFeatureType_) + " feature for channel " +
                                 std::to_string(channel));
  }
  if (feature->Dim() != config_.featureDimension) {
    throw node::ComputeException("Frame " + std::to_string(frame.frameIndex()) + " has a feature of " +
                                 std::to_string(feature->Dim()) + " values for channel " + std::to_string(channel) +
                                 ", but the node normalises " + std::to_string(config_.featureDimension));
  }
  return *feature;
}

primitives::FeatureVector NodeChannelNorm::NormalizeChannel(const kaldi::VectorBase<float>& feature,
                                                            int32_t channel) const {
  // Works on a copy, so other holders of the original vector do not see it change.
  auto result = boost::make_shared<kaldi::Vector<float>>(feature);
  // The global vectors replace the running estimate entirely, and meanNorm and varianceNorm are
  // not consulted. Sigma is divided by, unlike currentScales_: a value of 5 with mean 3 and sigma
  // 2 becomes 1.
  if (config_.globalCmn) {
    result->AddVec(-1.0f, *config_.globalMean);
    result->DivElements(*config_.globalSigma);
    return result;
  }
  if (config_.meanNorm) result->AddVec(-1.0f, currentMeans_.Row(channel));
  if (config_.varianceNorm) result->MulElements(currentScales_.Row(channel));
  return result;
}

// Held frames are read under the type of the latest frame, which works as long as the type does
// not change while frames are pending.
void NodeChannelNorm::NormalizeFrame(FramePayload& frame) const {
  for (int32_t c = 0; c < frame.channelCount(); ++c) {
    frame.setChannelFeature(NormalizeChannel(ChannelFeature(frame, c), c), currentFeatureType_, c);
  }
}

void NodeChannelNorm::Accumulate(const FramePayload& frame) {
  const double w = config_.decayWeight;
  // Decay sets in after decayMinFrames frames, or after minFrames when that is not positive; until
  // then the frames are summed with equal weight.
  const bool decays = w > 0 && ((config_.decayMinFrames > 0 && windowNumFrames_ >= config_.decayMinFrames) ||
                                (config_.decayMinFrames <= 0 && windowNumFrames_ >= config_.minFrames));
  const int32_t channels = config_.channelCount;
  // Every channel's feature is checked before the statistics change.
  for (int32_t c = 0; c < channels; ++c) ChannelFeature(frame, c);
  if (decays) {
    // The first decayed frame turns the sums into averages with a count of 1; later ones find the
    // count at 1 already. Each then mixes in the new frame: with w = 0.01, an average of 2 and a
    // value of 3 give 0.99 * 2 + 0.01 * 3 = 2.01. Meanwhile windowNumFrames_ goes on counting real
    // frames.
    if (windowCount_ > 0) {
      windowSums_.Scale(1.0f / windowCount_);
      windowSumOfSquares_.Scale(1.0f / windowCount_);
      windowCount_ = 1.0f;
    }
    const float keep = static_cast<float>(1.0 - w);
    windowSums_.Scale(keep);
    windowSumOfSquares_.Scale(keep);
    for (int32_t c = 0; c < channels; ++c) {
      const kaldi::VectorBase<float>& feature = ChannelFeature(frame, c);
      windowSums_.Row(c).AddVec(static_cast<float>(w), feature);
      windowSumOfSquares_.Row(c).AddVec2(static_cast<float>(w), feature);
    }
  } else {
    // Differing counts mean the sums are decayed averages, and adding a raw frame to those would
    // give it far too much weight.
    if (windowNumFrames_ != static_cast<double>(windowCount_)) {
      throw node::ComputeException("The window_count " + StreamText(windowCount_) +
                                   " does not match with the window_num_frames " + StreamText(windowNumFrames_));
    }
    windowCount_ += 1.0f;
    for (int32_t c = 0; c < channels; ++c) {
      const kaldi::VectorBase<float>& feature = ChannelFeature(frame, c);
      windowSums_.Row(c).AddVec(1.0f, feature);
      windowSumOfSquares_.Row(c).AddVec2(1.0f, feature);
    }
  }
  windowNumFrames_ += 1.0;
}

void NodeChannelNorm::EmitFrameHistory(const FramePayload& frame, int milestone) {
  if (!frameHistory_.HasFunction()) return;
  frameHistory_(node::MakePacket<FrameHistoryMetricsEvent>(
      FrameHistoryMetricsEvent(static_cast<uint64_t>(frame.frameIndex()), milestone, kHistoryName)));
}

void NodeChannelNorm::CheckBounds(const FramePayload& frame) {
  // Empty limits mean that no range was configured. Before minFrames the means may still be the
  // starting ones, so they are not judged.
  if (config_.lowerCmsLimits.empty() || windowNumFrames_ < config_.minFrames) return;
  const int32_t b = config_.beamformedChannel;
  bool inBounds = true;
  for (int32_t i = 0; i < config_.featureDimension; ++i) {
    const float mean = currentMeans_(b, i);
    if (mean < config_.lowerCmsLimits[static_cast<size_t>(i)] || mean > config_.upperCmsLimits[static_cast<size_t>(i)]) {
      inBounds = false;
      break;
    }
  }
  if (inBounds) {
    if (outOfBoundsCount_ > 0) outOfBoundsCount_ = 0;
    return;
  }
  // Counts consecutive failures, since a frame within bounds sets it back to zero, and it rises
  // even when no handler is set.
  ++outOfBoundsCount_;
  if (!outOfBounds_.HasFunction()) return;
  FeatureOutOfBoundsEvent event;
  const int64_t now = clock_->nowNsec();
  // Each failing frame sends an event, but the context and statistics are attached, and report
  // set, just once per timeout. The division drops fractions, so with a timeout of 60 a gap of
  // 60.9 seconds counts as 60 and is still too short.
  if ((now - lastReportNs_) / kNsPerSecond > config_.outOfBoundsReportTimeout) {
    event.sampleIndex = frame.contextSampleIndex();
    event.clientProperties = frame.contextClientProperties();
    auto data = std::make_shared<FeatureOutOfBoundsEvent::Data>();
    (*data)["windowCount"] = {windowCount_};
    (*data)["windowNumFrames"] = {static_cast<float>(windowNumFrames_)};
    const kaldi::SubVector<float> means = currentMeans_.Row(b);
    const kaldi::SubVector<float> scales = currentScales_.Row(b);
    (*data)["means"] = std::vector<float>(means.Data(), means.Data() + means.Dim());
    (*data)["scales"] = std::vector<float>(scales.Data(), scales.Data() + scales.Dim());
    event.data = std::move(data);
    event.report = true;
    lastReportNs_ = now;
  }
  outOfBounds_(node::MakePacket<FeatureOutOfBoundsEvent>(std::move(event)));
}

// Moves frames out as they are, so a caller that wants them normalised must do that first. The
// events go out in a loop of their own, before the frames are moved from, and the history events
// in one flush report the same statistics.
void NodeChannelNorm::FlushPendingFrames() {
  const int32_t b = config_.beamformedChannel;
  for (const FramePayload& frame : pending_) {
    EmitFrameHistory(frame, FrameHistoryMetricsEvent::FRAME_HISTORY_RESUME);
    if (config_.saveHistory && saveHistory_.HasFunction()) {
      SaveChannelHistoryEvent event;
      event.frameIndex = static_cast<uint64_t>(frame.frameIndex());
      event.windowCount = windowCount_;
      event.windowNumFrames = windowNumFrames_;
      event.windowSums = kaldi::Vector<float>(windowSums_.Row(b));
      event.windowSumOfSquares = kaldi::Vector<float>(windowSumOfSquares_.Row(b));
      saveHistory_(node::MakePacket<SaveChannelHistoryEvent>(std::move(event)));
    }
  }
  for (FramePayload& frame : pending_) output_.push_back(std::move(frame));
  pending_.clear();
}

void NodeChannelNorm::EndStream() {
  // Without continuous estimation the estimate is brought up to date here. In a stream window it
  // serves the frames still held; in an infinite window, where frames may already have left,
  // mainly those of the next stream. With requireMinFrames, a stream that is too short keeps the
  // earlier estimate.
  if (!config_.continuousEstimation && (!config_.requireMinFrames || windowNumFrames_ >= config_.minFrames)) {
    UpdateNormalization();
  }
  for (FramePayload& frame : pending_) NormalizeFrame(frame);
  FlushPendingFrames();
  const double t = config_.trimFrames;
  if (mode_ == kStreamWindow && t < 0) ResetStatistics();
  // Limits how much this stream weighs in the next: 500 frames with t = 100 scale the sums by 0.2.
  // After decay the count is 1, so the scale is t itself and turns the averages back into sums
  // over t frames. Both counts end up equal, as Accumulate needs for undecayed frames.
  if (t >= 0 && windowNumFrames_ > t) {
    if (windowCount_ > 0) {
      const float scale = static_cast<float>(t / windowCount_);
      windowSums_.Scale(scale);
      windowSumOfSquares_.Scale(scale);
    }
    windowNumFrames_ = t;
    windowCount_ = static_cast<float>(t);
  }
}

void NodeChannelNorm::ProcessFrame(FramePayload& frame) {
  currentFeatureType_ = frame.currentFeatureType();
  if (frame.channelCount() != config_.channelCount) {
    throw node::ComputeException("There is mismatch in channel count between node configuration (" +
                                 std::to_string(config_.channelCount) + ") and payload (" +
                                 std::to_string(frame.channelCount()) + ").");
  }
  // Done before accumulation, so that the frame asking for the reset is the first one in the new
  // statistics.
  if (config_.dynamicReset && frame.isFeatureEnabled(currentFeatureType_) &&
      frame.isResetRequested(currentFeatureType_)) {
    ResetStatistics();
  }
  if (mode_ == kFixedStatistics) {
    NormalizeFrame(frame);
    output_.push_back(std::move(frame));
    return;
  }
  // An unset flag counts as not silent. Silent frames stay out of the sums but are still held,
  // which keeps the output in order.
  const bool silent = frame.digitalSilence() && *frame.digitalSilence();
  if (!silent) Accumulate(frame);
  pending_.push_back(std::move(frame));
  // The frame parameter has been moved from, so the code below uses this reference. A flush clears
  // pending_ and ends its life, which is why CheckBounds must come first.
  const FramePayload& held = pending_.back();
  EmitFrameHistory(held, FrameHistoryMetricsEvent::FRAME_HISTORY_BREAK);
  const bool enough = windowNumFrames_ >= config_.minFrames;
  // Silence before minFrames releases all held frames as they stand, without normalisation.
  if (silent && !enough) {
    FlushPendingFrames();
    return;
  }
  // Updating before CheckBounds and NormalizeFrame lets both see an estimate that includes this
  // frame.
  if (config_.continuousEstimation && enough) UpdateNormalization();
  CheckBounds(held);
  // Starting from empty statistics with minFrames = 10 and no silence, nine frames are held, the
  // tenth releases all ten, and each later one leaves at once. In a stream window, frames past
  // minFrames wait for EndStream.
  if (mode_ == kInfiniteWindow && enough) {
    for (FramePayload& pendingFrame : pending_) NormalizeFrame(pendingFrame);
    FlushPendingFrames();
  }
}

NodeChannelNorm::OutPacket::UPtr NodeChannelNorm::ProcessStreamData(InPacket::UPtr frames, node::ProcessingMode mode) {
  switch (mode) {
    // Both endings flush in the same way, and a packet passed along with them is not read.
    case node::ProcessingMode::kEndOfStream:
    case node::ProcessingMode::kEndOfUtterance:
      EndStream();
      break;
    case node::ProcessingMode::kNormal:
      if (!frames) throw node::InputException("Input data is empty");
      for (FramePayload& frame : frames->values) ProcessFrame(frame);
      break;
    default:
      break;
  }
  if (output_.empty()) return nullptr;
  auto out = node::MakePacket<FramePayload>(std::move(output_));
  // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly
  // before the next call appends to it.
  output_.clear();
  return out;
}

void NodeChannelNorm::OnTriggerEmission() {
  if (!emitMutableModel_.HasFunction()) {
    throw node::HandlerException("The Node '" + GetName() + "' is trying to trigger event '" + kEmitMutableModel +
                                 "' but failed because Event function is not set. Solution: make sure Vivov-2 framework "
                                 "Config file contains proper aliasing between Client's event and this one, as well as "
                                 "make sure that Client provides respectful callback at run-time so this event can be "
                                 "set at Pipe construction time.");
  }
  const int32_t k = config_.channelCount;
  const int32_t d = config_.featureDimension;
  // The channels lie one after another, so with a dimension of 64 channel 1 starts at index 64.
  kaldi::Vector<float> sums(k * d);
  kaldi::Vector<float> squares(k * d);
  for (int32_t c = 0; c < k; ++c) {
    sums.Range(c * d, d).CopyFromVec(windowSums_.Row(c));
    squares.Range(c * d, d).CopyFromVec(windowSumOfSquares_.Row(c));
  }
  float count = windowCount_;
  // After decay the sums are relative to one frame; the state always holds
  // sums over its count.
  if (windowCount_ == 1.0f) {
    // An average of 2 after 50 frames goes out as a sum of 100 with count 50, which gives the same
    // mean. For a single undecayed frame the factor is 1 and nothing changes.
    count = static_cast<float>(windowNumFrames_);
    sums.Scale(count);
    squares.Scale(count);
  }
  emitMutableModel_(node::MakePacket<ChannelNormState>(ChannelNormState(std::move(sums), std::move(squares), count)));
}

void NodeChannelNorm::OnSetMutableModel(node::TypedPacket<ChannelNormState>::UPtr packet) {
  const std::string prefix = "NodeChannelNorm could not set mutable model: ";
  if (!packet) throw node::InputException(prefix + "Inbound event packet cannot be nullptr");
  if (packet->values.size() != 1) {
    throw node::InputException(prefix + "Expecting inbound event packet size of 1, but received " +
                               std::to_string(packet->values.size()));
  }
  const ChannelNormState& state = packet->values.front();
  const int32_t d = config_.featureDimension;
  // Takes one channel's worth of sums, which SetEveryRow then copies to each channel. Both sizes
  // are checked before anything is assigned, so a refused model leaves the statistics as they
  // were.
  if (state.sums.Dim() != d) {
    throw node::InputException(prefix + "Window sums dimension from the mutable model was " +
                               std::to_string(state.sums.Dim()) + " but the expected dimension is " + std::to_string(d));
  }
  if (state.sumsOfSquares.Dim() != d) {
    throw node::InputException(prefix + "Window sum of sqaures dimension from the mutable model was " +
                               std::to_string(state.sumsOfSquares.Dim()) + " but the expected dimension is " +
                               std::to_string(d));
  }
  windowCount_ = state.count;
  SetEveryRow(windowSums_, state.sums);
  SetEveryRow(windowSumOfSquares_, state.sumsOfSquares);
  // The frame count follows the model's, so that accumulation goes on from it.
  windowNumFrames_ = state.count;
  // A model with fewer frames supplies the sums, but the means and scales in use stay until a
  // later update.
  if (windowNumFrames_ >= config_.minFrames) UpdateNormalization();
}

// Replaces the sums alone; the means and scales follow at the next UpdateNormalization.
void NodeChannelNorm::SetStatistics(float count, const kaldi::VectorBase<float>& sums,
                                    const kaldi::VectorBase<float>& squares) {
  windowCount_ = count;
  windowNumFrames_ = count;
  if (sums.Dim() != config_.featureDimension) {
    throw node::ConfigException(GetName(),
                                "Window sums dimension mismatch, possibly due to incompatibility between static and "
                                "mutable models.");
  }
  if (squares.Dim() != config_.featureDimension) {
    throw node::ConfigException(GetName(),
                                "Window sum of squares dimension mismatch, possibly due to incompatibility between "
                                "static and mutable models.");
  }
  SetEveryRow(windowSums_, sums);
  SetEveryRow(windowSumOfSquares_, squares);
}

void NodeChannelNorm::SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) {
  const std::string& node = GetName();
  // The first port that accepts the name ends the search, and a name that none accepts is an error
  // rather than being ignored.
  if (node::TrySetOutboundPort(emitMutableModel_, handler, name, node)) return;
  if (node::TrySetOutboundPort(frameHistory_, handler, name, node)) return;
  if (node::TrySetOutboundPort(outOfBounds_, handler, name, node)) return;
  if (node::TrySetOutboundPort(saveHistory_, handler, name, node)) return;
  throw node::HandlerException("Trying to set Event Handler, but Node '" + node + "' does not support '" + name + "'");
}

NodeBuilderChannelNorm::NodeBuilderChannelNorm(std::shared_ptr<node::NodeMetaData> metadata)
    : NodeBuilder(std::move(metadata)), clock_(util::SteadyClock::system()) {}

const config::ConfigSchema& NodeBuilderChannelNorm::GetSchema() const { return ChannelNormSchema(); }

// Fills a local ChannelNormConfig and assigns it at the very end, so an exception on the way
// leaves the previous configuration in place. The feature dimension is worked out early because
// the file and limit checks compare against it.
void NodeBuilderChannelNorm::ConfigureImpl(const ConfigData& raw) {
  const ConfigData config = ValidatedAsRoot(raw);
  ChannelNormConfig c;
  c.channelCount = static_cast<int32_t>(config["channel_count"].AsA<long long>());
  c.beamformedChannel = static_cast<int32_t>(config["beamformed_channel"].AsA<long long>());
  c.featureDimension = FeatureDimension(config["feature_config"]);
  c.adapt = config["adapt_norm_stats"].AsA<bool>();
  c.continuousEstimation = config["continuous_norm_estimation"].AsA<bool>();
  c.meanNorm = config["do_mean_norm"].AsA<bool>();
  c.varianceNorm = config["do_variance_norm"].AsA<bool>();
  c.dynamicReset = config["dynamic_cmvn_reset_enabled"].AsA<bool>();
  c.requireMinFrames = config["require_min_frames_to_norm"].AsA<bool>();
  c.saveHistory = config["save_channel_history"].AsA<bool>();
  c.minFrames = static_cast<int32_t>(config["min_frames_norm"].AsA<long long>());
  c.windowSize = static_cast<int32_t>(config["norm_window_size"].AsA<long long>());
  c.decayMinFrames = config["current_frame_decay_min_frames"].AsIf<double>();
  if (config.HasA("current_frame_decay_weight")) c.decayWeight = config["current_frame_decay_weight"].AsIf<double>();
  c.maxVariance = config["mean_and_var_max_variance"].AsIf<double>();
  c.minVariance = config["mean_and_var_min_variance"].AsIf<double>();
  c.trimFrames = config["stats_trim_frames"].AsIf<double>();
  // Minutes in the configuration, seconds in the node: 5 becomes 300. The product is formed as a
  // long long and narrowed afterwards.
  c.outOfBoundsReportTimeout =
      static_cast<int32_t>(config["cms_out_of_bounds_timeout_mins"].AsA<long long>() * kSecondsPerMinute);
  if (config.HasA(kStatisticsKey)) {
    c.statisticsFilePath = config[kStatisticsKey].AsA<std::string>();
    // Refused here rather than when the node is built.
    ReadChannelStatistics(GetName(), c.statisticsFilePath, c.featureDimension);
  }
  c.globalCmn = config["global_cmn_basedon_mean_sigma"].AsA<bool>();
  if (c.globalCmn) {
    c.globalSigma = ReadGlobalVector(config, "sigma_stats_file_path", c.featureDimension);
    c.globalMean = ReadGlobalVector(config, "mean_stats_file_path", c.featureDimension);
  }
  if (config.HasA("mean_and_var_stats_range")) {
    const ConfigData& range = config["mean_and_var_stats_range"];
    try {
      c.lowerCmsLimits = ReadLimits(range, "lower_cms_limit", "lower", c.featureDimension);
      c.upperCmsLimits = ReadLimits(range, "upper_cms_limit", "upper", c.featureDimension);
    } catch (const std::runtime_error& e) {
      throw node::ConfigException(GetName(), e.what());
    }
  }
  config_ = std::move(c);
}

std::unique_ptr<node::Node> NodeBuilderChannelNorm::BuildImpl() {
  return std::make_unique<NodeChannelNorm>(GetMetaData(), config_, clock_);
}

}  // namespace node_channel_norm
}  // namespace ravix
