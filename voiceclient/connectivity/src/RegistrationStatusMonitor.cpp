#include "vantor/connectivity/RegistrationStatusMonitor.h"

#include <cstdint>

#include "clientsdk/Logger.h"
#include "vantor/connectivity/SharedStates.h"
#include "vantorutil/MipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;

constexpr const char* kTag = "RegistrationStatusMonitor";
constexpr int kCodeBytes = 4;

uint32_t littleEndian32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

std::shared_ptr<RegistrationStatusMonitor> RegistrationStatusMonitor::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper) {
    if (!mipcWrapper) {
        ocsdkError(LogEntry(kTag, "Failed to init RegistrationStatusMonitor.").m("mipcw is nullptr"));
        return nullptr;
    }
    std::shared_ptr<RegistrationStatusMonitor> monitor(new RegistrationStatusMonitor(std::move(mipcWrapper)));
    monitor->m_subscribed = monitor->m_mipcWrapper->subscribe(
        SERVICE, EVENT, &RegistrationStatusMonitor::registrationStatusEventCallback, monitor.get());
    if (!monitor->m_subscribed) {
        ocsdkError(LogEntry(kTag, "mipcSubscribeFailed").d("reason", "bad RegistrationStatusEventCallback"));
        ocsdkError(LogEntry(kTag, "Failed to init RegistrationStatusMonitor."));
        return nullptr;
    }
    return monitor;
}

RegistrationStatusMonitor::RegistrationStatusMonitor(std::shared_ptr<util::MipcWrapper> mipcWrapper)
    : m_mipcWrapper(std::move(mipcWrapper)) {}

RegistrationStatusMonitor::~RegistrationStatusMonitor() {
    if (m_subscribed) m_mipcWrapper->unsubscribe(SERVICE, EVENT);
}

void RegistrationStatusMonitor::registrationStatusEventCallback(MipcHandleStruct*, const char*,
                                                                MipcEventHandleStruct* event, void* monitor) {
    static_cast<RegistrationStatusMonitor*>(monitor)->onEvent(event);
}

void RegistrationStatusMonitor::onEvent(MipcEventHandleStruct* event) {
    const char* bytes = nullptr;
    int length = 0;
    if (MipcGetCharArrayParam(event, &bytes, &length) != 0 || !bytes || length < kCodeBytes) return;
    const uint32_t code = littleEndian32(bytes);
    if (code == DEREGISTERED_CODE) {
        ocsdkInfo(LogEntry(kTag, "registrationStatusEventCallback").m("Received UJO DEREGISTER event."));
        handleRegistrationStatusChange(RegistrationStatus::UNREGISTERED);
    } else if (code == REGISTERED_CODE) {
        ocsdkInfo(LogEntry(kTag, "registrationStatusEventCallback").m("Received UJO REGISTER event."));
        handleRegistrationStatusChange(RegistrationStatus::REGISTERED);
    }
}

void RegistrationStatusMonitor::handleRegistrationStatusChange(RegistrationStatus status) {
    ocsdkInfo(LogEntry(kTag, "handleRegistrationStatusChange").d("status", registrationStatusToString(status)));
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& observer : m_observers) observer->onRegistrationStatusChanged(status);
}

void RegistrationStatusMonitor::addObserver(std::shared_ptr<RegistrationStatusObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, "addObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.insert(std::move(observer));
}

void RegistrationStatusMonitor::removeObserver(std::shared_ptr<RegistrationStatusObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, "removeObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(observer);
}

}  // namespace vantorApp
}  // namespace corvane
