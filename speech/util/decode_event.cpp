/*
 * Builds the JSON record for a decoder event, using two lookups that turn numeric codes into
 * names. Unknown codes don't fail: a result type is logged and becomes finished, an event type
 * becomes Unknown.
 */
#include "ravix/util/decode_event.h"

#include "ravix/util/logging.h"

namespace ravix {

std::string asrResultTypeName(int32_t resultType) {
  switch (resultType) {
    case ASR_PREVIEW: return "preview";
    case ASR_SPECULATIVE: return "speculative";
    case ASR_FINISHED: return "finished";
    default:
      util::logMessage(util::LOG_ERROR, "Unrecognized ASR result type enum (" + std::to_string(resultType) +
                                            "), returning finished result.");
      return "finished";
  }
}

const char* decodeEventName(int32_t type) {
  static const char* const kNames[] = {"StartOfUtt", "StartOfSpeech", "EndOfSpeech", "EndOfUtt",
                                       "KeywordLocalCommandTimeout"};
  return type >= 0 && type <= KEYWORD_LOCAL_COMMAND_TIMEOUT ? kNames[type] : "Unknown";
}

boost::shared_ptr<Json> makeDecodeEventJson(uint64_t sampleIndex, int32_t type, int32_t resultType) {
  auto record = Json::newObject();
  Json::writeObjectType(*record, "RavixEvent", 1);
  record->addString("event_name", decodeEventName(type));
  // The timeout event carries no sample index. The others write it as a decimal string, which
  // keeps all digits of a 64-bit value where a reader might round a JSON number.
  if (type != KEYWORD_LOCAL_COMMAND_TIMEOUT) record->addString("event_sample_index", std::to_string(sampleIndex));
  record->addString("recognition_stage", asrResultTypeName(resultType));
  return record;
}

}  // namespace ravix
