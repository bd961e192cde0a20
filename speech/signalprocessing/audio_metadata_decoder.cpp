/*
 * Recovers metadata records carried in the lowest bits of the audio samples. processPayloadImpl
 * hands the samples of channel 0 to pushSample one by one; that keeps a sliding window of 128
 * bits, lets parseLsbWindow look for a record in it and passes a hit to accept, which checks the
 * version, compares levels and logs the playback state for findStateAt. The window, counters and
 * version carry over between payloads, so these must come in sample order.
 */
#include "ravix/signalprocessing/audio_metadata_decoder.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <string>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/primitives/channel_type.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr size_t kWindowBits = 128;
constexpr uint32_t kSync = 0xA5;
constexpr size_t kLevelHistory = 20;
// One 1024th here and one 256th below: raw fields of 10 and 8 bits become fractions from 0 to just
// under 1, so 512 and 128 both give 0.5.
constexpr float kFraction10 = 0.0009765625f;
constexpr float kFraction8 = 0.00390625f;

// Most significant bit first, from the oldest bits.
class Reader {
 public:
  explicit Reader(const std::bitset<kWindowBits>& bits) : bits_(bits) {}
  bool fits(size_t n) const { return at_ + n <= kWindowBits; }
  // Does not test the range itself, so the caller must know that n bits are left. Bits 1, 0, 1
  // give 5, and each 1 is also counted for the checksum.
  uint32_t take(size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const bool bit = bits_[at_++];
      ones_ += bit ? 1 : 0;
      v = (v << 1) | (bit ? 1u : 0u);
    }
    return v;
  }
  uint32_t ones() const { return ones_; }

 private:
  const std::bitset<kWindowBits>& bits_;
  size_t at_ = 0;
  uint32_t ones_ = 0;
};

// Record lengths in bits, counting the 7-bit length field itself. Up to minor 4 they must match
// exactly; above that 104 is a minimum.
uint32_t requiredLength(uint32_t minor) {
  static const uint32_t lengths[] = {73, 86, 103, 104, 104};
  return minor < 5 ? lengths[minor] : 104;
}

void readVersion2(Reader& r, uint32_t minor, uint32_t length, AudioLSBMetadata& m) {
  m.length = static_cast<uint8_t>(length);
  m.field1 = static_cast<uint8_t>(r.take(8));
  m.erleFlag = r.take(1) != 0;
  m.flags = static_cast<uint8_t>(r.take(4));
  m.field2 = static_cast<uint8_t>(r.take(7));
  m.playbackVolume = static_cast<uint8_t>(r.take(7));
  // Both branches take 12 bits, so the fields after them start at the same place.
  if (minor == 4) {
    m.reportedLevel = static_cast<int8_t>(static_cast<int32_t>(r.take(8)) - 256);
    m.levelValid = r.take(1) != 0;
    m.field14 = static_cast<uint8_t>(r.take(3));
  } else {
    m.field3 = static_cast<uint8_t>(r.take(6));
    m.field4 = static_cast<uint8_t>(r.take(6));
  }
  const uint32_t field5 = r.take(10);
  m.timestamp = static_cast<uint16_t>(r.take(16));
  m.lpmFlag = r.take(1) != 0;
  uint32_t used = 73;
  boost::optional<uint32_t> field9;
  if (minor >= 1) {
    m.flag6 = r.take(1) != 0;
    m.flag7 = r.take(1) != 0;
    m.flag8 = r.take(1) != 0;
    field9 = r.take(10);
    used = 86;
  }
  if (minor >= 3) {
    m.flag10 = r.take(1) != 0;
    m.fraction11 = static_cast<float>(r.take(8)) * kFraction8;
    m.fraction12 = static_cast<float>(r.take(8)) * kFraction8;
    m.flag13 = r.take(1) != 0;
    used = 104;
    m.fraction5 = static_cast<float>(field5) * kFraction10;
    m.fraction9 = static_cast<float>(*field9) * kFraction10;
  } else {
    m.field5 = static_cast<uint16_t>(field5);
    if (field9) m.field9 = static_cast<uint16_t>(*field9);
  }
  // The rest of the payload (2.2 and minors above 4) counts in the checksum only.
  for (uint32_t left = length - used; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, 32);
    r.take(n);
    left -= n;
  }
}

}  // namespace

