// The daemon's half of the communications protocol: the directive it
// receives and the event, state and context documents it publishes.
#ifndef TALKD_MULTI_PROCESS_SERVICE_JSON_HELPER_H
#define TALKD_MULTI_PROCESS_SERVICE_JSON_HELPER_H

#include <string>

#include "talkclient/SipUserAgentTypes.h"

namespace commsPackage {

class MultiProcessServiceJsonHelper {
public:
    // False for a document that does not decode.
    static bool deserializeDirective(const std::string &text, std::string &name, std::string &payload);
    // Empty when the document cannot be built.
    static std::string serializeSipUserAgentEvent(const std::string &interfaceName, const std::string &eventName,
                                                  const std::string &payload);
    static std::string serializeSipUserAgentState(const SipUserAgentStateInfo &state);
    static std::string serializeSipUserAgentStateContext(const SipUserAgentStateContext &context);
};

}  // namespace commsPackage

#endif
