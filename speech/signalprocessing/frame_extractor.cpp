/*
 * Cuts multichannel audio into overlapping frames and publishes each with its audio window, a
 * timestamp and, if a band energy method is set, energies and spectra. A node does the framing:
 * process() sends it interleaved samples and keeps the same payloads in queue_. For each frame
 * that comes back, handleFrame() moves the queue on by one window shift, so node and queue must
 * stay in step. Band energies come from a cascade of filters run over several frames at once,
 * which is why a batch is prepared before its frames are handled singly. The builder turns
 * configuration into the option map the extractor needs.
 */
#include "ravix/signalprocessing/frame_extractor.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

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

// Zeros around a frame: its samples begin at index kBandStart, and 267 - 11 = 256 zeros follow
// them, so the filters' ringing after the last sample still counts toward the energy.
constexpr int32_t kBandPadding = 267;
constexpr int32_t kBandStart = 11;
// Stage j starts at this index plus one minus j. Stage 0 thus first writes index 10, which already
// takes in the first sample at 11, while its recursion looks back on zeros.
constexpr int32_t kBandFirstIndex = 9;
constexpr int32_t kBandScale = 3;
constexpr int32_t kPercent = 100;
// The comparison is strict, so a fraction of exactly 0.5 is not marked as stutter.
constexpr double kStutterThreshold = 0.5;
constexpr int64_t kNsPerUsec = 1000;
constexpr int64_t kNsPerMsec = 1000000;

// One recursion: output k is input k plus input k + 1 plus (a * output[k-1] + b * output[k-2]) /
// 16384. The coefficients are therefore fixed-point with 14 fractional bits; 12633 stands for
// about 0.771.
struct Stage {
  int64_t a;
  int64_t b;
  int64_t divisor;  // the scale d as 1 / divisor
};
constexpr Stage kStages[] = {{12633, -15862, 8}, {15447, -14900, 4}, {20440, -14172, 4},
                             {25714, -13952, 8}, {29506, -14467, 4}, {31739, -15642, 4}};

// Frames side by side: the cascade's buffer holds sample i of every lane's
// frame together, so each step below is one operation over the lanes that
// the compiler vectorises, each lane seeing exactly the operations a frame
// on its own would.
constexpr size_t kWideLanes = 12;
constexpr size_t kNarrowLanes = 4;

// Division by one of the cascade's constants: truncating toward zero in
// integers, a multiplication by the reciprocal in float.
template <typename T, int64_t kBy>
T Divide(T v) {
  if constexpr (std::is_integral<T>::value) {
    // -5 / 4 gives -1 here, where an arithmetic shift would give -2, so swapping the division for
    // a shift would change the integer energies.
    return static_cast<T>(v / kBy);
  } else {
    // The divisors in use, 4, 8 and 16384, are powers of two, so the reciprocal is exact and the
    // product equals the quotient.
    constexpr float kReciprocal = 1.0f / static_cast<float>(kBy);
    return static_cast<T>(v * kReciprocal);
  }
}

constexpr int32_t kStageCount = static_cast<int32_t>(sizeof(kStages) / sizeof(kStages[0]));
constexpr int32_t kLag = 3;

// Step k = t - 3 j of stage j over every lane; with kChecked, only when k
// lies inside the stage's span [first_j, last_j], and the stage's last two
// outputs scaled at its last step.
template <typename T, size_t kLanes, int32_t kStage, bool kChecked>
void StageStep(T* v, int32_t t, int32_t size) {
  constexpr Stage kThis = kStages[kStage];
  constexpr T a = static_cast<T>(kThis.a), b = static_cast<T>(kThis.b);
  const int32_t k = t - kLag * kStage;
  const int32_t last = size - 2 - kStage;
  // Stage 0 has steps 10 to size - 2, stage 5 has 5 to size - 7. During the ramps k can fall
  // outside the buffer, as at t = 10, where stage 5 would get k = -5.
  if (kChecked && (k < kBandFirstIndex + 1 - kStage || k > last)) return;
  T* now = v + static_cast<size_t>(k) * kLanes;
  T* back2 = now - 2 * kLanes;
  // Every lane's four inputs read before the two outputs are written (no
  // lane reads another's), so that the compiler sees one vector step.
  T x[kLanes], next[kLanes], back1[kLanes], back[kLanes];
  // back is the value at k - 2 and back1 the one at k - 1, both still unscaled, because a stage
  // divides an output two steps after writing it.
  std::copy(back2, back2 + kLanes, back);
  std::copy(back2 + kLanes, back2 + 2 * kLanes, back1);
  std::copy(now, now + kLanes, x);
  std::copy(now + kLanes, now + 2 * kLanes, next);
  for (size_t l = 0; l < kLanes; ++l) x[l] = x[l] + next[l] + Divide<T, 16384>(a * back1[l] + b * back[l]);
  // Dividing only after the recursion has used the value keeps the feedback at full scale. This is
  // the stage's last step to read index k - 2, so the scaled value can now go to the next stage.
  for (size_t l = 0; l < kLanes; ++l) back[l] = Divide<T, kThis.divisor>(back[l]);
  std::copy(x, x + kLanes, now);
  std::copy(back, back + kLanes, back2);
  if (kChecked && k == last) {
    T* end = v + static_cast<size_t>(last) * kLanes;
    for (size_t l = 0; l < 2 * kLanes; ++l) end[l] = Divide<T, kThis.divisor>(end[l]);
  }
}

