// One analysis frame of all channels, with everything the stages so far
// have computed for it. The processing-graph nodes create the base type;
// the engine's stages pass the derived one.
#pragma once

#include <array>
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
#include "ravix/primitives/audio_buffer_info.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/primitives/feature_type.h"
#include "ravix/primitives/range.h"
#include "ravix_export.h"

namespace ravix {

class ScoreShelfAbc;
struct FingerprintBestMatch;
class AudioLSBMetadata;

namespace primitives {

using FeatureVector = boost::shared_ptr<kaldi::Vector<float>>;
using ChannelVectors = std::vector<FeatureVector>;
using FeatureTable = std::map<FeatureTypeT, ChannelVectors>;

// The 17 feature types every new frame enables, in order.
RAVIX_API const std::vector<FeatureTypeT>& defaultEnabledFeatureTypes();

// The frame value of the processing-graph nodes and the base of the
// engine's frame. A copy duplicates all frame data (every vector is copied);
// the audio the frame was cut from is shared, being read-only.
class RAVIX_API FramePayload : public SampleRangeProvider {
 public:
  // Frame 0 of one channel, as the nodes make it (origin marker 1).
  FramePayload();
  FramePayload(int64_t frameIndex, int32_t channelCount, int32_t originMarker);
  FramePayload(const FramePayload& other);
  FramePayload(FramePayload&& other) noexcept;
  FramePayload& operator=(const FramePayload& other);
  FramePayload& operator=(FramePayload&& other) noexcept;
  ~FramePayload() override;

  Range getSampleRange() const override;

  int32_t originMarker() const { return originMarker_; }
  void setOriginMarker(int32_t marker) { originMarker_ = marker; }
  int64_t frameIndex() const { return frameIndex_; }
  int32_t channelCount() const { return channelCount_; }
  int32_t getChannelCount() const { return channelCount_; }
  bool isFeatureEnabled(const FeatureTypeT& type) const;
  void setFeatureEnabled(const FeatureTypeT& type, bool on);
  const FeatureTypeT& currentFeatureType() const { return currentFeatureType_; }
  void setCurrentFeatureType(const FeatureTypeT& type) { currentFeatureType_ = type; }
  // The dimension of the feature vectors under the current type; -1 until
  // a feature maker sets it.
  int32_t featureDimension() const { return featureDimension_; }
  void setFeatureDimension(int32_t dimension) { featureDimension_ = dimension; }
  // Per channel, the index just past the frame's last sample.
  int64_t sampleIndex() const { return sampleIndex_; }
  void setSampleIndex(int64_t index) { sampleIndex_ = index; }

  FeatureTable& frameData() { return frameData_; }
  const FeatureTable& frameData() const { return frameData_; }
  FeatureTable& features() { return features_; }
  const FeatureTable& features() const { return features_; }
  FeatureTable& inputFeatures() { return inputFeatures_; }
  FeatureTable& transforms() { return transforms_; }
  const FeatureTable& transforms() const { return transforms_; }

  // "Invalid channel index <i> provided. Supported range is [0-<n-1>]."
  void checkChannelIndex(int32_t channel) const;
  // Per-channel vectors by feature type; null when the type (or the
  // channel's entry) is absent. The setters create the type's list, sized
  // to the channel count, on first use.
  FeatureVector channelFrame(const FeatureTypeT& type, int32_t channel) const;
  void setChannelFrame(FeatureVector vector, const FeatureTypeT& type, int32_t channel);
  // A channel's transform in Kaldi's packed real-FFT layout.
  FeatureVector channelTransform(const FeatureTypeT& type, int32_t channel) const;
  void setChannelTransform(FeatureVector vector, const FeatureTypeT& type, int32_t channel);
  FeatureVector channelFeature(const FeatureTypeT& type, int32_t channel) const;
  void setChannelFeature(FeatureVector vector, const FeatureTypeT& type, int32_t channel);
  // The frame data of a type, as the engine's stages name it.
  FeatureVector channelFrameData(const FeatureTypeT& type, int32_t channel) const { return channelFrame(type, channel); }
  void setChannelFrameData(FeatureVector vector, const FeatureTypeT& type, int32_t channel) {
    setChannelFrame(std::move(vector), type, channel);
  }
  // The number of frame-data samples of a type and channel, 0 without any.
  int32_t getNumSamples(const FeatureTypeT& type, int32_t channel) const;
  // The unstacked vector: the input-feature table's, else the feature table's.
  FeatureVector channelInputFeature(const FeatureTypeT& type, int32_t channel) const;
  void setChannelInputFeature(FeatureVector vector, const FeatureTypeT& type, int32_t channel);
  // A channel's list of stacked vectors of a type, made on first use.
  std::vector<FeatureVector>& channelStackedFeatures(const FeatureTypeT& type, int32_t channel);

