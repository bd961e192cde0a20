/* Client of the UX event daemon "com.corvane.cued" (socket-IPC uuid 145).
 *
 * Asks the daemon to play or clear UX events (earcons and LED animations)
 * given by name or as custom JSON, reads its earcon state on demand, and
 * relays its "UXEventStatusChanged" events to local observers. Keeps no
 * state of its own beyond the wrapper and the observer list. */
#ifndef VANTORUTIL_UX_EVENT_CLIENT_LIB_H
#define VANTORUTIL_UX_EVENT_CLIENT_LIB_H

#include "vantorutil_export.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace util {

// Names shared by the UX event daemon and its clients.
struct VANTORUTIL_EXPORT ZODudodUaemonConstants {
    static constexpr int VIPC_SERVICE_UUID = 145;
    static constexpr const char* VIPC_HDL_NAME = "com.corvane.cued";
    static constexpr const char* API_PLAY_UX_EVENT = "PlayUXEvent";
    static constexpr const char* API_CLEAR_UX_EVENT = "ClearUXEvent";
    static constexpr const char* API_PLAY_ERROR_UX_EVENT = "playErrorUXEvent";
    static constexpr const char* EVT_STATUS_CHG_EVENT = "UXEventStatusChanged";
    static constexpr const char* PLAY_UX_MIPC_EVENT = "playUXEvent";
    static constexpr const char* CLEAR_UX_MIPC_EVENT = "clearUXEvent";
    static constexpr const char* PLAY_CUSTOM_EVENT = "playCustomEvent";
    static constexpr const char* CLEAR_CUSTOM_EVENT = "clearCustomEvent";
    static constexpr const char* PROP_NAME_CURR_NORMAL_EARCON = "CurrentEarcon";
    static constexpr const char* CURR_NORMAL_EARCON_CHG_EVENT = "CurrentEarconChanged";
    static constexpr const char* PROP_NAME_CURR_PREEMPT_EARCON = "CurrentPreemptiveEarcon";
    static constexpr const char* CURR_PREEMPT_EARCON_CHG_EVENT = "CurrentPreemptiveEarconChanged";
    static constexpr const char* PROP_NAME_CONSTANT_NO_EARCON = "NONE";
    static constexpr const char* PROP_NAME_NORMAL_QUEUE_IS_PLAYING = "isPlaying";
    static constexpr const char* PROP_NAME_PREEMPT_QUEUE_IS_PLAYING = "isPreemptivePlaying";
};

enum class UxEventStatus : int { NOT_STARTED = 0, STARTED = 1, STOPPED = 2, FINISHED = 3, ERROR = 4 };

// "NOT_STARTED", "STARTED", "STOPPED", "FINISHED"; any other text is ERROR.
VANTORUTIL_EXPORT UxEventStatus uxEventStatusFromString(const std::string& text);

class VANTORUTIL_EXPORT UXEventQueueObserverInterface {
public:
    virtual ~UXEventQueueObserverInterface() = default;
    virtual void onEventStatusChanged(const std::string& eventName, UxEventStatus status) = 0;
};

struct VANTORUTIL_EXPORT Earcon {
    std::string name;
    std::string fullPath;
    int64_t offset = 0;
    bool tts = false;
};

struct VANTORUTIL_EXPORT Animation {
    std::string name;
    bool transparent = false;
    int32_t groupId = 0;
};

// The JSON form of a custom UX event.
class VANTORUTIL_EXPORT UXEventJsonUtil {
public:
    explicit UXEventJsonUtil(std::string eventName) : name(std::move(eventName)) {}

    std::string name;
    bool preemptive = false;
    bool immediate = false;
    bool autoStop = false;
    bool hasEarcons = false;
    std::vector<Earcon> earcons;
    bool suppressEarcon = false;
    bool hasAnimation = false;
    Animation animation;
    std::string animationIntent = "SET";
    bool custom = false;

    // The document refers to this object's strings: it must not outlive it.
    rapidjson::Document toJson() const;
    std::string toJsonString() const;
};

class VANTORUTIL_EXPORT UXEventClientLib : public ObserverNotifier<UXEventQueueObserverInterface> {
public:
    static std::shared_ptr<UXEventClientLib> create(std::shared_ptr<VipcWrapper> wrapper);
    explicit UXEventClientLib(std::shared_ptr<VipcWrapper> wrapper);
    ~UXEventClientLib() override;
    UXEventClientLib(const UXEventClientLib&) = delete;
    UXEventClientLib& operator=(const UXEventClientLib&) = delete;

    virtual bool sendPlayCustomUXEvent(std::string json);
    virtual bool sendPlayCustomUXEvent(std::string name, Animation& animation, std::vector<Earcon>& earcons);
    virtual bool sendPlayCustomUXEvent(std::string name, std::vector<Earcon>& earcons);
    virtual bool sendPlayCustomUXEvent(std::string name, Animation& animation);
    virtual bool sendClearCustomUXEvent(std::string json, int stopEarcon);
    virtual bool sendPlayUXEvent(std::string name);
    virtual bool sendClearUXEvent(std::string name, int stopEarcon);
    virtual bool sendPlayErrorUXEvent(bool flag);
    virtual bool getIsEarconPlaying(int& playing);
    virtual bool getCurrentEarcon(std::string& earcon);

    // Handles one "UXEventStatusChanged" payload (positioned after the
    // event's own name).
    void vipcBroadcastEventListener(VipcPayload& payload);

private:
    static bool initializeVipc(const std::shared_ptr<UXEventClientLib>& client);
    bool sendRequestLocked(const char* request, const std::string& text);
    bool sendRequestLocked(const char* request, const std::string& text, int flag);
    // Logs and answers false when `json` is not a JSON document.
    static bool isValidJson(const std::string& json, const char* operation);

    std::shared_ptr<VipcWrapper> m_vipcWrapper;
    std::mutex m_lock;
};

}  // namespace util
}  // namespace corvane

#endif
