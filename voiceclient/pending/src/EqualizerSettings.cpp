#include "vantor/settings/EqualizerSettings.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace orlinClientSDK {
namespace equalizer {

using ocsdkEqualizerInterfaces::EqualizerBand;

::vantor::pending::PlaceholderControl& SDKConfigEqualizerConfiguration::placeholder() {
    return ::vantor::pending::control<SDKConfigEqualizerConfiguration>();
}

std::shared_ptr<SDKConfigEqualizerConfiguration> SDKConfigEqualizerConfiguration::create(
    const qvxCommon::utils::configuration::ConfigurationNode& node) {
    bool enabled = false;
    node.getBool("enabled", &enabled, false);
    return ::vantor::pending::createPlaceholder<SDKConfigEqualizerConfiguration>(
        "SDKConfigEqualizerConfiguration", "createFailed", {{static_cast<bool>(node), "nullConfigurationNode"}},
        enabled);
}

std::set<EqualizerBand> SDKConfigEqualizerConfiguration::getSupportedBands() const {
    return {EqualizerBand::BASS, EqualizerBand::MIDRANGE, EqualizerBand::TREBLE};
}

ocsdkEqualizerInterfaces::EqualizerState SDKConfigEqualizerConfiguration::getDefaultState() const {
    ocsdkEqualizerInterfaces::EqualizerState state;
    for (auto band : getSupportedBands()) state.bandLevels[band] = 0;
    return state;
}

::vantor::pending::PlaceholderControl& MiscDBEqualizerStorage::placeholder() {
    return ::vantor::pending::control<MiscDBEqualizerStorage>();
}

std::shared_ptr<MiscDBEqualizerStorage> MiscDBEqualizerStorage::create(
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::MiscStorageInterface> storage) {
    return ::vantor::pending::createPlaceholder<MiscDBEqualizerStorage>("MiscDBEqualizerStorage", "createFailed",
                                                                        {{storage != nullptr, "nullMiscStorage"}});
}

}  // namespace equalizer
}  // namespace orlinClientSDK
