#include "ravix/primitives/frame_payload.h"

#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {
namespace primitives {

const std::vector<FeatureTypeT>& defaultEnabledFeatureTypes() {
  static const std::vector<FeatureTypeT> types = {
      FeatureTypeT(FeatureKind::DEFAULT),          FeatureTypeT(FeatureKind::ACOUSTIC_EVENT),
      FeatureTypeT(FeatureKind::ADAPTATION),       FeatureTypeT(FeatureKind::SPEAKER_ID, 0, false),
      FeatureTypeT(FeatureKind::WHISPER),          FeatureTypeT(FeatureKind::LFBE, 20, false),
      FeatureTypeT(FeatureKind::FBE, 20),          FeatureTypeT(FeatureKind::MLP),
      FeatureTypeT(FeatureKind::PLP),              FeatureTypeT(FeatureKind::AUDIO),
      FeatureTypeT(FeatureKind::MFCC),             FeatureTypeT(FeatureKind::SPEAKER_ID, 0, true),
      FeatureTypeT(FeatureKind::STFT, 0, false),   FeatureTypeT(FeatureKind::LFBE, 20, true),
      FeatureTypeT(FeatureKind::STFT, 0, true),    FeatureTypeT(FeatureKind::LANGUAGE_ID),
      FeatureTypeT(FeatureKind::DCT, 256),
  };
  return types;
}

FramePayload::FramePayload(int64_t frameIndex, int32_t channelCount, int32_t originMarker)
    : originMarker_(originMarker), frameIndex_(frameIndex), channelCount_(channelCount) {
  const int32_t channel_count = channelCount;
  RAVIX_ASSERT(channel_count > 0);
  powerSpectra_.resize(static_cast<size_t>(channelCount));
  for (const auto& type : defaultEnabledFeatureTypes()) enabled_.insert(type);
}

FramePayload::~FramePayload() = default;

Range FramePayload::getSampleRange() const {
  if (!sampleRangeProvider_) throw std::runtime_error("frame has no sample range");
  return sampleRangeProvider_->getSampleRange();
}

void FramePayload::setFeatureEnabled(const FeatureTypeT& type, bool on) {
  if (on) {
    enabled_.insert(type);
  } else {
    enabled_.erase(type);
  }
}

void FramePayload::setOriginalAudio(std::shared_ptr<const AudioPayload> audio) {
  RAVIX_ASSERT(!original_audio_);
  original_audio_ = std::move(audio);
  sampleRangeProvider_ = original_audio_;
}

const std::vector<float>& FramePayload::energyFromFft() const {
  RAVIX_ASSERT(energy_from_fft_);
  return *energy_from_fft_;
}

namespace {

// Every entry of a's table must be matched in b's; entries only b holds do
// not count.
bool tablesMatch(const FeatureTable& a, const FeatureTable& b) {
  for (const auto& entry : a) {
    const auto found = b.find(entry.first);
    if (found == b.end() || found->second.size() != entry.second.size()) return false;
    for (size_t i = 0; i < entry.second.size(); ++i) {
      const auto& x = entry.second[i];
      const auto& y = found->second[i];
      if (!x || !y) {
        if (x != y) return false;
        continue;
      }
      if (!x->ApproxEqual(*y, 0.0f)) return false;
    }
  }
  return true;
}

}  // namespace

bool operator==(const FramePayload& a, const FramePayload& b) {
  if (a.channelCount() != b.channelCount() || a.frameIndex() != b.frameIndex()) return false;
  return tablesMatch(a.frameData(), b.frameData()) && tablesMatch(a.features(), b.features());
}

}  // namespace primitives

FramePayload::FramePayload(int64_t frameIndex, int32_t channelCount)
    : primitives::FramePayload(frameIndex, channelCount, 0), alignedArrays_(static_cast<size_t>(channelCount)) {}

const std::vector<float>& FramePayload::energyFromBandPassFilter() const {
  RAVIX_ASSERT(mEnergyFromBandPassFilter);
  return *mEnergyFromBandPassFilter;
}

void FramePayload::checkChannelIndex(int32_t channel) const {
  if (channel < 0 || channel >= channelCount()) {
    RAVIX_THROW_AT("Invalid channel index " + std::to_string(channel) + " provided. Supported range is [0-" +
                   std::to_string(channelCount() - 1) + "].");
  }
}

primitives::FeatureVector FramePayload::channelFeature(const primitives::FeatureTypeT& type, int32_t channel) const {
  checkChannelIndex(channel);
  const auto found = features().find(type);
  if (found == features().end()) return nullptr;
  return found->second.at(static_cast<size_t>(channel));
}

void FramePayload::setChannelFeature(primitives::FeatureVector vector, const primitives::FeatureTypeT& type,
                                     int32_t channel) {
  checkChannelIndex(channel);
  auto& list = features()[type];
  list.resize(static_cast<size_t>(channelCount()));
  list[static_cast<size_t>(channel)] = std::move(vector);
}

namespace {
const char* const kStftNames[] = {"REAL_AND_IMAGINARY", "POWER", "LOG_POWER", "MAGNITUDE", "MAGNITUDE_AND_PHASE"};
constexpr int32_t kStftCount = 5;
}  // namespace

int32_t parseStftFeatureType(const std::string& name) {
  for (int32_t i = 0; i < kStftCount; ++i) {
    if (name == kStftNames[i]) return i;
  }
  return INVALID_STFT_FEATURE_TYPE;
}

std::string stftFeatureTypeName(int32_t type) {
  return type >= 0 && type < kStftCount ? kStftNames[type] : "INVALID_STFT_FEATURE_TYPE";
}

STFTFeatureTypeException::STFTFeatureTypeException(const std::string& name)
    : name_(name), value_(INVALID_STFT_FEATURE_TYPE) {
  if (parseStftFeatureType(name) != INVALID_STFT_FEATURE_TYPE) {
    throw std::logic_error("Attempting to throw: STFTFeatureTypeException with " + name + ", but " + name +
                           " is a valid STFT Feature Type Name.");
  }
  text_ = "Invalid STFT feature type supplied (Name: " + name_ + ", Enum value: " + std::to_string(value_) +
          "). Valid STFT feature types: ";
  for (int32_t i = 0; i < kStftCount; ++i) {
    if (i) text_ += ", ";
    text_ += "(Name: " + std::string(kStftNames[i]) + ", Enum value: " + std::to_string(i) + ")";
  }
  text_ += ".";
}

}  // namespace ravix
