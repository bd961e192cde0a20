/*
 * Screens DCT frames for watermarks and answers per-key questions about thresholds and enable
 * types. The constructor turns the decoder configuration into two lookup maps and an
 * sgmk::Decoder; processPayloadImpl then pushes channel 0 of each payload into that decoder and
 * publishes the payload onward. The decoder pointer doubles as the on/off switch: with an empty
 * key list it stays null and payloads pass straight through. The getters work independently of the
 * decoder, finding the key's configuration by hash and letting the first matching client-property
 * override replace its base values.
 */
#include "ravix/signalprocessing/watermark_processor.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

// Built on first use and then shared. Lookups go through at(), so a code outside 0 to 4 throws
// std::out_of_range instead of mapping to a default.
const std::map<int, WatermarkErrorCode>& codeTable() {
  static const std::map<int, WatermarkErrorCode> table{{0, WatermarkErrorCode::ERROR_OK},
                                                       {1, WatermarkErrorCode::ERROR},
                                                       {2, WatermarkErrorCode::ERROR_EINVAL},
                                                       {3, WatermarkErrorCode::ERROR_EAGAIN},
                                                       {4, WatermarkErrorCode::ERROR_ERANGE}};
  return table;
}

const std::map<WatermarkErrorCode, std::string>& nameTable() {
  static const std::map<WatermarkErrorCode, std::string> table{{WatermarkErrorCode::ERROR_OK, "ERROR_OK"},
                                                               {WatermarkErrorCode::ERROR, "ERROR"},
                                                               {WatermarkErrorCode::ERROR_EINVAL, "ERROR_EINVAL"},
                                                               {WatermarkErrorCode::ERROR_EAGAIN, "ERROR_EAGAIN"},
                                                               {WatermarkErrorCode::ERROR_ERANGE, "ERROR_ERANGE"}};
  return table;
}

// roundf, halves away from zero; negative values give 0.
uint32_t frames(float value) {
  // The sign is tested before the cast because converting a negative float to an unsigned integer
  // is undefined. For example 12.5 gives 13, and -3.2 gives 0.
  const float rounded = std::roundf(value);
  return rounded <= 0.0f ? 0u : static_cast<uint32_t>(rounded);
}

using KeyMap = std::unordered_map<std::string, std::unordered_set<std::string>>;

// emplace leaves the map unchanged when the hash is already there, and that refusal is how a
// duplicate is noticed. Two entries with the same hash therefore throw, even if their keywords are
// identical.
KeyMap keyMapOf(const WatermarkKeyConfigArray& keys) {
  KeyMap map;
  map.max_load_factor(1.0f);
  for (const auto& key : keys) {
    if (!map.emplace(key.keyHash, key.keywords).second)
      throw std::runtime_error(
          "Invalid watermark config: Two watermark keys configurations cannot use the same key hash. The watermark "
          "config lists the following key hash more than once: '" +
          key.keyHash + "'");
  }
  return map;
}

}  // namespace

// The reference points into the static table, so it stays valid for callers that keep it.
// statusToStringCopy is for callers that need their own string.
const std::string& statusToString(WatermarkErrorCode status) { return nameTable().at(status); }
std::string statusToStringCopy(WatermarkErrorCode status) { return statusToString(status); }
WatermarkErrorCode toWatermarkErrorCode(int code) { return codeTable().at(code); }

// Keeps the configuration's order and does not look for duplicates; the constructor has already
// rejected those through keyMapOf.
std::vector<std::string> keyHashesFromConfig(const boost::shared_ptr<WatermarkDecoderConfig>& config) {
  if (!config) throw std::runtime_error("WatermarkDecoderConfig::Ptr is nullptr in keyHashesFromConfig");
  if (!config->keys) throw std::runtime_error("WatermarkKeyConfigArray::Ptr is nullptr in keyHashesFromConfig");
  std::vector<std::string> hashes;
  for (const auto& key : *config->keys) hashes.push_back(key.keyHash);
  return hashes;
}

