/* The voice-client SDK stand-in's agent framework: every header of its core
 * library, and the decisions it adds to those of ClientSdk.h.
 *
 * Namespaces picked where callers name none:
 *   orlinClientSDK::registrationManager          CustomerDataManager(Interface),
 *                                                CustomerDataHandler,
 *                                                CustomerDataManagerFactory
 *   orlinClientSDK::qvxCommon::qvx               MessageInterpreter, QVXContext,
 *                                                CapabilityTag, CapabilityState,
 *                                                PlayerActivity,
 *                                                DirectiveRoutingRule,
 *                                                DialogUXStateAggregator,
 *                                                SystemClockMonitor, SystemClockNotifier
 *   orlinClientSDK::qvxCommon::interruptModel    InterruptModel
 *   orlinClientSDK::qvxCommon::focusManager      FocusManager
 *   orlinClientSDK::qvxCommon::sdkInterfaces::bluetooth   device, host controller,
 *                                                device manager, service interfaces
 *   orlinClientSDK::qvxCommon::utils::bluetooth  BluetoothEventBus, BluetoothEvent
 *   orlinClientSDK::qvxCommon::utils::endpoints  endpoint attribute checks
 *   orlinClientSDK::settings                     SettingInterface, SettingObserverInterface,
 *                                                GuardedValue, SettingManager,
 *                                                SettingConfiguration, SettingCallbacks,
 *                                                DeviceSettingsManager, DeviceSettingIndex
 *   orlinClientSDK::settings::types              AlarmVolumeRampTypes (the alarm
 *                                                volume ramp value), WakeWords, DeviceLocales,
 *                                                LocaleWakeWordsSetting
 *   orlinClientSDK::qvxCommon::sdkInterfaces     OrlinInterfaceMessageSender(Internal)Interface,
 *                                                LocaleAssetsManagerInterface and its observer,
 *                                                CapabilityConfigurationChangeObserverInterface,
 *                                                MediaSessionHandlerInterface,
 *                                                SystemSoundPlayerInterface,
 *                                                ExpectSpeechTimeoutHandlerInterface,
 *                                                the render-player-info-cards interfaces
 *   orlinClientSDK::qvxCommon::sdkInterfaces::audio   AudioFactoryInterface and the
 *                                                alerts, communications, notifications and
 *                                                system sound factories
 *   orlinClientSDK::capabilityAgents::orlin      OrlinInterfaceMessageSender,
 *                                                OrlinInterfaceCapabilityAgent
 *   orlinClientSDK::capabilityAgents::deviceLocalPair   DeviceLocalPairHandler,
 *                                                DeviceLocalPairCapabilityAgent
 *   orlinClientSDK::qvxCommon::utils::mediaPlayer   DeviceConfigReaderInterface,
 *                                                FactoryCreatorInterface (getFirstFactory,
 *                                                getSecondFactory), DynamicMediaPlayerFactory,
 *                                                PooledMediaResourceProviderInterface,
 *                                                MediaSession, SystemSoundPlayer
 *   orlinClientSDK::mediaPlayer                  FadingInterface, AudioNormalizerInterface
 *   orlinClientSDK::captions                     CaptionManagerInterface, CaptionData
 *   orlinClientSDK::endpoints                    Endpoint, EndpointBuilder,
 *                                                DefaultEndpointBuilder,
 *                                                EndpointRegistrationManager
 *   orlinClientSDK::registrationManager          RegistrationManager
 *   orlinClientSDK::wifiProfileManager           WiFiProfileManagerFactory (parts: Wi-Fi
 *                                                manager, configurations, agent, connection
 *                                                observer, object to shut down),
 *                                                WiFiProfileManagerCapabilityAgent
 *
 * Rules of the framework:
 *   - Directives are delivered on the sequencer's own thread by (endpoint,
 *     namespace, name). A directive whose policy uses no medium and does
 *     not block is handled at once ("handleDirectiveImmediately"); any
 *     other is pre-handled on arrival and handled in arrival order.
 *     Blocking: a blocking directive holds its mediums (audio, visual)
 *     until its result is completed or failed (a dropped result counts as
 *     failed); later directives on one of those mediums wait, directives on
 *     other mediums go on. A new dialog request id cancels the directives
 *     of other dialogs; an unknown directive is answered with one
 *     UNSUPPORTED_OPERATION exception; `setFailed` itself sends nothing (the
 *     agent base's sendExceptionEncounteredAndReportFailed sends the one
 *     exception, carrying the unparsed directive).
 *   - Directive texts that do not parse are answered with one
 *     UNEXPECTED_INFORMATION_RECEIVED exception carrying the text.
 *   - Focus: every decision and observer call runs on the focus manager's
 *     thread in request order; the least important channel is told first.
 *     An observer may call back into the manager (its request is queued) but
 *     must not wait there for a future of the manager.
 *   - Sending never blocks: message senders queue; every request gets
 *     exactly one `sendCompleted`. The certified sender stores first and
 *     sends one message at a time, in order, while connected; a message
 *     leaves its storage once the cloud accepted it or refused it as a bad
 *     request.
 *   - The dialog UX state rules are written at the aggregator
 *     (clientsdk/core/Observers.h).
 *   - Setting protocols store the setting's text under "<namespace>::<setting
 *     name>"; the order of a change is: in progress notified, applied,
 *     stored, change notified, reported; a value that cannot be stored is
 *     reverted and the change notified as failed.
 *   - Settings are held by index in a SettingManager; getValue reads the
 *     value in effect, setValue is the setting's local change, observers
 *     are the settings' own. Values of integers and enumerations up to four
 *     bytes are atomic, others guarded by a mutex of their own.
 *   - Endpoints: registration routes the endpoint's directive handlers and
 *     hands its capabilities to the capabilities delegate, and is settled at
 *     once (publication to the cloud is the delegate's, after connecting);
 *     the default endpoint can be updated but not removed. Every endpoint
 *     but the default one gets its own "Orlin" interface agent when built.
 *   - The content player factory picks its lender at every acquisition:
 *     media-player mode 2 the second (multi-room) factory, any other the
 *     first; an empty factory gives way to the other.
 *   - Manufactory: the untyped members of the cook book and the runtime
 *     manufactory (validity, copy, cycle check, creation, caches) are
 *     defined here; the typed members are the voice client's. */
#ifndef CLIENTSDK_CLIENT_SDK_CORE_H
#define CLIENTSDK_CLIENT_SDK_CORE_H

#include "ClientSdk.h"
#include "clientsdk/core/Attachment.h"
#include "clientsdk/core/AudioInput.h"
#include "clientsdk/core/Bluetooth.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/CertifiedSender.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk/core/DeviceLocalPair.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "clientsdk/core/Endpoints.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk/core/LocaleAssets.h"
#include "clientsdk/core/LocaleWakeWordsSetting.h"
#include "clientsdk/core/Manufactory.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/MediaSession.h"
#include "clientsdk/core/Messaging.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/OrlinInterface.h"
#include "clientsdk/core/PlayerInfo.h"
#include "clientsdk/core/Registration.h"
#include "clientsdk/core/SettingManager.h"
#include "clientsdk/core/Settings.h"
#include "clientsdk/core/SystemSound.h"
#include "clientsdk/core/WiFi.h"
#include "clientsdk/core/WiFiProfileManager.h"

#endif
