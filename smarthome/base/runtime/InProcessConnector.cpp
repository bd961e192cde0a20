/*
 * Links parts of one process through three tables: event subscribers, sync request handlers and
 * async request handlers. One mutex guards them all. Callables are copied out under it and run
 * after it is released, so they may call back into the connector without deadlock. Events and sync
 * requests run on the caller's thread; an async request runs on another thread, but the caller
 * still waits for it. Requests are found by name alone, as the service argument is ignored.
 */
#include "hearthbase/InProcessConnector.h"

#include <future>
#include <sstream>

namespace smarthome {

using ConnectorConstants::RequestRC;

InProcessConnector::InProcessConnector(const std::string& name)
        : GenericConnector(name, ConnectorConstants::CONNECTOR_TYPE_IN_PROCESS),
          m_logger(name + ":" + "InProcessConnector") {}

InProcessConnector::~InProcessConnector() = default;

bool InProcessConnector::subscribeForEvent(const std::string& publisher, const std::string& event,
                                           EventCallback callback) {
    const std::string source = publisher + ":" + event;
    m_logger.d("%s:publisher:event=%s", __func__, source.c_str());
    // The wrapper holds the logger by raw pointer, so it must not be called once the connector is
    // destroyed.
    const SmartHomeLogger* logger = &m_logger;
    auto wrapper = [logger, source, callback](const char* data, unsigned int size) {
        logger->d("receivedEvent=%s", source.c_str());
        callback(data, size);
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps one callback per event and publisher: subscribing the same pair again replaces the
    // earlier one. With A and B both subscribed under "door", publishEvent("door") calls both, as
    // the publisher is just a key here.
    m_events[event][publisher] = std::move(wrapper);
    return true;
}

bool InProcessConnector::unsubscribeForEvent(const std::string& publisher, const std::string& event) {
    m_logger.d("%s:publisher=%s,event=%s", __func__, publisher.c_str(), event.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_events.find(event);
    if (entry == m_events.end()) {
        m_logger.w("%s:clientIsNotSubscribedToTheEventName", __func__);
        return false;
    }
    // The result is true even if this publisher had no subscription. The event's entry stays when
    // its last subscriber goes, so publishEvent then returns true though it calls nothing.
    entry->second.erase(publisher);
    return true;
}

bool InProcessConnector::unsubscribeFromPublisher(const std::string& publisher) {
    size_t removed = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_events) {
            // Each erase gives 0 or 1, so a publisher found under three events adds up to 3; a
            // total of 0 only logs a warning.
            removed += entry.second.erase(publisher);
        }
    }
    if (removed == 0) {
        m_logger.w("%s:noHandlerFoundForPublisher=%s", __func__, publisher.c_str());
    }
    return true;
}

bool InProcessConnector::publishEvent(const std::string& event, const char* data, unsigned int size) {
    // A callback unsubscribed after this copy is made still runs in this round.
    std::vector<EventCallback> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_events.find(event);
        if (entry == m_events.end()) {
            m_logger.w("%s:noServiceRegisteredForEventName:%s", __func__, event.c_str());
            return false;
        }
        for (const auto& subscriber : entry->second) {
            callbacks.push_back(subscriber.second);
        }
    }
    for (const auto& callback : callbacks) {
        callback(data, size);
    }
    return true;
}

bool InProcessConnector::publishEvent(const std::string& event) {
    // Subscribers get a null pointer with size 0, so they must check the size before reading.
    return publishEvent(event, nullptr, 0);
}

bool InProcessConnector::publishEvent(const std::string& event, const std::string& data) {
    return publishEvent(event, data.data(), static_cast<unsigned int>(data.size()));
}

bool InProcessConnector::registerSyncRequestHandler(const std::string& requestName, SyncRequestHandler handler) {
    const SmartHomeLogger* logger = &m_logger;
    auto wrapper = [logger, requestName, handler](const char* data, unsigned int size) {
        logger->d("receivedSyncRequest=%s", requestName.c_str());
        return handler(data, size);
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A handler already stored under this name is kept, and the method still returns true; to
        // replace one, unregister it first.
        m_syncHandlers.emplace(requestName, std::move(wrapper));
    }
    m_logger.d("%s:requestName=%s", __func__, requestName.c_str());
    return true;
}

std::pair<RequestRC, std::vector<char>> InProcessConnector::makeSyncRequest(const std::string& /*service*/,
                                                                            const std::string& requestName,
                                                                            const char* data, unsigned int size) {
    SyncRequestHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_syncHandlers.find(requestName);
        if (entry != m_syncHandlers.end()) {
            handler = entry->second;
        }
    }
    if (!handler) {
        m_logger.e("%s:event=RequestNameNotFound,action=DroppingRequest, requestName:%s", __func__,
                   requestName.c_str());
        return {ConnectorConstants::REQUEST_NOT_SUPPORTED, {}};
    }
    return {ConnectorConstants::REQUEST_SUCCESS, handler(data, size)};
}

bool InProcessConnector::unregisterSyncRequestHandler(const std::string& requestName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_syncHandlers.erase(requestName) > 0;
}

bool InProcessConnector::registerAsyncRequestHandler(const std::string& requestName, AsyncRequestHandler handler) {
    m_logger.d("%s:request=%s", __func__, requestName.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asyncHandlers.emplace(requestName, std::move(handler));
    return true;
}

RequestRC InProcessConnector::makeAsyncRequest(const std::string& /*service*/, const std::string& requestName,
                                               const char* data, unsigned int size, ResponseCallback callback) {
    AsyncRequestHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_asyncHandlers.find(requestName);
        if (entry != m_asyncHandlers.end()) {
            handler = entry->second;
        }
    }
    // Also holds for an empty function that was registered, not just for an unknown name.
    if (!handler) {
        m_logger.e("%s:event=RequestNameNotFound,action=DroppingRequest, requestName:%s", __func__,
                   requestName.c_str());
        return ConnectorConstants::REQUEST_NOT_SUPPORTED;
    }
    std::ostringstream id;
    // The address of the callback parameter tells apart calls in progress at the same time; a
    // later call may get the same id again.
    id << static_cast<const void*>(&callback);
    const std::string requestId = id.str();
    auto task = std::async(std::launch::async,
                           [&handler, data, size, callback, &requestId] { handler(data, size, callback, requestId); });
    // The task refers to handler and requestId in this stack frame, so the frame must outlive it.
    // Unlike get, wait does not rethrow: REQUEST_SUCCESS means that the handler ran, even if it
    // threw.
    task.wait();
    return ConnectorConstants::REQUEST_SUCCESS;
}

bool InProcessConnector::unregisterAsyncRequestHandler(const std::string& requestName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asyncHandlers.erase(requestName) > 0;
}

std::shared_ptr<InProcessConnector> HearthdInProcessConnector::getInstance() {
    static const std::shared_ptr<InProcessConnector> instance = std::make_shared<InProcessConnector>(NAME);
    return instance;
}

}  // namespace smarthome
