// The bounded history of fingerprint bitmasks shared between the
// fingerprint generator, the matcher and the result processors, with what
// a reader needs to interpret them.
#pragma once

#include <boost/circular_buffer.hpp>
#include <cstdint>
#include <string>

#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FingerprintSink {
 public:
  static constexpr uint32_t FRAME_DELTA_MAX = 32767;

  FingerprintSink(uint32_t maxBitmaskLengthMsec, const RavixRecognitionFrameModel& frameModel, int featureBinCount,
                  std::string uploadPropertyName, uint32_t uploadLengthMsec);

  boost::circular_buffer<uint32_t> bitmasks;
  uint32_t bitsPerBitmask;
  RavixRecognitionFrameModel frameModel;
  uint32_t mMaxBitmaskSize;
  std::string uploadPropertyName;
  int32_t frameDeltaTolerance = 8;
  uint32_t maxUploadFrames;
  std::string databaseChecksum;
};

}  // namespace ravix
