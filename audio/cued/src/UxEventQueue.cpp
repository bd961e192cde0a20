#include "UxEventQueue.h"

#include "clientsdk/Logger.h"
#include "vantorapp/DeviceProp.h"
#include "vantorutil/PowerResource.h"

#include <map>

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kTag = "UxEventQueue";

}  // namespace

const std::vector<std::string>* multiLocaleLocales(const std::string& deviceLocale) {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"mul-155", {"en-GB", "de-DE", "fr-FR", "it-IT", "es-ES"}},
        {"mul-CA", {"en-CA", "fr-CA"}},
        {"mul-021", {"en-US", "es-MX", "fr-CA"}},
        {"mul-SA", {"en-US", "ar-SA"}},
    };
    auto it = table.find(deviceLocale);
    return it == table.end() ? nullptr : &it->second;
}

std::shared_ptr<UxEventQueue> UxEventQueue::create(std::shared_ptr<AttentionSystemController> controller,
                                                   std::shared_ptr<EarconHandlerInterface> earconHandler,
                                                   std::shared_ptr<MediaPlayerInterface> earconMediaPlayer,
                                                   const std::string& libraryPath, bool preemptive,
                                                   EventTimings timings) {
    const char* reason = nullptr;
    if (!controller)
        reason = "Null AttentionSystemController";
    else if (!earconHandler)
        reason = "Null EarconHandlerInterface";
    else if (!earconMediaPlayer)
        reason = "Null MediaPlayerInterface";
    else if (libraryPath.empty())
        reason = "Null ConfigFile";
    if (reason) {
        ocsdkError(LogEntry(kTag, "createFailed").m(reason));
        return nullptr;
    }
    std::shared_ptr<UxEventQueue> queue(new UxEventQueue(std::move(controller), std::move(earconHandler),
                                                         std::move(earconMediaPlayer), libraryPath, preemptive,
                                                         std::move(timings)));
    queue->m_self = queue;
    queue->m_worker = std::thread(&UxEventQueue::run, queue.get());
    return queue;
}

UxEventQueue::UxEventQueue(std::shared_ptr<AttentionSystemController> controller,
                           std::shared_ptr<EarconHandlerInterface> earconHandler,
                           std::shared_ptr<MediaPlayerInterface> earconMediaPlayer, const std::string& libraryPath,
                           bool preemptive, EventTimings timings)
    : m_controller(std::move(controller)),
      m_earconHandler(std::move(earconHandler)),
      m_player(std::move(earconMediaPlayer)),
      m_libraryPath(libraryPath),
      m_preemptive(preemptive),
      m_timings(std::move(timings)) {}

UxEventQueue::~UxEventQueue() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = false;
        m_wakeUp.notify_all();
    }
    if (m_worker.joinable()) m_worker.join();
}

bool UxEventQueue::initialize(std::shared_ptr<ExternalAppUXInterface> externalApp,
                              std::shared_ptr<PlayingProperty> playing, std::shared_ptr<EarconProperty> earcon) {
    auto factory = UxEventFactory::create(m_controller, m_earconHandler, m_player, std::move(earcon),
                                          std::move(externalApp), m_preemptive, m_timings);
    if (!factory) {
        ocsdkError(LogEntry(kTag, "initialize").m("Null UXEventFactory"));
        return false;
    }
    auto parser = UXEventParser::create(factory, m_libraryPath);
    if (!parser) {
        ocsdkError(LogEntry(kTag, "initialize").m("Null UXEventParser"));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_playing = std::move(playing);
    m_parser = std::move(parser);
    return true;
}

size_t UxEventQueue::size() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items.size();
}

void UxEventQueue::setPlayingLocked(int value) {
    if (m_playing) m_playing->setValueWithValidator(value);
}

void UxEventQueue::run() {
    auto guard = corvane::util::PowerResourceGuard::getInstance(true);
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_running) {
        if (m_busy || m_items.empty()) {
            m_wakeUp.wait(lock);
            continue;
        }
        const int result = handleNextUXEventLocked();
        m_busy = true;
        setPlayingLocked(1);
        if (result == EVENT_DONE) finishCurrentEventLocked();
    }
}

int UxEventQueue::handleNextUXEventLocked() {
    const auto& item = m_items.front();
    auto event = item->event;
    if (!event) {
        ocsdkError(LogEntry(kTag, "handleNextUXEventLocked").m("Null UXEvent"));
        return EVENT_DONE;
    }
    // A library event is one object for every request of its name: the
    // intent it was queued with is the one it starts with, not the latest.
    if (event->hasAnimation()) event->setAnimationIntent(item->intent);
    if (event->isTTS()) {
        const auto* locales = multiLocaleLocales(corvane::vantorApp::DeviceProp::getLocale(""));
        if (locales) {
            ocsdkInfo(LogEntry(kTag, "handleNextUXEventLocked").d("Adding localized TTS", event->getEventName()));
            event->setTTSLocale(*locales);
        } else {
            event->clearTTSLocale();
        }
    }
    return event->startEvent();
}

void UxEventQueue::finishCurrentEventLocked() {
    if (!m_busy) return;
    m_busy = false;
    setPlayingLocked(0);
    if (!m_items.empty()) {
        if (auto event = m_items.front()->event) event->removeObserver(m_self.lock());
        m_items.pop_front();
    }
    m_wakeUp.notify_all();
}