// Expects the oldest bit at index 0 and gives none on a wrong sync, version, length or checksum.
// Bits after the checksum are ignored: a 0.0 record uses 56 of the 128.
boost::optional<LsbFrame> parseLsbWindow(const std::bitset<kWindowBits>& bits) {
  Reader r(bits);
  if (r.take(8) != kSync) return boost::none;
  const uint32_t version = r.take(8);
  LsbFrame frame;
  frame.major = version >> 5;
  frame.minor = version & 0x1F;
  auto m = boost::make_shared<AudioLSBMetadata>();
  if (frame.major == 0 && frame.minor == 0) {
    m->value0 = r.take(32);
  } else if (frame.major == 1 && frame.minor == 0) {
    m->field1 = static_cast<uint8_t>(r.take(8));
    m->erleFlag = r.take(1) != 0;
  } else if (frame.major == 2) {
    if (!r.fits(7)) return boost::none;
    // The length field is the payload's first field and counts itself.
    Reader peek(bits);
    // A second reader looks at the length without moving r or its count of ones; r takes the same
    // bits again below so that they enter the checksum.
    peek.take(16);
    const uint32_t length = peek.take(7);
    const uint32_t need = requiredLength(frame.minor);
    if (frame.minor <= 4 ? length != need : length < need) return boost::none;
    // 16 bits are gone and 8 are needed for the checksum, so a length above 104 does not fit.
    if (!r.fits(length + 8)) return boost::none;
    r.take(7);
    readVersion2(r, frame.minor, length, *m);
  } else {
    return boost::none;
  }
  // Saved before the checksum is read, as take would add the checksum's own ones. The sync byte
  // 0xA5 contributes 4, so a 0.0 record whose value is 0 must carry a checksum of 4.
  const uint32_t ones = r.ones();
  if (!r.fits(8) || r.take(8) != ones) return boost::none;
  m->version = frame.minor > 4 ? 0 : static_cast<uint8_t>(frame.major * 32 + frame.minor);
  frame.record = m;
  return frame;
}

AudioMetadataDecoder::AudioMetadataDecoder(ContextPtr context, size_t intervalHistoryCapacity)
    : FrontendProcessor("AudioMetadataDecoder", std::move(context)),
      samples_(kWindowBits),
      intervals_(intervalHistoryCapacity),
      levelMismatches_(kLevelHistory) {}

// lastVersion_ is left alone, so the version rule in accept still applies after a reset.
void AudioMetadataDecoder::reset() {
  window_.reset();
  samples_.clear();
  bitCounter_ = 0;
  recordsSeen_ = false;
  intervals_.clear();
  levelMismatches_.clear();
  lastLpm_ = false;
  lpmOffIndex_ = 0;
  lpmOnIndex_ = 0;
}

// Searches from the newest entry back, relying on entries being appended in sample order. Index 0,
// or one earlier than all entries, gives a default Interval.
AudioMetadataDecoder::Interval AudioMetadataDecoder::findStateAt(uint64_t sampleIndex) const {
  if (sampleIndex == 0) return Interval();
  for (auto it = intervals_.rbegin(); it != intervals_.rend(); ++it)
    if (it->sampleIndex <= sampleIndex) return *it;
  return Interval();
}

