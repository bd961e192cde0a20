#include "vantorutil/UXEventClientLib.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "port/json_depth.h"
#include "vantorutil/Log.h"

namespace corvane {
namespace util {

namespace {

constexpr auto kCued = static_cast<vipcDefs::VipcServiceUuids>(ZODudodUaemonConstants::VIPC_SERVICE_UUID);

// The client's lines carry their own "UXEventClientLib::<operation>" text.
#define UX_LOG(level, fmt, ...) ::ujo_log(0, (level), ::corvane::util::logging::kTag, fmt, ##__VA_ARGS__)

rapidjson::Value ref(const std::string& s) {
    return rapidjson::Value(rapidjson::StringRef(s.data(), s.size()));
}

}  // namespace

UxEventStatus uxEventStatusFromString(const std::string& text) {
    if (text == "NOT_STARTED") return UxEventStatus::NOT_STARTED;
    if (text == "STARTED") return UxEventStatus::STARTED;
    if (text == "STOPPED") return UxEventStatus::STOPPED;
    if (text == "FINISHED") return UxEventStatus::FINISHED;
    return UxEventStatus::ERROR;
}

rapidjson::Document UXEventJsonUtil::toJson() const {
    rapidjson::Document doc;
    doc.SetObject();
    auto& alloc = doc.GetAllocator();
    doc.AddMember("name", ref(name), alloc);
    if (hasEarcons) {
        rapidjson::Value list(rapidjson::kArrayType);
        for (const auto& earcon : earcons) {
            rapidjson::Value item(rapidjson::kObjectType);
            item.AddMember("name", ref(earcon.name), alloc);
            item.AddMember("fullPath", ref(earcon.fullPath), alloc);
            item.AddMember("offset", rapidjson::Value(static_cast<int64_t>(earcon.offset)), alloc);
            item.AddMember("tts", rapidjson::Value(earcon.tts), alloc);
            list.PushBack(item, alloc);
        }
        doc.AddMember("earcon", list, alloc);
    }
    if (suppressEarcon) doc.AddMember("suppressEarcon", true, alloc);
    if (hasAnimation) {
        rapidjson::Value anim(rapidjson::kObjectType);
        anim.AddMember("name", ref(animation.name), alloc);
        anim.AddMember("transparent", rapidjson::Value(animation.transparent), alloc);
        anim.AddMember("groupId", rapidjson::Value(static_cast<int>(animation.groupId)), alloc);
        doc.AddMember("animation", anim, alloc);
    }
    doc.AddMember("animationIntent", ref(animationIntent), alloc);
    if (preemptive) doc.AddMember("preemptive", true, alloc);
    if (immediate) doc.AddMember("immediate", true, alloc);
    if (autoStop) doc.AddMember("auto-stop", true, alloc);
    doc.AddMember("custom", rapidjson::Value(custom), alloc);
    return doc;
}

std::string UXEventJsonUtil::toJsonString() const {
    rapidjson::Document doc = toJson();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::shared_ptr<UXEventClientLib> UXEventClientLib::create(std::shared_ptr<VipcWrapper> wrapper) {
    if (!wrapper) {
        UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::create Failed: null vipcWrapper");
        return nullptr;
    }
    auto client = std::make_shared<UXEventClientLib>(std::move(wrapper));
    if (!initializeVipc(client)) {
        UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::create Failed: initializeVipc failed");
        // It subscribed nothing: its destructor must not unsubscribe what
        // another client of the same wrapper holds.
        client->m_vipcWrapper.reset();
        return nullptr;
    }
    return client;
}

UXEventClientLib::UXEventClientLib(std::shared_ptr<VipcWrapper> wrapper) : m_vipcWrapper(std::move(wrapper)) {}

UXEventClientLib::~UXEventClientLib() {
    if (m_vipcWrapper) {
        m_vipcWrapper->unsubscribe(vipcDefs::serviceUuidToName(kCued), ZODudodUaemonConstants::EVT_STATUS_CHG_EVENT);
        m_vipcWrapper.reset();
    }
}

bool UXEventClientLib::initializeVipc(const std::shared_ptr<UXEventClientLib>& client) {
    auto callback = [](std::string, VipcPayload& payload, void* context) {
        static_cast<UXEventClientLib*>(context)->vipcBroadcastEventListener(payload);
    };
    if (!client->m_vipcWrapper->subscribe(vipcDefs::serviceUuidToName(kCued),
                                          ZODudodUaemonConstants::EVT_STATUS_CHG_EVENT, callback, client.get())) {
        UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::initializeVipc failed: subscribe failed: ");
        return false;
    }
    return true;
}

void UXEventClientLib::vipcBroadcastEventListener(VipcPayload& payload) {
    std::string eventName;
    if (!payload.getStringParam(eventName)) {
        UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::vipcBroadcastEventListener Failed: eventName retrieval failed");
        return;
    }
    std::string statusText;
    if (!payload.getStringParam(statusText)) {
        UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::vipcBroadcastEventListener Failed: eventstatus retrieval failed");
        return;
    }
    notifyObservers(&UXEventQueueObserverInterface::onEventStatusChanged, eventName,
                    uxEventStatusFromString(statusText));
}

bool UXEventClientLib::isValidJson(const std::string& json, const char* operation) {
    if (port::jsonTooDeep(json)) {
        UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::%s Error parsing json string: %s", operation, port::kJsonTooDeep);
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError()) {
        UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::%s Error parsing json string, offset %d, code %s. ", operation,
               static_cast<int>(doc.GetErrorOffset()), rapidjson::GetParseError_En(doc.GetParseError()));
        return false;
    }
    return true;
}

bool UXEventClientLib::sendRequestLocked(const char* request, const std::string& text) {
    if (!m_vipcWrapper) return false;
    return m_vipcWrapper->sendRequestInternal(kCued, "", request, text);
}

bool UXEventClientLib::sendRequestLocked(const char* request, const std::string& text, int flag) {
    if (!m_vipcWrapper) return false;
    return m_vipcWrapper->sendRequestInternal(kCued, "", request, text, flag);
}

bool UXEventClientLib::sendPlayCustomUXEvent(std::string json) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!isValidJson(json, "sendPlayCustomUXEvent")) return false;
    UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::asking VantorApp to play UX event %s", json.c_str());
    return sendRequestLocked(ZODudodUaemonConstants::API_PLAY_UX_EVENT, json);
}

