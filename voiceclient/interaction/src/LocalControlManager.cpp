#include "vantor/interaction/LocalControlManager.h"

#include <cctype>
#include <string>

#include "clientsdk/Logger.h"
#include "vantorutil/MipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

constexpr const char* kTag = "LocalControlManager";
constexpr const char* kService = "com.corvane.vantor.player";
constexpr const char* kPlaybackEvent = "playback";
constexpr const char* kSeekEvent = "seekTo";

}  // namespace

int64_t LocalControlManager::positionFromText(const char* text) {
    const char* at = text;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
        const unsigned digit = static_cast<unsigned>(*at - '0');
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(magnitude);
    return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

std::shared_ptr<LocalControlManager> LocalControlManager::create(
    const std::shared_ptr<util::MipcWrapper>& mipcWrapper, const std::shared_ptr<LocalPlaybackControl>& playbackRouter) {
    if (!mipcWrapper) {
        ocsdkError(LogEntry(kTag, "create").m("failed to create, null MipcWrapper"));
        return nullptr;
    }
    if (!playbackRouter) {
        ocsdkError(LogEntry(kTag, "create").m("failed to create, null PlaybackRouter"));
        return nullptr;
    }
    std::shared_ptr<LocalControlManager> manager(new LocalControlManager(mipcWrapper, playbackRouter));
    if (!manager->initialize()) {
        ocsdkError(LogEntry(kTag, "create").m("failed to create, initialization failed"));
        return nullptr;
    }
    return manager;
}

LocalControlManager::LocalControlManager(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                         std::shared_ptr<LocalPlaybackControl> playbackRouter)
    : m_mipcWrapper(std::move(mipcWrapper)), m_playbackRouter(std::move(playbackRouter)) {}

LocalControlManager::~LocalControlManager() {
    m_mipcWrapper->unsubscribe(kService, kPlaybackEvent);
    m_mipcWrapper->unsubscribe(kService, kSeekEvent);
}

bool LocalControlManager::initialize() {
    if (!m_mipcWrapper->subscribe(kService, kPlaybackEvent, &LocalControlManager::playbackCallback, this)) {
        ocsdkError(LogEntry(kTag, "initialize").d("failed to subscribe to event", kPlaybackEvent));
        return false;
    }
    if (!m_mipcWrapper->subscribe(kService, kSeekEvent, &LocalControlManager::seekCallback, this)) {
        ocsdkError(LogEntry(kTag, "initialize").d("failed to subscribe to event", kSeekEvent));
        return false;
    }
    return true;
}

void LocalControlManager::playbackCallback(MipcHandleStruct*, const char*, MipcEventHandleStruct* event,
                                           void* context) {
    auto* manager = static_cast<LocalControlManager*>(context);
    const char* text = nullptr;
    const int status = MipcGetStringParam(event, &text);
    if (status != 0 || text == nullptr) {
        ocsdkError(LogEntry(kTag, "playbackCallback").d("MipcGetStringParamFailed reason", status));
        return;
    }
    const std::string word(text);
    LocalPlaybackControl::LocalOperation operation;
    if (word == "pause") {
        operation = LocalPlaybackControl::RESUMABLE_STOP;
    } else if (word == "resume") {
        operation = LocalPlaybackControl::RESUME_PLAYBACK;
    } else if (word == "transient") {
        operation = LocalPlaybackControl::TRANSIENT_PAUSE;
    } else if (word == "stop") {
        operation = LocalPlaybackControl::STOP_PLAYBACK;
    } else {
        ocsdkError(LogEntry(kTag, "playbackCallback").d("UnknownOperation", word));
        return;
    }
    manager->m_playbackRouter->localOperation(operation);
}

void LocalControlManager::seekCallback(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* context) {
    auto* manager = static_cast<LocalControlManager*>(context);
    int64_t position = 0;
    int status = MipcGetInt64Param(event, &position);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "seekCallback").d("MipcGetInt64ParamFailed reason", status));
        int value = 0;
        status = MipcGetIntParam(event, &value);
        if (status == 0) {
            position = value;
        } else {
            ocsdkError(LogEntry(kTag, "seekCallback").d("MipcGetIntParamFailed reason", status));
            const char* text = nullptr;
            status = MipcGetStringParam(event, &text);
            if (status != 0 || text == nullptr) {
                ocsdkError(LogEntry(kTag, "seekCallback").d("MipcGetStringParamFailed reason", status));
                return;
            }
            position = positionFromText(text);
        }
    }
    manager->m_playbackRouter->localSeekTo(position, true);
}

}  // namespace vantorApp
}  // namespace corvane