// Takes a record if its version matches the last one. A change of version is noted but that record
// is refused, so a switch needs two in a row: after 2.3, the first 2.4 is dropped and the next
// accepted. 255 marks no version yet; parseLsbWindow cannot yield it.
bool AudioMetadataDecoder::accept(LsbFrame& frame, uint64_t sampleIndex, LsbRecords& records) {
  AudioLSBMetadata& m = *frame.record;
  const uint8_t version = static_cast<uint8_t>(frame.major * 32 + frame.minor);
  if (lastVersion_ == 255) {
    util::logMessage(util::LOG_INFO, "Received the first audio metadata payload, setting decoder to version " +
                                         std::to_string(frame.major) + "." + std::to_string(frame.minor));
    lastVersion_ = version;
  } else if (version != lastVersion_) {
    util::logMessage(util::LOG_WARN, "Different audio metadata payload version detected: last received version: " +
                                         std::to_string(lastVersion_ >> 5) + "." + std::to_string(lastVersion_ & 0x1F) +
                                         ", current version: " + std::to_string(frame.major) + "." +
                                         std::to_string(frame.minor));
    lastVersion_ = version;
    return false;
  }
  // The given index belongs to the newest bit in the window; the record starts 127 samples
  // earlier, held at 0 so the unsigned subtraction cannot wrap.
  m.sampleIndex = sampleIndex >= kWindowBits - 1 ? sampleIndex - (kWindowBits - 1) : 0;
  if (m.reportedLevel && m.levelValid) {
    levelSeen_ = true;
    if (*m.levelValid) {
      uint64_t sum = 0;
      for (int16_t s : samples_) sum += static_cast<uint64_t>(static_cast<int64_t>(s) * s);
      const uint64_t mean = samples_.empty() ? 0 : sum / samples_.size();
      // Mean power in whole decibels, less 90: a mean of 1000000 gives 60 - 90 = -30. Zero is
      // handled apart, since it has no finite logarithm.
      const int32_t measured =
          mean == 0 ? -90 : static_cast<int32_t>(std::floor(10.0 * std::log10(static_cast<double>(mean)))) - 90;
      m.measuredLevel = static_cast<int8_t>(measured);
      if (measured != *m.reportedLevel) {
        levelMismatches_.push_back(LevelMismatch{m.sampleIndex, measured, *m.reportedLevel});
        getContext()->add(boost::make_shared<const RMSMismatchAudioMetricsEvent>());
      }
    }
  }
  records.push_back(frame.record);
  if (frame.major == 2) {
    const bool lpm = m.lpmFlag.value_or(false);
    if (lastLpm_ && !lpm) lpmOffIndex_ = m.sampleIndex;
    if (!lastLpm_ && lpm) lpmOnIndex_ = m.sampleIndex;
    lastLpm_ = lpm;
    if (m.playbackVolume && m.timestamp) {
      intervals_.push_back(Interval{m.sampleIndex, *m.playbackVolume, *m.timestamp, lpmOffIndex_, lpmOnIndex_});
    } else {
      intervals_.push_back(Interval{0, 0, 0, lpmOffIndex_, lpmOnIndex_});
    }
  }
  return true;
}

// The first 127 samples just fill the window. From then on each sample triggers a parse until a
// record is accepted; after that 128 new samples are needed, so no bit serves two accepted
// records.
void AudioMetadataDecoder::pushSample(int16_t sample, uint64_t sampleIndex, LsbRecords& records) {
  window_ <<= 1;
  window_[0] = (sample & 1) != 0;
  // The lowest bit is metadata, so it is cleared before the level is measured.
  samples_.push_back(static_cast<int16_t>(sample & ~1));
  if (bitCounter_ + 1 < kWindowBits) {
    ++bitCounter_;
    return;
  }
  std::bitset<kWindowBits> oldestFirst;
  for (size_t i = 0; i < kWindowBits; ++i) oldestFirst[i] = window_[kWindowBits - 1 - i];
  auto frame = parseLsbWindow(oldestFirst);
  if (frame && accept(*frame, sampleIndex, records)) {
    bitCounter_ = 0;
    recordsSeen_ = true;
  }
}

void AudioMetadataDecoder::processPayloadImpl(const FramePayloadPtr& payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  if (payload->digitalSilence() && *payload->digitalSilence()) {
    // Bits from before the silence must not join those after it; restarting the count makes 128
    // new samples push them out first.
    bitCounter_ = 0;
    publish(payload);
    return;
  }
  LsbRecords records;
  const auto& audio = payload->originalAudio();
  if (audio) {
    uint64_t index = static_cast<uint64_t>(payload->getSampleRange().start());
    for (int16_t sample : audio->getChannel(0)) pushSample(sample, index++, records);
  }
  if (!records.empty()) {
    payload->lsbMetadata() = records;
    getContext()->add(
        boost::make_shared<const AfeMetadataMetricsEvent>(static_cast<uint64_t>(payload->frameIndex()), records));
  } else if (recordsSeen_) {
    // Reported only after a record has been accepted, so a stream that has carried none raises no
    // event.
    getContext()->add(boost::make_shared<const CorruptedAudioMetricsEvent>());
  }
  publish(payload);
}

}  // namespace ravix
