// The decoder: per-frame pattern correlations and the scores over windows.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "sigmark/sigmark.h"

namespace sgmk {

namespace {

std::atomic<Hook*> gHook{nullptr};

// End indices arrive as 32 bits and wrap after 2^32 samples, about 74.6 hours at 16000 Hz.
constexpr uint64_t kEpoch = uint64_t{1} << 32;
constexpr uint64_t kHalfEpoch = uint64_t{1} << 31;
constexpr float kMagnitudeFloor = 1e-6f;
constexpr float kSpreadFloor = 1e-3f;

// Normalised correlation of the band's log magnitudes (mean removed) with
// the pattern; 0 for a flat band (digital silence).
float correlate(const std::vector<float>& logBand, const std::vector<float>& pattern) {
  // Pattern entries are 1 or -1, so the pattern's own norm is the square root of its length and
  // the result lies in [-1, 1]. Band {1, -1} with pattern {1, -1} gives dot 2 and norm 2, so 2 /
  // sqrt(2 * 2) = 1.
  double dot = 0.0;
  double norm = 0.0;
  for (size_t i = 0; i < logBand.size(); ++i) {
    dot += static_cast<double>(logBand[i]) * pattern[i];
    norm += static_cast<double>(logBand[i]) * logBand[i];
  }
  if (norm <= 0.0) return 0.0f;
  return static_cast<float>(dot / std::sqrt(norm * static_cast<double>(logBand.size())));
}

}  // namespace

Hook::~Hook() = default;
int Hook::onPush(const float*, uint32_t, uint32_t) { return -1; }
int Hook::onQuery(uint32_t, uint32_t, float, const std::string&, bool&, bool&, DecoderResult&) { return -1; }

void setHook(Hook* hook) { gHook.store(hook); }

Decoder::Decoder(const DecoderConfig& config, KeyDb* keyDb) : config_(config) {
  if (keyDb == nullptr) return;
  bandBegin_ = convertFrequencyToDCTBin(keyDb->value(0), config.dctSize, config.sampleRate);
  // Without the max, bandLength() would wrap around if the upper bin came out below the lower.
  bandEnd_ = std::max(bandBegin_, convertFrequencyToDCTBin(keyDb->value(1), config.dctSize, config.sampleRate));
  threshold_ = keyDb->threshold();
  for (const std::string& hash : config.keyHashes) {
    const Key* key = keyDb->find(hash);
    if (key == nullptr || std::find(keyHashes_.begin(), keyHashes_.end(), hash) != keyHashes_.end()) continue;
    // Both vectors grow together: index k stands for the same key here, in patterns_ and in each
    // frame's correlations.
    keyHashes_.push_back(hash);
    patterns_.push_back(keyPattern(key->seed, bandLength()));
  }
  // Room for the frames a query may score plus the windows before the oldest of them. With history
  // 100, signal 10, gap 5 and noise 50 that is 165 frames; the oldest queryable one then has index
  // 65 and its noise window starts at index 1.
  capacity_ = std::max<size_t>(config.wakewordMatchHistory, 1) + config.signalScoreLength + config.gapLength +
              config.noiseScoreLength;
}

uint64_t Decoder::unwrap(uint32_t index, uint64_t reference) const {
  // Joins the reference's upper bits with the index, then moves by one epoch if that lands more
  // than half an epoch away. Reference 0x100000010 with index 0xFFFFFFF0 first gives 0x1FFFFFFF0,
  // then 0xFFFFFFF0, shortly before the reference.
  uint64_t value = (reference & ~(kEpoch - 1)) | index;
  if (value > reference + kHalfEpoch && value >= kEpoch) value -= kEpoch;
  else if (value + kHalfEpoch < reference) value += kEpoch;
  return value;
}

int Decoder::pushDctFrame(const float* band, uint32_t length, uint32_t endIndex, std::vector<DecoderResult>& results) {
  if (Hook* hook = gHook.load()) {
    const int code = hook->onPush(band, length, endIndex);
    if (code >= 0) return code;
  }
  if (length != bandLength() || (band == nullptr && length > 0)) return kInvalid;
  std::vector<float> logBand(length);
  double mean = 0.0;
  for (uint32_t i = 0; i < length; ++i) {
    logBand[i] = std::log(std::fabs(band[i]) + kMagnitudeFloor);
    mean += logBand[i];
  }
  if (length > 0) mean /= length;
  // Removing the mean cancels loudness: a gain adds nearly the same amount to the logarithm of
  // each bin.
  for (float& value : logBand) value -= static_cast<float>(mean);

  Frame frame;
  // The first frame has no predecessor to be compared with and is taken in epoch 0.
  frame.endIndex = history_.empty() ? endIndex : unwrap(endIndex, lastEnd_);
  for (const auto& pattern : patterns_) frame.correlation.push_back(correlate(logBand, pattern));
  lastEnd_ = frame.endIndex;
  history_.push_back(std::move(frame));
  if (history_.size() > capacity_) history_.pop_front();

  // Computed after the trimming above, which shifts the indices down by one.
  const size_t at = history_.size() - 1;
  for (size_t k = 0; k < keyHashes_.size(); ++k) {
    float watermark = 0.0f;
    float snr = 0.0f;
    if (score(k, at, watermark, snr) && watermark >= threshold_)
      results.push_back(DecoderResult{keyHashes_[k], watermark, snr, 0, lastEnd_});
  }
  return kOk;
}

bool Decoder::score(size_t k, size_t at, float& watermark, float& snr) const {
  const size_t signal = std::max<uint32_t>(config_.signalScoreLength, 1);
  if (at + 1 < signal) return false;
  double sum = 0.0;
  for (size_t i = at + 1 - signal; i <= at; ++i) sum += history_[i].correlation[k];
  watermark = static_cast<float>(sum / signal);

  // The noise window ends a gap before the signal window; what of it the
  // history holds counts. Too little of it: the spread a clean band has.
  const size_t skip = signal + config_.gapLength;
  // For 100 bins this is 0.1. It stands when fewer than two noise frames are held or the noise
  // length is 0.
  double spread = 1.0 / std::sqrt(std::max<double>(bandLength(), 1.0));
  if (at + 1 > skip + 1 && config_.noiseScoreLength > 0) {
    // For at 65, signal 10, gap 5 and noise 50, the signal window is 56 to 65, the gap 51 to 55
    // and the noise window 1 to 50.
    const size_t last = at - skip;
    const size_t first = last + 1 >= config_.noiseScoreLength ? last + 1 - config_.noiseScoreLength : 0;
    const size_t n = last - first + 1;
    if (n >= 2) {
      double mean = 0.0;
      for (size_t i = first; i <= last; ++i) mean += history_[i].correlation[k];
      mean /= n;
      double var = 0.0;
      for (size_t i = first; i <= last; ++i) var += std::pow(history_[i].correlation[k] - mean, 2.0);
      spread = std::sqrt(var / (n - 1));
    }
  }
  // The floor stops a nearly constant noise window from dividing by almost zero.
  snr = watermark / static_cast<float>(std::max<double>(spread, kSpreadFloor));
  return true;
}

int Decoder::queryWatermarkInRange(Decoder& decoder, uint32_t begin, uint32_t end, float snrThreshold,
                                   const std::string& keyHash, bool& strong, bool& found, DecoderResult& detection) {
  if (Hook* hook = gHook.load()) {
    const int code = hook->onQuery(begin, end, snrThreshold, keyHash, strong, found, detection);
    if (code >= 0) return code;
  }
  strong = false;
  found = false;
  const auto key = std::find(decoder.keyHashes_.begin(), decoder.keyHashes_.end(), keyHash);
  if (key == decoder.keyHashes_.end()) return kInvalid;
  if (decoder.history_.empty()) return kAgain;
  const size_t k = static_cast<size_t>(key - decoder.keyHashes_.begin());
  // Both ends are unwrapped against the newest frame, so a short range across the 32-bit wrap near
  // it still has first below last.
  const uint64_t first = decoder.unwrap(begin, decoder.lastEnd_);
  const uint64_t last = decoder.unwrap(end, decoder.lastEnd_);
  if (first > last) return kInvalid;

  // Only the newest frames answer queries; older ones feed their windows.
  const size_t kept = decoder.history_.size();
  const size_t queryable = std::max<size_t>(decoder.config_.wakewordMatchHistory, 1);
  const size_t start = kept > queryable ? kept - queryable : 0;
  bool any = false;
  DecoderResult best;
  for (size_t i = start; i < kept; ++i) {
    const uint64_t at = decoder.history_[i].endIndex;
    float watermark = 0.0f;
    float snr = 0.0f;
    if (at < first || at > last || !decoder.score(k, i, watermark, snr)) continue;
    // Strictly greater, so the earliest of equal scores wins.
    if (!any || watermark > best.watermarkScore) best = DecoderResult{keyHash, watermark, snr, 0, at};
    any = true;
  }
  // When no frame in the range could be scored, detection keeps what the caller had in it.
  if (any) {
    detection = best;
    found = best.watermarkScore >= decoder.threshold_;
    strong = found && best.snrScore >= snrThreshold;
  }
  // The codes below come with the outputs already filled in, so a match can be reported before the
  // whole range has been pushed.
  if (last > decoder.lastEnd_) return kAgain;
  // A begin before the oldest frame is accepted as long as the history is not full and all its
  // frames can be queried.
  if (first < decoder.history_[start].endIndex && (start > 0 || kept == decoder.capacity_)) return kOutOfRange;
  return kOk;
}

}  // namespace sgmk
