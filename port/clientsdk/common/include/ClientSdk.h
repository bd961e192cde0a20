/* The voice-client SDK stand-in: every header of its common library, and
 * the decisions its libraries share.
 *
 * Namespaces picked where callers name none:
 *   orlinClientSDK::qvxCommon::utils            Base64Url, MacAddressString,
 *                                               Optional, TypeIndex, DeviceInfo,
 *                                               AudioFormat, MediaType, WaitEvent,
 *                                               RetryTimer, RequiresShutdown
 *   orlinClientSDK::qvxCommon::utils::codecUtils   encodeHex
 *   orlinClientSDK::qvxCommon::utils::filesystem   exists, makeDirectory
 *   orlinClientSDK::qvxCommon::utils::threading    PromiseResolver, PromiseOutcome
 *   orlinClientSDK::qvxCommon::utils::timing       TimeUtils, TimePoint, MultiTimer,
 *                                                  SteadyTimerDelegate(Factory)
 *   orlinClientSDK::qvxCommon::utils::logger       PlatformLogSink (the default sink)
 *   orlinClientSDK::qvxCommon::utils::power        PowerResource, WakeGuard
 *   orlinClientSDK::qvxCommon::sdkInterfaces::timing   PeriodType
 *   orlinClientSDK::crypto                         DigestInterface, DigestType
 *   orlinClientSDK::notifierInterfaces             NotifierDataInterface
 *   orlinClientSDK::notifier                       Notifier, NotifierTraits
 *   orlinClientSDK::ocsdkShutdownManager           ShutdownNotifierInterface,
 *                                                  ShutdownManager(Interface)
 *   orlinClientSDK::storage::sqliteStorage         SQLiteTransaction, SQLiteMiscStorage
 *   orlinClientSDK::qvxCommon::sdkInterfaces::storage   DeviceSettingStorageInterface,
 *                                                  MessageStorageInterface,
 *                                                  CapabilitiesDelegateStorageInterface,
 *                                                  BluetoothStorageInterface
 *
 * Where callers use the SDK in two ways, the SDK's libraries offer both:
 *   - the timer's start operation is `start` and `callTask`;
 *   - the channel volume interface has both sets of operation names
 *     (adjustUnduckedVolume / changeUnduckedVolume, setMute / setChannelMute,
 *     getSpeakerType / channelType, getId / channelId);
 *   - message request status 14 is both CLIENT_ERROR_BAD_REQUEST and
 *     BAD_REQUEST;
 *   - the default client's observer registrations exist under both names
 *     (add...Observer and register...Observer);
 *   - buildJsonEventString has the three argument lists its callers use;
 *   - the message request has both its 4- and its 7-argument constructor;
 *   - SDK initialisation takes a list of streams or built parameters;
 *   - the speech synthesizer observer's 4-argument state change forwards by
 *     default to the 3-argument one.
 * And these choices hold for all of them:
 *   - a focus activity has a constructor and a checked `create` (empty when
 *     the interface name or the observer is missing);
 *   - a namespace-and-name pair converts implicitly to a capability tag of
 *     the default endpoint (empty endpoint id);
 *   - a message header's nine texts are, in order: namespace, name, message
 *     id, dialog request id, correlation token, event correlation token,
 *     payload version, instance, and one reserved; the constructor checks
 *     the first three are set;
 *   - the default client's failed connect is logged at error level;
 *   - device settings have eight indexes, 0 to 7 (7: network information);
 *   - an executor's `shutdown` drops its queued tasks, its destruction runs
 *     them;
 *   - platform log sinks map the SDK's levels themselves; the SDK fixes only
 *     the level numbers.
 * The agent framework's own decisions (directive blocking, focus threads,
 * the dialog UX state rules, setting protocols, the manufactory split) are
 * in ClientSdkCore.h of the core library.
 * The shared data stream (SharedDataStream.h) is kept here beside its
 * primitives, not with the voice client that makes the microphone stream:
 * the audio input processor of the SDK reads it too, and the SDK may not
 * include upwards.
 * The SQLite files are configured as device paths under "databaseFilePath"
 * of "miscDatabase" (misc key/value store), "deviceSettings" (device
 * settings) and "certifiedSender" (messages awaiting delivery). */
#ifndef CLIENTSDK_CLIENT_SDK_H
#define CLIENTSDK_CLIENT_SDK_H

#include "clientsdk/Configuration.h"
#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/Notifier.h"
#include "clientsdk/Power.h"
#include "clientsdk/SQLite.h"
#include "clientsdk/Sds.h"
#include "clientsdk/SharedDataStream.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Storage.h"
#include "clientsdk/Strings.h"
#include "clientsdk/Threading.h"
#include "clientsdk/Timer.h"
#include "clientsdk/TimerDelegate.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/Values.h"

#endif
