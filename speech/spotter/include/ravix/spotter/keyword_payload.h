// The result the keyword decoder publishes for one detection event.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/results/result_payload.h"
#include "ravix/spotter/detection_event.h"
#include "ravix_export.h"

namespace ravix {

class Json;

struct RAVIX_API KeywordPayload : public ResultPayload {
  ~KeywordPayload() override;

  // The stream time, in milliseconds, when the event was published and when
  // the result covers up to: both the same for a keyword result.
  uint64_t streamTimeMsec = 0;
  uint64_t streamTimeEndMsec = 0;
  uint64_t framesDecoded = 0;
  boost::shared_ptr<const void> sharedData;
  int32_t averageActiveTokens = 0;
  uint64_t keywordDurationMsec = 0;
  std::shared_ptr<const DetectionEvent> detectionEvent;
  uint64_t beginIndex = 0;
  boost::shared_ptr<Json> metadata;
  bool firstDetection = false;
  std::vector<std::string> enabledSpotterNames;
  int32_t detectionCount = 0;
  int32_t nearMissCount = 0;
};

}  // namespace ravix
