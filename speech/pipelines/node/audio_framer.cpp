/*
 * Cuts a stream of interleaved 16-bit samples into overlapping frames and windows each one with
 * Kaldi, per channel and feature type. ProcessStreamData fills one buffer per channel; when they
 * are full, MakeFrame extracts the windows, adds energy, silence and amplitude data, and calls
 * Shift to keep the overlap for the next frame. writeIndex_, sampleOffset_ and frameCounter_ carry
 * the position from one packet to the next until Reset. NodeAudioFramer wraps this worker as a
 * node, and the builder reads either of two configuration layouts into the same GeneralSettings
 * before it builds both.
 */
#include "ravix/node/audio_framer.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "ravix/node/frame_criteria.h"

namespace ravix {
namespace node_audio_framer {
namespace {

// Indexed by WindowType, so the order must follow the enum from kHanning to kRectangular. The same
// strings are passed to Kaldi as its window_type.
constexpr const char* kWindowNames[] = {"hanning", "hamming", "povey", "rectangular"};
constexpr const char* kUnknownWindowName = "Unknown";

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // tolower is undefined for negative values other than EOF, so the bytes must become unsigned
    // first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Kaldi's window size and shift rules: each setting rounded to a float first.
int32_t SamplesOf(double frequency, double milliseconds) {
  // The cast drops the fraction: 16000 Hz and 25 ms give 400 samples, while 11025 Hz and 25 ms
  // give 275 out of 275.625.
  return static_cast<int32_t>(static_cast<double>(static_cast<float>(frequency)) * 0.001 *
                              static_cast<double>(static_cast<float>(milliseconds)));
}

}  // namespace

// Case does not matter, so "Povey" matches; a name outside the table gives kUnknown instead of an
// error.
WindowType ParseWindowType(const std::string& name) {
  for (int32_t i = kHanning; i <= kRectangular; ++i) {
    if (EqualsIgnoringCase(name, kWindowNames[i])) return static_cast<WindowType>(i);
  }
  return kUnknown;
}

const char* WindowTypeName(WindowType type) {
  return type >= kHanning && type <= kRectangular ? kWindowNames[type] : kUnknownWindowName;
}

namespace {

kaldi::FrameExtractionOptions FramingOptions(const PerFeatureTypeSettings& settings, const GeneralSettings& general) {
  kaldi::FrameExtractionOptions options;
  options.samp_freq = static_cast<float>(general.sampleFrequency);
  options.frame_shift_ms = static_cast<float>(general.frameShiftMs);
  options.frame_length_ms = static_cast<float>(general.frameLengthMs);
  // Kaldi's dither adds random noise; at 0 the same audio gives the same window on each run.
  options.dither = 0.0f;
  options.preemph_coeff = static_cast<float>(settings.preemphasisCoefficient);
  options.remove_dc_offset = settings.removeDcOffset;
  options.window_type = WindowTypeName(settings.windowType);
  options.round_to_power_of_two = settings.roundToPowerOfTwo;
  return options;
}

}  // namespace

// The window function is computed from options, so options must be declared before window in the
// class: members are initialised in declaration order. The pool has slots for at least one
// channel, as MakeFrame takes a window per channel.
FeatureTypeFramingState::FeatureTypeFramingState(const PerFeatureTypeSettings& framingSettings,
                                                 const GeneralSettings& general)
    : settings(framingSettings),
      options(FramingOptions(framingSettings, general)),
      window(options),
      windows(primitives::ReusedPayloads<kaldi::Vector<float>>::kDefaultSlots *
              static_cast<size_t>(std::max(general.channelCount, 1))) {}

// The sample-index callback captures this, so the object must stay at its address while the port
// can call it. Reset comes last because it sizes the buffers from channelCount_ and frameLength_.
NodeAudioFramerImpl::NodeAudioFramerImpl(std::shared_ptr<node::NodeMetaData> metadata, const GeneralSettings& settings)
    : StandardNode(std::move(metadata)),
      channelCount_(settings.channelCount),
      frameLengthMs_(settings.frameLengthMs),
      frameShiftMs_(settings.frameShiftMs),
      sampleFrequency_(settings.sampleFrequency),
      alwaysComputeEnergy_(settings.alwaysComputeEnergy),
      minSamplesForFrameSilence_(settings.minSamplesForFrameSilence),
      frameLength_(SamplesOf(settings.sampleFrequency, settings.frameLengthMs)),
      frameShift_(SamplesOf(settings.sampleFrequency, settings.frameShiftMs)),
      useEnergyFeature_(settings.useEnergyFeature),
      useMaxAbsAmplitude_(settings.useMaxAbsAmplitude),
      sampleIndex_(kSampleIndex,
                   [this](node::TypedPacket<SampleIndexPair>::UPtr packet) { OnSampleIndex(std::move(packet)); }),
      frameIndex_(kFrameIndex) {
  sampleIndex_.SetFlags(node::kThrowOnNullEvent);
  RegisterInboundEventHandler(sampleIndex_);
  RegisterOutboundEventHandler(frameIndex_);
  Reset();
}

void NodeAudioFramerImpl::AddFeatureType(const PerFeatureTypeSettings& settings) {
  GeneralSettings general;
  general.channelCount = channelCount_;
  general.sampleFrequency = sampleFrequency_;
  general.frameShiftMs = frameShiftMs_;
  general.frameLengthMs = frameLengthMs_;
  // emplace would leave an existing entry unchanged, so it is erased first and the newest settings
  // for a feature type win.
  framing_.erase(settings.featureType);
  framing_.emplace(settings.featureType, FeatureTypeFramingState(settings, general));
}

// Starts a new stream: frame numbers and sample offsets begin at 0 again, and an unfinished frame
// is dropped with the old buffers.
void NodeAudioFramerImpl::Reset() {
  sampleOffset_ = 0;
  writeIndex_ = 0;
  frameCounter_ = 0;
  buffers_.assign(static_cast<size_t>(std::max(channelCount_, 0)), kaldi::Vector<float>(frameLength_));
}

void NodeAudioFramerImpl::CheckWriteIndex() const {
  const int32_t size = buffers_.empty() ? 0 : buffers_.front().Dim();
  if (writeIndex_ >= size) {
    throw node::ComputeException("Current buffer index (" + std::to_string(writeIndex_) +
                                 ") greater than or equal to buffer size (" + std::to_string(size) + ")");
  }
}

// Returns the frames this packet completes, or null when there are none; in kNormal mode leftover
// samples wait in the buffers for the next packet. In another mode the stream ends here: a missing
// or empty packet is accepted, and the buffers are reset.
NodeAudioFramerImpl::OutPacket::UPtr NodeAudioFramerImpl::ProcessStreamData(InPacket::UPtr samples,
                                                                             node::ProcessingMode mode) {
  const bool normal = mode == node::ProcessingMode::kNormal;
  if (!samples || samples->values.empty()) {
    if (normal) {
      throw node::ComputeException(samples ? "Received null pointer in packet or count == 0"
                                           : "Received null packet pointer");
    }
    Reset();
    return nullptr;
  }
  const size_t n = samples->values.size();
  const size_t channels = static_cast<size_t>(channelCount_);
  // An incomplete group would move later samples into the wrong channel: 7 samples for 2 channels
  // leave 1 over and are refused.
  if (n % channels != 0) {
    throw node::ComputeException("Expected total number of audio samples to be divisible by channel count. Received " +
                                 std::to_string(n) + " samples when channel count is " + std::to_string(channels) +
                                 ". (" + std::to_string(n % channels) + " leftover samples)");
  }
  CheckWriteIndex();
  const int64_t perChannel = static_cast<int64_t>(n / channels);
  std::vector<FramePayload> frames;
  if (writeIndex_ + perChannel >= frameLength_) {
    // Counts the frames to come: with 240 samples buffered, 320 new ones, length 400 and shift
    // 160, (240 + 320 - 400) / 160 + 1 = 2.
    frames.reserve(static_cast<size_t>((writeIndex_ + perChannel - frameLength_) / frameShift_ + 1));
  }
  // As many samples at a time as fit before the buffers fill, each
  // channel's in one loop the compiler vectorises.
  const short* sample = samples->values.data();
  const int32_t size = buffers_.front().Dim();
  for (int64_t left = perChannel; left > 0;) {
    // writeIndex_ stays below size between steps, so take is at least 1 and the loop advances.
    const int64_t take = std::min<int64_t>(left, size - writeIndex_);
    for (size_t c = 0; c < channels; ++c) {
      float* out = buffers_[c].Data() + writeIndex_;
      const short* in = sample + c;
      for (int64_t i = 0; i < take; ++i) out[i] = static_cast<float>(in[static_cast<size_t>(i) * channels]);
    }
    sample += static_cast<size_t>(take) * channels;
    left -= take;
    writeIndex_ += static_cast<int32_t>(take);
    if (writeIndex_ == size) frames.push_back(MakeFrame());
  }
  // Samples short of a full frame are discarded here, not padded into a last one; frames already
  // completed are still returned.
  if (!normal) Reset();
  if (frames.empty()) return nullptr;
  return node::MakePacket<FramePayload>(std::move(frames));
}

FramePayload NodeAudioFramerImpl::MakeFrame() {
  FramePayload frame(static_cast<int64_t>(frameCounter_++), channelCount_, 1);
  std::vector<float> energies(static_cast<size_t>(channelCount_), 0.0f);
  bool energiesComputed = false;
  int32_t firstDimension = -1;
  for (auto& entry : framing_) {
    FeatureTypeFramingState& state = entry.second;
    // Unless energy is computed for each type, the first type that wants raw energy supplies it
    // and later ones skip the work. With alwaysComputeEnergy_ each type writes the same slots, so
    // the values of the last one in framing_ order remain.
    const bool computes =
        alwaysComputeEnergy_ || (!energiesComputed && state.settings.useEnergy && state.settings.useRawEnergy);
    for (int32_t c = 0; c < channelCount_; ++c) {
      // Windowed straight into the frame's own vector (Kaldi writes every
      // element of it), not through a scratch copy; a vector an earlier
      // frame let go of is written again.
      auto window = state.windows.take([] { return boost::make_shared<kaldi::Vector<float>>(); });
      // The buffer holds exactly one frame, hence frame number 0. A null energy pointer makes
      // Kaldi skip the energy.
      kaldi::ExtractWindow(buffers_[static_cast<size_t>(c)], 0, state.options, state.window, window.get(),
                           computes ? &energies[static_cast<size_t>(c)] : nullptr);
      // Windows of one frame must agree in size. With 400 samples, a type that rounds to a power
      // of two gets 512 and one that does not gets 400, so mixing them throws.
      if (firstDimension < 0) {
        firstDimension = window->Dim();
      } else if (window->Dim() != firstDimension) {
        throw node::ComputeException("Window dimension of result returned from Kaldi (" +
                                     std::to_string(window->Dim()) + ") disagrees with previously returned dimension (" +
                                     std::to_string(firstDimension) + ")");
      }
      frame.setChannelFrame(std::move(window), entry.first, c);
    }
    energiesComputed = energiesComputed || computes;
  }
  if (energiesComputed) frame.setFftEnergies(energies);
  frame.setDigitalSilence(FrameIsSilent());
  // The index just past the frame: with length 400 and shift 160 it is 400, then 560.
  frame.setSampleIndex(sampleOffset_ + frameLength_);
  // This flag also governs the decibel value, which SetAmplitude sets, so useEnergyFeature_ takes
  // effect only together with it.
  if (useMaxAbsAmplitude_) SetAmplitude(frame);
  // Must come last, since the silence and amplitude steps read the buffers that Shift overwrites.
  Shift();
  return frame;
}

bool NodeAudioFramerImpl::FrameIsSilent() const {
  // A run needs at least that many zeros in the first channel; counting
  // them is one pass the compiler vectorises, and most frames stop there.
  const float* first = buffers_.front().Data();
  int32_t zeros = 0;
  for (int32_t j = 0; j < frameLength_; ++j) zeros += first[j] == 0.0f ? 1 : 0;
  if (zeros < minSamplesForFrameSilence_) return false;
  int32_t run = 0;
  for (int32_t j = 0; j < frameLength_; ++j) {
    bool zero = true;
    for (const kaldi::Vector<float>& buffer : buffers_) {
      if (buffer(j) != 0.0f) {
        zero = false;
        break;
      }
    }
    // Zeros must be consecutive: with a threshold of 200, two runs of 199 split by one other
    // sample pass the count above but are not silence.
    run = zero ? run + 1 : 0;
    if (run >= minSamplesForFrameSilence_) return true;
  }
  return false;
}

void NodeAudioFramerImpl::SetAmplitude(FramePayload& frame) const {
  float largest = 0.0f;
  const kaldi::Vector<float>& first = buffers_.front();
  // Measures the first channel alone, over the whole buffer.
  for (int32_t j = 0; j < first.Dim(); ++j) largest = std::max(largest, std::fabs(first(j)));
  const int32_t m = static_cast<int32_t>(largest);
  // An amplitude of 1000 gives 60 dB; a frame of zeros gives minus infinity.
  if (useEnergyFeature_) frame.setEnergyDb(static_cast<float>(20.0 * std::log10(static_cast<double>(m))));
  frame.setMaxAbsAmplitude(static_cast<int16_t>(static_cast<uint16_t>(m & 0xFFFF)));
}

void NodeAudioFramerImpl::Shift() {
  const int32_t keep = frameLength_ - frameShift_;
  for (kaldi::Vector<float>& buffer : buffers_) {
    // Source and target overlap when more than half the frame is kept, as with 240 of 400 samples,
    // so memmove is needed. The old tail stays in place and is overwritten before the next frame
    // is made.
    if (keep > 0) std::memmove(buffer.Data(), buffer.Data() + frameShift_, sizeof(float) * static_cast<size_t>(keep));
  }
  sampleOffset_ += frameShift_;
  writeIndex_ -= frameShift_;
  CheckWriteIndex();
}

void NodeAudioFramerImpl::OnSampleIndex(node::TypedPacket<SampleIndexPair>::UPtr packet) {
  // The port refuses null packets; an empty one (or a copied callback given
  // a null one) has nothing to answer.
  if (!frameIndex_.HasFunction() || !packet || packet->values.empty()) return;
  const SampleIndexPair& first = packet->values.front();
  // Passes the pair on and adds the frame number by integer division: with a shift of 160, a first
  // value of 1600 gives 10 and 1599 gives 9. Further pairs in the packet are ignored.
  frameIndex_(node::MakePacket<FrameIndexTriple>(
      FrameIndexTriple{first[0], first[1], first[0] / static_cast<uint64_t>(frameShift_)}));
}

void NodeAudioFramerImpl::SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) {
  if (node::TrySetOutboundPort(frameIndex_, handler, name, GetName())) return;
  throw node::HandlerException("Trying to set Outbound EventHandler, but Node '" + GetName() + "' does not support '" +
                               name + "'.");
}

NodeAudioFramer::NodeAudioFramer(std::shared_ptr<node::NodeMetaData> metadata,
                                 std::unique_ptr<NodeAudioFramerImpl> impl)
    : StandardNode(std::move(metadata)), impl_(std::move(impl)) {
  // The worker's own ports are registered under the wrapper, so both nodes refer to the same port
  // objects. impl has been moved from by now, hence impl_.
  RegisterInboundEventHandler(impl_->SampleIndexPort());
  RegisterOutboundEventHandler(impl_->FrameIndexPort());
}

NodeAudioFramer::OutPacket::UPtr NodeAudioFramer::ProcessStreamData(InPacket::UPtr samples,
                                                                     node::ProcessingMode mode) {
  return impl_->ProcessStreamData(std::move(samples), mode);
}

void NodeAudioFramer::Reset() { impl_->Reset(); }

void NodeAudioFramer::SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) {
  impl_->SetNodeOutboundEventHandler(handler, name);
}

