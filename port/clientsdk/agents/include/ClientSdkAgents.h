/* The voice-client SDK stand-in's agents: the audio input processor, the
 * detector bases, the "System" components, start-up, the encoder, and the
 * client interface; every header, and the decisions they add.
 *
 * Namespaces picked where callers name none:
 *   orlinClientSDK::capabilityAgents::aip        AudioInputProcessor, Initiator
 *   orlinClientSDK::capabilityAgents::system     UserInactivityMonitor,
 *                                                SystemCapabilityProvider,
 *                                                RevokeAuthorizationHandler
 *   orlinClientSDK::qvxCommon::sdkInterfaces     UserInactivityMonitorInterface,
 *                                                RevokeAuthorizationObserverInterface,
 *                                                RequiresStartupInterface,
 *                                                DefaultClientInterface and the
 *                                                observer types it only names
 *   orlinClientSDK::ocsdkStartupManager          StartupNotifier, StartupManager
 *   orlinClientSDK::speechencoder                AudioEncoderInterface, LpcmEncoder
 *   orlinClientSDK::interfaces::smartHub         SmartHubProviderInterface
 *   orlinClientSDK::interfaces::endpointDetection   EndpointDetectionProviderInterface
 *   orlinClientSDK::capabilityAgents::<agent>    each agent of OtherAgents.h in a
 *                                                namespace of its own name
 *   orlinClientSDK::qvxCommon::sdkInterfaces     CallStateObserverInterface,
 *                                                UserInactivityMonitorObserverInterface
 *   orlinClientSDK::capabilityAgents::callManager   CallManager
 *   orlinClientSDK::capabilityAgents::qrn        QRNHandlerInterface, QRNCapabilityAgent,
 *                                                QRNActivityObserverInterface
 *   orlinClientSDK::capabilityAgents::system     ReportStateHandler
 *   orlinClientSDK::qvxCommon::sdkInterfaces     DialogRequestIdManagerInterface,
 *                                                SoftwareComponentReporterInterface
 *   orlinClientSDK::interfaces::endpointDetection   EndpointDetectionReportObserverInterface
 * Recognitions: the initiators are PRESS_AND_HOLD 0, TAP 1, WAKEWORD 2,
 * EXPECT_SPEECH 3; the event is "SpeechRecognizer" "Recognize" with the
 * audio attachment "audio"; the directives "SpeechRecognizer" "StopCapture"
 * (ends the capture) and "ExpectSpeech" ({"timeoutInMilliseconds": N,
 * "initiator": {"type": ...}}; reopens it), the time-out event
 * "ExpectSpeechTimedOut". */
#ifndef CLIENTSDK_CLIENT_SDK_AGENTS_H
#define CLIENTSDK_CLIENT_SDK_AGENTS_H

#include "ClientSdkCore.h"
#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/agents/Detectors.h"
#include "clientsdk/agents/OtherAgents.h"
#include "clientsdk/agents/ReportState.h"
#include "clientsdk/agents/QRN.h"
#include "clientsdk/agents/System.h"

#endif
