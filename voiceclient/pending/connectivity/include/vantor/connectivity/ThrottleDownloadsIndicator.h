/* Placeholder: the publisher of the asset downloads' throttle level
 * ("AssetsThrottleDownloadsLevel", "NoLimit" at first). */
#ifndef VANTOR_CONNECTIVITY_THROTTLE_DOWNLOADS_INDICATOR_H
#define VANTOR_CONNECTIVITY_THROTTLE_DOWNLOADS_INDICATOR_H

#include <memory>

#include "clientsdk/agents/Calling.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/statepublishing/DeviceStateObservers.h"

namespace corvane {
namespace util {
class MipcWrapper;
}  // namespace util

namespace vantorApp {

class ThrottleDownloadsIndicator : public OxaPlayingStateObserverInterface,
                                   public orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface {
public:
    void onCallStateChange(CallState) override { placeholder().record("onCallStateChange"); }
    void onOxaPlayingStateChanged(bool) override { placeholder().record("onOxaPlayingStateChanged"); }
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<ThrottleDownloadsIndicator> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
};

}  // namespace vantorApp
}  // namespace corvane

#endif
