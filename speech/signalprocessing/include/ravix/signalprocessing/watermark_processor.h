// Hands every frame's DCT watermark band to the audio watermark decoder and
// keeps what the wake-word notifier asks after a detection: the decoder
// (for its range queries), the keywords of each key hash and the key hashes
// of each keyword, and the leaker that lets a share of watermarked
// detections through.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ravix/config/recognizer_config.h"
#include "ravix/config/watermark_config.h"
#include "ravix/signalprocessing/erle_processor.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/frame_extractor_config.h"
#include "ravix_export.h"
#include "sigmark/sigmark.h"

namespace ravix {

enum class WatermarkErrorCode : uint8_t { ERROR_OK = 0, ERROR = 1, ERROR_EINVAL = 2, ERROR_EAGAIN = 3, ERROR_ERANGE = 4 };

// The status name; std::out_of_range for a status outside the table.
RAVIX_API const std::string& statusToString(WatermarkErrorCode status);
RAVIX_API std::string statusToStringCopy(WatermarkErrorCode status);
// A decoder return code as a status; std::out_of_range for other codes.
RAVIX_API WatermarkErrorCode toWatermarkErrorCode(int code);

struct WatermarkMetricsInfo {
  sgmk::DecoderResult result;
  float snrThreshold = 0.0f;
};

class RAVIX_API WatermarkProcessor : public FrontendProcessor {
 public:
  // Refuses a missing decoder configuration or key array and a key hash
  // configured twice; without key hashes watermarking stays off.
  WatermarkProcessor(const FrameExtractorConfig& frameConfig, ContextPtr context, const RecognizerConfig& config,
                     uint32_t dctSize);
  ~WatermarkProcessor() override;

  WatermarkErrorCode getKeyEnableType(const std::string& keyHash, const ClientPropertiesMap& properties,
                                      int& enableType) const;
  WatermarkErrorCode getSnrThresholdForKeyHash(const std::string& keyHash, const ClientPropertiesMap& properties,
                                               float& threshold) const;
  WatermarkErrorCode getIntentionalLeakRateForKeyHash(const std::string& keyHash,
                                                      const ClientPropertiesMap& properties, float& rate) const;
  WatermarkErrorCode getMetricsInfoForResult(const sgmk::DecoderResult& result, const ClientPropertiesMap& properties,
                                             WatermarkMetricsInfo& info) const;

  // Read by the wake-word notifier.
  sgmk::Decoder* decoder() const { return mDecoder.get(); }
  const std::unordered_map<std::string, std::unordered_set<std::string>>& keywordToKeyHashes() const {
    return mKeywordToKeyHashes;
  }
  const std::unordered_map<std::string, std::unordered_set<std::string>>& keyHashToKeywords() const {
    return mKeyHashToKeywords;
  }
  ProbabilisticLeaker& leaker() { return mLeaker; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  const WatermarkKeyConfig* findKey(const std::string& keyHash) const;

  FrameExtractorConfig mFrameExtractorConfig;
  boost::shared_ptr<WatermarkDecoderConfig> mDecoderConfig;
  std::unique_ptr<sgmk::Decoder> mDecoder;
  std::unordered_map<std::string, std::unordered_set<std::string>> mKeyHashToKeywords;
  std::unordered_map<std::string, std::unordered_set<std::string>> mKeywordToKeyHashes;
  ProbabilisticLeaker mLeaker;
};

// The decoder's construction record: window lengths in frames of
// frameLenMsec / extractionsPerFrame, rounded half away from zero.
RAVIX_API sgmk::DecoderConfig makeSgmkDecoderConfig(uint32_t sampleRate, uint32_t dctSize,
                                                    const WatermarkDecoderConfig& config,
                                                    std::vector<std::string> keyHashes);

// Every key configuration's hash in array order, whatever its enable type.
RAVIX_API std::vector<std::string> keyHashesFromConfig(const boost::shared_ptr<WatermarkDecoderConfig>& config);

}  // namespace ravix
