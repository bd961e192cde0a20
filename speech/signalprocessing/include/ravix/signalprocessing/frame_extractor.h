// The first processor of every front end: pushed audio payloads become one
// frame payload per frame shift. Windowing is the node graph's audio
// framer; the extractor keeps the pushed payloads so that each frame
// carries the exact client audio it covers, and adds band-pass energies,
// the spectrum, a time stamp, the stutter fraction and a per-frame energy
// event.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/feat/feature-window.h"
#include "kaldi/matrix/srfft.h"
#include "ravix/node/audio_framer.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/primitives/reused_payloads.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/frame_extractor_config.h"
#include "ravix_export.h"

namespace ravix {

using AudioPayloadPtr = std::shared_ptr<const AudioPayload>;

// How a frame's band-pass energy is computed: not at all, in 64-bit
// integers, or in float.
enum class BandEnergyMethod : int32_t { kNone = 0, kInteger = 1, kFloat = 2 };

// The energy of one channel's frame samples after the band-pass cascade:
// 10·log10 of their variance, 0 for a variance below the method's floor.
RAVIX_API float bandPassEnergy(const std::vector<int16_t>& samples, BandEnergyMethod method);
// The energies of `count` frames of `length` samples each, the values
// bandPassEnergy gives each, computed side by side.
RAVIX_API void bandPassEnergies(const int16_t* const* frames, size_t count, size_t length, BandEnergyMethod method,
                                float* out);

// The framing settings of one feature type.
struct RAVIX_API FrameExtractorOptions {
  kaldi::FrameExtractionOptions options;
  bool useEnergy = false;
  bool useRawEnergy = false;
  bool useMaxAbsAmplitude = false;
  bool useEnergyFeature = false;
  BandEnergyMethod bandEnergyMethod = BandEnergyMethod::kNone;
  primitives::FeatureTypeT featureType;
};

using FrameExtractorOptionsMap = std::map<primitives::FeatureTypeT, FrameExtractorOptions>;

class RAVIX_API FrameExtractor : public Processor<AudioPayloadPtr, FramePayloadPtr> {
 public:
  // The entry under DEFAULT is the primary one; the others (at most two)
  // are secondary feature types framed alike.
  FrameExtractor(ContextPtr context, const FrameExtractorOptionsMap& options, int32_t channelCount, bool asrFactory);

  int32_t getBufferSize() const { return static_cast<int32_t>(windows_.empty() ? 0 : windows_.front().size()); }
  int64_t frameCount() const { return frameCounter_; }

 protected:
  void process(AudioPayloadPtr payload) override;
  void processSessionEnd() override;

 private:
  struct TimeStamper {
    int64_t frameShiftMsec = 0;
    int64_t startOffset = -1;
    int64_t nextWindowEnd = 0;
    bool catchUp = true;
    int64_t lastTimestampNs = 0;
    double sampleRate = 16000;
  };

  void checkOptions() const;
  std::unique_ptr<node::Node> buildNode();
  // Frame `batchIndex` of those one push of audio completed.
  void handleFrame(primitives::FramePayload&& nodeFrame, size_t batchIndex);
  // Into `list`: the payloads the next window spans, from the first one's
  // `*oldOffset`; the queue moves on by a frame shift.
  void advanceQueue(std::vector<AudioPayloadPtr>& list, int32_t* oldOffset);
  int64_t timestamp(const AudioPayload& window);
  void addBandEnergies(FramePayload& frame, size_t batchIndex);
  // The band energies of the `count` frames a push completed, from the
  // queued audio, at once (side by side is several times faster than one
  // by one); a frame whose own samples differ gets its energy alone.
  void prepareBandEnergies(size_t count);
  float bandEnergy(const std::vector<int16_t>& samples, int32_t channel, size_t batchIndex) const;
  double stutterFraction() const;

  FrameExtractorOptions primary_;
  uint32_t minDigitalSilenceFramePercent_;
  int64_t nextFrameStart_ = 0;
  std::vector<std::vector<float>> windows_;
  int32_t bufferIndex_ = 0;
  std::deque<AudioPayloadPtr> queue_;
  int32_t eventSampleOffset_ = 0;
  int64_t frameCounter_ = 0;
  int32_t channelCount_;
  TimeStamper stamper_;
  FrameExtractorOptionsMap options_;
  // The node frames each feature type under a type of its own; frames come
  // back to the extractor's types.
  std::map<primitives::FeatureTypeT, primitives::FeatureTypeT> nodeTypes_;
  std::unique_ptr<node::Node> node_;
  node_audio_framer::NodeAudioFramerImpl* framer_ = nullptr;
  int32_t fftLength_ = 0;
  std::unique_ptr<kaldi::SplitRadixRealFft<float>> fft_;
  // Written again once the frames that carried them are gone.
  primitives::ReusedPayloads<kaldi::Vector<float>> transforms_;
  primitives::ReusedPayloads<std::vector<float>> spectra_;
  // The payloads a frame's window spans, reused frame to frame.
  std::vector<AudioPayloadPtr> spanned_;
  struct BandBatch {
    std::vector<std::vector<int16_t>> samples;  // per channel, from the next frame's first sample
    std::vector<float> energies;                // per channel, per frame
    size_t frames = 0;
  } band_;
};

class RAVIX_API FrameExtractorBuilder {
 public:
  // "assertion \"mContext\" failed", "assertion \"channelCount > 0\" failed".
  FrameExtractorBuilder(const FrameExtractorConfig& frameConfig, const CepstralConfig& cepstral, ContextPtr context,
                        int32_t& frameValue1, int32_t& frameValue2, bool integerEnergy, bool deviceArbitration,
                        bool asrOption, int32_t channelCount);

  // The record of a feature type from the builder's settings.
  FrameExtractorOptions record(const primitives::FeatureTypeT& type) const;
  // With the primary record under DEFAULT and the given secondary ones.
  boost::shared_ptr<FrameExtractor> build(const FrameExtractorOptionsMap& secondary = FrameExtractorOptionsMap()) const;

 private:
  FrameExtractorConfig frameConfig_;
  CepstralConfig cepstral_;
  ContextPtr mContext;
  int32_t frameValue1;
  int32_t frameValue2;
  bool integerEnergy_;
  bool deviceArbitration_;
  bool asrOption_;
  int32_t channelCount_;
};

}  // namespace ravix
