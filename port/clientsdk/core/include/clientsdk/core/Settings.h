/* Settings: the events a setting sends, and the protocols that decide when
 * a change is applied, stored, reported or reverted and what its observers
 * are told. The setting itself (it supplies the apply, revert and notify
 * callables) is the voice client's.
 *
 * Every protocol keeps the setting's text under "<namespace>::<setting
 * name>" in the device setting storage with the state of the change; a
 * change not yet accepted by the cloud is reported again when the setting
 * is restored (at the next start). */
#ifndef CLIENTSDK_CORE_SETTINGS_H
#define CLIENTSDK_CORE_SETTINGS_H

#include <functional>
#include <condition_variable>
#include <future>
#include <initializer_list>
#include <mutex>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "clientsdk/Logger.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/Storage.h"
#include "clientsdk/Threading.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace settings {

// Event namespace, changed-event name, report-event name, setting name.
struct SettingEventMetadata {
    std::string eventNamespace;
    std::string eventChangedName;
    std::string eventReportName;
    std::string settingName;
};

enum class SettingNotifications : int {
    LOCAL_CHANGE_IN_PROGRESS = 0,
    QVX_CHANGE_IN_PROGRESS = 1,
    LOCAL_CHANGE = 2,
    QVX_CHANGE = 3,
    LOCAL_CHANGE_FAILED = 4,
    QVX_CHANGE_FAILED = 5,
    LOCAL_CHANGE_CANCELLED = 6,
    QVX_CHANGE_CANCELLED = 7,
};

enum class LocalChangeResult : int {
    NO_CHANGE = 0,
    ENQUEUED = 1,
    BUSY = 2,
    UNAVAILABLE_SETTING = 3,
    INVALID_VALUE = 4,
    INTERNAL_ERROR = 5,
    UNSUPPORTED_OPERATION = 6,
};

enum class WakeWordConfirmationSettingType : int { NONE = 0, TONE = 1 };
enum class SpeechConfirmationSettingType : int { NONE = 0, TONE = 1 };

namespace types {

// The device's network as the cloud is told of it; every field optional.
struct NetworkInfo {
    enum class ConnectionType : int { ETHERNET = 0, WIFI = 1 };
    enum class ConnectionState : int { CONNECTED = 0, DISCONNECTED = 1 };
    qvxCommon::utils::Optional<ConnectionType> connectionType;
    qvxCommon::utils::Optional<ConnectionState> connectionState;
    qvxCommon::utils::Optional<std::string> essid;
    qvxCommon::utils::Optional<std::string> bssid;
    qvxCommon::utils::Optional<std::string> ipAddress;
    qvxCommon::utils::Optional<std::string> subnetMask;
    qvxCommon::utils::Optional<std::string> macAddress;
    qvxCommon::utils::Optional<std::string> dhcpServerAddress;
    qvxCommon::utils::Optional<bool> isStaticIP;
    bool operator==(const NetworkInfo& other) const {
        return connectionType == other.connectionType && connectionState == other.connectionState &&
               essid == other.essid && bssid == other.bssid && ipAddress == other.ipAddress &&
               subnetMask == other.subnetMask && macAddress == other.macAddress &&
               dhcpServerAddress == other.dhcpServerAddress && isStaticIP == other.isStaticIP;
    }
};

}  // namespace types

class SettingEventSenderInterface {
public:
    virtual ~SettingEventSenderInterface() = default;
    // Each answers whether the cloud accepted the event.
    virtual std::shared_future<bool> sendChangedEvent(const std::string& value) = 0;
    virtual std::shared_future<bool> sendReportEvent(const std::string& value) = 0;
    virtual std::shared_future<bool> sendStateReportEvent(const std::string& payload) = 0;
    // Ends retries in progress (their futures answer false).
    virtual void cleanup() = 0;
};

/* Sends {"<setting name>": <value>} as the changed or report event,
 * retrying refused sends after the retry table's delays, one retry per
 * entry. A value that is no JSON text is sent as a string. */
