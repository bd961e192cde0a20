#include "talkproxy/MultiProcessClientJsonHelper.h"

#include <memory>

#include "talkutil/CommsException.h"
#include "talkutil/Json.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace talkClientProxy {
namespace {

constexpr char kTag[] = "MultiProcessClientJsonHelper";

struct TreeDeleter {
    void operator()(cJSON *tree) const { JsonParser::deleteJson(tree); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

bool fail(const char *text) {
    Logger::logError(text, kTag);
    return false;
}

// Reads a string member into `out`; false (after logging) when missing.
bool readString(const cJSON *root, const char *key, std::string &out, const char *failure) {
    cJSON *item = JsonParser::getJsonString(root, key);
    if (item == nullptr) {
        return fail(failure);
    }
    out = item->valuestring;
    return true;
}

bool readBool(const cJSON *root, const char *key, bool &out, const char *failure) {
    cJSON *item = JsonParser::getJsonBool(root, key);
    if (item == nullptr) {
        return fail(failure);
    }
    out = cJSON_IsTrue(item) != 0;
    return true;
}

}  // namespace

std::string MultiProcessClientJsonHelper::serializeDirective(const std::string &name, const std::string &payload) {
    Tree root(JsonBuilder::createObject());
    if (!root) {
        fail("serializeDirective: error creating json object");
        return "";
    }
    if (JsonBuilder::addKeyValue(root.get(), "directive_name", name) == nullptr) {
        fail("serializeDirective: error adding directive name");
        return "";
    }
    if (JsonBuilder::addKeyValue(root.get(), "directive_payload", payload) == nullptr) {
        fail("serializeDirective: error adding directive payload");
        return "";
    }
    return JsonBuilder::serialize(root.get());
}

bool MultiProcessClientJsonHelper::deserializeSipUserAgentEvent(const std::string &text, SipUserAgentEvent &event) {
    Tree root(JsonParser::parseJson(text));
    if (!root) {
        return fail("deserializeSipUserAgentEvent: error parsing json payload");
    }
    return readString(root.get(), "interface_name", event.interfaceName,
                      "deserializeSipUserAgentEvent: error getting interface name") &&
           readString(root.get(), "event_name", event.eventName,
                      "deserializeSipUserAgentEvent: error getting event name") &&
           readString(root.get(), "event_payload", event.eventPayload,
                      "deserializeSipUserAgentEvent: error getting event payload");
}

bool MultiProcessClientJsonHelper::deserializeSipUserAgentStateParams(const std::string &text,
                                                                      SipUserAgentStateParams &state) {
    Tree root(JsonParser::parseJson(text));
    if (!root) {
        return fail("deserializeSipUserAgentStateInfo: error parsing json payload");
    }
    const cJSON *tree = root.get();
    std::string name;
    // Names that do not convert make the document undecodable.
    try {
        if (!readString(tree, "call_type", name, "deserializeSipUserAgentStateInfo: error getting call type")) {
            return false;
        }
        state.callType = SipUserAgentHelper::getCallTypeAsEnum(name);
        if (!readString(tree, "previous_state", name,
                        "deserializeSipUserAgentStateInfo: error getting previous state")) {
            return false;
        }
        state.previousState = SipUserAgentHelper::getSipUserAgentStateAsEnum(name);
        if (!readString(tree, "current_state", name, "deserializeSipUserAgentStateInfo: error getting current state")) {
            return false;
        }
        state.currentState = SipUserAgentHelper::getSipUserAgentStateAsEnum(name);
    } catch (const CommsException &error) {
        return fail(error.what());
    }
    return readString(tree, "inbound_ringtone_url", state.inboundRingtoneUrl,
                      "deserializeSipUserAgentStateInfo: error getting inboundRingtoneUrl") &&
           readString(tree, "outbound_ringback_url", state.outboundRingbackUrl,
                      "deserializeSipUserAgentStateInfo: error getting outboundRingbackUrl") &&
           readBool(tree, "is_checkin", state.isCheckIn, "deserializeSipUserAgentStateInfo: error getting isCheckIn") &&
           readBool(tree, "is_dropin", state.isDropIn, "deserializeSipUserAgentStateInfo: error getting isDropIn") &&
           readString(tree, "display_name", state.displayName,
                      "deserializeSipUserAgentStateInfo: error getting displayName") &&
           readString(tree, "endpoint_label", state.endpointLabel,
                      "deserializeSipUserAgentStateInfo: error getting endpointLabel") &&
           readString(tree, "inbound_callee_name", state.inboundCalleeName,
                      "deserializeSipUserAgentStateInfo: error getting inboundCalleeName") &&
           readString(tree, "call_provider", state.callProvider,
                      "deserializeSipUserAgentStateInfo: error getting callProviderType");
}

bool MultiProcessClientJsonHelper::deserializeSipUserAgentStateContextParams(const std::string &text,
                                                                             SipUserAgentContextParams &context) {
    Tree root(JsonParser::parseJson(text));
    if (!root) {
        return fail("deserializeSipUserAgentStateContextParams: error parsing json payload");
    }
    return readString(root.get(), "interface_name", context.interfaceName,
                      "deserializeSipUserAgentStateContextParams: error getting interface name") &&
           readString(root.get(), "context_name", context.contextName,
                      "deserializeSipUserAgentStateContextParams: error getting context name") &&
           readString(root.get(), "context_payload", context.contextPayload,
                      "deserializeSipUserAgentStateContextParams: error getting context payload");
}

}  // namespace talkClientProxy
}  // namespace commsPackage
