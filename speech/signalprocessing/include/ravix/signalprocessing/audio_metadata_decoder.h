// Metadata the device's acoustic front end hides in the audio: the least
// significant bit of each sample carries one bit of a 128-bit frame (sync
// byte, version, payload, bit-count checksum). The decoder finds and checks
// frames, attaches their records to the frame payload and keeps the
// playback-state and level-mismatch histories.
#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <bitset>
#include <cstdint>
#include <vector>

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API AudioLSBMetadata {
 public:
  boost::optional<uint32_t> value0;  // version 0.0
  boost::optional<uint8_t> field1;
  boost::optional<bool> erleFlag;
  boost::optional<uint8_t> length;
  boost::optional<uint8_t> flags;  // four flags, bit 0 to bit 3
  boost::optional<uint8_t> field2;
  boost::optional<uint8_t> playbackVolume;
  boost::optional<uint8_t> field3;
  boost::optional<uint8_t> field4;
  boost::optional<uint16_t> field5;
  boost::optional<uint16_t> timestamp;
  boost::optional<bool> lpmFlag;
  boost::optional<bool> flag6;
  boost::optional<bool> flag7;
  boost::optional<bool> flag8;
  boost::optional<uint16_t> field9;
  boost::optional<bool> flag10;
  boost::optional<float> fraction5;
  boost::optional<float> fraction9;
  boost::optional<float> fraction11;
  boost::optional<float> fraction12;
  boost::optional<bool> flag13;
  boost::optional<int8_t> reportedLevel;
  boost::optional<bool> levelValid;
  boost::optional<uint8_t> field14;
  uint64_t sampleIndex = 0;  // the frame's oldest sample
  uint8_t version = 0;       // major × 32 + minor; 0 for minors above 4
  boost::optional<int8_t> measuredLevel;
};

using LsbRecords = std::vector<boost::shared_ptr<AudioLSBMetadata>>;

// A parsed window: the record and the frame's length in bits, or none.
struct RAVIX_API LsbFrame {
  boost::shared_ptr<AudioLSBMetadata> record;
  uint32_t major = 0;
  uint32_t minor = 0;
};
// Reads the 128 bits, oldest first (bits[0] the oldest sample's LSB).
RAVIX_API boost::optional<LsbFrame> parseLsbWindow(const std::bitset<128>& oldestFirst);

class RAVIX_API AudioMetadataDecoder : public FrontendProcessor {
 public:
  struct Interval {
    uint64_t sampleIndex = 0;
    uint8_t playbackVolume = 0;
    uint16_t timestamp = 0;
    uint64_t lpmOffIndex = 0;
    uint64_t lpmOnIndex = 0;
  };
  struct LevelMismatch {
    uint64_t sampleIndex = 0;
    int32_t measured = 0;
    int32_t reported = 0;
  };

  AudioMetadataDecoder(ContextPtr context, size_t intervalHistoryCapacity);
  Interval findStateAt(uint64_t sampleIndex) const;
  const boost::circular_buffer<LevelMismatch>& levelMismatches() const { return levelMismatches_; }
  void reset();

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  void pushSample(int16_t sample, uint64_t sampleIndex, LsbRecords& records);
  bool accept(LsbFrame& frame, uint64_t sampleIndex, LsbRecords& records);

  std::bitset<128> window_;  // bit 0 the newest sample's LSB
  boost::circular_buffer<int16_t> samples_;
  boost::circular_buffer<Interval> intervals_;
  boost::circular_buffer<LevelMismatch> levelMismatches_;
  uint32_t bitCounter_ = 0;
  bool recordsSeen_ = false;
  bool levelSeen_ = false;
  uint8_t lastVersion_ = 255;
  bool lastLpm_ = false;
  uint64_t lpmOffIndex_ = 0;
  uint64_t lpmOnIndex_ = 0;
};

}  // namespace ravix