class CLIENTSDK_CORE_EXPORT SettingEventSender : public SettingEventSenderInterface {
public:
    static const std::vector<int>& getDefaultRetryTable();
    // None without a message sender or with an incomplete metadata.
    static std::unique_ptr<SettingEventSender> create(
        const SettingEventMetadata& metadata,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        const std::vector<int>& retryTable = getDefaultRetryTable());
    ~SettingEventSender() override;

    std::shared_future<bool> sendChangedEvent(const std::string& value) override;
    std::shared_future<bool> sendReportEvent(const std::string& value) override;
    std::shared_future<bool> sendStateReportEvent(const std::string& payload) override;
    void cleanup() override;

private:
    SettingEventSender(SettingEventMetadata metadata,
                       std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
                       std::vector<int> retryTable);
    std::shared_future<bool> send(const std::string& eventName, const std::string& payload);
    bool sendWithRetries(const std::string& eventJson);

    const SettingEventMetadata m_metadata;
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
    const std::vector<int> m_retryTable;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> m_inFlight;
    qvxCommon::utils::threading::Executor m_executor;  // last: it goes first
};

class SettingProtocol {
public:
    using ApplyFunction = std::function<std::pair<bool, std::string>()>;
    using RevertFunction = std::function<std::string()>;
    using NotifyFunction = std::function<void(SettingNotifications)>;
    using RestoreFunction = std::function<std::pair<bool, std::string>(const std::string& storedValue)>;

    virtual LocalChangeResult localChange(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) = 0;
    virtual bool qvxChange(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) = 0;
    virtual bool restoreValue(RestoreFunction restore, NotifyFunction notify) = 0;
    virtual bool clearData() = 0;
    virtual ~SettingProtocol() = default;
};

/* The common body of the protocols. A change runs on the protocol's own
 * thread (local changes answer ENQUEUED at once): in progress is notified,
 * the value applied, stored, the change notified, then reported. A value
 * that cannot be stored is reverted and the change notified as failed. */
class CLIENTSDK_CORE_EXPORT SettingProtocolBase : public SettingProtocol {
public:
    ~SettingProtocolBase() override;
    LocalChangeResult localChange(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) override;
    bool qvxChange(ApplyFunction apply, RevertFunction revert, NotifyFunction notify) override;
    bool restoreValue(RestoreFunction restore, NotifyFunction notify) override;
    bool clearData() override;

protected:
    enum class Reporting { NONE, CHANGED_EVENT, REPORT_EVENT };
    struct Rules {
        bool acceptsLocalChanges;
        bool acceptsQvxChanges;
        bool reports;                 // sends events at all
        bool reportsRestoredDefault;  // a default never stored goes to the cloud
    };

    SettingProtocolBase(const SettingEventMetadata& metadata, std::shared_ptr<SettingEventSenderInterface> eventSender,
                        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage,
                        Rules rules);

private:
    using Status = qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface::SettingStatus;
    void change(bool local, const ApplyFunction& apply, const RevertFunction& revert, const NotifyFunction& notify);
    // Sends the event and marks the stored value synchronised once accepted.
    void report(bool local, const std::string& value);

    const std::string m_key;
    std::shared_ptr<SettingEventSenderInterface> m_eventSender;
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> m_storage;
    const Rules m_rules;
    qvxCommon::utils::threading::Executor m_executor;  // last: it goes first
};

// Changed on the device and by the cloud; both reported.
class CLIENTSDK_CORE_EXPORT SharedQVXSettingProtocol : public SettingProtocolBase {
public:
    // None when an argument is missing. With `isCloudAuthoritative` a
    // default never stored is kept without being reported.
    static std::unique_ptr<SharedQVXSettingProtocol> create(
        const SettingEventMetadata& metadata, std::shared_ptr<SettingEventSenderInterface> eventSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        bool isCloudAuthoritative = false);

private:
    using SettingProtocolBase::SettingProtocolBase;
};

