#include "clientsdk/core/Settings.h"

#include "clientsdk/core/SettingManager.h"

#include "SettledPromise.h"
#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace settings {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkWarn;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

// {"<name>": value}, the value as JSON when it is JSON text, else a string.
std::string settingPayload(const std::string& name, const std::string& value) {
    qvxCommon::utils::json::JsonGenerator payload;
    if (!payload.addRawJsonMember(name, value)) payload.addMember(name, value);
    return payload.toString();
}

bool isComplete(const SettingEventMetadata& metadata) {
    return !metadata.eventNamespace.empty() && !metadata.settingName.empty();
}

bool accepted(sdk::MessageRequestObserverInterface::Status status) {
    using S = sdk::MessageRequestObserverInterface::Status;
    return status == S::SUCCESS || status == S::SUCCESS_ACCEPTED || status == S::SUCCESS_NO_CONTENT;
}

std::shared_future<bool> ready(bool value) {
    std::promise<bool> promise;
    promise.set_value(value);
    return promise.get_future().share();
}

}  // namespace

const std::vector<int>& SettingEventSender::getDefaultRetryTable() {
    static const std::vector<int> table{1000, 5000, 15000, 20000};
    return table;
}

std::unique_ptr<SettingEventSender> SettingEventSender::create(
    const SettingEventMetadata& metadata, std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    const std::vector<int>& retryTable) {
    const char* refusal = !messageSender ? "nullMessageSender" : !isComplete(metadata) ? "invalidMetadata" : nullptr;
    if (refusal) {
        ocsdkError(LogEntry("SettingEventSender", "createFailed").d("reason", refusal));
        return nullptr;
    }
    return std::unique_ptr<SettingEventSender>(new SettingEventSender(metadata, std::move(messageSender), retryTable));
}

SettingEventSender::SettingEventSender(SettingEventMetadata metadata,
                                       std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                                       std::vector<int> retryTable)
        : m_metadata(std::move(metadata)), m_messageSender(std::move(messageSender)), m_retryTable(std::move(retryTable)) {}

SettingEventSender::~SettingEventSender() {
    cleanup();
    m_executor.shutdown();
}

std::shared_future<bool> SettingEventSender::sendChangedEvent(const std::string& value) {
    return send(m_metadata.eventChangedName, settingPayload(m_metadata.settingName, value));
}

std::shared_future<bool> SettingEventSender::sendReportEvent(const std::string& value) {
    return send(m_metadata.eventReportName, settingPayload(m_metadata.settingName, value));
}

std::shared_future<bool> SettingEventSender::sendStateReportEvent(const std::string& payload) {
    return send(m_metadata.eventReportName, payload);
}

std::shared_future<bool> SettingEventSender::send(const std::string& eventName, const std::string& payload) {
    const auto event = qvxCommon::qvx::buildJsonEventString(m_metadata.eventNamespace, eventName, "", payload);
    if (event.second.empty()) return ready(false);
    auto outcome = std::make_shared<core_internal::SettledPromise<bool>>(false);
    auto future = outcome->getFuture().share();
    const auto json = event.second;
    m_executor.execute([this, outcome, json] { outcome->set(sendWithRetries(json)); },
                       qvxCommon::utils::threading::QueuePosition::Back);
    return future;
}

bool SettingEventSender::sendWithRetries(const std::string& eventJson) {
    for (size_t attempt = 0;; ++attempt) {
        auto request = std::make_shared<qvxCommon::qvx::WaitableMessageRequest>(eventJson);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return false;
            m_inFlight = request;
        }
        m_messageSender->sendMessage(request);
        const auto status = request->waitForCompletion();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_inFlight.reset();
        if (accepted(status)) return true;
        if (m_stopping || attempt >= m_retryTable.size()) {
            ocsdkWarn(LogEntry("SettingEventSender", "sendFailed").d("status", sdk::statusToString(status)));
            return false;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(m_retryTable[attempt]), [this] { return m_stopping; });
    }
}

void SettingEventSender::cleanup() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    if (m_inFlight) m_inFlight->shutdown();
    m_wake.notify_all();
}

SettingProtocolBase::SettingProtocolBase(const SettingEventMetadata& metadata,
                                         std::shared_ptr<SettingEventSenderInterface> eventSender,
                                         std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> storage,
                                         Rules rules)
        : m_key(metadata.eventNamespace + "::" + metadata.settingName),
          m_eventSender(std::move(eventSender)),
          m_storage(std::move(storage)),
          m_rules(rules) {}

SettingProtocolBase::~SettingProtocolBase() {
    // The setting's callables must not run once it is being destroyed.
    if (m_eventSender) m_eventSender->cleanup();
    m_executor.shutdown();
}

