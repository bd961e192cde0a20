#include "UxEvent.h"

#include <algorithm>

namespace cued {

const char* intentName(AttentionSystemAnimationIntent intent) {
    switch (intent) {
        case AttentionSystemAnimationIntent::CLEAR: return "CLEAR";
        case AttentionSystemAnimationIntent::SET: return "SET";
        case AttentionSystemAnimationIntent::CLEAR_LAST: return "CLEAR_LAST";
    }
    return "UNKNOWN INTENT";
}

const char* statusName(UxEventStatus status) {
    switch (status) {
        case UxEventStatus::NOT_STARTED: return "NOT_STARTED";
        case UxEventStatus::STARTED: return "STARTED";
        case UxEventStatus::STOPPED: return "STOPPED";
        case UxEventStatus::FINISHED: return "FINISHED";
        case UxEventStatus::ERROR: return "ERROR";
    }
    return "UnKnown status";
}

bool isEndState(UxEventStatus status) {
    return status == UxEventStatus::STOPPED || status == UxEventStatus::FINISHED || status == UxEventStatus::ERROR;
}

UxEventStatus UxEventInterface::getStatus() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_status;
}

void UxEventInterface::storeStatus(UxEventStatus status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_status = status;
}

bool UxEventInterface::isEarconSuppressed() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_suppressEarcon;
}

void UxEventInterface::setSuppressEarcon(bool suppress) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_suppressEarcon = suppress;
}

int64_t UxEventInterface::getRequestTime() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requestTime;
}

void UxEventInterface::setRequestTime(int64_t steadyNanoseconds) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requestTime = steadyNanoseconds;
}

void UxEventInterface::addObserver(const std::shared_ptr<UxEventObserverInterface>& observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& known : m_observers)
        if (known.lock() == observer) return;
    m_observers.push_back(observer);
}

void UxEventInterface::removeObserver(const std::shared_ptr<UxEventObserverInterface>& observer) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [&](const std::weak_ptr<UxEventObserverInterface>& known) {
                                         return known.lock() == observer;
                                     }),
                      m_observers.end());
}

void UxEventInterface::notifyObservers(const std::string& name, UxEventStatus status) {
    std::vector<std::shared_ptr<UxEventObserverInterface>> live;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_observers.begin(); it != m_observers.end();) {
            if (auto observer = it->lock()) {
                live.push_back(std::move(observer));
                ++it;
            } else {
                it = m_observers.erase(it);
            }
        }
    }
    for (const auto& observer : live) observer->onEventStatusChanged(name, status);
}

}  // namespace cued