int UxEventQueue::pushUXEvent(const std::string& name, AttentionSystemAnimationIntent intent, int64_t requestTime,
                              bool suppressEarcon, bool stopEarcon) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_parser) return -1;
    auto event = m_parser->getEvent(name);
    if (!event) {
        ocsdkError(LogEntry(kTag, "pushUXEvent").d("unknown eventName", name));
        return static_cast<int>(m_items.size());
    }
    event->setRequestTime(requestTime);
    return pushUXEventInternalLocked(event, intent, suppressEarcon, stopEarcon, false);
}

int UxEventQueue::pushCustomUXEvent(const std::string& json, const std::string& nameSuffix, bool isClear,
                                    bool stopEarcon) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_parser) return -1;
    auto event = m_parser->createCustomUXEvent(json, nameSuffix);
    if (!event) {
        ocsdkError(LogEntry(kTag, "pushCustomUXEvent").m("Failed To Parse Json"));
        return -1;
    }
    if (event->hasAnimation() && isClear) event->setAnimationIntent(AttentionSystemAnimationIntent::CLEAR);
    return pushUXEventInternalLocked(event, event->getAnimationIntent(), isClear || stopEarcon, stopEarcon, true);
}

bool UxEventQueue::isEventQueuedLocked(const std::string& name, AttentionSystemAnimationIntent intent) const {
    for (const auto& item : m_items)
        if (item->event && item->event->getEventName() == name && item->intent == intent) return true;
    return false;
}

void UxEventQueue::removeQueuedEventLocked(const std::string& name) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        const auto& item = *it;
        if (!item->event || item->event->getEventName() != name || item->intent != AttentionSystemAnimationIntent::SET)
            continue;
        if (it == m_items.begin()) {
            item->event->stopEvent();
        } else {
            item->event->removeObserver(m_self.lock());
            m_items.erase(it);
        }
        return;
    }
}

void UxEventQueue::stopCurrentUxEventLocked() {
    if (m_items.empty()) {
        ocsdkError(LogEntry(kTag, "stopCurrentUxEventLocked").m("cannot stop event, queue is empty"));
        return;
    }
    auto event = m_items.front()->event;
    if (event && event->stopEvent() == EVENT_DONE) finishCurrentEventLocked();
}

int UxEventQueue::pushUXEventInternalLocked(const std::shared_ptr<UxEventInterface>& event,
                                            AttentionSystemAnimationIntent intent, bool suppressEarcon,
                                            bool stopEarcon, bool custom) {
    const auto count = [this] { return static_cast<int>(m_items.size()); };
    const std::string& name = event->getEventName();
    event->setSuppressEarcon(suppressEarcon);
    const bool animation = event->hasAnimation();
    const bool earcon = event->hasEarcon();
    if (animation) {
        event->setAnimationIntent(intent);
        if (intent != AttentionSystemAnimationIntent::SET) event->setSuppressEarcon(true);
        if (earcon && intent != AttentionSystemAnimationIntent::SET && stopEarcon &&
            isEventQueuedLocked(name, AttentionSystemAnimationIntent::SET))
            removeQueuedEventLocked(name);
    } else if (earcon) {
        if (stopEarcon && isEventQueuedLocked(name, intent)) {
            removeQueuedEventLocked(name);
            return count();
        }
    } else {
        ocsdkError(LogEntry(kTag, "pushUXEventInternalLocked").m("Invalid Event"));
        return -1;
    }
    if (!custom && isEventQueuedLocked(name, intent)) {
        ocsdkError(LogEntry(kTag, "pushUXEventInternalLocked").d("duplicateEvent evtName", name));
        return count();
    }
    if (m_preemptive) {
        if (!earcon) {
            event->startEvent();
            return -1;
        }
        bool earconQueued = false;
        for (const auto& item : m_items) earconQueued = earconQueued || (item->event && item->event->hasEarcon());
        if (earconQueued) stopCurrentUxEventLocked();
    }
    auto item = std::unique_ptr<UxEventQueueItem>(new UxEventQueueItem(event, intent));
    if (event->isImmediate() && !m_items.empty()) {
        auto front = m_items.begin();
        const auto& current = (*front)->event;
        ocsdkInfo(LogEntry(kTag, "pushUXEventInternalLocked").d("interrupting", current ? current->getEventName() : ""));
        for (auto it = std::next(front); it != m_items.end();) {
            const auto& waiting = (*it)->event;
            if (!waiting) {
                ocsdkWarn(LogEntry(kTag, "pushUXEventInternalLocked").m("nullptr event in queue"));
            } else if (!waiting->isImmediate()) {
                break;
            }
            if (waiting && waiting != event) waiting->removeObserver(m_self.lock());
            it = m_items.erase(it);
        }
        if (!current) ocsdkWarn(LogEntry(kTag, "pushUXEventInternalLocked").m("currentEvent is nullptr"));
        event->addObserver(m_self.lock());
        m_items.insert(std::next(front), std::move(item));
        ocsdkInfo(LogEntry(kTag, "pushUXEventInternalLocked").d("inserted", name).d("suppress", event->isEarconSuppressed()));
        if (current && current->stopEvent() == EVENT_DONE) finishCurrentEventLocked();
    } else {
        event->addObserver(m_self.lock());
        m_items.push_back(std::move(item));
    }
    m_wakeUp.notify_all();
    return count();
}

void UxEventQueue::onEventStatusChanged(const std::string& name, UxEventStatus status) {
    notifyObservers(&corvane::util::UXEventQueueObserverInterface::onEventStatusChanged, name, status);
    if (!isEndState(status)) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_items.empty() && m_items.front()->event && m_items.front()->event->getEventName() == name)
        finishCurrentEventLocked();
}

}  // namespace cued
