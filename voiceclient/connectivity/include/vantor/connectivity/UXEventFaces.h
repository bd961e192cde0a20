/* What connectivity components ask of the UX event arbitrator and of the
 * blocking mode controller, so that they are built below both. */
#ifndef VANTOR_CONNECTIVITY_UX_EVENT_FACES_H
#define VANTOR_CONNECTIVITY_UX_EVENT_FACES_H

#include <string>

#include "vantorutil/DeviceConstants.h"

namespace corvane {
namespace vantorApp {

class UXEventRaiserInterface {
public:
    virtual ~UXEventRaiserInterface() = default;
    virtual void raiseUXEvent(const std::string& name) = 0;
    virtual void retractUXEvent(const std::string& name) = 0;
    virtual void clearAllUXEvents() = 0;
};

// What the setup flow asks of the arbitrator besides events.
class SetupUXInterface : public UXEventRaiserInterface {
public:
    virtual void setSetupResult(int result) = 0;
    // After the start-up check: whether setup is done, and whether this is
    // the first start since boot.
    virtual void handleBootupAnimations(bool setupDone, int firstStartSinceBoot) = 0;
};

class BlockModeSetterInterface {
public:
    virtual ~BlockModeSetterInterface() = default;
    virtual void setBlockMode(blocking::BlockCondition condition) = 0;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
