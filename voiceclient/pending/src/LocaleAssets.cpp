#include "vantor/wakeword/LocaleAssets.h"

#include <atomic>
#include <fstream>

#include "vantor/pending/PlaceholderAgent.h"
#include "vantor/settings/SettingAgents.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& LocaleChangeRequestor::placeholder() { return control<LocaleChangeRequestor>(); }

std::shared_ptr<LocaleChangeRequestor> LocaleChangeRequestor::create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                                     std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<LocaleChangeRequestor>(
        "LocaleChangeRequestor", "createFailed",
        {{mipcWrapper != nullptr, "nullMipcWrapper"}, {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

void LocaleChangeRequestor::setDefaultClient(
    std::shared_ptr<::orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface> defaultClient) {
    placeholder().record("setDefaultClient");
    m_defaultClient = std::move(defaultClient);
}

std::vector<std::string> LocaleChangeRequestor::getLocales() {
    placeholder().record("getLocales");
    return {"en-US"};
}

::vantor::pending::PlaceholderControl& WakeWordCapabilities::placeholder() { return control<WakeWordCapabilities>(); }

std::shared_ptr<WakeWordCapabilities> WakeWordCapabilities::create(const std::string& mapFilePath,
                                                                   const std::string& locale, const std::string&) {
    placeholder().record("create:" + mapFilePath);
    const bool readable = std::ifstream(mapFilePath).good();
    if (::vantor::pending::refuses("WakeWordCapabilities", "createFailed", {{readable, "file not found"}}) ||
        placeholder().createFails()) {
        return nullptr;
    }
    return std::make_shared<WakeWordCapabilities>(mapFilePath, locale);
}

::vantor::pending::PlaceholderControl& LocaleAssetsManager::placeholder() { return control<LocaleAssetsManager>(); }

namespace {
std::atomic<bool> localeSetupFails{false};
}  // namespace

bool LocaleAssetsManager::setup(std::shared_ptr<void> wakeWordEngine, std::shared_ptr<void>, const std::string&) {
    placeholder().record("setup");
    return wakeWordEngine && !localeSetupFails.load();
}

void LocaleAssetsManager::setSetupFails(bool fails) { localeSetupFails = fails; }

std::shared_ptr<LocaleAssetsManager> LocaleAssetsManager::create(
    std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> artifacts,
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
    std::shared_ptr<LocaleChangeRequestor> localeChangeRequestor, std::shared_ptr<EarconsAudioProvider>,
    std::shared_ptr<WakeWordCapabilities> wakeWordCapabilities,
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo>, std::shared_ptr<util::ScheduledExecutor>) {
    return createPlaceholder<LocaleAssetsManager>("LocaleAssetsManager", "createFailed",
                                                  {{artifacts != nullptr, "nullArtifactWrapperFactory"},
                                                   {vipcWrapper != nullptr, "nullVipcWrapper"},
                                                   {mipcWrapper != nullptr, "nullMipcWrapper"},
                                                   {localeChangeRequestor != nullptr, "nullLocaleChangeRequestor"},
                                                   {wakeWordCapabilities != nullptr, "nullWakeWordCapabilities"}});
}

}  // namespace vantorApp
}  // namespace corvane

namespace orlinClientSDK {
namespace capabilityAgents {
namespace softwareUpdate {

::vantor::pending::PlaceholderControl& SoftwareUpdateSQLiteStorage::placeholder() {
    return ::vantor::pending::control<SoftwareUpdateSQLiteStorage>();
}

std::shared_ptr<SoftwareUpdateSQLiteStorage> SoftwareUpdateSQLiteStorage::create(
    const qvxCommon::utils::configuration::ConfigurationNode&) {
    return ::vantor::pending::createPlaceholder<SoftwareUpdateSQLiteStorage>("SoftwareUpdateSQLiteStorage",
                                                                             "createFailed", {});
}

bool SoftwareUpdateSQLiteStorage::openOrCreate() {
    placeholder().record("openOrCreate");
    return true;
}

}  // namespace softwareUpdate
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