// One time step of the wavefront: stage 0 to 5 in order.
template <typename T, size_t kLanes, bool kChecked, int32_t... kStage>
void Wavefront(T* v, int32_t t, int32_t size, std::integer_sequence<int32_t, kStage...>) {
  (StageStep<T, kLanes, kStage, kChecked>(v, t, size), ...);
}

// The six two-pole stages over `size` samples of every lane.
template <typename T, size_t kLanes>
void Stages(std::vector<T>& buffer, int32_t size) {
  // Stage j runs over [first_j, last_j] with first_j = 10 - j and, as each
  // stage shortens the buffer by one, last_j = size - 2 - j. Step k of a
  // stage needs the previous stage's final values up to k + 1, which that
  // stage's step k + 3 completes: run the six stages as one wavefront,
  // stage j three samples behind stage j - 1, so that their recursions
  // overlap instead of waiting on each other. Every value sees the same
  // operations in the same order as stage after stage would give it.
  // Between the ramps every stage steps at every t and none reaches its
  // last step, so that stretch runs without the span checks.
  using Sequence = std::make_integer_sequence<int32_t, kStageCount>;
  T* v = buffer.data();
  // Stage 5 ends at index size - 7 and runs 15 steps behind stage 0, which makes the last time
  // step size + 8.
  const int32_t lastTime = size - 2 - (kStageCount - 1) + kLag * (kStageCount - 1);
  // Stage 5 starts at index 5 and reaches it at t = 5 + 15 = 20; from then on the six stages are
  // all under way.
  const int32_t fullFrom = kBandFirstIndex + 1 + (kLag - 1) * (kStageCount - 1);
  const int32_t fullTo = size - 3;  // below stage 0's last step
  int32_t t = kBandFirstIndex + 1;
  // t carries on from one loop to the next, so no step is skipped or repeated. With size 427 the
  // steps 10 to 19 are checked, 20 to 424 unchecked and 425 to 435 checked again.
  for (; t <= lastTime && t < fullFrom; ++t) Wavefront<T, kLanes, true>(v, t, size, Sequence());
  for (; t <= fullTo; ++t) Wavefront<T, kLanes, false>(v, t, size, Sequence());
  for (; t <= lastTime; ++t) Wavefront<T, kLanes, true>(v, t, size, Sequence());
}

// Mean of the squares minus the square of the mean, in decibels: a variance of 100 gives 20. A
// variance up to 1 returns 0, so the result is not negative and log10 sees neither zero nor a
// difference rounded below it. n must not be 0.
float EnergyOf(float sum, float squares, size_t n) {
  const float mean = sum / static_cast<float>(n);
  const float variance = squares / static_cast<float>(n) - mean * mean;
  return variance > 1.0f ? 10.0f * std::log10(variance) : 0.0f;
}

// Both means are truncated to integers before the subtraction, so the result can differ from the
// float overload's. Testing for 2 is the integer form of "above 1": variance 1 gives 0, variance 2
// about 3.01.
float EnergyOf(int64_t sum, int64_t squares, size_t n) {
  const int64_t count = static_cast<int64_t>(n);
  const int64_t mean = sum / count;
  const int64_t variance = squares / count - mean * mean;
  return variance >= 2 ? static_cast<float>(10.0 * std::log10(static_cast<double>(variance))) : 0.0f;
}