// Changed on the device only and reported; the cloud cannot change it.
class CLIENTSDK_CORE_EXPORT DeviceControlledSettingProtocol : public SettingProtocolBase {
public:
    static std::unique_ptr<DeviceControlledSettingProtocol> create(
        const SettingEventMetadata& metadata, std::shared_ptr<SettingEventSenderInterface> eventSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager = nullptr);

private:
    using SettingProtocolBase::SettingProtocolBase;
};

// Changed by the cloud only; local changes are refused.
class CLIENTSDK_CORE_EXPORT CloudControlledSettingProtocol : public SettingProtocolBase {
public:
    static std::unique_ptr<CloudControlledSettingProtocol> create(
        const SettingEventMetadata& metadata, std::shared_ptr<SettingEventSenderInterface> eventSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager = nullptr);

private:
    using SettingProtocolBase::SettingProtocolBase;
};

// Kept on the device only; nothing is reported and the cloud cannot change it.
class CLIENTSDK_CORE_EXPORT DeviceOnlySettingProtocol : public SettingProtocolBase {
public:
    static std::unique_ptr<DeviceOnlySettingProtocol> create(
        const SettingEventMetadata& metadata,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage);

private:
    using SettingProtocolBase::SettingProtocolBase;
};

/* Builds the state report of several settings: each report function
 * answers the setting's metadata and its current value text. */
class CLIENTSDK_CORE_EXPORT StateReportGenerator {
public:
    using ReportFunction = std::function<std::pair<SettingEventMetadata, std::string>()>;
    // None without a report function.
    static qvxCommon::utils::Optional<StateReportGenerator> create(const std::vector<ReportFunction>& functions);
    StateReportGenerator() = default;
    // One report per function: {"<setting name>": <value>} payload texts
    // in the metadata's namespace, as changed-event JSON.
    std::vector<std::string> generateReport() const;
    static std::string generateSettingStateReport(const SettingEventMetadata& metadata, const std::string& value);

    /* One report function per slot of a settings manager whose
     * configuration holds event metadata, from the last slot down to the
     * first; each keeps the manager alive and reads the slot's setting
     * string (`getJsonValue<slot>`) when called. None without a manager. */
    template <typename ManagerT>
    static qvxCommon::utils::Optional<StateReportGenerator> create(
        std::shared_ptr<ManagerT> manager, const typename ManagerT::SettingConfigurations& configurations) {
        if (!manager) {
            qvxCommon::utils::logger::ocsdkError(
                qvxCommon::utils::logger::LogEntry("StateReportGenerator", "createFailed").d("reason", "nullManager"));
            return {};
        }
        StateReportGenerator generator;
        addReportFunctions(generator.m_functions, manager, configurations,
                           std::make_index_sequence<ManagerT::NUMBER_OF_SETTINGS>());
        return generator;
    }

private:
    template <typename ManagerT, size_t... indexes>
    static void addReportFunctions(std::vector<ReportFunction>& functions, const std::shared_ptr<ManagerT>& manager,
                                   const typename ManagerT::SettingConfigurations& configurations,
                                   std::index_sequence<indexes...>) {
        constexpr size_t last = sizeof...(indexes) - 1;
        (void)std::initializer_list<int>{
            (addReportFunction<ManagerT, last - indexes>(functions, manager, configurations), 0)...};
    }
    template <typename ManagerT, size_t index>
    static void addReportFunction(std::vector<ReportFunction>& functions, const std::shared_ptr<ManagerT>& manager,
                                  const typename ManagerT::SettingConfigurations& configurations) {
        const auto& metadata = std::get<index>(configurations).metadata;
        if (!metadata.hasValue()) return;
        functions.push_back([manager, slotMetadata = metadata.value()] {
            return std::make_pair(slotMetadata, manager->template getJsonValue<index>());
        });
    }

    std::vector<ReportFunction> m_functions;
};

}  // namespace settings
}  // namespace orlinClientSDK

#endif
