#ifndef SIPSHIM_PJSIP_SIGNALING_SHIM_H
#define SIPSHIM_PJSIP_SIGNALING_SHIM_H

#include "sipshim/PjsipSignalingShimInterface.h"

namespace commsPackage {
namespace callCore {

class PjsipSignalingShim : public PjsipSignalingShimInterface {
public:
    PjsipSignalingShim();
    ~PjsipSignalingShim() override;
    void configureMedia(pj::Endpoint &endpoint, AudioDevices &devices) override;
    void setEndpointMediaConfig(pj::EpConfig &config) override;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