// The energies of up to kLanes frames of n samples after the stages, a
// high-frequency shelf and a first difference; unused lanes run on
// silence. The buffer is kept per thread so that a frame costs no
// allocation.
template <typename T, size_t kLanes>
void LaneEnergies(const int16_t* const* frames, size_t count, size_t n, float* out) {
  thread_local std::vector<T> x;
  const size_t size = n + kBandPadding;
  // Besides sizing the buffer, this wipes what the previous call on the thread left behind; the
  // padding must be zero for the recursions to start from silence.
  x.assign(size * kLanes, T(0));
  // Sample i of lane l goes to element (11 + i) * kLanes + l; with four lanes, sample 0 of lane 2
  // is element 46.
  for (size_t l = 0; l < count; ++l) {
    for (size_t i = 0; i < n; ++i)
      x[(kBandStart + i) * kLanes + l] = static_cast<T>(frames[l][i]) * static_cast<T>(kBandScale);
  }
  Stages<T, kLanes>(x, static_cast<int32_t>(size));
  // The stages leave size - 6 samples; the shelf runs over them from index
  // 4 and leaves two fewer, the difference from index 2 and one fewer.
  int32_t length = static_cast<int32_t>(size) - kStageCount;
  T* v = x.data();
  // Works in place and has to ascend: step k reads indices k - 1 to k + 1, while earlier steps
  // have written no further than k - 2. Descending would feed the shelf its own output.
  for (int32_t k = kBandFirstIndex - kStageCount + 1; k <= length - 2; ++k) {
    for (size_t l = 0; l < kLanes; ++l) {
      v[(k - 1) * kLanes + l] =
          v[(k - 1) * kLanes + l] +
          Divide<T, 16384>(static_cast<T>(16410) * v[(k + 1) * kLanes + l] - static_cast<T>(32785) * v[k * kLanes + l]);
    }
  }
  length -= 2;
  // Ascending again, so that index k + 1 still holds the shelf's output when k is overwritten.
  for (int32_t k = kBandFirstIndex - kStageCount - 1; k <= length - 2; ++k) {
    for (size_t l = 0; l < kLanes; ++l) v[k * kLanes + l] = v[k * kLanes + l] - v[(k + 1) * kLanes + l];
  }
  length -= 1;
  T sum[kLanes] = {};
  T squares[kLanes] = {};
  // For n = 160 the size is 427; the stages leave 421, the shelf 419 and the difference 418.
  // Indices 2 to 417 are summed, which is 416 values, or n + 256.
  for (int32_t i = 2; i < length; ++i) {
    for (size_t l = 0; l < kLanes; ++l) {
      const T value = v[static_cast<size_t>(i) * kLanes + l];
      sum[l] += value;
      squares[l] += value * value;
    }
  }
  // The divisor is the frame length n, not the number of values summed, so the tail after the
  // frame adds energy without diluting the average. Lanes from count upward are skipped, as out
  // has no room for them.
  for (size_t l = 0; l < count; ++l) out[l] = EnergyOf(sum[l], squares[l], n);
}

// Splits the batch into groups of up to twelve: 27 frames run as 12, 12 and 3, the last group in
// the four-lane version, while a rest of 5 would take the twelve-lane one. A single frame gets one
// lane, so no silent lanes are computed.
template <typename T>
void Energies(const int16_t* const* frames, size_t count, size_t n, float* out) {
  if (count == 1) return LaneEnergies<T, 1>(frames, 1, n, out);
  for (size_t at = 0; at < count;) {
    const size_t lanes = std::min(count - at, kWideLanes);
    if (lanes > kNarrowLanes) {
      LaneEnergies<T, kWideLanes>(frames + at, lanes, n, out + at);
    } else {
      LaneEnergies<T, kNarrowLanes>(frames + at, lanes, n, out + at);
    }
    at += lanes;
  }
}

}  // namespace

// Each of the count pointers must lead to length samples, and out must hold count values.
void bandPassEnergies(const int16_t* const* frames, size_t count, size_t length, BandEnergyMethod method,
                      float* out) {
  if (count == 0) return;
  // A zero length has to leave here, since EnergyOf() divides by it.
  if (length == 0 || method == BandEnergyMethod::kNone) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  if (method == BandEnergyMethod::kFloat) return Energies<float>(frames, count, length, out);
  if (method != BandEnergyMethod::kInteger) throw std::logic_error("Invalid band pass energy computation method: " +
                                                                   std::to_string(static_cast<int32_t>(method)));
  Energies<int64_t>(frames, count, length, out);
}