  bool stutter() const { return stutter_; }
  void setStutter(bool on, double fraction) {
    stutter_ = on;
    stutterFraction_ = fraction;
  }
  double stutterFraction() const { return stutterFraction_; }
  const std::shared_ptr<const AudioPayload>& originalAudio() const { return original_audio_; }
  // Set once; the sample range is answered from the same audio.
  void setOriginalAudio(std::shared_ptr<const AudioPayload> audio);
  // The frame's context, the audio it was cut from: the index just past its
  // last sample and the client's properties. A frame without audio answers
  // its own sample index and no properties.
  uint64_t contextSampleIndex() const;
  std::shared_ptr<const ClientPropertiesMap> contextClientProperties() const;
  // Network-reset marks, a set apart from the feature data.
  void markFeatureForReset(const FeatureTypeT& type) { resetRequests_.insert(type); }
  bool isResetRequested(const FeatureTypeT& type) const { return resetRequests_.count(type) != 0; }
  // Whether the feature table holds data of the type.
  bool hasFeature(const FeatureTypeT& type) const { return features_.count(type) != 0; }

  std::vector<boost::shared_ptr<std::vector<float>>>& powerSpectra() { return powerSpectra_; }
  bool hasChannelSpectrum(int32_t channel) const;
  const boost::shared_ptr<std::vector<float>>& channelSpectrum(int32_t channel) const;
  void setChannelSpectrum(boost::shared_ptr<std::vector<float>> spectrum, int32_t channel);

  // One energy per channel, else "Invalid number of FFT energies: <n>,
  // expected <channels>".
  void setFftEnergies(std::vector<float> energies);
  bool hasFftEnergies() const { return bool(energy_from_fft_); }
  // Fails "assertion \"energy_from_fft_\" failed" when there are none.
  float fftEnergy(int32_t channel) const;
  const std::vector<float>& energyFromFft() const;
  void setEnergyFromFft(std::vector<float> energies) { setFftEnergies(std::move(energies)); }
  const boost::optional<bool>& digitalSilence() const { return digitalSilence_; }
  void setDigitalSilence(bool silent) { digitalSilence_ = silent; }
  // The largest absolute sample of channel 0 and its level in decibels.
  int16_t maxAbsAmplitude() const { return maxAbsAmplitude_; }
  void setMaxAbsAmplitude(int16_t amplitude) { maxAbsAmplitude_ = amplitude; }
  float energyDb() const { return energyDb_; }
  void setEnergyDb(float db) { energyDb_ = db; }

 private:
  void copyFrom(const FramePayload& other);

  int32_t originMarker_;
  FeatureTable frameData_;
  int64_t frameIndex_;
  int32_t channelCount_;
  int64_t sampleIndex_ = 0;
  int32_t featureDimension_ = -1;
  // Sorted and unique as a set would keep them; one allocation per frame
  // instead of a node per type.
  std::vector<FeatureTypeT> enabled_;
  FeatureTypeT currentFeatureType_{FeatureKind::DEFAULT};
  FeatureTable features_;
  bool stutter_ = false;
  double stutterFraction_ = 0.0;
  FeatureTable inputFeatures_;
  std::shared_ptr<const AudioPayload> original_audio_;
  std::shared_ptr<const SampleRangeProvider> sampleRangeProvider_;
  std::set<FeatureTypeT> resetRequests_;
  std::vector<boost::shared_ptr<std::vector<float>>> powerSpectra_;
  std::map<FeatureTypeT, std::vector<std::vector<FeatureVector>>> stackedFeatures_;
  float energyDb_ = 0.0f;
  boost::optional<std::vector<float>> energy_from_fft_;
  boost::optional<bool> digitalSilence_;
  FeatureTable transforms_;
  int16_t maxAbsAmplitude_ = 0;
};

// Equal when channel counts, frame indexes and, for every entry of the left
// frame's frame-data and feature tables, the right frame's vectors match.
RAVIX_API bool operator==(const FramePayload& a, const FramePayload& b);

}  // namespace primitives

// The engine's frame: the node frame plus what the engine's stages add.
class RAVIX_API FramePayload : public primitives::FramePayload {
 public:
  using ScoreShelfPtr = boost::shared_ptr<ScoreShelfAbc>;
  // Per feature type, per posterior type, the shelves by component name in
  // the order they were added.
  using ComponentShelves = std::vector<std::pair<std::string, ScoreShelfPtr>>;
  using ScoreTable = std::map<primitives::FeatureTypeT, std::map<int32_t, ComponentShelves>>;