LocalChangeResult SettingProtocolBase::localChange(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) {
    if (!m_rules.acceptsLocalChanges) return LocalChangeResult::UNSUPPORTED_OPERATION;
    if (!apply || !revert || !notify) return LocalChangeResult::INTERNAL_ERROR;
    const bool queued = m_executor.execute([this, apply, revert, notify] { change(true, apply, revert, notify); },
                                           qvxCommon::utils::threading::QueuePosition::Back);
    return queued ? LocalChangeResult::ENQUEUED : LocalChangeResult::INTERNAL_ERROR;
}

bool SettingProtocolBase::qvxChange(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) {
    if (!m_rules.acceptsQvxChanges || !apply || !revert || !notify) return false;
    return m_executor.execute([this, apply, revert, notify] { change(false, apply, revert, notify); },
                              qvxCommon::utils::threading::QueuePosition::Back);
}

void SettingProtocolBase::change(bool local, const ApplyFunction& apply, const RevertFunction& revert,
                                 const NotifyFunction& notify) {
    notify(local ? SettingNotifications::LOCAL_CHANGE_IN_PROGRESS : SettingNotifications::QVX_CHANGE_IN_PROGRESS);
    const auto failed = local ? SettingNotifications::LOCAL_CHANGE_FAILED : SettingNotifications::QVX_CHANGE_FAILED;
    const auto applied = apply();
    if (!applied.first) {
        notify(failed);
        // The cloud asked for a value the device could not take: tell it
        // the value in effect.
        if (!local) report(false, applied.second);
        return;
    }
    const auto status = !m_rules.reports ? Status::SYNCHRONIZED
                        : local          ? Status::LOCAL_CHANGE_IN_PROGRESS
                                         : Status::QVX_CHANGE_IN_PROGRESS;
    if (!m_storage->storeSetting(m_key, applied.second, status)) {
        ocsdkError(LogEntry("SettingProtocol", "storeSettingFailed").d("key", m_key));
        const auto current = revert();
        notify(failed);
        if (!local) report(false, current);
        return;
    }
    notify(local ? SettingNotifications::LOCAL_CHANGE : SettingNotifications::QVX_CHANGE);
    report(local, applied.second);
}

void SettingProtocolBase::report(bool local, const std::string& value) {
    if (!m_rules.reports || !m_eventSender) return;
    const auto sent = local ? m_eventSender->sendChangedEvent(value) : m_eventSender->sendReportEvent(value);
    if (!sent.get()) {
        ocsdkWarn(LogEntry("SettingProtocol", "reportFailed").d("key", m_key));
        return;
    }
    // Only the value reported is marked; a newer change keeps its state.
    const auto stored = m_storage->loadSetting(m_key);
    if (stored.second == value) m_storage->updateSettingStatus(m_key, Status::SYNCHRONIZED);
}

bool SettingProtocolBase::restoreValue(RestoreFunction restore, NotifyFunction notify) {
    if (!restore) return false;
    const auto stored = m_storage->loadSetting(m_key);
    const bool nothingStored = stored.first == Status::NOT_AVAILABLE;
    const auto applied = restore(nothingStored ? std::string() : stored.second);
    if (!applied.first) {
        // An unreadable stored value: keep the value in effect instead.
        ocsdkWarn(LogEntry("SettingProtocol", "restoreValueFailed").d("key", m_key).d("reason", "storedValueRefused"));
    }
    if (applied.first && !nothingStored) {
        if (stored.first == Status::LOCAL_CHANGE_IN_PROGRESS || stored.first == Status::QVX_CHANGE_IN_PROGRESS) {
            const bool local = stored.first == Status::LOCAL_CHANGE_IN_PROGRESS;
            m_executor.execute([this, local, value = applied.second] { report(local, value); },
                               qvxCommon::utils::threading::QueuePosition::Back);
        }
        return true;
    }
    const bool reportIt = m_rules.reports && m_rules.reportsRestoredDefault;
    if (!m_storage->storeSetting(m_key, applied.second,
                                 reportIt ? Status::LOCAL_CHANGE_IN_PROGRESS : Status::SYNCHRONIZED)) {
        ocsdkError(LogEntry("SettingProtocol", "restoreValueFailed").d("key", m_key).d("reason", "storeFailed"));
        return false;
    }
    if (reportIt) {
        m_executor.execute([this, value = applied.second] { report(true, value); },
                           qvxCommon::utils::threading::QueuePosition::Back);
    }
    return true;
}

bool SettingProtocolBase::clearData() {
    return m_storage->deleteSetting(m_key);
}

namespace {

void refuse(const char* name, const char* reason) {
    ocsdkError(LogEntry(name, "createFailed").d("reason", reason));
}

}  // namespace

