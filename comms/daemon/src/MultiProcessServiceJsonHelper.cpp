/*
 * Translates between JSON text and the values the application works with: one function takes a
 * directive apart, the other three build documents to publish. Each tree is held by a Tree, so
 * early returns free it too. The builders log the failing step and return an empty string, which a
 * caller must take as nothing to send. Text that is null in the source structures becomes an empty
 * member, so the key is still present.
 */
#include "talkd/MultiProcessServiceJsonHelper.h"

#include <memory>

#include "talkutil/CommsException.h"
#include "talkutil/Json.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace {

constexpr char kTag[] = "MultiProcessServiceJsonHelper";

// unique_ptr skips the deleter for a null pointer, so a failed create or parse needs no special
// handling.
struct TreeDeleter {
    void operator()(cJSON *tree) const { JsonBuilder::deleteJson(tree); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

// Constructing a std::string from a null pointer is undefined, hence the test before any optional
// text is used.
std::string text(const char *value) { return value != nullptr ? value : ""; }

// One member to add, with the log text of its failure.
struct Member {
    // The key and the failure text are borrowed and must outlive the list, as string literals do.
    // The value is a copy, so the result of a temporary can be stored.
    const char *key;
    std::string value;
    const char *failure;
};

// Builds a flat object of string members; "" after logging the failure.
std::string build(const char *createFailure, const std::vector<Member> &members) {
    Tree root(JsonBuilder::createObject());
    if (!root) {
        Logger::logError(createFailure, kTag);
        return "";
    }
    for (const Member &member : members) {
        // The first member that cannot be added abandons the document, so a reader never receives
        // one with a key missing.
        if (JsonBuilder::addKeyValue(root.get(), member.key, member.value) == nullptr) {
            Logger::logError(member.failure, kTag);
            return "";
        }
    }
    return JsonBuilder::serialize(root.get());
}

}  // namespace

// The payload comes out as text, not as a tree:
// {"directive_name":"A","directive_payload":"{\"x\":1}"} yields the name A and the payload
// {"x":1}, which is left for the client to interpret.
bool MultiProcessServiceJsonHelper::deserializeDirective(const std::string &document, std::string &name,
                                                         std::string &payload) {
    Tree root(JsonParser::parseJson(document));
    if (!root) {
        Logger::logError("deserializeDirective: error parsing json payload", kTag);
        return false;
    }
    cJSON *item = JsonParser::getJsonString(root.get(), "directive_name");
    if (item == nullptr) {
        Logger::logError("deserializeDirective: error getting directive name", kTag);
        return false;
    }
    // The item belongs to the tree, which is freed on return, so its text has to be copied into
    // the caller's string.
    name = item->valuestring;
    item = JsonParser::getJsonString(root.get(), "directive_payload");
    // By now name is already overwritten, although the call is about to fail. Callers may use the
    // two outputs only after a true result.
    if (item == nullptr) {
        Logger::logError("deserializeDirective: error getting directive payload", kTag);
        return false;
    }
    payload = item->valuestring;
    return true;
}

std::string MultiProcessServiceJsonHelper::serializeSipUserAgentEvent(const std::string &interfaceName,
                                                                      const std::string &eventName,
                                                                      const std::string &payload) {
    // The payload is nested as a string, not as an object. Interface I, event E and payload {}
    // give {"interface_name":"I","event_name":"E","event_payload":"{}"}, apart from spacing.
    return build("serializeSipUserAgentEvent:  error creating json object",
                 {{"interface_name", interfaceName, "serializeSipUserAgentEvent: error adding interface name"},
                  {"event_name", eventName, "serializeSipUserAgentEvent: error adding event name"},
                  {"event_payload", payload, "serializeSipUserAgentEvent: error adding event payload"}});
}

std::string MultiProcessServiceJsonHelper::serializeSipUserAgentState(const SipUserAgentStateInfo &state) {
    std::string callType;
    std::string previous;
    std::string current;
    // The enum values are turned into names before any tree exists. If one conversion throws
    // CommsException, the whole state is given up and nothing escapes to the client's callback.
    try {
        callType = SipUserAgentHelper::getCallTypeAsString(state.callType);
        previous = SipUserAgentHelper::getSipUserAgentStateAsString(state.previousState);
        current = SipUserAgentHelper::getSipUserAgentStateAsString(state.currentState);
    } catch (const CommsException &error) {
        Logger::logError(error.what(), kTag);
        return "";
    }
    Tree root(JsonBuilder::createObject());
    if (!root) {
        Logger::logError("serializeSipUserAgentState:  error creating json object", kTag);
        return "";
    }
    const char *const prefix = "serializeSipUserAgentState: error adding ";
    auto addText = [&](const char *key, const std::string &value, const char *what) {
        if (JsonBuilder::addKeyValue(root.get(), key, value) == nullptr) {
            Logger::logError(prefix + std::string(what), kTag);
            return false;
        }
        return true;
    };
    // Hands the bool itself to addKeyValue(), so the two flags are not written through the text
    // form used for the other members.
    auto addFlag = [&](const char *key, bool value, const char *what) {
        if (JsonBuilder::addKeyValue(root.get(), key, value) == nullptr) {
            Logger::logError(prefix + std::string(what), kTag);
            return false;
        }
        return true;
    };
    // The chain stops at the first failure, so exactly one error is logged: if display_name cannot
    // be added, endpoint_label and the members after it are not tried.
    bool built = addText("call_type", callType, "callType") &&
                 addText("previous_state", previous, "previousSipUserAgentState") &&
                 addText("current_state", current, "currentSipUserAgentState") &&
                 addText("inbound_ringtone_url", text(state.inboundRingtoneUrl), "inboundRingtoneUrl") &&
                 addText("outbound_ringback_url", text(state.outboundRingbackUrl), "outboundRingbackUrl") &&
                 addFlag("is_checkin", state.isCheckIn, "isCheckIn") &&
                 addFlag("is_dropin", state.isDropIn, "isDropIn") &&
                 addText("display_name", text(state.displayName), "displayName") &&
                 addText("endpoint_label", text(state.endpointLabel), "endpointLabel") &&
                 addText("inbound_callee_name", text(state.inboundCalleeName), "inboundCalleeName") &&
                 addText("call_provider", text(state.callProvider), "callProvider");
    // A partly filled tree is never serialised; it is freed with root.
    return built ? JsonBuilder::serialize(root.get()) : "";
}

std::string MultiProcessServiceJsonHelper::serializeSipUserAgentStateContext(const SipUserAgentStateContext &context) {
    return build(
        "serializeSipUserAgentStateContext:  error creating json object",
        {{"interface_name", text(context.interfaceName), "serializeSipUserAgentStateContext: error adding interface name"},
         {"context_name", text(context.contextName), "serializeSipUserAgentStateContext: error adding context name"},
         {"context_payload", text(context.contextPayload),
          "serializeSipUserAgentStateContext: error adding context payload"}});
}

}  // namespace commsPackage