  FramePayload(int64_t frameIndex, int32_t channelCount);
  // The engine's frame around a node frame, taking all of its data; the
  // engine's own members start as a new frame's.
  explicit FramePayload(primitives::FramePayload&& nodeFrame);
  // Moves every member (the source keeps no shared references); the stage
  // mutex stays each object's own.
  FramePayload(FramePayload&& other) noexcept;
  FramePayload& operator=(FramePayload&& other) noexcept;

  // Stores the shelf under the key, replacing a shelf of the same component.
  void addScoreShelf(ScoreShelfPtr shelf, const primitives::FeatureTypeT& type, int32_t posteriorType,
                     const std::string& componentName);
  // The shelf of the key: "No scoreShelf for FeatureType <type>,
  // RavixPosteriorType <n>" (std::logic_error) without the type or the
  // posterior type; an empty name picks the only component; see the cpp.
  ScoreShelfPtr scores(const primitives::FeatureTypeT& type, int32_t posteriorType,
                       const std::string& componentName = std::string()) const;
  // Whether the first posterior type of the feature type not below
  // `posteriorType` is that type and holds a shelf.
  bool hasScores(const primitives::FeatureTypeT& type, int32_t posteriorType) const;
  ScoreTable& scoreTable() { return scoreShelves_; }
  const ScoreTable& scoreTable() const { return scoreShelves_; }
  // The owning shelf of a posterior type that outlives its scorer.
  void setPersistentScoreShelf(int32_t posteriorType, ScoreShelfPtr shelf) {
    persistentShelves_[posteriorType] = std::move(shelf);
  }
  ScoreShelfPtr persistentScoreShelf(int32_t posteriorType) const;

  // The feature vector of a channel that produced the frame's scores: the
  // first record sizes the channel's array, a longer later one fails
  // "assertion \"dstBegin + srcVec.size() <= mSize\" failed".
  void recordScoredFeatures(const float* values, size_t count, int32_t channel);
  const std::vector<float>& scoredFeatures(int32_t channel) const;
  // How often the stage event (name, flag) at the counter index was
  // already emitted for this frame, counting this one (8 bits, wrapping).
  uint8_t nextStageEventRepeat(const std::string& name, int flag, size_t index);

  // Set on a frame the downsampler did not keep.
  bool downsampled() const { return downsampled_; }
  void setDownsampled(bool on) { downsampled_ = on; }
  // Feature types whose held frames are to be scored at once.
  std::set<primitives::FeatureTypeT>& scoreNowFlags() { return scoreNow_; }
  bool scoreNow(const primitives::FeatureTypeT& type) const { return scoreNow_.count(type) != 0; }
  // The flag byte asking the batch scorer to score this frame on its own.
  uint8_t immediateScoring() const { return immediateScoring_; }
  void setImmediateScoring(uint8_t flag) { immediateScoring_ = flag; }
  // More frames of the same scored batch follow this one.
  bool inBatch() const { return inBatch_; }
  void setInBatch(bool on) { inBatch_ = on; }