std::unique_ptr<SharedQVXSettingProtocol> SharedQVXSettingProtocol::create(
    const SettingEventMetadata& metadata, std::shared_ptr<SettingEventSenderInterface> eventSender,
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> storage,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>, bool isCloudAuthoritative) {
    const char* refusal = !eventSender ? "nullEventSender" : !storage ? "nullStorage"
                          : !connectionManager ? "nullConnectionManager" : nullptr;
    if (refusal) {
        refuse("SharedQVXSettingProtocol", refusal);
        return nullptr;
    }
    return std::unique_ptr<SharedQVXSettingProtocol>(new SharedQVXSettingProtocol(
        metadata, std::move(eventSender), std::move(storage), Rules{true, true, true, !isCloudAuthoritative}));
}

std::unique_ptr<DeviceControlledSettingProtocol> DeviceControlledSettingProtocol::create(
    const SettingEventMetadata& metadata, std::shared_ptr<SettingEventSenderInterface> eventSender,
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> storage,
    std::shared_ptr<sdk::QVXConnectionManagerInterface>) {
    const char* refusal = !eventSender ? "nullEventSender" : !storage ? "nullStorage" : nullptr;
    if (refusal) {
        refuse("DeviceControlledSettingProtocol", refusal);
        return nullptr;
    }
    return std::unique_ptr<DeviceControlledSettingProtocol>(new DeviceControlledSettingProtocol(
        metadata, std::move(eventSender), std::move(storage), Rules{true, false, true, true}));
}

std::unique_ptr<CloudControlledSettingProtocol> CloudControlledSettingProtocol::create(
    const SettingEventMetadata& metadata, std::shared_ptr<SettingEventSenderInterface> eventSender,
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> storage,
    std::shared_ptr<sdk::QVXConnectionManagerInterface>) {
    const char* refusal = !eventSender ? "nullEventSender" : !storage ? "nullStorage" : nullptr;
    if (refusal) {
        refuse("CloudControlledSettingProtocol", refusal);
        return nullptr;
    }
    return std::unique_ptr<CloudControlledSettingProtocol>(new CloudControlledSettingProtocol(
        metadata, std::move(eventSender), std::move(storage), Rules{false, true, true, false}));
}

std::unique_ptr<DeviceOnlySettingProtocol> DeviceOnlySettingProtocol::create(
    const SettingEventMetadata& metadata, std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> storage) {
    if (!storage) {
        refuse("DeviceOnlySettingProtocol", "nullStorage");
        return nullptr;
    }
    return std::unique_ptr<DeviceOnlySettingProtocol>(
        new DeviceOnlySettingProtocol(metadata, nullptr, std::move(storage), Rules{true, false, false, false}));
}

qvxCommon::utils::Optional<StateReportGenerator> StateReportGenerator::create(
    const std::vector<ReportFunction>& functions) {
    StateReportGenerator generator;
    for (const auto& function : functions) {
        if (function) generator.m_functions.push_back(function);
    }
    if (generator.m_functions.empty()) {
        ocsdkError(LogEntry("StateReportGenerator", "createFailed").d("reason", "noReportFunction"));
        return {};
    }
    return generator;
}

std::vector<std::string> StateReportGenerator::generateReport() const {
    std::vector<std::string> reports;
    for (const auto& function : m_functions) {
        const auto entry = function();
        reports.push_back(generateSettingStateReport(entry.first, entry.second));
    }
    return reports;
}

std::string StateReportGenerator::generateSettingStateReport(const SettingEventMetadata& metadata,
                                                             const std::string& value) {
    return qvxCommon::qvx::buildJsonEventString(metadata.eventNamespace, metadata.eventReportName, "",
                                                settingPayload(metadata.settingName, value))
        .second;
}

namespace {

template <size_t N>
std::ostream& writeName(std::ostream& stream, const char* const (&names)[N], int value) {
    if (value < 0 || static_cast<size_t>(value) >= N) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    return stream << names[value];
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, LocalChangeResult result) {
    static const char* const names[] = {"NO_CHANGE",      "ENQUEUED",       "BUSY",
                                        "UNAVAILABLE_SETTING", "INVALID_VALUE", "INTERNAL_ERROR",
                                        "UNSUPPORTED_OPERATION"};
    return writeName(stream, names, static_cast<int>(result));
}

std::ostream& operator<<(std::ostream& stream, SettingNotifications notification) {
    static const char* const names[] = {"LOCAL_CHANGE_IN_PROGRESS", "QVX_CHANGE_IN_PROGRESS", "LOCAL_CHANGE",
                                        "QVX_CHANGE",               "LOCAL_CHANGE_FAILED",    "QVX_CHANGE_FAILED",
                                        "LOCAL_CHANGE_CANCELLED",   "QVX_CHANGE_CANCELLED"};
    return writeName(stream, names, static_cast<int>(notification));
}

}  // namespace settings
}  // namespace orlinClientSDK