NodeBuilderAudioFramer::NodeBuilderAudioFramer(std::shared_ptr<node::NodeMetaData> metadata, bool legacy)
    : NodeBuilder(std::move(metadata)), legacy_(legacy) {}

const config::ConfigSchema& NodeBuilderAudioFramer::GetSchema() const {
  return legacy_ ? BuildLegacyConfigSchemaSID() : AudioFramerSchema();
}

void NodeBuilderAudioFramer::ConfigureImpl(const config::ConfigData& config) {
  if (legacy_) {
    // Validation replaces the manifest's path by the configuration loaded
    // from it; a value that holds it was validated already.
    const bool loaded = config.GetType() == config::ConfigData::kObject && config.HasA("manifest_path") &&
                        config["manifest_path"].GetType() == config::ConfigData::kObject;
    ReadLegacyLayout(loaded ? config : ValidatedAsRoot(config));
  } else {
    ReadNodeLayout(ValidatedAsRoot(config));
  }
}

void NodeBuilderAudioFramer::ReadNodeLayout(const config::ConfigData& config) {
  // Filled locally and stored at the end, so a value that throws midway leaves the earlier
  // settings_ in place.
  GeneralSettings settings;
  settings.channelCount = static_cast<int32_t>(config["channel_count"].AsA<long long>());
  settings.frameLengthMs = config["frame_length_ms"].AsIf<double>();
  settings.frameShiftMs = config["frame_shift_ms"].AsIf<double>();
  settings.sampleFrequency = static_cast<double>(config["sample_frequency_hz"].AsA<long long>());
  // Read before the array, because entries without a window_type take this one.
  if (config.HasA("window_type")) settings.windowType = ParseWindowType(config["window_type"].AsA<std::string>());
  settings.useMaxAbsAmplitude = config["use_max_abs_amplitude"].AsA<bool>();
  settings.alwaysComputeEnergy = config["always_compute_energy"].AsA<bool>();
  settings.useEnergyFeature = config["use_energy_feature"].AsA<bool>();
  settings.minSamplesForFrameSilence = static_cast<int32_t>(config["min_samples_for_frame_silence"].AsA<long long>());
  for (const config::ConfigData& element : config["per_featuretype_array"].AsA<config::ConfigArray>()) {
    PerFeatureTypeSettings entry;
    entry.windowType = element.HasA("window_type") ? ParseWindowType(element["window_type"].AsA<std::string>())
                                                   : settings.windowType;
    entry.featureType = ParseFeatureTypeName(element["feature_type"].AsA<std::string>());
    entry.useEnergy = element["use_energy"].AsA<bool>();
    entry.useRawEnergy = element["use_raw_energy"].AsA<bool>();
    entry.preemphasisCoefficient = element["preemphasis_coefficient"].AsIf<double>();
    entry.removeDcOffset = element["remove_dc_offset"].AsA<bool>();
    entry.roundToPowerOfTwo = element["round_to_power_of_two"].AsA<bool>();
    // A feature type listed twice keeps its last entry.
    settings.perFeatureType[entry.featureType] = entry;
  }
  settings_ = std::move(settings);
}