  float nonSpeechPosterior() const { return nonSpeechPosterior_; }
  void setNonSpeechPosterior(float p) { nonSpeechPosterior_ = p; }
  // The DNN VAD's embeddings of this frame (empty until set).
  using EmbeddingPtr = boost::shared_ptr<kaldi::Vector<float>>;
  const EmbeddingPtr& endpointingEmbedding() const { return endpointingEmbedding_; }
  void setEndpointingEmbedding(EmbeddingPtr v) { endpointingEmbedding_ = std::move(v); }
  const EmbeddingPtr& acousticEmbedding() const { return acousticEmbedding_; }
  void setAcousticEmbedding(EmbeddingPtr v) { acousticEmbedding_ = std::move(v); }
  std::vector<std::vector<int16_t>>& frameSamples() { return frameSamples_; }
  const std::vector<std::vector<int16_t>>& frameSamples() const { return frameSamples_; }
  primitives::FeatureTable& fftTable() { return fftTable_; }
  const std::vector<float>& energyFromBandPassFilter() const;
  void setEnergyFromBandPassFilter(std::vector<float> energies) { mEnergyFromBandPassFilter = std::move(energies); }
  bool energyVadStart() const { return energyVadStart_; }
  bool energyVadEnd() const { return energyVadEnd_; }
  // Above the energy tracker's upper threshold, at or below its lower one.
  void setEnergyVadFlags(bool start, bool end) {
    energyVadStart_ = start;
    energyVadEnd_ = end;
  }
  bool speculative() const { return speculative_; }
  // The records the audio metadata decoder found in this frame's samples.
  std::vector<boost::shared_ptr<AudioLSBMetadata>>& lsbMetadata() { return lsbMetadata_; }
  const std::vector<boost::shared_ptr<AudioLSBMetadata>>& lsbMetadata() const { return lsbMetadata_; }
  // The fingerprint matcher's best matches: slot 0 the active references,
  // slot 1 the shadow references.
  using BestMatchPtr = boost::shared_ptr<const FingerprintBestMatch>;
  const BestMatchPtr& fingerprintBestMatch(size_t slot) const { return bestMatches_.at(slot); }
  void setFingerprintBestMatch(size_t slot, BestMatchPtr match) { bestMatches_.at(slot) = std::move(match); }
  // The kinds of decoder output the end-of-utterance logic asked of this
  // frame before it went to the decoder.
  std::set<int>& requiredInputs() { return requiredInputs_; }
  const std::set<int>& requiredInputs() const { return requiredInputs_; }
  void setSpeculative(bool on) { speculative_ = on; }
  // Whether a multi-decoder is to publish its partial-decoder features
  // after decoding this frame.
  bool partialDecoderFeatureRequested() const { return partialDecoderFeatureRequested_; }
  void setPartialDecoderFeatureRequested(bool on) { partialDecoderFeatureRequested_ = on; }
  // What the decoder reads of a frame besides its scores: a second position
  // value it hands to result building, whether the search is to carry its
  // tokens over this frame without searching it, and three frame flags
  // (0 to 2) it keeps per decoded frame.
  uint64_t positionValue() const { return positionValue_; }
  void setPositionValue(uint64_t value) { positionValue_ = value; }
  bool skipDecoding() const { return skipDecoding_; }
  void setSkipDecoding(bool on) { skipDecoding_ = on; }
  bool frameFlag(size_t flag) const { return frameFlags_.at(flag); }
  void setFrameFlag(size_t flag, bool on) { frameFlags_.at(flag) = on; }
  int64_t timestampNs() const { return timestampNs_; }
  void setTimestampNs(int64_t ns) { timestampNs_ = ns; }
  std::map<primitives::FeatureTypeT, bool>& nextFrameResets() { return nextFrameResets_; }
  size_t alignedArrayCount() const { return alignedArrays_; }

 private:
  void moveEngineData(FramePayload& other) noexcept;

  float nonSpeechPosterior_ = -1.0f;
  EmbeddingPtr endpointingEmbedding_;
  EmbeddingPtr acousticEmbedding_;
  std::vector<std::vector<int16_t>> frameSamples_;
  primitives::FeatureTable fftTable_;
  boost::optional<std::vector<float>> mEnergyFromBandPassFilter;
  bool energyVadStart_ = true;
  bool energyVadEnd_ = false;
  size_t alignedArrays_;
  ScoreTable scoreShelves_;
  std::map<int32_t, ScoreShelfPtr> persistentShelves_;
  std::vector<std::vector<float>> scoredFeatures_;
  bool downsampled_ = false;
  std::set<primitives::FeatureTypeT> scoreNow_;
  uint8_t immediateScoring_ = 0;
  bool inBatch_ = false;
  std::map<primitives::FeatureTypeT, bool> nextFrameResets_;
  bool speculative_ = false;
  bool partialDecoderFeatureRequested_ = false;
  std::set<int> requiredInputs_;
  std::array<BestMatchPtr, 2> bestMatches_;
  std::vector<boost::shared_ptr<AudioLSBMetadata>> lsbMetadata_;
  int64_t timestampNs_ = 0;
  uint64_t positionValue_ = 0;
  bool skipDecoding_ = false;
  std::array<bool, 3> frameFlags_{{false, false, false}};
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
