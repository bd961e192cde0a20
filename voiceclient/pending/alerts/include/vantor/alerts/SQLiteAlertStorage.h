/* Placeholders: the stores of alerts and notifications, each in its
 * database named by the SDK's configuration. Nothing is stored yet. */
#ifndef VANTOR_ALERTS_SQLITE_ALERT_STORAGE_H
#define VANTOR_ALERTS_SQLITE_ALERT_STORAGE_H

#include <memory>

#include "clientsdk/Configuration.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/core/SystemSound.h"
#include "vantor/alerts/AlertsComponent.h"
#include "vantor/notifications/NotificationsComponent.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace alerts {
namespace storage {

class SQLiteAlertStorage : public AlertStorageInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the alerts audio.
    static std::shared_ptr<SQLiteAlertStorage> create(
        const qvxCommon::utils::configuration::ConfigurationNode& root,
        std::shared_ptr<qvxCommon::sdkInterfaces::audio::AlertsAudioFactoryInterface> alertsAudio,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);
};

}  // namespace storage
}  // namespace alerts

namespace notifications {

class SQLiteNotificationsStorage : public NotificationsStorageInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<SQLiteNotificationsStorage> create(
        const qvxCommon::utils::configuration::ConfigurationNode& root);
};

}  // namespace notifications
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
