#include "DiscoveryTypes.h"

namespace devicefw {
namespace dreml {

void DiscoveryRequest::fail(DremlStatus status) const {
    if (!callback) {
        return;
    }
    auto batch = std::make_shared<ptypes::discovery::BatchResultContext>(0, 0);
    auto context =
        std::make_shared<ptypes::discovery::DiscoveryResultContext>(builder ? builder->getModes() : 0, batch);
    callback(status, context, nullptr);
}

const char* executorTypeName(int32_t type) {
    switch (type) {
        case LOCAL_DISCOVERY_EXECUTOR:
            return "LOCAL_DISCOVERY_EXECUTOR";
        case CLOUD_DISCOVERY_EXECUTOR:
            return "CLOUD_DISCOVERY_EXECUTOR";
        default:
            return "UNKNOWN";
    }
}

const char* executorModeName(int32_t type) {
    switch (type) {
        case LOCAL_DISCOVERY_EXECUTOR:
            return "Local";
        case CLOUD_DISCOVERY_EXECUTOR:
            return "Cloud";
        default:
            return "Unknown";
    }
}

const char* initStateName(int32_t state) {
    switch (state) {
        case INITIALIZING:
            return "INITIALIZING";
        case READY:
            return "READY";
        case INIT_FAILED:
            return "INIT_FAILED";
        default:
            return "UNKNOWN";
    }
}

}  // namespace dreml
}  // namespace devicefw