// Single-frame form running the same filter steps as a batch, which lets bandEnergy() use either
// result. An empty vector gives 0 without its data pointer being read.
float bandPassEnergy(const std::vector<int16_t>& samples, BandEnergyMethod method) {
  const int16_t* frame = samples.data();
  float energy = 0.0f;
  bandPassEnergies(&frame, 1, samples.size(), method, &energy);
  return energy;
}

// The options under the default FeatureTypeT() key are the primary ones; their window, shift and
// rate drive the node, the queue and the timestamps. The pools grow with the channel count, and
// std::max guards their sizes because these initialisers run before the body asserts a positive
// count: a negative one would become a huge size_t.
FrameExtractor::FrameExtractor(ContextPtr context, const FrameExtractorOptionsMap& options, int32_t channelCount,
                               bool asrFactory)
    : Processor("FrameExtractor", contextOrDefault(std::move(context))),
      minDigitalSilenceFramePercent_(context_->getRecognizerConfig().minDigitalSilenceFramePercent),
      channelCount_(channelCount),
      options_(options),
      transforms_(primitives::ReusedPayloads<kaldi::Vector<float>>::kDefaultSlots *
                  static_cast<size_t>(std::max(channelCount, 1))),
      spectra_(primitives::ReusedPayloads<std::vector<float>>::kDefaultSlots *
               static_cast<size_t>(std::max(channelCount, 1))) {
  const auto defaultOptionsIter = options_.find(FeatureTypeT());
  if (defaultOptionsIter == options_.end()) {
    RAVIX_THROW_AT("assertion \"defaultOptionsIter != mConstructorOptionsMap.end()\" failed");
  }
  primary_ = defaultOptionsIter->second;
  const kaldi::FrameExtractionOptions& mFrameExtractionOptions = primary_.options;
  // advanceQueue() relies on this, as it looks size - shift samples ahead.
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
  // End of the first window, counted in samples: 25 ms at 16000 Hz give 25 * 16000 / 1000 = 400.
  // timestamp() moves it on by one shift per frame.
  stamper_.nextWindowEnd = static_cast<int64_t>(mFrameExtractionOptions.frame_length_ms) *
                           static_cast<int64_t>(mFrameExtractionOptions.samp_freq) / 1000;
  node_ = buildNode();
  // framer_ borrows from the node that node_ owns, so it must be fetched again if node_ is ever
  // replaced. The reference cast throws std::bad_cast for another node type.
  framer_ = &dynamic_cast<node_audio_framer::NodeAudioFramer&>(*node_).Impl();
}

// One node and one queue serve all types at the primary's pace, so a secondary type must share its
// shift and rate and may not have a longer window. The values are compared exactly, without
// tolerance.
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
  // The given percentage of the window, rounded down: 400 samples at 50 percent give 400 / (100 /
  // 50) = 200. Zero needs its own case, because the division would yield 0 and the std::max below
  // would raise that to 1, the lowest threshold instead of an unreachable one.
  const int32_t minSilence =
      minDigitalSilenceFramePercent_ == 0
          // Switched off: a run no frame reaches.
          ? windowSize + 1
          : static_cast<int32_t>(static_cast<float>(windowSize) /
                                 (static_cast<float>(kPercent) / static_cast<float>(minDigitalSilenceFramePercent_)));
  ConfigDataBuilder::ArrayBuilder entries;
  size_t next = 0;
  for (const auto& entry : options_) {
    // Node types are handed out in the map's iteration order, whatever the entry's own type is.
    // nodeTypes_ records the pairing so that handleFrame() can undo it.
    const char* nodeType = kNodeTypes[next++];
    nodeTypes_[primitives::parseFeatureType(nodeType)] = entry.first;
    auto element = ConfigDataBuilder::MakeObject("per_featuretype_config");
    // Window type, pre-emphasis and the energy flags come from the entry itself, while DC removal
    // and power-of-two rounding are taken from the primary options for all entries.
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
  // Queued before the test for emptiness, so an empty payload enters the queue too; advanceQueue()
  // pops it without counting any samples.
  queue_.push_back(payload);
  const int32_t mBufferIndex = bufferIndex_;
  RAVIX_ASSERT(mBufferIndex < getBufferSize());
  const int64_t samples = payload->size();
  if (samples == 0) return;
  std::vector<short> interleaved(static_cast<size_t>(samples * channelCount_));
  for (int32_t c = 0; c < channelCount_; ++c) {
    const AudioPayload::Channel& channel = payload->getChannel(c);
    for (int64_t i = 0; i < samples; ++i) {
      // With two channels, sample 3 of channel 1 lands at 3 * 2 + 1 = 7.
      interleaved[static_cast<size_t>(i * channelCount_ + c)] = channel[static_cast<size_t>(i)];
    }
  }
  auto frames = node::PacketToTypedPacket<primitives::FramePayload>(node_->ProcessStreamData(
      std::unique_ptr<node::Packet>(node::MakePacket<short>(std::move(interleaved))), node::ProcessingMode::kNormal));
  // With no frame yet, the samples stay queued for a later call.
  if (!frames) return;
  // Must come before the loop: it reads the queue from where the first of these frames starts, and
  // handleFrame() moves that position.
  prepareBandEnergies(frames->values.size());
  for (size_t n = 0; n < frames->values.size(); ++n) handleFrame(std::move(frames->values[n]), n);
}

