// What the pipeline's operations read of the engine around them: the common
// clock, this speaker's device and data-plane port, address texts and the
// RTP payload of an encoding.
#ifndef OXAD_PIPELINE_SRC_PIPELINECONTEXT_H
#define OXAD_PIPELINE_SRC_PIPELINECONTEXT_H

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "oxad/AudioDistributionManager.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/OSInterface.h"
#include "oxad/RTPPayloadFormat.h"
#include "oxad/Vp.h"

namespace Oxad {

inline int64_t commonNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentCommonTimeNs() : 0;
}

inline std::shared_ptr<DeviceClusterManager> clusterManager() { return Vp::get(Vp::mdcm); }

inline std::shared_ptr<Device> localDevice() {
    std::shared_ptr<DeviceClusterManager> manager = clusterManager();
    return manager ? manager->localDevice() : nullptr;
}

inline int dataPlanePort() {
    std::shared_ptr<AudioDistributionManager> manager = Vp::get(Vp::madm);
    return manager ? manager->dataPlanePort() : Device::kDefaultDataPlanePort;
}

inline std::string addressText(uint32_t hostOrder) {
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof text) ? text : "";
}

// The RTP payload of a fork's input encoding.
inline RTPPayloadFormat payloadFormatOf(Input::Encoding encoding) {
    switch (encoding) {
        case Input::Dolby: return RTPPayloadFormat::EAC3;
        case Input::Flac: return RTPPayloadFormat::FLAC;
        default: return RTPPayloadFormat::Opus;
    }
}

}  // namespace Oxad

#endif
