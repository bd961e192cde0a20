/* Placeholder: the equalizer runtime setup's mode controller; the device
 * takes no mode. */
#ifndef VANTOR_INTERACTION_EQUALIZER_MODE_CONTROLLER_H
#define VANTOR_INTERACTION_EQUALIZER_MODE_CONTROLLER_H

#include "clientsdk/core/Equalizer.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace vantorApp {

class EqualizerModeController : public orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerModeControllerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder() {
        return ::vantor::pending::control<EqualizerModeController>();
    }
    bool setEqualizerMode(orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerMode) override {
        placeholder().record("setEqualizerMode");
        return false;
    }
};

}  // namespace vantorApp
}  // namespace corvane

#endif
