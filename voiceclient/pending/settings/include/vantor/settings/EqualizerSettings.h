/* Placeholders: the equalizer's configuration read from the SDK's
 * configuration and its state kept in the miscellaneous storage. */
#ifndef VANTOR_SETTINGS_EQUALIZER_SETTINGS_H
#define VANTOR_SETTINGS_EQUALIZER_SETTINGS_H

#include <memory>

#include "clientsdk/Configuration.h"
#include "clientsdk/SQLite.h"
#include "clientsdk/core/Equalizer.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace equalizer {

// Enabled when the node's "enabled" is true; every band, no mode, levels
// -6 to 6, flat by default.
class SDKConfigEqualizerConfiguration : public ocsdkEqualizerInterfaces::EqualizerConfigurationInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty for a missing node.
    static std::shared_ptr<SDKConfigEqualizerConfiguration> create(
        const qvxCommon::utils::configuration::ConfigurationNode& node);
    explicit SDKConfigEqualizerConfiguration(bool enabled) : m_enabled(enabled) {}

    bool isEnabled() const override { return m_enabled; }
    std::set<ocsdkEqualizerInterfaces::EqualizerBand> getSupportedBands() const override;
    std::set<ocsdkEqualizerInterfaces::EqualizerMode> getSupportedModes() const override { return {}; }
    int getMinBandLevel() const override { return -kBandLimit; }
    int getMaxBandLevel() const override { return kBandLimit; }
    ocsdkEqualizerInterfaces::EqualizerState getDefaultState() const override;
    bool isBandSupported(ocsdkEqualizerInterfaces::EqualizerBand) const override { return true; }
    bool isModeSupported(ocsdkEqualizerInterfaces::EqualizerMode) const override { return false; }

private:
    static constexpr int kBandLimit = 6;
    const bool m_enabled;
};

// Stores nothing: every load finds no state.
class MiscDBEqualizerStorage : public ocsdkEqualizerInterfaces::EqualizerStorageInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the storage.
    static std::shared_ptr<MiscDBEqualizerStorage> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::MiscStorageInterface> storage);

    void saveState(const ocsdkEqualizerInterfaces::EqualizerState&) override { placeholder().record("saveState"); }
    std::pair<bool, ocsdkEqualizerInterfaces::EqualizerState> loadState() override { return {false, {}}; }
    void clear() override { placeholder().record("clear"); }
};

}  // namespace equalizer
}  // namespace orlinClientSDK

#endif
