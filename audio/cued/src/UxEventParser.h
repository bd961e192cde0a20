// The UX events the daemon plays by name, read once from its event library
// (a JSON file), and one-off events built from a request's JSON; the
// factory turns one definition into its animation, earcon and combining
// events.
#ifndef CUED_UX_EVENT_PARSER_H
#define CUED_UX_EVENT_PARSER_H

#include "Glowctl.h"
#include "UxComboEvent.h"
#include "UxSingleAnimationEvent.h"

#include <rapidjson/document.h>

#include <list>
#include <map>

namespace cued {

struct EarconDescriptor {
    std::string name;
    bool tts = false;
    std::string fullPath;
    int64_t offset = 0;
};

// Timings of the events a factory builds (the voice client's answer to a
// focus request is awaited this long).
struct EventTimings {
    std::chrono::milliseconds focusWait = UxSingleEarconEvent::DEFAULT_FOCUS_WAIT;
    SteadyNow now = steadyNowNanoseconds;
};

class UxEventFactory {
public:
    // Null (logged) when a collaborator is missing.
    static std::shared_ptr<UxEventFactory> create(std::shared_ptr<AttentionSystemController> controller,
                                                  std::shared_ptr<EarconHandlerInterface> earconHandler,
                                                  std::shared_ptr<MediaPlayerInterface> earconMediaPlayer,
                                                  std::shared_ptr<EarconProperty> earconProperty,
                                                  std::shared_ptr<ExternalAppUXInterface> externalApp,
                                                  bool preemptive, EventTimings timings = {});
    // The animation event alone, or a combining event holding the earcons;
    // null (logged) when neither could be made.
    std::shared_ptr<UxEventInterface> createEventHelper(const std::list<std::shared_ptr<EarconDescriptor>>& earcons,
                                                        const corvane::util::Animation& animation,
                                                        const std::string& eventName, bool autoStop, bool immediate,
                                                        bool preemptive);
    bool isPreemptive() const { return m_preemptive; }

private:
    UxEventFactory() = default;
    std::shared_ptr<AttentionSystemController> m_controller;
    std::shared_ptr<EarconHandlerInterface> m_earconHandler;
    std::shared_ptr<MediaPlayerInterface> m_player;
    std::shared_ptr<EarconProperty> m_earconProperty;
    std::shared_ptr<ExternalAppUXInterface> m_externalApp;
    bool m_preemptive = false;
    EventTimings m_timings;
};

class UXEventParser {
public:
    // Null (logged) without a factory or when any part of the library fails to load.
    static std::shared_ptr<UXEventParser> create(std::shared_ptr<UxEventFactory> factory,
                                                 const std::string& libraryPath);
    std::shared_ptr<UxEventInterface> getEvent(const std::string& name);
    // A new event from a request's JSON, named name + "-" + suffix; null
    // when the JSON is unusable.
    std::shared_ptr<UxEventInterface> createCustomUXEvent(const std::string& json, const std::string& nameSuffix);

private:
    explicit UXEventParser(std::shared_ptr<UxEventFactory> factory) : m_factory(std::move(factory)) {}
    bool parseLibrary(const std::string& path);
    bool parseLibraryEvent(const rapidjson::Value& element);

    const std::shared_ptr<UxEventFactory> m_factory;
    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<UxEventInterface>> m_library;
};

}  // namespace cued

#endif
