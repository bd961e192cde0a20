#include "vantor/connectivity/SetupComponents.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace vantor {
namespace connectivity {

using pending::control;
using pending::createPlaceholder;

pending::PlaceholderControl& RemoteTransferHandler::placeholder() { return control<RemoteTransferHandler>(); }

std::shared_ptr<RemoteTransferHandler> RemoteTransferHandler::create(Opaque interactionManager) {
    return createPlaceholder<RemoteTransferHandler>("RemoteTransferHandler", "createFailed",
                                                    {{interactionManager != nullptr, "nullInteractionManager"}});
}

}  // namespace connectivity
}  // namespace vantor
