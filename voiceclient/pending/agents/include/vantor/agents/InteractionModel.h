/* Placeholder: the interaction model agent's component. */
#ifndef VANTOR_AGENTS_INTERACTION_MODEL_H
#define VANTOR_AGENTS_INTERACTION_MODEL_H

#include <memory>

#include "clientsdk/Notifier.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "clientsdk/core/Endpoints.h"
#include "clientsdk/core/Manufactory.h"
#include "clientsdk/core/Observers.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace interactionModel {

using InteractionModelNotifierInterface = notifierInterfaces::NotifierInterface<
    ocsdkInteractionModelInterfaces::InteractionModelRequestProcessingObserverInterface>;

class InteractionModelCapabilityAgent {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<InteractionModelCapabilityAgent> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<InteractionModelNotifierInterface> notifier,
        endpoints::DefaultEndpointCapabilitiesRegistrarInterface registrar);
};

std::shared_ptr<InteractionModelNotifierInterface> createInteractionModelNotifier();

// Required: the agent <- (directive sequencer, exception sender, notifier,
// default endpoint registrar); retained: the notifier <- ().
ocsdkManufactory::internal::CookBook getInteractionModelComponent();

class InteractionModelComponent {
public:
    static ocsdkManufactory::internal::CookBook getComponent() { return getInteractionModelComponent(); }
};

}  // namespace interactionModel
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
