#include "oxad/DeviceCluster.h"

#include <arpa/inet.h>

#include "oxad/Log.h"

namespace Oxad {

DeviceCluster::DeviceCluster(ClusterType type, const DeviceSet &members, const DeviceSet &all)
    : mType(type), mMembers(members), mAll(all) {}

DeviceCluster::~DeviceCluster() = default;

DeviceSet DeviceCluster::devices() const {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "devices");
    return mMembers;
}

DeviceSet DeviceCluster::allDevices() const {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "allDevices");
    return mAll;
}

ClusterType DeviceCluster::clusterType() const { return mType; }

std::string DeviceCluster::clusterId() const {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "clusterId");
    return mClusterId;
}

void DeviceCluster::clusterId(const std::string &id) {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "clusterId");
    mClusterId = id;
}

CreatorType DeviceCluster::clusterCreator() const {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "clusterCreator");
    return mCreator;
}

void DeviceCluster::clusterCreator(CreatorType creator) {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "clusterCreator");
    mCreator = creator;
}

void DeviceCluster::onJoinStatusChange(std::shared_ptr<Device> device, bool joined) {
    OXAD_LOG(kLogInfo, "DeviceCluster:onJoinStatusChange:device=%s,joined=%d",
             device ? device->loggableId().c_str() : "null", int(joined));
}

void DeviceCluster::onFullClusterDropout() { OXAD_LOG(kLogInfo, "DeviceCluster:onFullClusterDropout:"); }

DeviceClusterManager::~DeviceClusterManager() = default;

std::shared_ptr<Device> DeviceClusterManager::device(const std::string &uniqueId) {
    std::shared_ptr<Device> local = localDevice();
    if (local && local->uniqueId() == uniqueId) return local;
    for (const std::shared_ptr<Device> &d : deviceSet()) {
        if (d && d->uniqueId() == uniqueId) return d;
    }
    return nullptr;
}

std::shared_ptr<DeviceCluster> DeviceClusterManager::localBondedCluster() { return nullptr; }

std::shared_ptr<Device> DeviceClusterManager::localDevice() { return nullptr; }

std::shared_ptr<DeviceCluster> DeviceClusterManager::activeCluster() { return nullptr; }

int DeviceClusterManager::activeClusterSize() { return 0; }

DeviceSet DeviceClusterManager::deviceSet() const { return DeviceSet(); }

void DeviceClusterManager::getVZHMetadata(std::map<std::string, std::string> &metadata) {}

void DeviceClusterManager::addNetworkStateObserver(NetworkStateObserverInterface *observer) {
    mNetworkStateNotifier.addObserver(observer);
}

void DeviceClusterManager::removeNetworkStateObserver(NetworkStateObserverInterface *observer) {
    mNetworkStateNotifier.removeObserver(observer);
}

void DeviceClusterManager::onNetworkConnectionChanged(bool connected) {
    mNetworkStateNotifier.onNetworkChange(connected);
}

std::string DeviceClusterManager::toLoggableId(const sockaddr_in &address) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return Device::getLoggableId(text);
}

}  // namespace Oxad
