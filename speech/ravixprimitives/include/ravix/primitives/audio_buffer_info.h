// Where a block of audio came from: its size and place in the client's
// sample stream, channel count, arrival and push times, backlog and the
// client's properties. A client buffer describes one push; an indirect
// buffer a contiguous run of samples over several parent buffers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/primitives/range.h"
#include "ravix/util/clocks.h"
#include "ravix_export.h"

namespace ravix {

// Client property name to value, passed with each push.
using ClientPropertiesMap = std::map<std::string, int64_t>;
using ArrivalTime = util::TimevalPair;

// Forms a tree of read-only descriptions: ClientBufferInfo is the leaf that answers from stored
// values, and IndirectBufferInfo answers most queries by asking its first or last parent. A parent
// is held through this base type, so it may itself be indirect, and a query then recurses until it
// reaches a client buffer. Parents are shared pointers to const, so a run keeps its parents alive.
class RAVIX_API AudioBufferInfo {
 public:
  using ConstPtr = std::shared_ptr<const AudioBufferInfo>;

  virtual ~AudioBufferInfo();
  virtual int64_t getSize() const = 0;
  virtual bool isClientBuffer() const = 0;
  virtual std::pair<ConstPtr, int64_t> locateSample(int64_t index) const = 0;
  virtual int32_t getChannelCount() const = 0;
  virtual std::shared_ptr<const ClientPropertiesMap> getClientProperties() const = 0;
  virtual Range getSampleRange() const = 0;
  virtual ArrivalTime getArrivalTime(int64_t samplesPerMsec) const = 0;
  virtual int64_t getBacklogSamples() const = 0;
  virtual int64_t getSamplesAfterEnd() const = 0;
  virtual int64_t getIndexOffset() const = 0;
  virtual int64_t getStartIndex() const = 0;
  virtual int64_t getArrivalDurationMsec() const = 0;
  virtual ArrivalTime getLastArrivalTime() const = 0;
  virtual ArrivalTime getFirstArrivalTime() const = 0;
  virtual int64_t getPushTimeNsec() const = 0;
};

// Non-throwing forms used by other subsystems.
RAVIX_API int64_t getSize(const AudioBufferInfo& info) noexcept;
RAVIX_API int32_t getChannelCount(const AudioBufferInfo& info) noexcept;
RAVIX_API std::shared_ptr<const ClientPropertiesMap> getClientProperties(const AudioBufferInfo& info) noexcept;
// Being noexcept, this form ends the process through std::terminate if an exception escapes it, so
// a failure has to be handled inside.
RAVIX_API ArrivalTime getArrivalTime(const AudioBufferInfo& info, int64_t samplesPerMsec) noexcept;
RAVIX_API int64_t getBacklogSamples(const AudioBufferInfo& info) noexcept;
RAVIX_API int64_t getIndexOffset(const AudioBufferInfo& info) noexcept;
RAVIX_API int64_t getArrivalDurationMsec(const AudioBufferInfo& info) noexcept;

class RAVIX_API ClientBufferInfo : public AudioBufferInfo {
 public:
  // The first four parameters share one type, so swapping two of them still compiles; check the
  // order at each call.
  ClientBufferInfo(int64_t size, int64_t startIndex, int64_t backlogSamples, int64_t indexOffset,
                   ArrivalTime arrivalTime, std::shared_ptr<const ClientPropertiesMap> clientProperties,
                   int32_t channelCount, int64_t pushTimeNsec);

  int64_t getSize() const override { return size_; }
  bool isClientBuffer() const override { return true; }
  std::pair<ConstPtr, int64_t> locateSample(int64_t index) const override;
  int32_t getChannelCount() const override { return channelCount_; }
  std::shared_ptr<const ClientPropertiesMap> getClientProperties() const override { return client_properties_map_; }
  // The second bound is start plus size, one past the last sample: 160 samples from index 1000
  // give Range(1000, 1160).
  Range getSampleRange() const override { return Range(startIndex_, startIndex_ + size_); }
  // The rate is ignored because one push has a single arrival time for all its samples.
  ArrivalTime getArrivalTime(int64_t) const override { return arrivalTime_; }
  int64_t getBacklogSamples() const override { return backlogSamples_; }
  int64_t getSamplesAfterEnd() const override { return 0; }
  int64_t getIndexOffset() const override { return indexOffset_; }
  int64_t getStartIndex() const override { return startIndex_; }
  // Zero because the first and last arrival times are the same value here.
  int64_t getArrivalDurationMsec() const override { return 0; }
  ArrivalTime getLastArrivalTime() const override { return arrivalTime_; }
  ArrivalTime getFirstArrivalTime() const override { return arrivalTime_; }
  int64_t getPushTimeNsec() const override { return pushTimeNsec_; }

 private:
  int64_t size_;
  int64_t startIndex_;
  int64_t backlogSamples_;
  int64_t indexOffset_;
  ArrivalTime arrivalTime_;
  std::shared_ptr<const ClientPropertiesMap> client_properties_map_;
  int32_t channelCount_;
  int64_t pushTimeNsec_;
};

class RAVIX_API IndirectBufferInfo : public AudioBufferInfo {
 public:
  // There must be at least one parent: the accessors below call front() and back() without a
  // check, which is undefined on an empty vector.
  IndirectBufferInfo(std::vector<ConstPtr> parents, int64_t offsetIntoFirstParent, int64_t count);

  int64_t getSize() const override { return count_; }
  bool isClientBuffer() const override { return false; }
  std::pair<ConstPtr, int64_t> locateSample(int64_t index) const override;
  int32_t getChannelCount() const override { return parents_.front()->getChannelCount(); }
  std::shared_ptr<const ClientPropertiesMap> getClientProperties() const override {
    // Only the first parent's properties are seen; those of later parents have to be read through
    // parents().
    return parents_.front()->getClientProperties();
  }
  Range getSampleRange() const override;
  ArrivalTime getArrivalTime(int64_t samplesPerMsec) const override;
  // Samples of the last parent beyond this run count as backlog too: a parent backlog of 300 and a
  // tail_ of 80 give 380.
  int64_t getBacklogSamples() const override { return parents_.back()->getBacklogSamples() + tail_; }
  // Nested runs add up their tails on the way down, ending at the client buffer's 0.
  int64_t getSamplesAfterEnd() const override { return parents_.back()->getSamplesAfterEnd() + tail_; }
  // Unlike the start index, this is passed on without adding offset_.
  int64_t getIndexOffset() const override { return parents_.front()->getIndexOffset(); }
  // A first parent starting at 1000 with an offset_ of 40 gives 1040.
  int64_t getStartIndex() const override { return parents_.front()->getStartIndex() + offset_; }
  int64_t getArrivalDurationMsec() const override;
  ArrivalTime getLastArrivalTime() const override { return parents_.back()->getLastArrivalTime(); }
  ArrivalTime getFirstArrivalTime() const override { return parents_.front()->getFirstArrivalTime(); }
  // The run takes the push time of its last parent, not its first.
  int64_t getPushTimeNsec() const override { return parents_.back()->getPushTimeNsec(); }

  // The reference is valid only while this object lives; copy the vector to keep the parents
  // longer.
  const std::vector<ConstPtr>& parents() const { return parents_; }
  int64_t offsetIntoFirstParent() const { return offset_; }
  int64_t tailLength() const { return tail_; }

 private:
  std::vector<ConstPtr> parents_;
  int64_t offset_;
  int64_t count_;
  int64_t tail_ = 0;
};

}  // namespace ravix
