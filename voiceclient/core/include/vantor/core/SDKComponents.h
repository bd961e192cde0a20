/* The SDK's own components, merged into the default client's cook book.
 * Together they publish the SDK parts no recipe of the client makes:
 *   ocsdkShared            ShutdownNotifierInterface, ConfigurationNode (the
 *                          merged configuration's root), StartupNotifierInterface
 *   ozsl                   DirectiveSequencerInterface (shut down with the
 *                          client), AudioInputProcessor (required; on the
 *                          default endpoint, observed by the dialog state
 *                          aggregator, shut down with the client)
 *   ozfl                   FocusManagerInterface: the audio focus manager on
 *                          the default channels and the interrupt model
 *   registrationManager    RegistrationManagerInterface,
 *                          EndpointRegistrationManagerInterface
 *   audioEncoderComponent  AudioEncoderInterface (linear PCM)
 *   capabilityAgents::system  UserInactivityMonitorInterface (required; its
 *                          report period as given), SystemCapabilityProvider
 *                          (required; the "System" interface of the default
 *                          endpoint with the supported locales, its directives
 *                          to the inactivity monitor), RevokeAuthorizationHandler
 *                          (required; on the directive sequencer)
 * Each function makes a new cook book; merge each once. */
#ifndef VANTOR_CORE_SDK_COMPONENTS_H
#define VANTOR_CORE_SDK_COMPONENTS_H

#include <chrono>

#include "clientsdk/core/Manufactory.h"

namespace orlinClientSDK {
namespace ocsdkShared {
ocsdkManufactory::internal::CookBook getComponent();
}  // namespace ocsdkShared

namespace ozsl {
ocsdkManufactory::internal::CookBook getComponent();
}  // namespace ozsl

namespace ozfl {
ocsdkManufactory::internal::CookBook getComponent();
}  // namespace ozfl

namespace registrationManager {
ocsdkManufactory::internal::CookBook getBackwardsCompatibleComponent();
}  // namespace registrationManager

namespace audioEncoderComponent {
ocsdkManufactory::internal::CookBook getComponent();
}  // namespace audioEncoderComponent

namespace capabilityAgents {
namespace system {
ocsdkManufactory::internal::CookBook getComponent(std::chrono::milliseconds userInactivityReportPeriod);
}  // namespace system
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
