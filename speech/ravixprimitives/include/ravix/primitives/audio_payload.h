// A block of pushed audio: one vector of 16-bit samples per channel, the
// description of where the samples came from, and the adaptive-listening
// annotations of the push. The recogniser core fills the remaining fields.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ravix/primitives/audio_buffer_info.h"
#include "ravix/primitives/range.h"
#include "ravix_export.h"

namespace ravix {

// One annotated run of samples, both indices inclusive.
struct AdaptiveListeningAnnotation {
  int64_t startSampleIndex = 0;
  int64_t endSampleIndex = 0;
  bool stutter = false;
  float score = 0.0f;
  float threshold = 0.0f;
};

class RAVIX_API AudioPayload : public SampleRangeProvider {
 public:
  using ConstPtr = std::shared_ptr<const AudioPayload>;
  using Channel = std::vector<int16_t>;

  AudioPayload(AudioBufferInfo::ConstPtr bufferInfo, std::vector<Channel> audio);
  // The samples of all channels one channel after the other, described by
  // a new client buffer description at `startIndex` pushed now.
  AudioPayload(const std::vector<int16_t>& samples, int32_t channelCount, int64_t startIndex);
  // One payload over count samples of a run of payloads, starting at an
  // offset into the first; described by an IndirectBufferInfo.
  AudioPayload(std::vector<ConstPtr>::const_iterator first, std::vector<ConstPtr>::const_iterator last,
               int32_t offsetIntoFirstParent, int32_t count);

  Range getSampleRange() const override { return bufferInfo_->getSampleRange(); }

  const Channel& getChannel(int32_t channelIndex) const;
  int32_t channelCount() const { return static_cast<int32_t>(audio_.size()); }
  // Samples per channel.
  int64_t size() const { return audio_.empty() ? 0 : static_cast<int64_t>(audio_.front().size()); }
  const AudioBufferInfo::ConstPtr& bufferInfo() const { return bufferInfo_; }

  void setAdaptiveListeningAnnotation(const std::vector<AdaptiveListeningAnnotation>& records);
  const std::vector<AdaptiveListeningAnnotation>& adaptiveListeningAnnotation() const { return annotations_; }

 private:
  AudioBufferInfo::ConstPtr bufferInfo_;
  std::vector<Channel> audio_;
  std::vector<AdaptiveListeningAnnotation> annotations_;
};

}  // namespace ravix
