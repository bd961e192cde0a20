/* Equalizer interfaces: the device's equalizers, and the controller's
 * listener, mode controller, configuration and storage. The controller and
 * its agent are the voice client's. */
#ifndef CLIENTSDK_CORE_EQUALIZER_H
#define CLIENTSDK_CORE_EQUALIZER_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace orlinClientSDK {
namespace ocsdkEqualizerInterfaces {

// Carries equalizer settings as plain values between abstract roles that hold no data of their
// own. Listeners and storage exchange a whole state, while band levels and the mode go out
// separately, through two different interfaces. The configuration tells which bands, modes and
// levels are supported, but nothing here checks a value against it.
enum class EqualizerBand : int { BASS = 0, MIDRANGE = 1, TREBLE = 2 };
enum class EqualizerMode : int { NONE = 0, MOVIE = 1, MUSIC = 2, NIGHT = 3, SPORT = 4, TV = 5 };

using EqualizerBandLevelMap = std::map<EqualizerBand, int>;

struct EqualizerState {
    EqualizerMode mode = EqualizerMode::NONE;
    // A band without an entry has no level, and reading it with operator[] would insert it at 0.
    EqualizerBandLevelMap bandLevels;
    // A missing band is not the same as a band at 0: {} and {BASS: 0} compare unequal.
    bool operator==(const EqualizerState& other) const { return mode == other.mode && bandLevels == other.bandLevels; }
};

class EqualizerInterface {
public:
    virtual ~EqualizerInterface() = default;
    virtual void setEqualizerBandLevels(EqualizerBandLevelMap bandLevelMap) = 0;
    virtual int32_t getMinimumBandLevel() = 0;
    virtual int32_t getMaximumBandLevel() = 0;
};

class EqualizerControllerListenerInterface {
public:
    virtual ~EqualizerControllerListenerInterface() = default;
    virtual void onEqualizerStateChanged(const EqualizerState& newState) = 0;
    // Has an empty body rather than being pure, so a listener that cares only for real changes
    // need not override it.
    virtual void onEqualizerSameStateChanged(const EqualizerState& newState) {}
};

class EqualizerModeControllerInterface {
public:
    virtual ~EqualizerModeControllerInterface() = default;
    // True when the device took the mode.
    virtual bool setEqualizerMode(EqualizerMode mode) = 0;
};

class EqualizerConfigurationInterface {
public:
    virtual ~EqualizerConfigurationInterface() = default;
    virtual bool isEnabled() const = 0;
    virtual std::set<EqualizerBand> getSupportedBands() const = 0;
    virtual std::set<EqualizerMode> getSupportedModes() const = 0;
    virtual int getMinBandLevel() const = 0;
    virtual int getMaxBandLevel() const = 0;
    virtual EqualizerState getDefaultState() const = 0;
    // Answers for one band without the set that getSupportedBands returns by value.
    virtual bool isBandSupported(EqualizerBand band) const = 0;
    virtual bool isModeSupported(EqualizerMode mode) const = 0;
};

class EqualizerStorageInterface {
public:
    virtual ~EqualizerStorageInterface() = default;
    virtual void saveState(const EqualizerState& state) = 0;
    // (false, default state) when nothing is stored.
    virtual std::pair<bool, EqualizerState> loadState() = 0;
    // Leaves nothing stored, so the next loadState gives false in its first member.
    virtual void clear() = 0;
};

}  // namespace ocsdkEqualizerInterfaces
}  // namespace orlinClientSDK

#endif
