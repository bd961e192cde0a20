/* The locales and wake words the device supports, as the voice client's
 * locale-assets manager answers for them, and the observers of its
 * capability model. */
#ifndef CLIENTSDK_CORE_LOCALE_ASSETS_H
#define CLIENTSDK_CORE_LOCALE_ASSETS_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clientsdk/core/Registration.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class LocaleAssetsObserverInterface {
public:
    virtual ~LocaleAssetsObserverInterface() = default;
    // The supported locales or wake words changed.
    virtual void onLocaleAssetsChanged() = 0;
};

class LocaleAssetsManagerInterface : public CapabilityConfigurationChangeObserverInterface {
public:
    using Locale = std::string;
    using Locales = std::vector<Locale>;
    using LocaleCombinations = std::set<Locales>;
    using WakeWord = std::string;
    using WakeWords = std::set<WakeWord>;
    using WakeWordsSets = std::set<WakeWords>;

    // Makes the locales (the first is the primary one) and wake words those
    // of the device; true when applied.
    virtual bool changeAssets(const Locales& locales, const WakeWords& wakeWords) = 0;
    virtual void cancelOngoingChange() = 0;
    virtual std::set<Locale> supportedLocaleSet() const = 0;
    virtual LocaleCombinations localeCombinationSet() const = 0;
    virtual Locale deviceDefaultLocale() const = 0;
    virtual Locales deviceDefaultLocales() const = 0;
    virtual WakeWordsSets defaultWakeWordSets() const = 0;
    virtual std::map<Locale, WakeWordsSets> languageWakeWordSets() const = 0;
    virtual std::map<Locale, WakeWordsSets> localeWakeWordSets() const = 0;
    virtual WakeWordsSets wakeWordSetsFor(const Locale& locale) const = 0;
    virtual void addLocaleAssetsObserver(const std::shared_ptr<LocaleAssetsObserverInterface>& observer) = 0;
    // Whether the observer was registered.
    virtual bool removeLocaleAssetsObserver(const std::shared_ptr<LocaleAssetsObserverInterface>& observer) = 0;
    virtual void setEndpointRegistrationManager(
        std::shared_ptr<endpoints::EndpointRegistrationManagerInterface> manager) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
