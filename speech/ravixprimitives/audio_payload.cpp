/*
 * Holds audio as one sample vector per channel together with a description of its origin. A
 * payload is built from ready channels, from one flat sample array, or by joining a span of
 * earlier payloads, in which case the samples are copied and the origin becomes an
 * IndirectBufferInfo over the parents' descriptions. Annotations can be attached later and are
 * accepted only if their lengths add up to the audio.
 */
#include "ravix/primitives/audio_payload.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Called for each payload of a span before its channels are indexed, because the copy loop uses
// the first payload's channel count for them all.
void checkSpanChannels(int32_t payloadChannels, int32_t channelCount) {
  if (payloadChannels != channelCount) RAVIX_THROW_AT("assertion \"first->channelCount() == channelCount\" failed");
}

}  // namespace

AudioPayload::AudioPayload(AudioBufferInfo::ConstPtr bufferInfo, std::vector<Channel> audio)
    : bufferInfo_(std::move(bufferInfo)), audio_(std::move(audio)) {
  // Only the presence of the description is checked; that its size and channel count fit the audio
  // is up to the caller.
  RAVIX_ASSERT(bufferInfo_);
}

AudioPayload::AudioPayload(const std::vector<int16_t>& samples, int32_t channelCount, int64_t startIndex) {
  // This must come before the modulo, which would otherwise divide by zero.
  RAVIX_ASSERT(channelCount > 0);
  RAVIX_ASSERT((samples.size() % channelCount) == 0);
  const size_t n = samples.size() / static_cast<size_t>(channelCount);
  bufferInfo_ = std::make_shared<ClientBufferInfo>(static_cast<int64_t>(n), startIndex, 0, 0, ArrivalTime{0, 0},
                                                   std::make_shared<ClientPropertiesMap>(), channelCount,
                                                   util::monotonicNowNsec());
  audio_.reserve(static_cast<size_t>(channelCount));
  // The input is laid out channel after channel, not interleaved. Six samples in two channels give
  // n = 3: samples 0-2 go to channel 0 and 3-5 to channel 1.
  for (size_t c = 0; c < static_cast<size_t>(channelCount); ++c) {
    audio_.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(c * n),
                        samples.begin() + static_cast<std::ptrdiff_t>((c + 1) * n));
  }
}

AudioPayload::AudioPayload(std::vector<ConstPtr>::const_iterator begin, std::vector<ConstPtr>::const_iterator end,
                           int32_t offsetIntoFirstParent, int32_t count) {
  // The checks name the payloads as "first" (and "last"), as the engine's
  // messages do.
  const auto& first = begin;
  const auto& last = end;
  RAVIX_ASSERT(first != last);
  if (offsetIntoFirstParent > (*first)->size())
    RAVIX_THROW_AT("assertion \"offsetIntoFirstParent <= first->size()\" failed");
  RAVIX_ASSERT(count > 0);
  const int32_t channelCount = (*begin)->channelCount();
  audio_.resize(static_cast<size_t>(channelCount));
  for (auto& channel : audio_) channel.reserve(static_cast<size_t>(count));
  std::vector<AudioBufferInfo::ConstPtr> parents;
  parents.reserve(static_cast<size_t>(std::distance(begin, end)));
  int64_t missing = count;
  for (auto it = begin; it != end; ++it) {
    const ConstPtr& current = *it;
    checkSpanChannels(current->channelCount(), channelCount);
    parents.push_back(current->bufferInfo_);
    // The offset applies to the first payload alone; later ones are read from their start.
    const int64_t from = it == begin ? offsetIntoFirstParent : 0;
    const int64_t available = std::max<int64_t>(0, current->size() - from);
    // For payloads of 100 and 50 samples with offset 20 and count 110, the loop takes 80 and then
    // 30.
    const int64_t take = std::min(available, missing);
    for (int32_t c = 0; c < channelCount; ++c) {
      const Channel& in = current->audio_[static_cast<size_t>(c)];
      auto& out = audio_[static_cast<size_t>(c)];
      out.insert(out.end(), in.begin() + from, in.begin() + from + take);
    }
    missing -= take;
  }
  // The origin is built last, and its constructor does the remaining checks: a span with too few
  // samples, or a last payload that adds nothing, is refused here, after the copying.
  bufferInfo_ = std::make_shared<IndirectBufferInfo>(std::move(parents), offsetIntoFirstParent, count);
}

// Returns a reference into this payload, so it must not outlive it.
const AudioPayload::Channel& AudioPayload::getChannel(int32_t channelIndex) const {
  RAVIX_ASSERT(channelIndex >= 0);
  RAVIX_ASSERT(channelIndex < static_cast<int>(audio_.size()));
  return audio_[static_cast<size_t>(channelIndex)];
}

// Takes the records as a whole or not at all. On an error, or when there is no audio or no record,
// the annotations already held stay as they are.
void AudioPayload::setAdaptiveListeningAnnotation(const std::vector<AdaptiveListeningAnnotation>& records) {
  if (audio_.empty() || records.empty()) return;
  // Summed in 32 bits, wrapping as the device's counters do.
  uint32_t sum = 0;
  for (const auto& record : records) {
    if (record.endSampleIndex < record.startSampleIndex) {
      util::logMessage(util::LOG_ERROR,
                       "The adaptive listening annotation is invalid, start sample index is " +
                           std::to_string(record.startSampleIndex) + ", end sample index is  " +
                           std::to_string(record.endSampleIndex) +
                           ". Ignoring adaptive listening annotation for this audio trunk.");
      return;
    }
    // Both ends are inclusive, so 0-99 and 100-159 count 100 + 60 = 160 samples, and a record with
    // equal ends counts one.
    sum += static_cast<uint32_t>(record.endSampleIndex - record.startSampleIndex + 1);
  }
  const auto samples = static_cast<int64_t>(audio_.front().size());
  // The total is compared with the length of the first channel, that is, with samples per channel.
  // Where the ranges lie plays no part.
  if (static_cast<int32_t>(sum) == samples) {
    annotations_ = records;
    return;
  }
  util::logMessage(util::LOG_ERROR, "The adaptive listening annotation doesn't match the audio samples, sample size is " +
                                        std::to_string(samples) + ", while annotation sample count is " +
                                        std::to_string(static_cast<int32_t>(sum)) +
                                        ". Ignoring adaptive listening annotation for this audio trunk.");
}

}  // namespace ravix
