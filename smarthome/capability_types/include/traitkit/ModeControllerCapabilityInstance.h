/* The live mode controller of one device endpoint (one instance per named
 * mode feature): the state is one mode out of the list the device announces
 * in its configuration. "SetMode" with one of those modes, "AdjustMode" when
 * the configuration says the modes are ordered, and "ReportState" go to the
 * adapter; the mode is published as its text and stored. */
#ifndef TRAITKIT_MODE_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_MODE_CONTROLLER_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>
#include <vector>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT IModeControllerCapabilityAction : public virtual IStatefulCapabilityAction<std::string> {
public:
    // True when the request was sent to the device.
    virtual bool setMode(std::shared_ptr<CapActionContext> context, std::string mode) = 0;
    // Moves the device by modeDelta places in its ordered list of modes.
    virtual bool adjustMode(std::shared_ptr<CapActionContext> context, int modeDelta) = 0;
};

class TRAITKIT_EXPORT ModeControllerCapabilityInstance
        : public StatefulCapabilityInstance<IModeControllerCapabilityAction, std::string> {
public:
    static constexpr const char* kStateName = "mode";

    static const std::string kSchema;
    static const CapInfo kCapInfo;

    ModeControllerCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                     const std::shared_ptr<IModeControllerCapabilityAction>& action,
                                     const std::string& id, Capability::Protocol protocol,
                                     const std::shared_ptr<Looper>& looper, const std::string& instanceName,
                                     const PrimitiveInfo& primitiveInfo, Reporting reporting,
                                     Retrievability retrievability, RestoreState restoreState);

    std::string getInstanceId() const override;

    // What the configuration gave, fixed for the instance's life.
    bool isOrdered() const { return mOrdered; }
    const std::vector<std::string>& getSupportedModes() const { return mSupportedModes; }

private:
    void readConfiguration();

    bool mOrdered = false;
    std::vector<std::string> mSupportedModes;
};

}  // namespace smarthome

#endif
