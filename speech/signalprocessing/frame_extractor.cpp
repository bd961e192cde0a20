#include "ravix/signalprocessing/frame_extractor.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kaldi/feat/feature-functions.h"
#include "kaldi/matrix/matrix-functions.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/meta_data.h"
#include "ravixconf/ConfigDataBuilder.h"

namespace ravix {
namespace {

using config::ConfigData;
using config::ConfigDataBuilder;
using primitives::FeatureKind;
using primitives::FeatureTypeT;

constexpr int32_t kBandPadding = 267;
constexpr int32_t kBandStart = 11;
constexpr int32_t kBandFirstIndex = 9;
constexpr int32_t kBandScale = 3;
constexpr int32_t kPercent = 100;
constexpr double kStutterThreshold = 0.5;
constexpr int64_t kNsPerUsec = 1000;
constexpr int64_t kNsPerMsec = 1000000;

struct Stage {
  int64_t a;
  int64_t b;
  int64_t divisor;  // the scale d as 1 / divisor
};
constexpr Stage kStages[] = {{12633, -15862, 8}, {15447, -14900, 4}, {20440, -14172, 4},
                             {25714, -13952, 8}, {29506, -14467, 4}, {31739, -15642, 4}};

// The cascade over one buffer: six two-pole stages, a high-frequency
// shelf and a first difference; the integer form truncates every division
// toward zero, the float form multiplies by the reciprocals.
template <typename T>
void Cascade(std::vector<T>& x) {
  const auto divide = [](T v, int64_t by) {
    if constexpr (std::is_integral<T>::value) {
      return static_cast<T>(v / by);
    } else {
      return static_cast<T>(v * (1.0f / static_cast<float>(by)));
    }
  };
  // Stage j runs over [first_j, last_j] with first_j = 10 - j and, as each
  // stage shortens the buffer by one, last_j = size - 2 - j. Step k of a
  // stage needs the previous stage's final values up to k + 1, which that
  // stage's step k + 3 completes: run the six stages as one wavefront,
  // stage j three samples behind stage j - 1, so that their recursions
  // overlap instead of waiting on each other. Every value sees the same
  // operations in the same order as stage after stage would give it.
  constexpr int32_t kStageCount = static_cast<int32_t>(sizeof(kStages) / sizeof(kStages[0]));
  constexpr int32_t kLag = 3;
  const int32_t size = static_cast<int32_t>(x.size());
  T* v = x.data();
  const int32_t lastTime = size - 2 - (kStageCount - 1) + kLag * (kStageCount - 1);
  for (int32_t t = kBandFirstIndex + 1; t <= lastTime; ++t) {
    for (int32_t j = 0; j < kStageCount; ++j) {
      const int32_t k = t - kLag * j;
      const int32_t first = kBandFirstIndex + 1 - j;
      const int32_t last = size - 2 - j;
      if (k < first) break;  // later stages start later still
      if (k > last) continue;
      const Stage& stage = kStages[j];
      v[k] = v[k] + v[k + 1] + divide(static_cast<T>(stage.a) * v[k - 1] + static_cast<T>(stage.b) * v[k - 2], 16384);
      v[k - 2] = divide(v[k - 2], stage.divisor);
      if (k == last) {
        v[last] = divide(v[last], stage.divisor);
        v[last + 1] = divide(v[last + 1], stage.divisor);
      }
    }
  }
  int32_t s = kBandFirstIndex - kStageCount;
  x.resize(static_cast<size_t>(size - kStageCount));
  {
    const int32_t old = s;
    s -= 2;
    const int32_t length = static_cast<int32_t>(x.size());
    for (int32_t k = old + 1; k <= length - 2; ++k) {
      x[k - 1] = x[k - 1] + divide(static_cast<T>(16410) * x[k + 1] - static_cast<T>(32785) * x[k], 16384);
    }
    x.pop_back();
    x.pop_back();
  }
  {
    const int32_t old = s;
    const int32_t length = static_cast<int32_t>(x.size());
    for (int32_t k = old + 1; k <= length - 2; ++k) x[k] = x[k] - x[k + 1];
    x.pop_back();
  }
}

// The cascade's buffer, kept per thread so that a frame costs no allocation.
template <typename T>
std::vector<T>& BandBuffer(const std::vector<int16_t>& samples) {
  thread_local std::vector<T> x;
  x.assign(samples.size() + kBandPadding, T(0));
  for (size_t i = 0; i < samples.size(); ++i) x[kBandStart + i] = static_cast<T>(samples[i]) * static_cast<T>(kBandScale);
  return x;
}

}  // namespace

float bandPassEnergy(const std::vector<int16_t>& samples, BandEnergyMethod method) {
  const size_t n = samples.size();
  if (n == 0 || method == BandEnergyMethod::kNone) return 0.0f;
  if (method == BandEnergyMethod::kFloat) {
    std::vector<float>& x = BandBuffer<float>(samples);
    Cascade(x);
    float sum = 0, squares = 0;
    for (size_t i = 2; i < x.size(); ++i) {
      sum += x[i];
      squares += x[i] * x[i];
    }
    const float mean = sum / static_cast<float>(n);
    const float variance = squares / static_cast<float>(n) - mean * mean;
    return variance > 1.0f ? 10.0f * std::log10(variance) : 0.0f;
  }
  if (method != BandEnergyMethod::kInteger) throw std::logic_error("Invalid band pass energy computation method: " +
                                                                   std::to_string(static_cast<int32_t>(method)));
  std::vector<int64_t>& x = BandBuffer<int64_t>(samples);
  Cascade(x);
  int64_t sum = 0, squares = 0;
  for (size_t i = 2; i < x.size(); ++i) {
    sum += x[i];
    squares += x[i] * x[i];
  }
  const int64_t count = static_cast<int64_t>(n);
  const int64_t mean = sum / count;
  const int64_t variance = squares / count - mean * mean;
  return variance >= 2 ? static_cast<float>(10.0 * std::log10(static_cast<double>(variance))) : 0.0f;
}

FrameExtractor::FrameExtractor(ContextPtr context, const FrameExtractorOptionsMap& options, int32_t channelCount,
                               bool asrFactory)
    : Processor("FrameExtractor", contextOrDefault(std::move(context))),
      minDigitalSilenceFramePercent_(context_->getRecognizerConfig().minDigitalSilenceFramePercent),
      channelCount_(channelCount),
      options_(options) {
  const auto defaultOptionsIter = options_.find(FeatureTypeT());
  if (defaultOptionsIter == options_.end()) {
    RAVIX_THROW_AT("assertion \"defaultOptionsIter != mConstructorOptionsMap.end()\" failed");
  }
  primary_ = defaultOptionsIter->second;
  const kaldi::FrameExtractionOptions& mFrameExtractionOptions = primary_.options;
  RAVIX_ASSERT(mFrameExtractionOptions.WindowShift() <= mFrameExtractionOptions.WindowSize());
  const int32_t mChannelCount = channelCount_;
  RAVIX_ASSERT(mChannelCount > 0);
  windows_.assign(static_cast<size_t>(channelCount_),
                  std::vector<float>(static_cast<size_t>(mFrameExtractionOptions.WindowSize()), 0.0f));
  checkOptions();
  if (asrFactory) {
    const int64_t mMinDigitalSilenceFramePercent = minDigitalSilenceFramePercent_;
    RAVIX_ASSERT(mMinDigitalSilenceFramePercent >= 0 && mMinDigitalSilenceFramePercent <= 100);
  }
  stamper_.sampleRate = mFrameExtractionOptions.samp_freq;
  stamper_.frameShiftMsec = static_cast<int64_t>(mFrameExtractionOptions.frame_shift_ms);
  stamper_.nextWindowEnd = static_cast<int64_t>(mFrameExtractionOptions.frame_length_ms) *
                           static_cast<int64_t>(mFrameExtractionOptions.samp_freq) / 1000;
  node_ = buildNode();
  framer_ = &dynamic_cast<node_audio_framer::NodeAudioFramer&>(*node_).Impl();
}

void FrameExtractor::checkOptions() const {
  const std::string primaryType = primitives::featureTypeToString(primary_.featureType);
  for (const auto& entry : options_) {
    if (entry.first == FeatureTypeT()) continue;
    const std::string type = primitives::featureTypeToString(entry.first);
    const kaldi::FrameExtractionOptions& current = entry.second.options;
    if (current.frame_shift_ms != primary_.options.frame_shift_ms) {
      RAVIX_THROW_AT("The fe.audio_analysis.frame_shift_milli parameter of secondary fe.type: " + type +
                     " should be setup the same as the primary one: " + primaryType);
    }
    if (current.frame_length_ms > primary_.options.frame_length_ms) {
      RAVIX_THROW_AT("The fe.audio_analysis.frame_length_milli parameter of secondary fe.type: " + type +
                     " should be setup no greater than the primary one: " + primaryType);
    }
    if (current.samp_freq != primary_.options.samp_freq) {
      RAVIX_THROW_AT(
          "assertion \"currentOptionsIter->second.mFrameExtractionOptions.samp_freq == "
          "defaultOptionsIter->second.mFrameExtractionOptions.samp_freq\" failed");
    }
  }
}

std::unique_ptr<node::Node> FrameExtractor::buildNode() {
  // The node frames under its own three types; each of ours takes one.
  static const char* const kNodeTypes[] = {"LFBE", "FBE", "STFT"};
  if (options_.size() > sizeof(kNodeTypes) / sizeof(kNodeTypes[0])) {
    throw std::runtime_error("The frame extractor frames at most 3 feature types at once, not " +
                             std::to_string(options_.size()));
  }
  const kaldi::FrameExtractionOptions& o = primary_.options;
  const int32_t windowSize = o.WindowSize();
  const int32_t minSilence =
      minDigitalSilenceFramePercent_ == 0
          // Switched off: a run no frame reaches.
          ? windowSize + 1
          : static_cast<int32_t>(static_cast<float>(windowSize) /
                                 (static_cast<float>(kPercent) / static_cast<float>(minDigitalSilenceFramePercent_)));
  ConfigDataBuilder::ArrayBuilder entries;
  size_t next = 0;
  for (const auto& entry : options_) {
    const char* nodeType = kNodeTypes[next++];
    nodeTypes_[primitives::parseFeatureType(nodeType)] = entry.first;
    auto element = ConfigDataBuilder::MakeObject("per_featuretype_config");
    if (!entry.second.options.window_type.empty()) element.WithMember("window_type", entry.second.options.window_type);
    element.WithMember("feature_type", std::string(nodeType))
        .WithMember("use_energy", entry.second.useEnergy)
        .WithMember("use_raw_energy", entry.second.useRawEnergy)
        .WithMember("preemphasis_coefficient", static_cast<double>(entry.second.options.preemph_coeff))
        .WithMember("remove_dc_offset", o.remove_dc_offset)
        .WithMember("round_to_power_of_two", o.round_to_power_of_two);
    entries.With(element.Build());
  }
  auto config = ConfigDataBuilder::MakeObject("node_audio_framer")
                    .WithMember("frame_length_ms", static_cast<double>(o.frame_length_ms))
                    .WithMember("frame_shift_ms", static_cast<double>(o.frame_shift_ms))
                    .WithMember("sample_frequency_hz", static_cast<long long>(o.samp_freq))
                    .WithMember("window_type", o.window_type)
                    .WithMember("channel_count", static_cast<long long>(channelCount_))
                    .WithMember("use_max_abs_amplitude", primary_.useMaxAbsAmplitude)
                    .WithMember("always_compute_energy", false)
                    .WithMember("use_energy_feature", primary_.useEnergyFeature)
                    .WithMember("min_samples_for_frame_silence", static_cast<long long>(std::max(minSilence, 1)))
                    .WithMember("per_featuretype_array", entries.Build())
                    .Build();
  node_audio_framer::NodeBuilderAudioFramer builder(std::make_shared<node::NodeMetaData>("NodeAudioFramer"));
  builder.SetLogEventHandler(
      node::EventHandlerLog("FrameExtractor", [](std::string text) { util::logMessage(util::LOG_INFO, text); }, 0));
  builder.Configure(*config);
  return builder.Build();
}

void FrameExtractor::process(AudioPayloadPtr payload) {
  if (payload->channelCount() != channelCount_) {
    RAVIX_THROW_AT("Received audio payload with channel count " + std::to_string(payload->channelCount()) +
                   " when we accept only " + std::to_string(channelCount_));
  }
  queue_.push_back(payload);
  const int32_t mBufferIndex = bufferIndex_;
  RAVIX_ASSERT(mBufferIndex < getBufferSize());
  const int64_t samples = payload->size();
  if (samples == 0) return;
  std::vector<short> interleaved(static_cast<size_t>(samples * channelCount_));
  for (int64_t i = 0; i < samples; ++i) {
    for (int32_t c = 0; c < channelCount_; ++c) {
      interleaved[static_cast<size_t>(i * channelCount_ + c)] = payload->getChannel(c)[static_cast<size_t>(i)];
    }
  }
  auto frames = node::PacketToTypedPacket<primitives::FramePayload>(node_->ProcessStreamData(
      std::unique_ptr<node::Packet>(node::MakePacket<short>(std::move(interleaved))), node::ProcessingMode::kNormal));
  if (!frames) return;
  for (primitives::FramePayload& frame : frames->values) handleFrame(std::move(frame));
}

std::vector<AudioPayloadPtr> FrameExtractor::advanceQueue(int32_t* oldOffset) {
  const int32_t shift = primary_.options.WindowShift();
  const int32_t size = primary_.options.WindowSize();
  *oldOffset = eventSampleOffset_;
  std::vector<AudioPayloadPtr> list;
  int64_t u = shift;
  while (u > 0) {
    const auto& mIncomingPayloadQueue = queue_;
    RAVIX_ASSERT(!mIncomingPayloadQueue.empty());
    const AudioPayloadPtr currentPayload = queue_.front();
    const int64_t s = currentPayload->size();
    const int64_t mEventSampleOffset = eventSampleOffset_;
    if (mEventSampleOffset != 0) RAVIX_ASSERT(mEventSampleOffset < currentPayload->size());
    list.push_back(currentPayload);
    if (u < s - eventSampleOffset_) {
      eventSampleOffset_ += static_cast<int32_t>(u);
      u = 0;
    } else {
      queue_.pop_front();
      u -= s - eventSampleOffset_;
      eventSampleOffset_ = 0;
    }
  }
  int64_t needed = size - shift;
  size_t next = 0;
  if (eventSampleOffset_ != 0) {
    needed -= queue_.front()->size() - eventSampleOffset_;
    next = 1;
  }
  while (needed > 0 && next < queue_.size()) {
    list.push_back(queue_[next]);
    needed -= queue_[next]->size();
    ++next;
  }
  return list;
}

int64_t FrameExtractor::timestamp(const AudioPayload& window) {
  const int64_t t0 = window.bufferInfo()->getPushTimeNsec();
  int64_t t = t0;
  if (frameCounter_ == 1) {
    const int64_t a = std::max<int64_t>(context_->getAudioStartOffsetMsec(), 0);
    const int64_t b = std::max<int64_t>(context_->getAudioStartOffsetSamples(), 0);
    stamper_.startOffset = static_cast<int64_t>(stamper_.sampleRate * static_cast<double>(a) / 1000.0) + b;
  } else {
    t = std::max(t0, stamper_.lastTimestampNs);
  }
  if (stamper_.catchUp) {
    if (stamper_.startOffset < stamper_.nextWindowEnd) {
      stamper_.catchUp = false;
      const int64_t usec = std::min(
          stamper_.frameShiftMsec * 1000,
          static_cast<int64_t>(static_cast<double>(stamper_.nextWindowEnd - stamper_.startOffset) /
                               stamper_.sampleRate * 1000000.0));
      stamper_.lastTimestampNs = t0 + usec * kNsPerUsec;
    } else {
      stamper_.lastTimestampNs = t0;
    }
  } else {
    stamper_.lastTimestampNs = t + stamper_.frameShiftMsec * kNsPerMsec;
  }
  stamper_.nextWindowEnd = static_cast<int64_t>(static_cast<double>(stamper_.nextWindowEnd) +
                                                stamper_.sampleRate * static_cast<double>(stamper_.frameShiftMsec) /
                                                    1000.0);
  return t;
}

void FrameExtractor::addBandEnergies(FramePayload& frame) {
  std::vector<float> energies;
  for (int32_t c = 0; c < channelCount_; ++c) {
    energies.push_back(bandPassEnergy(frame.frameSamples()[static_cast<size_t>(c)], primary_.bandEnergyMethod));
    const primitives::FeatureVector windowed = frame.channelFrame(FeatureTypeT(), c);
    if (!windowed) continue;
    auto transform = boost::make_shared<kaldi::Vector<float>>(*windowed);
    const int32_t n = transform->Dim();
    if ((n & (n - 1)) == 0 && n >= 4) {
      if (n != fftLength_ || !fft_) {
        fft_ = std::make_unique<kaldi::SplitRadixRealFft<float>>(n);
        fftLength_ = n;
      }
      fft_->Compute(transform->Data(), true);
    } else {
      kaldi::RealFft(transform.get(), true);
    }
    auto& table = frame.fftTable()[FeatureTypeT()];
    table.resize(static_cast<size_t>(channelCount_));
    table[static_cast<size_t>(c)] = transform;
    auto spectrum = boost::make_shared<std::vector<float>>(transform->Data(), transform->Data() + n);
    kaldi::SubVector<float> power(spectrum->data(), n);
    kaldi::ComputePowerSpectrum(&power);
    frame.setChannelSpectrum(spectrum, c);
  }
  frame.setEnergyFromBandPassFilter(energies);
  context_->add(boost::make_shared<const PerFrameEnergy>(static_cast<uint64_t>(frame.frameIndex()), energies));
}

double FrameExtractor::stutterFraction() const {
  const int64_t shift = primary_.options.WindowShift();
  const int64_t start = nextFrameStart_;
  const int64_t end = start + shift;
  int64_t inside = 0;
  for (const AudioPayloadPtr& payload : queue_) {
    for (const AdaptiveListeningAnnotation& record : payload->adaptiveListeningAnnotation()) {
      if (!record.stutter) continue;
      const int64_t from = std::max(start, record.startSampleIndex);
      const int64_t to = std::min(end, record.endSampleIndex + 1);
      if (to > from) inside += to - from;
    }
  }
  return shift > 0 ? static_cast<double>(inside) / static_cast<double>(shift) : 0.0;
}

void FrameExtractor::handleFrame(primitives::FramePayload&& nodeFrame) {
  auto frame = boost::make_shared<FramePayload>(nodeFrame.frameIndex(), channelCount_);
  // The node's types go back to ours.
  primitives::FeatureTable windows;
  for (auto& entry : nodeFrame.frameData()) windows[nodeTypes_.at(entry.first)] = std::move(entry.second);
  nodeFrame.frameData() = std::move(windows);
  static_cast<primitives::FramePayload&>(*frame) = std::move(nodeFrame);
  frame->setOriginMarker(0);
  ++frameCounter_;

  int32_t oldOffset = 0;
  const std::vector<AudioPayloadPtr> list = advanceQueue(&oldOffset);
  const int32_t size = primary_.options.WindowSize();
  const int32_t shift = primary_.options.WindowShift();
  auto window = std::make_shared<const AudioPayload>(list.begin(), list.end(), oldOffset, size);
  frame->setOriginalAudio(window);
  auto& own = frame->frameSamples();
  own.resize(static_cast<size_t>(channelCount_));
  for (int32_t c = 0; c < channelCount_; ++c) {
    const AudioPayload::Channel& samples = window->getChannel(c);
    own[static_cast<size_t>(c)].assign(samples.begin(), samples.begin() + std::min<size_t>(shift, samples.size()));
  }
  frame->setTimestampNs(timestamp(*window));
  if (primary_.bandEnergyMethod != BandEnergyMethod::kNone) addBandEnergies(*frame);
  emitStageMetricsEvent(context_, static_cast<uint64_t>(frame->frameIndex()), 1, "frameStart");
  const double fraction = stutterFraction();
  frame->setStutter(fraction > kStutterThreshold, fraction);
  publish(frame);
  nextFrameStart_ += shift;
}

void FrameExtractor::processSessionEnd() {
  queue_.clear();
  bufferIndex_ = 0;
  eventSampleOffset_ = 0;
  framer_->RewindWritePosition();
}

FrameExtractorBuilder::FrameExtractorBuilder(const FrameExtractorConfig& frameConfig, const CepstralConfig& cepstral,
                                             ContextPtr context, int32_t& frameValue1In, int32_t& frameValue2In,
                                             bool integerEnergy, bool deviceArbitration, bool asrOption,
                                             int32_t channelCount)
    : frameConfig_(frameConfig),
      cepstral_(cepstral),
      mContext(std::move(context)),
      frameValue1(frameValue1In),
      frameValue2(frameValue2In),
      integerEnergy_(integerEnergy),
      deviceArbitration_(deviceArbitration),
      asrOption_(asrOption),
      channelCount_(channelCount) {
  RAVIX_ASSERT(mContext);
  RAVIX_ASSERT(channelCount > 0);
}

FrameExtractorOptions FrameExtractorBuilder::record(const FeatureTypeT& type) const {
  FrameExtractorOptions record;
  kaldi::FrameExtractionOptions& o = record.options;
  o.samp_freq = static_cast<float>(frameConfig_.mSampleRate);
  o.frame_shift_ms = frameConfig_.mFrameShiftMilli;
  o.frame_length_ms = frameConfig_.mFrameLengthMilli;
  o.preemph_coeff = frameConfig_.mPreemphasisCoefficient;
  o.remove_dc_offset = frameConfig_.mRemoveDcOffset;
  o.window_type = frameConfig_.mWindowType;
  o.round_to_power_of_two = frameConfig_.mRoundToPowerOfTwo;
  o.dither = 0.0f;
  record.useEnergy = cepstral_.mUseEnergy != 0;
  record.useRawEnergy = cepstral_.mRawEnergy != 0;
  record.useMaxAbsAmplitude = frameConfig_.mUseMaxAbsAmplitude;
  record.useEnergyFeature = frameConfig_.mUseEnergy;
  if (deviceArbitration_ || asrOption_) {
    record.bandEnergyMethod = BandEnergyMethod::kFloat;
  } else if (integerEnergy_ && (frameValue1 == 0 || frameValue2 == 0)) {
    record.bandEnergyMethod = BandEnergyMethod::kInteger;
  }
  record.featureType = type;
  return record;
}

boost::shared_ptr<FrameExtractor> FrameExtractorBuilder::build(const FrameExtractorOptionsMap& secondary) const {
  FrameExtractorOptionsMap options = secondary;
  options[FeatureTypeT()] = record(FeatureTypeT());
  return boost::make_shared<FrameExtractor>(mContext, options, channelCount_, asrOption_);
}

}  // namespace ravix
