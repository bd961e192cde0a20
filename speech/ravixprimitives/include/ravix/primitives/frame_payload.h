// One analysis frame of all channels, with everything the stages so far
// have computed for it. The processing-graph nodes create the base type;
// the engine's stages pass the derived one.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/primitives/feature_type.h"
#include "ravix/primitives/range.h"
#include "ravix_export.h"

namespace ravix {
namespace primitives {

using FeatureVector = boost::shared_ptr<kaldi::Vector<float>>;
using ChannelVectors = std::vector<FeatureVector>;
using FeatureTable = std::map<FeatureTypeT, ChannelVectors>;

// The 17 feature types every new frame enables, in order.
RAVIX_API const std::vector<FeatureTypeT>& defaultEnabledFeatureTypes();

class RAVIX_API FramePayload : public SampleRangeProvider {
 public:
  FramePayload(int64_t frameIndex, int32_t channelCount, int32_t originMarker);
  ~FramePayload() override;

  Range getSampleRange() const override;

  int32_t originMarker() const { return originMarker_; }
  void setOriginMarker(int32_t marker) { originMarker_ = marker; }
  int64_t frameIndex() const { return frameIndex_; }
  int32_t channelCount() const { return channelCount_; }
  bool isFeatureEnabled(const FeatureTypeT& type) const { return enabled_.count(type) != 0; }
  void setFeatureEnabled(const FeatureTypeT& type, bool on);
  const FeatureTypeT& currentFeatureType() const { return currentFeatureType_; }
  void setCurrentFeatureType(const FeatureTypeT& type) { currentFeatureType_ = type; }

  FeatureTable& frameData() { return frameData_; }
  const FeatureTable& frameData() const { return frameData_; }
  FeatureTable& features() { return features_; }
  const FeatureTable& features() const { return features_; }
  FeatureTable& inputFeatures() { return inputFeatures_; }

  bool stutter() const { return stutter_; }
  void setStutter(bool on, double fraction) {
    stutter_ = on;
    stutterFraction_ = fraction;
  }
  double stutterFraction() const { return stutterFraction_; }
  const std::shared_ptr<const AudioPayload>& originalAudio() const { return original_audio_; }
  // Set once; the sample range is answered from the same audio.
  void setOriginalAudio(std::shared_ptr<const AudioPayload> audio);
  void markFeatureForReset(const FeatureTypeT& type) { resetRequests_.insert(type); }
  bool hasFeature(const FeatureTypeT& type) const { return resetRequests_.count(type) != 0; }
  std::vector<boost::shared_ptr<std::vector<float>>>& powerSpectra() { return powerSpectra_; }
  const std::vector<float>& energyFromFft() const;
  void setEnergyFromFft(std::vector<float> energies) { energy_from_fft_ = std::move(energies); }
  const boost::optional<bool>& digitalSilence() const { return digitalSilence_; }
  void setDigitalSilence(bool silent) { digitalSilence_ = silent; }

 private:
  int32_t originMarker_;
  FeatureTable frameData_;
  int64_t frameIndex_;
  int32_t channelCount_;
  int64_t reserved64_ = 0;
  int32_t reserved32_ = -1;
  std::set<FeatureTypeT> enabled_;
  FeatureTypeT currentFeatureType_{FeatureKind::DEFAULT};
  FeatureTable features_;
  bool stutter_ = false;
  double stutterFraction_ = 0.0;
  FeatureTable inputFeatures_;
  std::shared_ptr<const AudioPayload> original_audio_;
  std::shared_ptr<const SampleRangeProvider> sampleRangeProvider_;
  std::set<FeatureTypeT> resetRequests_;
  std::vector<boost::shared_ptr<std::vector<float>>> powerSpectra_;
  boost::optional<std::vector<float>> energy_from_fft_;
  boost::optional<bool> digitalSilence_;
};

// Equal when channel counts, frame indexes and, for every entry of the left
// frame's frame-data and feature tables, the right frame's vectors match.
RAVIX_API bool operator==(const FramePayload& a, const FramePayload& b);

}  // namespace primitives

// The engine's frame: the node frame plus what the engine's stages add.
class RAVIX_API FramePayload : public primitives::FramePayload {
 public:
  FramePayload(int64_t frameIndex, int32_t channelCount);

  float nonSpeechPosterior() const { return nonSpeechPosterior_; }
  void setNonSpeechPosterior(float p) { nonSpeechPosterior_ = p; }
  std::vector<std::vector<int16_t>>& frameSamples() { return frameSamples_; }
  primitives::FeatureTable& fftTable() { return fftTable_; }
  const std::vector<float>& energyFromBandPassFilter() const;
  void setEnergyFromBandPassFilter(std::vector<float> energies) { mEnergyFromBandPassFilter = std::move(energies); }
  bool energyVadStart() const { return energyVadStart_; }
  bool energyVadEnd() const { return energyVadEnd_; }
  bool speculative() const { return speculative_; }
  void setSpeculative(bool on) { speculative_ = on; }
  int64_t timestampNs() const { return timestampNs_; }
  void setTimestampNs(int64_t ns) { timestampNs_ = ns; }
  std::map<primitives::FeatureTypeT, bool>& nextFrameResets() { return nextFrameResets_; }
  size_t alignedArrayCount() const { return alignedArrays_; }

  // "Invalid channel index <i> provided. Supported range is [0-<n-1>]."
  void checkChannelIndex(int32_t channel) const;
  primitives::FeatureVector channelFeature(const primitives::FeatureTypeT& type, int32_t channel) const;
  void setChannelFeature(primitives::FeatureVector vector, const primitives::FeatureTypeT& type, int32_t channel);

 private:
  float nonSpeechPosterior_ = -1.0f;
  std::vector<std::vector<int16_t>> frameSamples_;
  primitives::FeatureTable fftTable_;
  boost::optional<std::vector<float>> mEnergyFromBandPassFilter;
  bool energyVadStart_ = true;
  bool energyVadEnd_ = false;
  size_t alignedArrays_;
  std::map<primitives::FeatureTypeT, bool> nextFrameResets_;
  bool speculative_ = false;
  int64_t timestampNs_ = 0;
  boost::mutex repeatedStageMutex_;
  std::map<std::string, std::vector<uint8_t>> repeatedStageCounters_;
};

enum STFTFeatureType : int32_t {
  REAL_AND_IMAGINARY = 0,
  POWER = 1,
  LOG_POWER = 2,
  MAGNITUDE = 3,
  MAGNITUDE_AND_PHASE = 4,
  INVALID_STFT_FEATURE_TYPE = 6
};

RAVIX_API int32_t parseStftFeatureType(const std::string& name);
RAVIX_API std::string stftFeatureTypeName(int32_t type);

class RAVIX_API STFTFeatureTypeException : public std::exception {
 public:
  explicit STFTFeatureTypeException(const std::string& name);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string name_;
  int32_t value_;
  std::string text_;
};

}  // namespace ravix