void FrameExtractor::prepareBandEnergies(size_t count) {
  // Zero marks the batch as unusable, and the real count is set as the last step. An early return
  // or an exception in between therefore leaves no old energies in use.
  band_.frames = 0;
  if (primary_.bandEnergyMethod == BandEnergyMethod::kNone || count == 0) return;
  const size_t shift = static_cast<size_t>(primary_.options.WindowShift());
  if (shift == 0) return;
  band_.samples.resize(static_cast<size_t>(channelCount_));
  for (int32_t c = 0; c < channelCount_; ++c) {
    std::vector<int16_t>& queued = band_.samples[static_cast<size_t>(c)];
    queued.clear();
    // Earlier frames may have used part of the first payload. The offset applies to that one
    // alone, hence the reset to 0 after it.
    size_t skip = static_cast<size_t>(eventSampleOffset_);
    for (const AudioPayloadPtr& payload : queue_) {
      const AudioPayload::Channel& channel = payload->getChannel(c);
      if (skip < channel.size()) queued.insert(queued.end(), channel.begin() + static_cast<long>(skip), channel.end());
      skip = 0;
    }
  }
  // A frame whose full shift is not queued is left out, and bandEnergy() filters it singly.
  // Energies are stored channel after channel: with 5 frames, frame 3 of channel 1 is at 1 * 5 + 3
  // = 8.
  const size_t frames = std::min(count, band_.samples.front().size() / shift);
  band_.energies.resize(frames * static_cast<size_t>(channelCount_));
  std::vector<const int16_t*> starts(frames);
  for (int32_t c = 0; c < channelCount_; ++c) {
    for (size_t n = 0; n < frames; ++n) starts[n] = band_.samples[static_cast<size_t>(c)].data() + n * shift;
    bandPassEnergies(starts.data(), frames, shift, primary_.bandEnergyMethod,
                     band_.energies.data() + static_cast<size_t>(c) * frames);
  }
  band_.frames = frames;
}

float FrameExtractor::bandEnergy(const std::vector<int16_t>& samples, int32_t channel, size_t index) const {
  // The batch's value only where it was computed from these very samples.
  const size_t shift = static_cast<size_t>(primary_.options.WindowShift());
  // Both tests also keep the comparison below inside the batch's sample buffer.
  if (index < band_.frames && samples.size() == shift) {
    const int16_t* batched = band_.samples[static_cast<size_t>(channel)].data() + index * shift;
    if (std::equal(samples.begin(), samples.end(), batched)) {
      return band_.energies[static_cast<size_t>(channel) * band_.frames + index];
    }
  }
  return bandPassEnergy(samples, primary_.bandEnergyMethod);
}

