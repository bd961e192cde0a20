/* Placeholders: the requestor of locale changes, the wake words each
 * locale offers (read from the map file), and the manager of the locale's
 * assets. */
#ifndef VANTOR_WAKEWORD_LOCALE_ASSETS_H
#define VANTOR_WAKEWORD_LOCALE_ASSETS_H

#include <memory>
#include <string>

#include "vantor/connectivity/SetupManager.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Values.h"
#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/assets/Client.h"
#include "clientsdk/core/LocaleAssets.h"
#include "vantor/earcons/EarconsAudioProvider.h"
#include "vantor/interaction/MultichannelConfigurer.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class MipcWrapper;
class ScheduledExecutor;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class LocaleChangeRequestor : public LocalesProvider {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without either wrapper.
    static std::shared_ptr<LocaleChangeRequestor> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                         std::shared_ptr<util::VipcWrapper> vipcWrapper);
    // The client that locale changes are asked of; records "setDefaultClient".
    void setDefaultClient(
        std::shared_ptr<::orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface> defaultClient);
    // The device's one locale, "en-US"; records "getLocales".
    std::vector<std::string> getLocales() override;

private:
    std::shared_ptr<::orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface> m_defaultClient;
};

class WakeWordCapabilities {
public:
    // Records "create:<path>".
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("file not found") when the map file cannot be read.
    static std::shared_ptr<WakeWordCapabilities> create(const std::string& mapFilePath, const std::string& locale,
                                                        const std::string& deviceDataLocale);
    WakeWordCapabilities(std::string mapFilePath, std::string locale)
        : m_mapFilePath(std::move(mapFilePath)), m_locale(std::move(locale)) {}
    const std::string& mapFilePath() const { return m_mapFilePath; }
    const std::string& locale() const { return m_locale; }

private:
    const std::string m_mapFilePath;
    const std::string m_locale;
};

// One locale, "en-US", with no wake word to change to; records "shutdown"
// when shut down.
class LocaleAssetsManager : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                            public orlinClientSDK::qvxCommon::sdkInterfaces::LocaleAssetsManagerInterface,
                            public ::corvane::vantorApp::LocaleAssetsSyncInterface {
public:
    // The setup flow's questions: records "onSetupStarted" and
    // "syncOnSetupComplete"; the chosen locales' artifacts are always there.
    void onSetupStarted() override { placeholder().record("onSetupStarted"); }
    bool syncOnSetupComplete(bool) override {
        placeholder().record("syncOnSetupComplete");
        return true;
    }
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<LocaleAssetsManager> create(
        std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> artifacts,
        std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
        std::shared_ptr<LocaleChangeRequestor> localeChangeRequestor,
        std::shared_ptr<EarconsAudioProvider> earconProvider,
        std::shared_ptr<WakeWordCapabilities> wakeWordCapabilities,
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<util::ScheduledExecutor> executor);
    LocaleAssetsManager() : RequiresShutdown("LocaleAssetsManager") {}

    bool changeAssets(const Locales&, const WakeWords&) override { return false; }
    void cancelOngoingChange() override {}
    std::set<Locale> supportedLocaleSet() const override { return {kLocale}; }
    LocaleCombinations localeCombinationSet() const override { return {}; }
    Locale deviceDefaultLocale() const override { return kLocale; }
    Locales deviceDefaultLocales() const override { return {kLocale}; }
    WakeWordsSets defaultWakeWordSets() const override { return {}; }
    std::map<Locale, WakeWordsSets> languageWakeWordSets() const override { return {}; }
    std::map<Locale, WakeWordsSets> localeWakeWordSets() const override { return {}; }
    WakeWordsSets wakeWordSetsFor(const Locale&) const override { return {}; }
    void addLocaleAssetsObserver(
        const std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::LocaleAssetsObserverInterface>& observer)
        override {
        m_observers.add(observer);
    }
    bool removeLocaleAssetsObserver(
        const std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::LocaleAssetsObserverInterface>& observer)
        override {
        const auto before = m_observers.get().size();
        m_observers.remove(observer);
        return m_observers.get().size() != before;
    }
    // Hands the manager the wake-word engine, the speech adapter and the
    // localisation folder; false (recorded "setup") without the engine or
    // when a test switches it to fail.
    bool setup(std::shared_ptr<void> wakeWordEngine, std::shared_ptr<void> speechAdapter, const std::string& folder);
    static void setSetupFails(bool fails);
    // An observer of the manager's other events (the setup, the
    // arbitrator, the throttle indicator), held weakly; records
    // "addObserver".
    template <typename Observer>
    void addObserver(const std::shared_ptr<Observer>& observer) {
        placeholder().record("addObserver");
        m_otherObservers.add(observer);
    }
    void setEndpointRegistrationManager(
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationManagerInterface>)
        override {}
    void onCapabilityConfigurationChanged(const orlinClientSDK::qvxCommon::qvx::CapabilityConfiguration&) override {}

protected:
    void doShutdown() override { placeholder().record("shutdown"); }

private:
    ::vantor::pending::WeakObserverList m_otherObservers;
    static constexpr const char* kLocale = "en-US";
    ::vantor::pending::ObserverList<orlinClientSDK::qvxCommon::sdkInterfaces::LocaleAssetsObserverInterface>
        m_observers;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
