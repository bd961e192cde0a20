/* Placeholders: the handler of a transfer of the device to another
 * account. Inputs owned by subsystems not built yet are taken as opaque
 * objects. */
#ifndef VANTOR_CONNECTIVITY_SETUP_COMPONENTS_H
#define VANTOR_CONNECTIVITY_SETUP_COMPONENTS_H

#include <memory>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/Registration.h"
#include "vantor/connectivity/VLinkController.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/statepublishing/TimeObservers.h"

namespace corvane {
namespace util {
class MipcWrapper;
class ScheduledExecutor;
class VipcWrapper;
}  // namespace util
}  // namespace corvane

namespace vantor {
namespace connectivity {

using Opaque = std::shared_ptr<void>;

// Takes a transfer of the device to another account; records
// "onRuvoAccountEventReceived".
class RemoteTransferHandler : public corvane::vantorApp::RuvoAccountObserverInterface {
public:
    static pending::PlaceholderControl& placeholder();
    // Empty without the interaction manager.
    static std::shared_ptr<RemoteTransferHandler> create(Opaque interactionManager);
    void onRuvoAccountEventReceived(const void*) override { placeholder().record("onRuvoAccountEventReceived"); }
};

}  // namespace connectivity
}  // namespace vantor

#endif