// Moves the queue on by one shift and lists the payloads the whole window touches; the window
// begins at *oldOffset in the first. Take shift 160, window 400 and payloads of 300 samples: the
// first call lists two payloads and leaves the offset at 160. The second starts from 160, pops the
// first payload and leaves the offset at 20.
void FrameExtractor::advanceQueue(std::vector<AudioPayloadPtr>& list, int32_t* oldOffset) {
  const int32_t shift = primary_.options.WindowShift();
  const int32_t size = primary_.options.WindowSize();
  *oldOffset = eventSampleOffset_;
  list.clear();
  int64_t u = shift;
  while (u > 0) {
    const auto& mIncomingPayloadQueue = queue_;
    RAVIX_ASSERT(!mIncomingPayloadQueue.empty());
    const AudioPayloadPtr currentPayload = queue_.front();
    const int64_t s = currentPayload->size();
    const int64_t mEventSampleOffset = eventSampleOffset_;
    if (mEventSampleOffset != 0) RAVIX_ASSERT(mEventSampleOffset < currentPayload->size());
    list.push_back(currentPayload);
    // A payload used up exactly takes the other branch, so a non-zero eventSampleOffset_ stays
    // below the front payload's size, as asserted above.
    if (u < s - eventSampleOffset_) {
      eventSampleOffset_ += static_cast<int32_t>(u);
      u = 0;
    } else {
      queue_.pop_front();
      u -= s - eventSampleOffset_;
      eventSampleOffset_ = 0;
    }
  }
  // The part of the window beyond the shift. A partly used front payload is already listed, so its
  // remainder is deducted and the search begins at the second. Payloads found here stay queued
  // because following windows overlap them.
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
}

// Returns this frame's time and prepares the state for the next one, so it must run once per
// frame, after frameCounter_ has been raised. The result is the window's push time, or the time
// predicted by the previous call if that is later.
int64_t FrameExtractor::timestamp(const AudioPayload& window) {
  const int64_t t0 = window.bufferInfo()->getPushTimeNsec();
  int64_t t = t0;
  if (frameCounter_ == 1) {
    const int64_t a = std::max<int64_t>(context_->getAudioStartOffsetMsec(), 0);
    const int64_t b = std::max<int64_t>(context_->getAudioStartOffsetSamples(), 0);
    // 500 ms at 16000 Hz plus 80 samples give 8080; negative offsets count as 0.
    stamper_.startOffset = static_cast<int64_t>(stamper_.sampleRate * static_cast<double>(a) / 1000.0) + b;
  } else {
    t = std::max(t0, stamper_.lastTimestampNs);
  }
  if (stamper_.catchUp) {
    // The first window to end beyond the start offset switches to regular steps, and the
    // prediction grows just by the part past the offset. With offset 480 and window end 560 at
    // 16000 Hz that is 80 samples, or 5000 usec, instead of a full 10 ms shift.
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

// Expects frameSamples() to be filled and the frame's table to be keyed by our types, since the
// windowed data is looked up under FeatureTypeT().
void FrameExtractor::addBandEnergies(FramePayload& frame, size_t batchIndex) {
  std::vector<float> energies;
  energies.reserve(static_cast<size_t>(channelCount_));
  for (int32_t c = 0; c < channelCount_; ++c) {
    energies.push_back(bandEnergy(frame.frameSamples()[static_cast<size_t>(c)], c, batchIndex));
    const primitives::FeatureVector windowed = frame.channelFrame(FeatureTypeT(), c);
    // The energy is already stored, so the list keeps one entry per channel even where the
    // spectrum is skipped.
    if (!windowed) continue;
    const int32_t n = windowed->Dim();
    auto transform = transforms_.take([] { return boost::make_shared<kaldi::Vector<float>>(); });
    transform->Resize(n, kaldi::kUndefined);
    // The transform overwrites its input, so it works on a copy and the windowed frame stays
    // intact.
    transform->CopyFromVec(*windowed);
    // n & (n - 1) is 0 for a power of two: 512 & 511 is 0, 400 & 399 is 384. Kaldi's split-radix
    // transform accepts just powers of two from 4 up. Its object is built for one length, so it is
    // kept and replaced when n changes.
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
    auto spectrum = spectra_.take([] { return boost::make_shared<std::vector<float>>(); });
    // Copied once more because ComputePowerSpectrum() works in place and the complex values must
    // survive in the FFT table. power is a view of this vector's data, not a buffer of its own.
    spectrum->assign(transform->Data(), transform->Data() + n);
    kaldi::SubVector<float> power(spectrum->data(), n);
    kaldi::ComputePowerSpectrum(&power);
    frame.setChannelSpectrum(spectrum, c);
  }
  // The event takes a copy; the frame takes the energies themselves.
  auto event = boost::make_shared<const PerFrameEnergy>(static_cast<uint64_t>(frame.frameIndex()), energies);
  frame.setEnergyFromBandPassFilter(std::move(energies));
  context_->add(event);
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
      // endSampleIndex is inclusive, hence the + 1. With start 320 and shift 160, a record from
      // 400 to 439 covers 40 samples, a fraction of 0.25.
      const int64_t to = std::min(end, record.endSampleIndex + 1);
      if (to > from) inside += to - from;
    }
  }
  return shift > 0 ? static_cast<double>(inside) / static_cast<double>(shift) : 0.0;
}

