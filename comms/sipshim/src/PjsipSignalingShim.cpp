#include "PjsipSignalingShim.h"

#include "PjsipMedia.h"
#include "ShimConstants.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {

namespace {

constexpr unsigned kEchoTailMs = 0;  // no echo canceller
constexpr int kJitterBufferMaxMs = 300;

}  // namespace

PjsipSignalingShimInterface::~PjsipSignalingShimInterface() = default;

PjsipSignalingShimInterface *PjsipSignalingShimInterface::createInstance() { return new PjsipSignalingShim(); }

PjsipSignalingShim::PjsipSignalingShim() { Logger::logInfo("Constructor", kSignalingShimTag); }

PjsipSignalingShim::~PjsipSignalingShim() { Logger::logInfo("Destructor", kSignalingShimTag); }

void PjsipSignalingShim::configureMedia(pj::Endpoint &endpoint, AudioDevices &devices) {
    Logger::logInfo("configureMedia", kSignalingShimTag);
    PjsipMedia::configureAudio(endpoint, devices);
}

void PjsipSignalingShim::setEndpointMediaConfig(pj::EpConfig &config) {
    config.medConfig.noVad = true;
    config.medConfig.ecTailLen = kEchoTailMs;
    config.medConfig.jbMax = kJitterBufferMaxMs;
}

}  // namespace callCore
}  // namespace commsPackage
