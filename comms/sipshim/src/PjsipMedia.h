// The configuration work of the signalling shim: Opus's priority and its
// encoder defaults, and the sound devices. Every stack failure is logged
// and swallowed.
#ifndef SIPSHIM_PJSIP_MEDIA_H
#define SIPSHIM_PJSIP_MEDIA_H

#include "pjsua2.hpp"
#include "sipshim/PjsipSignalingShimInterface.h"

namespace commsPackage {
namespace callCore {

class PjsipMedia {
public:
    static void configureAudio(pj::Endpoint &endpoint, PjsipSignalingShimInterface::AudioDevices &devices);
    static void configureAudioDev(pj::Endpoint &endpoint, PjsipSignalingShimInterface::AudioDevices &devices);
    static void setOpusDefaultParams();
};

}  // namespace callCore
}  // namespace commsPackage

#endif
