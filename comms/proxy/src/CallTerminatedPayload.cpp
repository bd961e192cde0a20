// The "CallTerminated" event the proxy makes up when the daemon dies during
// a call, so the host's view of the call ends as it would on a hang-up.
#include <time.h>

#include <memory>

#include "talkproxy/MultiProcessClientJsonHelper.h"
#include "talkutil/Json.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace talkClientProxy {
namespace {

constexpr char kTag[] = "MultiProcessClientJsonHelper";
const char kInactive[] = "INACTIVE";

struct TreeDeleter {
    void operator()(cJSON *tree) const { JsonParser::deleteJson(tree); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

bool fail(const char *text) {
    Logger::logError(text, kTag);
    return false;
}

// Adds an empty object under `key` of `parent`; null (after logging the
// matching text) when it cannot.
cJSON *addChild(cJSON *parent, const char *key, const char *createFailure, const char *addFailure) {
    cJSON *child = JsonBuilder::createObject();
    if (child == nullptr) {
        fail(createFailure);
        return nullptr;
    }
    if (JsonBuilder::addObject(parent, key, child) == nullptr) {
        JsonBuilder::deleteJson(child);
        fail(addFailure);
        return nullptr;
    }
    return child;
}

bool buildParty(cJSON *state, const char *key, const char *createFailure, const char *addFailure,
                const char *buildFailure) {
    cJSON *contact = addChild(state, key, createFailure, addFailure);
    if (contact == nullptr) {
        return false;
    }
    return MultiProcessClientJsonHelper::buildContact(contact) || fail(buildFailure);
}

bool addText(cJSON *object, const char *key, const std::string &value, const char *failure) {
    return JsonBuilder::addKeyValue(object, key, value) != nullptr || fail(failure);
}

}  // namespace

std::string MultiProcessClientJsonHelper::extractCallIdFromEventPayload(const std::string &payload) {
    Tree root(JsonParser::parseJson(payload));
    if (!root) {
        fail("extractCallIdFromEventPayload: error parsing json payload");
        return "";
    }
    cJSON *callId = JsonParser::getJsonString(root.get(), "callId");
    if (callId == nullptr) {
        fail("extractCallIdFromEventPayload: error getting callId");
        return "";
    }
    return callId->valuestring;
}

std::string MultiProcessClientJsonHelper::buildCallTerminatedEventPayload(const std::string &callId) {
    Tree root(JsonBuilder::createObject());
    if (!root) {
        fail("buildCallTerminatedEventPayload: ErrorCreatingJsonObject");
        return "";
    }
    if (!buildCallId(root.get(), callId)) {
        fail("buildCallTerminatedEventPayload: ErrorBuildingCallId");
        return "";
    }
    if (!buildDeprecatedPayload(root.get(), callId)) {
        fail("buildCallTerminatedEventPayload: ErrorBuildingDeprecated");
        return "";
    }
    return JsonBuilder::serialize(root.get());
}

bool MultiProcessClientJsonHelper::buildCallId(cJSON *root, const std::string &callId) {
    return addText(root, "callId", callId, "buildCallId:FailedToAddCallId");
}

bool MultiProcessClientJsonHelper::buildDeprecatedPayload(cJSON *root, const std::string &callId) {
    if (root == nullptr) {
        return fail("buildDeprecatedPayload:jsonRoot is null");
    }
    cJSON *deprecated = addChild(root, "deprecated", "buildDeprecatedPayload:ErrorCreatingObjectForDeprecated",
                                 "buildDeprecatedPayload:ErrorAddingDeprecatedObject");
    if (deprecated == nullptr) {
        return false;
    }
    cJSON *state = addChild(deprecated, "state", "buildDeprecatedPayload:ErrorCreatingObjectForState",
                            "buildDeprecatedPayload:ErrorAddingStateObject");
    if (state == nullptr) {
        return false;
    }
    if (!buildCallId(state, callId)) {
        return fail("buildDeprecatedPayload:ErrorBuildingCallId");
    }
    return addText(state, "callProvider", "", "buildDeprecatedPayload:ErrorBuildingCallProvider") &&
           (JsonBuilder::addKeyValue(state, "isDropIn", false) != nullptr ||
            fail("buildDeprecatedPayload:ErrorBuildingDropIn")) &&
           addText(state, "side", "", "buildDeprecatedPayload:ErrorBuildingCallSide") &&
           addText(state, "callState", kInactive, "buildDeprecatedPayload:ErrorBuildingCallState") &&
           addText(state, "previousCallState", kInactive, "buildDeprecatedPayload:ErrorBuildingPrevCallState") &&
           addText(state, "statusCode", "", "buildDeprecatedPayload:ErrorBuildingStatusCode") &&
           addText(state, "reason", "", "buildDeprecatedPayload:FailedToAddReason") &&
           (buildCallee(state) || fail("buildDeprecatedPayload:ErrorBuildingCallee")) &&
           (buildCaller(state) || fail("buildDeprecatedPayload:ErrorBuildingCaller")) &&
           (buildCallActive(state) || fail("buildDeprecatedPayload:ErrorBuildingCallActive")) &&
           (buildMetrics(state) || fail("buildDeprecatedPayload:ErrorBuildingMetrics"));
}

bool MultiProcessClientJsonHelper::buildCallee(cJSON *state) {
    return buildParty(state, "callee", "buildCallee:ErrorCreatingObjectForCallee", "buildCallee:ErrorAddingCallee",
                      "buildCallee:ErrorBuildingCallee");
}

bool MultiProcessClientJsonHelper::buildCaller(cJSON *state) {
    return buildParty(state, "caller", "buildCaller:ErrorCreatingObjectForCaller", "buildCaller:ErrorAddingCaller",
                      "buildCaller:ErrorBuildingCaller");
}

bool MultiProcessClientJsonHelper::buildCallActive(cJSON *state) {
    return buildParty(state, "callActive", "buildCallActive:ErrorCreatingObjectForCallActive",
                      "buildCallActive:ErrorAddingCallActive", "buildCallActive:ErrorBuildingCallActive");
}

bool MultiProcessClientJsonHelper::buildContact(cJSON *contact) {
    return addText(contact, "name", "", "buildContact:ErrorBuildingContactName") &&
           addText(contact, "uri", "", "buildContact:ErrorBuildingContactURI") &&
           addText(contact, "id", "", "buildContact:ErrorBuildingContactID");
}

bool MultiProcessClientJsonHelper::buildMetrics(cJSON *state) {
    cJSON *metrics =
        addChild(state, "metrics", "buildMetrics:ErrorCreatingObjectForMetrics", "buildMetrics:ErrorAddingMetrics");
    if (metrics == nullptr) {
        return false;
    }
    return buildTimestamp(metrics) || fail("buildMetrics:ErrorBuildingTimeStamp");
}

bool MultiProcessClientJsonHelper::buildTimestamp(cJSON *metrics) {
    cJSON *timestamp = addChild(metrics, "timestamp", "buildTimeStamp:ErrorCreatingObjectForTimestamp",
                                "buildTimestamp:ErrorAddingTimestamp");
    if (timestamp == nullptr) {
        return false;
    }
    return addText(timestamp, "deviceSentAbsoluteTimestamp", std::to_string(getAbsoluteTimeMillisec()),
                   "buildTimestamp:FailedToBuilDeviceAbsoluteTimestamp") &&
           addText(timestamp, "deviceSentRelativeTimestamp", std::to_string(getRelativeTimeMillisec()),
                   "buildTimestamp:FailedToBuilDeviceRelativeTimestamp");
}

uint64_t MultiProcessClientJsonHelper::getAbsoluteTimeMillisec() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec);
}

uint64_t MultiProcessClientJsonHelper::getRelativeTimeMillisec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace talkClientProxy
}  // namespace commsPackage
