// Decode-event records (utterance events as the client receives them) and
// the names of the ASR result types.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

enum AsrResultType : int32_t { ASR_PREVIEW = 0, ASR_SPECULATIVE = 1, ASR_FINISHED = 2 };

enum DecodeEventType : int32_t {
  START_OF_UTTERANCE = 0,
  START_OF_SPEECH = 1,
  END_OF_SPEECH = 2,
  END_OF_UTTERANCE = 3,
  KEYWORD_LOCAL_COMMAND_TIMEOUT = 4
};

RAVIX_API std::string asrResultTypeName(int32_t resultType);
RAVIX_API const char* decodeEventName(int32_t type);

// The "RavixEvent" record; the keyword timeout carries no sample index.
RAVIX_API boost::shared_ptr<Json> makeDecodeEventJson(uint64_t sampleIndex, int32_t type, int32_t resultType);

}  // namespace ravix