sgmk::DecoderConfig makeSgmkDecoderConfig(uint32_t sampleRate, uint32_t dctSize, const WatermarkDecoderConfig& config,
                                          std::vector<std::string> keyHashes) {
  // Milliseconds between two extractions. A 32 ms frame with 4 extractions gives 8 ms, so a noise
  // score length of 100 ms becomes 100 / 8 = 12.5, rounded to 13 extractions.
  const float shift = config.frameLenMsec / static_cast<float>(config.extractionsPerFrame);
  sgmk::DecoderConfig record;
  record.sampleRate = sampleRate;
  record.dctSize = dctSize;
  record.extractionsPerFrame = config.extractionsPerFrame;
  record.noiseScoreLength = frames(config.noiseScoreLenMsec / shift);
  record.signalScoreLength = frames(config.signalScoreLenMsec / shift);
  record.gapLength = frames(config.gapLenMsec / shift);
  record.keyHashes = std::move(keyHashes);
  // The same conversion to extractions, but multiplied before dividing: 1000 ms with 4 extractions
  // per 32 ms frame is 4000 / 32 = 125.
  record.wakewordMatchHistory = frames(config.wakewordMatchHistoryMsec *
                                       static_cast<float>(config.extractionsPerFrame) / config.frameLenMsec);
  return record;
}

WatermarkProcessor::WatermarkProcessor(const FrameExtractorConfig& frameConfig, ContextPtr context,
                                       const RecognizerConfig& config, uint32_t dctSize)
    : FrontendProcessor("WatermarkProcessor", std::move(context)), mFrameExtractorConfig(frameConfig) {
  const auto& decoderConfig = config.watermarkDecoderConfig;
  KeyMap local;
  // The null checks that throw come further down, so this line has to guard both pointers itself.
  // A duplicate key hash throws here, before either member map is filled.
  if (decoderConfig && decoderConfig->keys) local = keyMapOf(*decoderConfig->keys);
  mKeyHashToKeywords.max_load_factor(1.0f);
  mKeywordToKeyHashes.max_load_factor(1.0f);
  mKeyHashToKeywords = local;
  // Inverts the map so that a keyword leads to its hashes. With h1 holding {a, b} and h2 holding
  // {b}, the result is a to {h1} and b to {h1, h2}.
  for (const auto& entry : mKeyHashToKeywords)
    for (const auto& keyword : entry.second) mKeywordToKeyHashes[keyword].insert(entry.first);
  mDecoderConfig = decoderConfig;
  if (!mDecoderConfig) RAVIX_THROW_AT("Watermark decoder config is null in WatermarkProcessor");
  if (!mDecoderConfig->keys) RAVIX_THROW_AT("WatermarkDecoderConfig::WatermarkKeyConfigArray is null in WatermarkProcessor");

  auto hashes = keyHashesFromConfig(mDecoderConfig);
  // An empty key list is not an error, unlike a null one. Construction ends normally with mDecoder
  // left null, which processPayloadImpl reads as watermarking being off.
  if (hashes.empty()) {
    util::logMessage(util::LOG_WARN,
                     "WatermarkProcessor constructor called with WatermarkDecoderConfig containing no enabled keys. "
                     "WatermarkProcessor will not be finish construction and watermarking will be disabled.");
    return;
  }
  // hashes is moved from here, so it must not be read after this statement. The decoder also
  // receives the address of the global key database.
  mDecoder.reset(new sgmk::Decoder(
      makeSgmkDecoderConfig(mFrameExtractorConfig.mSampleRate, dctSize, *mDecoderConfig, std::move(hashes)),
      &sgmk::gSgmkKeyDb));
}

WatermarkProcessor::~WatermarkProcessor() = default;

// The pointer refers to an element inside the key array held by mDecoderConfig, so it is good only
// while that array lives and is not resized. Null means there is no such hash.
const WatermarkKeyConfig* WatermarkProcessor::findKey(const std::string& keyHash) const {
  if (!mDecoderConfig) return nullptr;
  const auto key = mDecoderConfig->findKeyConfig(keyHash);
  return key ? &*key : nullptr;
}

// On ERROR_EINVAL the output argument is left untouched, so callers must check the status or
// preset a value. The two getters that follow keep the same rule.
WatermarkErrorCode WatermarkProcessor::getKeyEnableType(const std::string& keyHash,
                                                        const ClientPropertiesMap& properties, int& enableType) const {
  const auto* key = findKey(keyHash);
  if (!key) return WatermarkErrorCode::ERROR_EINVAL;
  enableType = key->getEnableType(properties);
  return WatermarkErrorCode::ERROR_OK;
}

WatermarkErrorCode WatermarkProcessor::getSnrThresholdForKeyHash(const std::string& keyHash,
                                                                 const ClientPropertiesMap& properties,
                                                                 float& threshold) const {
  const auto* key = findKey(keyHash);
  if (!key) return WatermarkErrorCode::ERROR_EINVAL;
  threshold = key->getSnrThreshold(properties);
  return WatermarkErrorCode::ERROR_OK;
}

