#include "oxad/Device.h"

#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr size_t kVisibleTail = 4;
}

Device::Device(const std::string &id) : mId(id) {}

Device::~Device() = default;

std::string Device::getObfuscatedId(const std::string &id) {
    if (id.size() <= kVisibleTail) return std::string(id.size(), '*');
    return std::string(id.size() - kVisibleTail, '*') + id.substr(id.size() - kVisibleTail);
}

std::string Device::getLoggableId(const std::string &id) {
    OSInterface *osi = Vp::mosi;
    return osi && osi->debugBuild() ? id : getObfuscatedId(id);
}

std::string Device::loggableId() const {
    auto lock = TrackedLock(mMutex, "Device", "loggableId");
    return getLoggableId(mId);
}

PeerReachabilityTester::~PeerReachabilityTester() = default;

void PeerReachabilityTester::test(const std::set<std::shared_ptr<Device>> &devices) {
    OXAD_LOG(kLogInfo, "PeerReachabilityTester:test:start");
    OXAD_LOG(kLogInfo, "PeerReachabilityTester:test:done");
}

}  // namespace Oxad