bool UXEventClientLib::sendPlayCustomUXEvent(std::string name, Animation& animation, std::vector<Earcon>& earcons) {
    UXEventJsonUtil event(std::move(name));
    event.custom = true;
    event.hasAnimation = true;
    event.animation = animation;
    event.hasEarcons = true;
    event.earcons = earcons;
    return sendPlayCustomUXEvent(event.toJsonString());
}

bool UXEventClientLib::sendPlayCustomUXEvent(std::string name, std::vector<Earcon>& earcons) {
    UXEventJsonUtil event(std::move(name));
    event.custom = true;
    event.hasEarcons = true;
    event.earcons = earcons;
    return sendPlayCustomUXEvent(event.toJsonString());
}

bool UXEventClientLib::sendPlayCustomUXEvent(std::string name, Animation& animation) {
    UXEventJsonUtil event(std::move(name));
    event.custom = true;
    event.hasAnimation = true;
    event.animation = animation;
    return sendPlayCustomUXEvent(event.toJsonString());
}

bool UXEventClientLib::sendClearCustomUXEvent(std::string json, int stopEarcon) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!isValidJson(json, "sendClearCustomUXEvent")) return false;
    UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::sendClearCustomUXEvent asking VantorApp to clear UX event %s",
           json.c_str());
    return sendRequestLocked(ZODudodUaemonConstants::API_CLEAR_UX_EVENT, json, stopEarcon);
}

bool UXEventClientLib::sendPlayUXEvent(std::string name) {
    std::lock_guard<std::mutex> lock(m_lock);
    UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::sendPlayUXEvent asking VantorApp to play UX event %s", name.c_str());
    return sendRequestLocked(ZODudodUaemonConstants::API_PLAY_UX_EVENT, name);
}

bool UXEventClientLib::sendClearUXEvent(std::string name, int stopEarcon) {
    std::lock_guard<std::mutex> lock(m_lock);
    UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::sendClearUXEvent asking VantorApp to clear UX event %s", name.c_str());
    return sendRequestLocked(ZODudodUaemonConstants::API_CLEAR_UX_EVENT, name, stopEarcon);
}

bool UXEventClientLib::sendPlayErrorUXEvent(bool flag) {
    std::lock_guard<std::mutex> lock(m_lock);
    UX_LOG(UJO_LOG_DEBUG, "UXEventClientLib::sendPlayErrorUXEvent asking VantorApp to play dynamic Error UX event");
    if (!m_vipcWrapper) return false;
    return m_vipcWrapper->sendRequestInternal(kCued, "", ZODudodUaemonConstants::API_PLAY_ERROR_UX_EVENT,
                                             flag ? 1 : 0);
}

bool UXEventClientLib::getIsEarconPlaying(int& playing) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_vipcWrapper) {
        lock.unlock();
        std::string earcon;
        if (!getCurrentEarcon(earcon)) return false;
        playing = earcon != ZODudodUaemonConstants::PROP_NAME_CONSTANT_NO_EARCON ? 1 : 0;
        return true;
    }
    int normal = 0;
    int preemptive = 0;
    if (!m_vipcWrapper->readIntProperty(kCued, ZODudodUaemonConstants::PROP_NAME_NORMAL_QUEUE_IS_PLAYING, normal))
        return false;
    if (!m_vipcWrapper->readIntProperty(kCued, ZODudodUaemonConstants::PROP_NAME_PREEMPT_QUEUE_IS_PLAYING,
                                        preemptive))
        return false;
    playing = normal | preemptive;
    return true;
}

bool UXEventClientLib::getCurrentEarcon(std::string& earcon) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_vipcWrapper) return false;
    return m_vipcWrapper->readStringProperty(kCued, ZODudodUaemonConstants::PROP_NAME_CURR_NORMAL_EARCON, earcon, 256);
}

}  // namespace util
}  // namespace corvane
