#include "vantor/interaction/InteractionManager.h"

#include <string>

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& InteractionManager::placeholder() { return control<InteractionManager>(); }

std::shared_ptr<InteractionManager> InteractionManager::create(
    std::weak_ptr<void> defaultClient, std::weak_ptr<void>, std::shared_ptr<void> settingsManager,
    std::shared_ptr<void> setupManager, std::shared_ptr<void> mixerRecordWrapper, std::shared_ptr<void>,
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
    std::shared_ptr<void>, std::shared_ptr<void> volumeInteractionHandler, const AudioProvider&, const AudioProvider&,
    const AudioProvider&, std::shared_ptr<void>) {
    return createPlaceholder<InteractionManager>("InteractionManager", "createFailed",
                                                 {{!defaultClient.expired(), "nullDefaultClient"},
                                                  {settingsManager != nullptr, "nullSettingsManager"},
                                                  {setupManager != nullptr, "nullSetupManager"},
                                                  {mixerRecordWrapper != nullptr, "nullMixerRecordWrapper"},
                                                  {mipcWrapper != nullptr, "nullMipcWrapper"},
                                                  {vipcWrapper != nullptr, "nullVipcWrapper"},
                                                  {volumeInteractionHandler != nullptr, "nullVolumeHandler"}});
}

}  // namespace vantorApp
}  // namespace corvane
