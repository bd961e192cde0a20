/* The checks every reader of a bus message makes before its action:
 * JSON, version, action and time (the bridge and the leaf share them). */
#ifndef PALLOXBUS_SRC_MESSAGE_READER_H
#define PALLOXBUS_SRC_MESSAGE_READER_H

#include "JsonText.h"
#include "palloxbus/OutreachProtocol.h"

namespace pallox {
namespace outreach {
namespace text {

struct Envelope {
    OutreachLeafProtocol::ActionName::Action action = OutreachLeafProtocol::ActionName::ASSIGN;
    int64_t time = 0;
};

// Parses `source` into `message` and checks its envelope; every fault is
// logged under `operation`, with `failedAction` naming what was abandoned.
inline bool readEnvelope(JsonDocument& message, const std::string& source, const smarthome::SmartHomeLogger& logger,
                         const char* operation, const char* failedAction, Envelope& envelope) {
    if (!parse(message, source, logger, operation)) return false;
    bool good = true;
    const JsonValue* version = member(message, "version");
    if (version == nullptr || !version->IsUint()) {
        logger.e("%s:event=parserError,reason=valueNotAUnsignedInt,action=invalid,key=%s", operation, "version");
        good = false;
    }
    const JsonValue* action = member(message, "action");
    if (action == nullptr || !action->IsString()) {
        logger.e(kNotAStringFormat, operation, "action");
        good = false;
    }
    if (!readInt64(message, "time", envelope.time, logger, operation) || !good) return false;
    if (version->GetUint() != kProtocolVersion) {
        logger.e("%s:event=messageValidationError,reason=invalidProtocolVersion,action=%s,expected=%d,actual=%d",
                 operation, failedAction, static_cast<int>(kProtocolVersion), static_cast<int>(version->GetUint()));
        return false;
    }
    const auto& table = OutreachLeafProtocol::ActionName::MAP;
    auto found = table.find(std::string(action->GetString(), action->GetStringLength()));
    if (found == table.end()) {
        logger.e("%s:event=outreachProtocolActionError,reason=UnknownAction,action=%s", operation, failedAction);
        return false;
    }
    envelope.action = found->second;
    return true;
}

}  // namespace text
}  // namespace outreach
}  // namespace pallox

#endif
