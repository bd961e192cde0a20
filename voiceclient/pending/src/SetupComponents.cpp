#include "vantor/connectivity/SetupComponents.h"

#include <atomic>

#include "vantor/pending/PlaceholderAgent.h"

namespace vantor {
namespace connectivity {

using pending::control;
using pending::createPlaceholder;

namespace {
std::atomic<bool> setupInitializeFails{false};
}  // namespace

pending::PlaceholderControl& HeadlessSetupManager::placeholder() { return control<HeadlessSetupManager>(); }

std::shared_ptr<HeadlessSetupManager> HeadlessSetupManager::create(
    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper, std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper,
    Opaque uxEventArbitrator, Opaque softwareUpdateController, Opaque localeAssetsManager, Opaque, Opaque,
    Opaque authInfo) {
    return createPlaceholder<HeadlessSetupManager>("HeadlessSetupManager", "createFailed",
                                                   {{vipcWrapper != nullptr, "nullVipcWrapper"},
                                                    {mipcWrapper != nullptr, "nullMipcWrapper"},
                                                    {uxEventArbitrator != nullptr, "nullUXEventArbitrator"},
                                                    {softwareUpdateController != nullptr, "nullSoftwareUpdate"},
                                                    {localeAssetsManager != nullptr, "nullLocaleAssetsManager"},
                                                    {authInfo != nullptr, "nullAuthInfo"}});
}

bool HeadlessSetupManager::initialize(bool outOfBoxSetupEmpty) {
    placeholder().record(outOfBoxSetupEmpty ? "initialize:1" : "initialize:0");
    return !setupInitializeFails.load();
}

void HeadlessSetupManager::setInitializeFails(bool fails) { setupInitializeFails = fails; }

pending::PlaceholderControl& AutoWifiUpdateManager::placeholder() { return control<AutoWifiUpdateManager>(); }

std::shared_ptr<AutoWifiUpdateManager> AutoWifiUpdateManager::create(
    std::shared_ptr<HeadlessSetupManager> setupManager, std::shared_ptr<corvane::util::ScheduledExecutor> executor,
    Opaque, std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<AutoWifiUpdateManager>("AutoWifiUpdateManager", "createFailed",
                                                    {{setupManager != nullptr, "nullSetupManager"},
                                                     {executor != nullptr, "nullExecutor"},
                                                     {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

pending::PlaceholderControl& RemoteTransferHandler::placeholder() { return control<RemoteTransferHandler>(); }

std::shared_ptr<RemoteTransferHandler> RemoteTransferHandler::create(Opaque interactionManager) {
    return createPlaceholder<RemoteTransferHandler>("RemoteTransferHandler", "createFailed",
                                                    {{interactionManager != nullptr, "nullInteractionManager"}});
}

}  // namespace connectivity
}  // namespace vantor
