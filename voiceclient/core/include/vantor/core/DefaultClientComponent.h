/* The default client's recipe list: one cook book saying how every part of
 * the voice client is obtained, from the objects its creation made before
 * and the SDK's and the client's components. Nothing is checked here: an
 * empty instance goes in as such, and each factory reports its own missing
 * inputs when it is finally called. The client's creation checks the cook
 * book for completeness and builds the manufactory from it. */
#ifndef VANTOR_CORE_DEFAULT_CLIENT_COMPONENT_H
#define VANTOR_CORE_DEFAULT_CLIENT_COMPONENT_H

#include <memory>
#include <set>
#include <string>

#include "ClientSdkAgents.h"
#include "ClientSdkCloud.h"
#include "clientsdk/Notifier.h"
#include "clientsdk/core/Manufactory.h"
#include "vantor/alerts/AlertsComponent.h"
#include "vantor/bluetooth/BluetoothComponent.h"
#include "vantor/core/ApplicationAudioPipeline.h"
#include "vantor/core/EqualizerRuntimeSetup.h"
#include "vantor/notifications/NotificationsComponent.h"
#include "vantor/settings/SettingsComponents.h"

namespace orlinClientSDK {
namespace defaultClient {

// Tells the event-processed observers (the capabilities delegate among
// them) of each "EventProcessed" the cloud sends.
class OrlinEventProcessedNotifier : public capabilityAgents::orlin::OrlinEventProcessedNotifierInterface {
public:
    using Observer = qvxCommon::sdkInterfaces::OrlinEventProcessedObserverInterface;
    OrlinEventProcessedNotifier();
    void addObserver(const std::shared_ptr<Observer>& observer) override;
    void removeObserver(const std::shared_ptr<Observer>& observer) override;
    // One that can no longer be locked is passed on as empty.
    void addWeakPtrObserver(const std::weak_ptr<Observer>& observer) override;
    void removeWeakPtrObserver(const std::weak_ptr<Observer>& observer) override;
    void notifyObservers(Callback notify) override;
    bool notifyObserversInReverse(Callback notify) override;
    void setAddObserverFunction(Callback addObserverFunction) override;

private:
    std::unique_ptr<notifierInterfaces::NotifierDataInterface> m_data;
};

class DefaultClientComponent {
public:
    // The cook book (a copy); the stub factory, the storage and the router
    // factory are captured by their recipes and live as long as it.
    static ocsdkManufactory::internal::CookBook getComponent(
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::LocaleAssetsManagerInterface> localeAssetsManager,
        std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::MiscStorageInterface> miscStorage,
        std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> internetConnectionMonitor,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayManagerInterface> gatewayManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::CapabilitiesDelegateInterface> capabilitiesDelegate,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<acl::TransportFactoryInterface> transportFactory,
        std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeFactoryInterface> channelVolumeFactory,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExpectSpeechTimeoutHandlerInterface> expectSpeechTimeoutHandler,
        std::shared_ptr<EqualizerRuntimeSetup> equalizerRuntimeSetup,
        std::shared_ptr<qvxCommon::utils::mediaPlayer::PooledMediaResourceProviderInterface> audioMediaResourceProvider,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::MessageStorageInterface> messageStorage,
        std::shared_ptr<qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager,
        std::shared_ptr<settings::SystemTimeZoneInterface> systemTimezone,
        std::shared_ptr<qvxCommon::sdkInterfaces::audio::AudioFactoryInterface> audioFactory,
        std::shared_ptr<capabilityAgents::alerts::AlertStorageInterface> alertStorage,
        std::shared_ptr<capabilityAgents::bluetooth::BluetoothConnectionRulesProviderInterface>
            bluetoothConnectionRules,
        std::shared_ptr<qvxCommon::sdkInterfaces::bluetooth::BluetoothDeviceManagerInterface> bluetoothDeviceManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::BluetoothStorageInterface> bluetoothStorage,
        std::shared_ptr<capabilityAgents::notifications::NotificationsStorageInterface> notificationsStorage,
        std::shared_ptr<crypto::CryptoFactoryInterface> cryptoFactory,
        std::shared_ptr<StubApplicationAudioPipelineFactory> stubAudioPipelineFactory,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> deviceSettingStorage,
        std::shared_ptr<acl::MessageRouterFactoryInterface> messageRouterFactory,
        const std::set<std::string>& externalMediaPlayerAdapterIds, bool startAlertSchedulingOnInitialization);
};

}  // namespace defaultClient
}  // namespace orlinClientSDK

#endif