void NodeBuilderAudioFramer::ReadLegacyLayout(const config::ConfigData& config) {
  const config::ConfigData& manifest = config["manifest_path"];
  const std::string model = manifest["default_model_name"].AsA<std::string>();
  const config::ConfigData& fe = manifest["models"][model]["config_file_path"]["ravix_speakerid.e2e_config"]["all"]
                                         ["common_config_filepath"]["text_independent_fe_config_filepath"];
  const config::ConfigData& audio = fe["audio_analysis_config"];
  const config::ConfigData& cep = audio["cep_config"];
  GeneralSettings settings;
  // This layout yields one channel and one feature type. Energy is computed when the cep settings
  // ask for both energy and raw energy, not in every case.
  settings.channelCount = 1;
  settings.alwaysComputeEnergy = false;
  settings.frameLengthMs =
      static_cast<double>(static_cast<float>(audio["fe.audio_analysis.frame_length_milli"].AsIf<double>()));
  settings.frameShiftMs =
      static_cast<double>(static_cast<float>(audio["fe.audio_analysis.frame_shift_milli"].AsIf<double>()));
  const long long rate = audio["fe.audio_analysis.samplerate"].AsA<long long>();
  settings.sampleFrequency = static_cast<double>(rate);
  settings.windowType = ParseWindowType(audio["fe.audio_analysis.window_type"].AsA<std::string>());
  settings.useMaxAbsAmplitude = audio["fe.use_max_abs_amplitude"].AsA<bool>();
  settings.useEnergyFeature = audio["fe.use_energy_feature"].AsA<bool>();
  // Half a frame, rounded down.
  const int32_t frameSamples = static_cast<int32_t>(static_cast<double>(rate) * 0.001 * settings.frameLengthMs);
  // 16000 Hz and 25 ms give 400 samples and a threshold of 200; an odd count such as 275 gives
  // 137.
  settings.minSamplesForFrameSilence = static_cast<int32_t>(static_cast<float>(frameSamples) * 0.5f);
  PerFeatureTypeSettings entry;
  entry.featureType = ParseFeatureTypeName(fe["fe.type"].AsA<std::string>());
  entry.windowType = settings.windowType;
  entry.useEnergy = cep["fe.cep.use_energy"].AsA<long long>() != 0;
  entry.useRawEnergy = cep["fe.cep.raw_energy"].AsA<long long>() != 0;
  entry.preemphasisCoefficient = audio["fe.audio_analysis.preemphasis_coeff"].AsIf<double>();
  entry.removeDcOffset = audio["fe.audio_analysis.remove_dc_offset"].AsA<long long>() != 0;
  entry.roundToPowerOfTwo = audio["fe.audio_analysis.round_to_power_of_two"].AsA<long long>() != 0;
  settings.perFeatureType[entry.featureType] = entry;
  settings_ = std::move(settings);
}

std::unique_ptr<node::Node> NodeBuilderAudioFramer::BuildImpl() {
  // The worker gets its feature types before the wrapper takes it over. settings_ is read but not
  // consumed, so a further build starts from the same settings.
  auto impl = std::make_unique<NodeAudioFramerImpl>(GetMetaData(), settings_);
  for (const auto& entry : settings_.perFeatureType) impl->AddFeatureType(entry.second);
  return std::make_unique<NodeAudioFramer>(GetMetaData(), std::move(impl));
}

}  // namespace node_audio_framer
}  // namespace ravix
