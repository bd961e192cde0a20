/* Placeholder: the gadget manager, which sends the gadgets' events to the
 * cloud through the message sender it is given. */
#ifndef VANTOR_METRICS_GADGET_MANAGER_H
#define VANTOR_METRICS_GADGET_MANAGER_H

#include <memory>
#include <mutex>

#include "clientsdk/agents/OtherAgents.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/Observers.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util
namespace vantorApp {

class GadgetManager : public orlinClientSDK::interfaces::gadgetManager::GadgetManagerInterface,
                      public orlinClientSDK::qvxCommon::sdkInterfaces::SpeechSynthesizerObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<GadgetManager> create(
        std::shared_ptr<util::VipcWrapper> vipcWrapper,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager);
    void handleDirective(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::QVXDirective> directive) override;
    void setMessageSender(
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface> sender) override;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface> getMessageSender() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