WatermarkErrorCode WatermarkProcessor::getIntentionalLeakRateForKeyHash(const std::string& keyHash,
                                                                        const ClientPropertiesMap& properties,
                                                                        float& rate) const {
  const auto* key = findKey(keyHash);
  if (!key) return WatermarkErrorCode::ERROR_EINVAL;
  rate = key->getIntentionalLeakRate(properties);
  return WatermarkErrorCode::ERROR_OK;
}

WatermarkErrorCode WatermarkProcessor::getMetricsInfoForResult(const sgmk::DecoderResult& result,
                                                               const ClientPropertiesMap& properties,
                                                               WatermarkMetricsInfo& info) const {
  // An unknown hash reports FLT_MAX as its threshold, a bar no ordinary score can exceed. The
  // result is still copied into info, and the status tells the caller that the key was not found.
  float threshold = FLT_MAX;
  const auto status = getSnrThresholdForKeyHash(result.keyHash, properties, threshold);
  info.snrThreshold = status == WatermarkErrorCode::ERROR_OK ? threshold : FLT_MAX;
  info.result = result;
  return status;
}

void WatermarkProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  if (!payload) RAVIX_THROW_AT("FramePayload is null for WatermarkProcessor");
  if (mDecoder) {
    const auto band = payload->channelFeature(getFeatureType(), 0);
    if (!band) RAVIX_THROW_AT("No watermark band for channel 0 in WatermarkProcessor");
    if (!payload->originalAudio()) RAVIX_THROW_AT("No original audio on the frame in WatermarkProcessor");
    // The decoder is told where the frame ends in the original audio, so that audio must be
    // attached even though its samples are not read here.
    const int64_t end = payload->originalAudio()->getSampleRange().end();
    std::vector<sgmk::DecoderResult> results;
    // The end position is reduced to its low 32 bits, so it wraps at 2^32: an end of 4294967301 is
    // passed as 5.
    const int code = mDecoder->pushDctFrame(band->Data(), static_cast<uint32_t>(band->Dim()),
                                            static_cast<uint32_t>(static_cast<uint64_t>(end)), results);
    // A non-zero code is only logged, and the payload is still published. The name lookup throws
    // for codes beyond 4, in which case publish is not reached.
    if (code != 0)
      util::logMessage(util::LOG_INFO,
                       "sgmk::Decoder::pushDctFrame returned : " + statusToString(toWatermarkErrorCode(code)));
  }
  publish(payload);
}

// --- the configuration's key search and effective values ---

const WatermarkKeyConfig::Override* WatermarkKeyConfig::effective(const ClientPropertiesMap& properties) const {
  // Overrides are tried in their listed order and the first match wins, so more specific ones
  // belong earlier. A match needs the property to be present, a condition to be set and that
  // condition to accept the property's value.
  for (const auto& entry : overrides) {
    const auto it = properties.find(entry.clientProperty);
    if (it != properties.end() && entry.condition && entry.condition(it->second)) return &entry;
  }
  return nullptr;
}

int WatermarkKeyConfig::getEnableType(const ClientPropertiesMap& properties) const {
  const auto* o = effective(properties);
  // A matching override supplies its own value with no fallback to the base field, so each
  // override must carry all three values, not just the one it means to change.
  return o ? o->enableType : enableType;
}

float WatermarkKeyConfig::getIntentionalLeakRate(const ClientPropertiesMap& properties) const {
  const auto* o = effective(properties);
  return o ? o->intentionalLeakRate : intentionalLeakRate;
}

float WatermarkKeyConfig::getSnrThreshold(const ClientPropertiesMap& properties) const {
  const auto* o = effective(properties);
  return o ? o->snrThreshold : snrThreshold;
}

boost::optional<const WatermarkKeyConfig&> WatermarkDecoderConfig::findKeyConfig(const std::string& keyHash) const {
  // A linear search that returns a reference to the array element, not a copy. A null array is
  // treated like a missing hash, ending in the warning and boost::none.
  if (keys)
    for (const auto& key : *keys)
      if (key.keyHash == keyHash) return key;
  util::logMessage(util::LOG_WARN, "No keyHash matching '" + keyHash + "' in WatermarkDecoderConfig");
  return boost::none;
}

}  // namespace ravix
