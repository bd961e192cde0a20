/*
 * Combines the capabilities of a group's devices into one answer and looks devices up by id,
 * address or receiver key. The capability queries copy the member set through devices(), which
 * holds mMutex just for the copy, then ask the devices without the lock. The configured ids,
 * cluster id and creator are guarded by the same mutex. The lookups of DeviceClusterManager build
 * on localDevice() and deviceSet(), which with the bodies given here yield null and an empty set.
 * Transfer, playback and mapping calls only log, and those returning a future hand back one that
 * already holds false.
 */
#include "oxad/DeviceCluster.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>

#include "oxad/Log.h"
#include "oxad/Vp.h"

namespace Oxad {

DeviceCluster::DeviceCluster(ClusterType type, const DeviceSet &members, const DeviceSet &all)
    : mType(type), mMembers(members), mAll(all) {}

DeviceCluster::~DeviceCluster() = default;

// The set is returned by value, so a caller can iterate it after the lock is released and does not
// see later changes to mMembers.
DeviceSet DeviceCluster::devices() const {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "devices");
    return mMembers;
}

DeviceSet DeviceCluster::allDevices() const {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "allDevices");
    return mAll;
}

ClusterType DeviceCluster::clusterType() const { return mType; }

// Ids stored by the setter win; until it has been called, the ids are collected from the current
// members.
std::set<std::string> DeviceCluster::configuredDeviceIds() const {
    DeviceSet members;
    {
        // The inner block releases the lock before uniqueId() is called, so no device code runs
        // under mMutex.
        auto lock = TrackedLock(mMutex, "DeviceCluster", "configuredDeviceIds");
        if (mConfiguredIdsSet) return mConfiguredIds;
        members = mMembers;
    }
    std::set<std::string> ids;
    for (const std::shared_ptr<Device> &d : members) ids.insert(d->uniqueId());
    return ids;
}

void DeviceCluster::configuredDeviceIds(const std::set<std::string> &ids) {
    auto lock = TrackedLock(mMutex, "DeviceCluster", "configuredDeviceIds");
    mConfiguredIds = ids;
    // This flag tells a configured empty set from one never configured: after storing an empty set
    // the getter returns it and no longer falls back to the members.
    mConfiguredIdsSet = true;
}

// Intersects the version sets of the members and takes the largest survivor: {1,2,3} and {2,3,5}
// leave {2,3}, giving 3. The result is 0 for no members or no common version.
int DeviceCluster::bestPlayerVersion() const {
    const DeviceSet members = devices();
    if (members.empty()) return 0;
    std::set<int> common = (*members.begin())->playerVersions();
    for (const std::shared_ptr<Device> &d : members) {
        const std::set<int> own = d->playerVersions();
        // erase() returns the iterator after the removed element; advancing an erased iterator
        // instead would be undefined behaviour.
        for (auto it = common.begin(); it != common.end();) it = own.count(*it) ? std::next(it) : common.erase(it);
    }
    return common.empty() ? 0 : *common.rbegin();
}

// One member without the codec makes the answer false, and so does an empty group, which the loop
// alone would report as supported.
bool DeviceCluster::isOxaspMusicSupported(const std::string &codec) const {
    const DeviceSet members = devices();
    if (members.empty()) return false;
    for (const std::shared_ptr<Device> &d : members) {
        if (d->oxaspMusicCodecs().count(codec) == 0) return false;
    }
    return true;
}

bool DeviceCluster::doesClusterSupport(const std::string &feature) const {
    const DeviceSet members = devices();
    if (members.empty()) return false;
    for (const std::shared_ptr<Device> &d : members) {
        // A device that has no feature table counts as lacking the feature.
        const std::shared_ptr<NiceNameUtil> features = d->niceNameUtil();
        if (!features || !features->getFeatureValueAsBool(feature)) return false;
    }
    return true;
}

bool DeviceCluster::isGaplessPlaybackSupported(ClientId client, bool usingOxaspTransport,
                                               const std::string &mimeType) const {
    const DeviceSet members = devices();
    if (members.empty()) return false;
    for (const std::shared_ptr<Device> &d : members) {
        if (!d->isGaplessPlaybackSupported(client, usingOxaspTransport, mimeType)) return false;
    }
    return true;
}

