/* Placeholder: the captions component. Its recipe makes no caption
 * manager, so captions are off. */
#ifndef VANTOR_AGENTS_CAPTIONS_H
#define VANTOR_AGENTS_CAPTIONS_H

#include <memory>

#include "clientsdk/Shutdown.h"
#include "clientsdk/core/Manufactory.h"
#include "clientsdk/core/Media.h"

namespace orlinClientSDK {
namespace captions {

// Empty always; logs "createCaptionManagerInterfaceFailed" first without a
// notifier.
std::shared_ptr<CaptionManagerInterface> createCaptionManagerInterface(
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier);

class CaptionsComponent {
public:
    // One retained recipe: CaptionManagerInterface <- (shutdown notifier).
    static ocsdkManufactory::internal::CookBook getComponent();
};

}  // namespace captions
}  // namespace orlinClientSDK

#endif
