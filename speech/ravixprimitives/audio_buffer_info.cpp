/*
 * Describes where the samples of an audio buffer came from. ClientBufferInfo holds the facts of
 * one pushed buffer, and IndirectBufferInfo describes a run of samples cut from a chain of
 * parents, leaving out offset_ samples at the front and tail_ at the back. The indirect
 * constructor checks the chain in full, and the later methods rely on that when they use the first
 * and last parent. Times are pairs of seconds and microseconds.
 */
#include "ravix/primitives/audio_buffer_info.h"

#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {
constexpr int64_t kUsecPerMsec = 1000;
constexpr int64_t kMsecPerSec = 1000;

std::string str(int64_t v) { return std::to_string(v); }
}  // namespace

AudioBufferInfo::~AudioBufferInfo() = default;

// These free functions forward to the virtual methods. Being noexcept, they end the program
// through std::terminate if an override throws.
int64_t getSize(const AudioBufferInfo& info) noexcept { return info.getSize(); }
int32_t getChannelCount(const AudioBufferInfo& info) noexcept { return info.getChannelCount(); }
std::shared_ptr<const ClientPropertiesMap> getClientProperties(const AudioBufferInfo& info) noexcept {
  return info.getClientProperties();
}
ArrivalTime getArrivalTime(const AudioBufferInfo& info, int64_t samplesPerMsec) noexcept {
  return info.getArrivalTime(samplesPerMsec);
}
int64_t getBacklogSamples(const AudioBufferInfo& info) noexcept { return info.getBacklogSamples(); }
int64_t getIndexOffset(const AudioBufferInfo& info) noexcept { return info.getIndexOffset(); }
int64_t getArrivalDurationMsec(const AudioBufferInfo& info) noexcept { return info.getArrivalDurationMsec(); }

ClientBufferInfo::ClientBufferInfo(int64_t size, int64_t startIndex, int64_t backlogSamples, int64_t indexOffset,
                                   ArrivalTime arrivalTime,
                                   std::shared_ptr<const ClientPropertiesMap> clientProperties,
                                   int32_t channelCount, int64_t pushTimeNsec)
    : size_(size),
      startIndex_(startIndex),
      backlogSamples_(backlogSamples),
      indexOffset_(indexOffset),
      arrivalTime_(arrivalTime),
      client_properties_map_(std::move(clientProperties)),
      channelCount_(channelCount),
      pushTimeNsec_(pushTimeNsec) {
  // Readers may use the properties without a null test; a client with none passes an empty map.
  RAVIX_ASSERT(client_properties_map_);
}

// A client buffer has no parents to search, so a caller must not ask it.
std::pair<AudioBufferInfo::ConstPtr, int64_t> ClientBufferInfo::locateSample(int64_t) const {
  throw std::logic_error("not implemented");
}

IndirectBufferInfo::IndirectBufferInfo(std::vector<ConstPtr> parents, int64_t offsetIntoFirstParent, int64_t count)
    : parents_(std::move(parents)), offset_(offsetIntoFirstParent), count_(count) {
  // The checks run in an order that keeps each later one valid: the list is non-empty and free of
  // nulls before a parent is used.
  if (offset_ < 0) RAVIX_THROW_AT("offsetIntoFirstParent (" + str(offset_) + ") < 0");
  if (count_ <= 0) RAVIX_THROW_AT("count (" + str(count_) + ") <= 0");
  if (parents_.empty()) RAVIX_THROW_AT("parents must not be empty");
  for (const auto& parent : parents_) {
    if (!parent) RAVIX_THROW_AT("parents must not hold an empty description");
  }
  if (offset_ >= parents_.front()->getSize()) {
    RAVIX_THROW_AT("offsetIntoFirstParent (" + str(offset_) + ") >= parents_.front()->getSize() (" +
                   str(parents_.front()->getSize()) + ")");
  }
  int64_t total = 0;
  const int32_t channels = parents_.front()->getChannelCount();
  for (const auto& parent : parents_) {
    if (parent->getChannelCount() != channels) {
      RAVIX_THROW_AT("parent->getChannelCount() (" + std::to_string(parent->getChannelCount()) +
                     ") != parents_[0]->getChannelCount() (" + std::to_string(channels) + ")");
    }
    total += parent->getSize();
  }
  // With parents of 100 and 50 samples, offset 20 and count 110, used is 130 of 150. The last
  // parent is needed because 130 > 100, and tail_ becomes 20. A count of 80 would end at 100 and
  // be refused, as the second parent would add nothing.
  const int64_t used = offset_ + count_;
  if (used > total) RAVIX_THROW_AT("offsetIntoFirstParent + count (" + str(used) + ") > parentsTotal (" + str(total) + ")");
  const int64_t withoutLast = total - parents_.back()->getSize();
  if (used <= withoutLast) {
    RAVIX_THROW_AT("not using all parents: offsetIntoFirstParent + count (" + str(used) +
                   ") <= parentsTotal - parents_.back()->getSize() (" + str(withoutLast) + ")");
  }
  tail_ = total - used;
}

std::pair<AudioBufferInfo::ConstPtr, int64_t> IndirectBufferInfo::locateSample(int64_t index) const {
  // Index 0 is the first sample after the offset, so the first parent starts at a negative
  // position. With parents of 100 and 50 and offset 20, index 79 is sample 99 of the first parent
  // and index 80 is sample 0 of the second.
  int64_t runningStart = -offset_;
  for (const auto& parent : parents_) {
    if (runningStart + parent->getSize() > index) return {parent, index - runningStart};
    runningStart += parent->getSize();
  }
  throw std::runtime_error("Could not find parent for index " + str(index));
}

Range IndirectBufferInfo::getSampleRange() const {
  const int64_t start = getStartIndex();
  const auto& last = parents_.back();
  // Indices come from the clients and need not follow on from one parent to the next, so the end
  // is taken from the last parent rather than from start plus count. A last parent at 1100 with 50
  // samples and a tail of 20 ends at 1130, exclusive.
  const int64_t end = last->getStartIndex() + last->getSize() - tail_;
  if (end <= start) {
    throw std::runtime_error("Invalid sample range, client passed in backwards indices: " + str(start) + ", " +
                             str(end));
  }
  return Range(start, end);
}

ArrivalTime IndirectBufferInfo::getArrivalTime(int64_t samplesPerMsec) const {
  const ArrivalTime last = parents_.back()->getArrivalTime(samplesPerMsec);
  // A rate of zero gives no way to turn the tail into time: the last
  // parent's arrival stands.
  if (samplesPerMsec == 0) return last;
  // The last parent's arrival is moved back by the unused tail. At 16 samples per msec a tail of
  // 24000 is 1500 msec, or {1, 500000}; part of a millisecond is dropped.
  const int64_t tailMsec = tail_ / samplesPerMsec;
  const ArrivalTime tail{static_cast<int32_t>(tailMsec / kMsecPerSec),
                         static_cast<int32_t>((tailMsec % kMsecPerSec) * kUsecPerMsec)};
  return util::timevalDifference(last, tail);
}

int64_t IndirectBufferInfo::getArrivalDurationMsec() const {
  // Measures from the first arrival of the first parent to the last arrival of the last one,
  // ignoring offset and tail. A difference of {2, 345678} gives 2345.
  const ArrivalTime d =
      util::timevalDifference(parents_.back()->getLastArrivalTime(), parents_.front()->getFirstArrivalTime());
  return static_cast<int64_t>(d.first) * kMsecPerSec + d.second / kUsecPerMsec;
}

}  // namespace ravix