// Unlike isGaplessPlaybackSupported(), this has no check for an empty group and answers true for
// it.
bool DeviceCluster::canDeferGaplessTransitions() const {
    for (const std::shared_ptr<Device> &d : devices()) {
        if (!d->canDeferGaplessTransitions()) return false;
    }
    return true;
}

// Members rejected by the filter do not count, and an empty filter admits them all. If nobody is
// left to ask, the answer is true.
bool DeviceCluster::hasBugfix(const std::string &name, const std::function<bool(const Device &)> &filter) const {
    for (const std::shared_ptr<Device> &d : devices()) {
        if (filter && !filter(*d)) continue;
        if (!d->hasBugfix(name)) return false;
    }
    return true;
}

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

// The local device is tried first, so it is found even when deviceSet() does not contain it.
std::shared_ptr<Device> DeviceClusterManager::device(const std::string &uniqueId) {
    std::shared_ptr<Device> local = localDevice();
    if (local && local->uniqueId() == uniqueId) return local;
    for (const std::shared_ptr<Device> &d : deviceSet()) {
        if (d && d->uniqueId() == uniqueId) return d;
    }
    return nullptr;
}

namespace {
std::string addressKeyText(uint32_t address) {
    in_addr a{};
    // Addresses are handled in host byte order here, while inet_ntop() expects network order.
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
}  // namespace

std::string DeviceClusterManager::receiverKey(uint32_t address, int controlPlanePort) {
    return addressKeyText(address) + ":" + std::to_string(controlPlanePort) + "-key";
}

// An empty identifier falls back to the local device's control-plane port, or to the default port
// without a local device. The int argument then selects the other overload, so this does not
// recurse.
std::string DeviceClusterManager::receiverKey(uint32_t address, const std::string &identifier) {
    if (!identifier.empty()) return addressKeyText(address) + ":" + identifier + "-key";
    std::shared_ptr<Device> local = localDevice();
    OXAD_LOG(kLogWarning, "DeviceClusterManager:receiverKey:reason=noIdentifier");
    return receiverKey(address, local ? local->controlPlanePort() : kDefaultControlPlanePort);
}

// The identifier is a decimal port. Empty means the default port, whatever port the local device
// uses; text that is not a port gives null.
std::shared_ptr<Device> DeviceClusterManager::device(uint32_t address, const std::string &identifier) {
    // The loopback address means this device, and the identifier is not looked at.
    if (address == INADDR_LOOPBACK) return localDevice();
    int port = kDefaultControlPlanePort;
    if (!identifier.empty()) {
        char *end = nullptr;
        // strtol() sets errno on overflow but does not clear it on success, so an old value would
        // reject a good port.
        errno = 0;
        const long value = std::strtol(identifier.c_str(), &end, 10);
        // "8080" passes; "80a" stops at the letter and "70000" exceeds the port range, so both
        // give null.
        if (errno != 0 || *end != '\0' || value < 0 || value > 65535) return nullptr;
        port = int(value);
    }
    for (const std::shared_ptr<Device> &d : deviceSet()) {
        if (d && d->address() == address && d->controlPlanePort() == port) return d;
    }
    return nullptr;
}

// The local key is built on the loopback address, not on the device's own address.
std::string DeviceClusterManager::localReceiverKey() {
    std::shared_ptr<Device> local = localDevice();
    const int port = local ? local->controlPlanePort() : Device::kDefaultControlPlanePort;
    return receiverKey(INADDR_LOOPBACK, port);
}

std::shared_ptr<Device> DeviceClusterManager::deviceFromReceiverKey(const std::string &key) {
    // The local key must be compared separately, because the loop builds keys from each device's
    // own address.
    if (key == localReceiverKey()) return localDevice();
    for (const std::shared_ptr<Device> &d : deviceSet()) {
        if (d && receiverKey(d->address(), d->controlPlanePort()) == key) return d;
    }
    return nullptr;
}

std::shared_ptr<DeviceCluster> DeviceClusterManager::localBondedCluster() { return nullptr; }

// The bonded cluster is the sole candidate; null comes back if there is none or its id differs.
std::shared_ptr<DeviceCluster> DeviceClusterManager::localStaticCluster(const std::string &clusterId) {
    std::shared_ptr<DeviceCluster> bonded = localBondedCluster();
    return bonded && bonded->clusterId() == clusterId ? bonded : nullptr;
}

// Activation is only logged; nothing is stored that activeCluster() could return.
void DeviceClusterManager::activateCluster(std::shared_ptr<DeviceCluster> cluster) {
    OXAD_LOG(kLogInfo, "DeviceClusterManager:activateCluster:clusterId=%s", cluster ? cluster->clusterId().c_str() : "");
}

void DeviceCluster::startMappingListeningPhase(int phase, const DeviceSet &listeners, int64_t startNs,
                                               std::chrono::milliseconds duration,
                                               const std::vector<TQXMappingListenPeriod> &periods,
                                               const std::vector<int16_t> &reference) {
    OXAD_LOG(kLogInfo, "DeviceCluster:startMappingListeningPhase:phase=%d,listeners=%zu,start=%lld,durationMs=%lld,"
                       "periods=%zu,referenceSamples=%zu",
             phase, listeners.size(), (long long)startNs, (long long)duration.count(), periods.size(),
             reference.size());
}

namespace {
// The value is set before the promise is destroyed, so get() returns false at once; without it,
// get() would throw a broken-promise error.
std::future<bool> notSent() {
    std::promise<bool> sent;
    sent.set_value(false);
    return sent.get_future();
}
}  // namespace

std::future<bool> DeviceCluster::downloadAudio(const std::string &url, const DownloadAudioInfo &, const std::string &,
                                               const CryptoKeyData &, const CryptoKeyData &, bool,
                                               std::shared_ptr<AudioPipeline>, const DeviceSet &devices) {
    OXAD_LOG(kLogInfo, "DeviceCluster:downloadAudio:url=%s,devices=%zu", url.c_str(), devices.size());
    return notSent();
}

void DeviceCluster::terminateOXASPTransfer(const DeviceSet &devices, uint32_t streamId, uint16_t sequenceNumber,
                                           uint64_t timestamp) {
    OXAD_LOG(kLogInfo, "DeviceCluster:terminateOXASPTransfer:terminating, clusterId=%s", clusterId().c_str());
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    size_t others = 0;
    for (const std::shared_ptr<Device> &d : devices) {
        // Null entries and the local device are left out, so {local, A, null} logs 1. With no
        // local device, every non-null entry counts.
        if (d && d != local) ++others;
    }
    OXAD_LOG(kLogInfo, "DeviceCluster:terminateOXASPTransfer:streamId=%u,sequenceNumber=%u,timestamp=%llu,devices=%zu",
             streamId, unsigned(sequenceNumber), (unsigned long long)timestamp, others);
}

std::future<bool> DeviceCluster::playAudio(int64_t commonTimeNs, const std::string &messageId,
                                           std::shared_ptr<AudioPipeline>, const std::string &, double,
                                           const DeviceSet &devices, const std::string &, int64_t) {
    OXAD_LOG(kLogInfo, "DeviceCluster:playAudio:at=%lld,messageId=%s,devices=%zu", (long long)commonTimeNs,
             messageId.c_str(), devices.size());
    return notSent();
}

std::shared_ptr<Device> DeviceClusterManager::localDevice() { return nullptr; }

std::shared_ptr<DeviceCluster> DeviceClusterManager::activeCluster() { return nullptr; }

int DeviceClusterManager::activeClusterSize() { return 0; }

DeviceSet DeviceClusterManager::deviceSet() const { return DeviceSet(); }

// The caller's map is left as it was.
void DeviceClusterManager::getVZHMetadata(std::map<std::string, std::string> &metadata) {}

void DeviceClusterManager::addNetworkStateObserver(NetworkStateObserverInterface *observer) {
    mNetworkStateNotifier.addObserver(observer);
}

void DeviceClusterManager::removeNetworkStateObserver(NetworkStateObserverInterface *observer) {
    mNetworkStateNotifier.removeObserver(observer);
}

// Passes the change to the notifier that holds the observers registered above.
void DeviceClusterManager::onNetworkConnectionChanged(bool connected) {
    mNetworkStateNotifier.onNetworkChange(connected);
}

// sin_addr is already in network order, so no htonl() is needed, unlike in addressKeyText().
std::string DeviceClusterManager::toLoggableId(const sockaddr_in &address) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return Device::getLoggableId(text);
}

}  // namespace Oxad
