// The stack's endpoint media settings and its audio: Opus first with the
// device's encoder settings, and the sound devices of capture and playback.
#ifndef SIPSHIM_PJSIP_SIGNALING_SHIM_INTERFACE_H
#define SIPSHIM_PJSIP_SIGNALING_SHIM_INTERFACE_H

#include <string>

#include "pjsua2.hpp"
#include "sipstockshim_export.h"

namespace commsPackage {
namespace callCore {

class SIPSHIM_EXPORT PjsipSignalingShimInterface {
public:
    // The sound devices; an empty driver or device name leaves that
    // direction's current device in place.
    struct AudioDevices {
        std::string playbackDriver;
        std::string playbackDevice;
        std::string captureDriver;
        std::string captureDevice;
    };

    // A new signalling shim; the caller owns it and deletes it through this
    // interface.
    static PjsipSignalingShimInterface *createInstance();

    // Opus's priority and defaults, then the devices. Failures are logged.
    virtual void configureMedia(pj::Endpoint &endpoint, AudioDevices &devices) = 0;
    // No voice activity detection, no echo canceller, a 300 ms jitter
    // buffer; nothing else in `config` changes.
    virtual void setEndpointMediaConfig(pj::EpConfig &config) = 0;
    virtual ~PjsipSignalingShimInterface();
};

}  // namespace callCore
}  // namespace commsPackage

#endif