// The order of steps matters: the keys are mapped before addBandEnergies() looks them up,
// frameCounter_ rises before timestamp() tests for the first frame, and nextFrameStart_ moves last
// because stutterFraction() reads it.
void FrameExtractor::handleFrame(primitives::FramePayload&& nodeFrame, size_t batchIndex) {
  // The node's types go back to ours.
  // The table's own entries move under the new keys, none reallocated.
  primitives::FeatureTable windows;
  primitives::FeatureTable& nodeWindows = nodeFrame.frameData();
  while (!nodeWindows.empty()) {
    auto entry = nodeWindows.extract(nodeWindows.begin());
    // The entries go to a second map because one of our keys may equal a node key still waiting in
    // the first. at() throws for a type that buildNode() did not assign.
    entry.key() = nodeTypes_.at(entry.key());
    windows.insert(std::move(entry));
  }
  nodeFrame.frameData() = std::move(windows);
  auto frame = boost::make_shared<FramePayload>(std::move(nodeFrame));
  frame->setOriginMarker(0);
  ++frameCounter_;

  int32_t oldOffset = 0;
  advanceQueue(spanned_, &oldOffset);
  const int32_t size = primary_.options.WindowSize();
  const int32_t shift = primary_.options.WindowShift();
  auto window = std::make_shared<const AudioPayload>(spanned_.cbegin(), spanned_.cend(), oldOffset, size);
  // Lets go of the payloads at once while the member vector keeps its capacity for the next frame.
  spanned_.clear();
  frame->setOriginalAudio(window);
  auto& own = frame->frameSamples();
  own.resize(static_cast<size_t>(channelCount_));
  for (int32_t c = 0; c < channelCount_; ++c) {
    const AudioPayload::Channel& samples = window->getChannel(c);
    // A frame's own samples are the first shift of its window, say 160 of 400, so consecutive
    // frames share none and the band energy covers new audio alone.
    own[static_cast<size_t>(c)].assign(samples.begin(), samples.begin() + std::min<size_t>(shift, samples.size()));
  }
  frame->setTimestampNs(timestamp(*window));
  if (primary_.bandEnergyMethod != BandEnergyMethod::kNone) addBandEnergies(*frame, batchIndex);
  emitStageMetricsEvent(context_, static_cast<uint64_t>(frame->frameIndex()), 1, "frameStart");
  const double fraction = stutterFraction();
  frame->setStutter(fraction > kStutterThreshold, fraction);
  publish(frame);
  nextFrameStart_ += shift;
}

// Discards queued audio, including a rest too short for a frame, and rewinds the framer with it,
// since both must describe the same samples.
void FrameExtractor::processSessionEnd() {
  band_.frames = 0;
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
  // Tests the member because the parameter has been moved from.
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
  // Kaldi's dither adds random noise; zero keeps the features reproducible.
  o.dither = 0.0f;
  record.useEnergy = cepstral_.mUseEnergy != 0;
  record.useRawEnergy = cepstral_.mRawEnergy != 0;
  record.useMaxAbsAmplitude = frameConfig_.mUseMaxAbsAmplitude;
  record.useEnergyFeature = frameConfig_.mUseEnergy;
  // Float takes precedence over integer when both would apply. If neither condition holds, the
  // record keeps its default method.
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
  // Replaces whatever the caller put under the default key, so the primary options come from this
  // builder's configuration.
  options[FeatureTypeT()] = record(FeatureTypeT());
  return boost::make_shared<FrameExtractor>(mContext, options, channelCount_, asrOption_);
}

}  // namespace ravix
