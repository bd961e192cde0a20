// Device clusters and their manager: what the runtime reads of them so far.
#ifndef OXAD_DEVICECLUSTER_H
#define OXAD_DEVICECLUSTER_H

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "oxad/Device.h"
#include "oxad/EngineEnums.h"
#include "oxad/NetworkState.h"
#include "oxad/OSInterface.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class AudioPipeline;
class CryptoKeyData;

using DeviceSet = std::set<std::shared_ptr<Device>>;

// A window of a mapping's listening phase: its label and common-clock
// start and end (ns).
struct TQXMappingListenPeriod {
    std::string id;
    int64_t startNs = 0;
    int64_t endNs = 0;
};

class OXA_EXPORT DeviceCluster {
public:
    DeviceCluster(ClusterType type, const DeviceSet &members, const DeviceSet &all);
    virtual ~DeviceCluster();
    // Current members, copied under the cluster's lock.
    virtual DeviceSet devices() const;
    // Every device of the cluster.
    virtual DeviceSet allDevices() const;
    virtual ClusterType clusterType() const;
    std::string clusterId() const;
    void clusterId(const std::string &id);
    // Who made the cluster; Oxacs until set.
    CreatorType clusterCreator() const;
    void clusterCreator(CreatorType creator);
    // The configured member ids (the members' ids until set).
    std::set<std::string> configuredDeviceIds() const;
    void configuredDeviceIds(const std::set<std::string> &ids);
    // The highest player version every member supports; 0 without members.
    virtual int bestPlayerVersion() const;
    bool isHomeTheaterBondedCluster() const { return clusterType() == ClusterType::HomeTheater; }
    // Every member announced the codec ("Opus", "Flac") for OXASP music;
    // false without members.
    virtual bool isOxaspMusicSupported(const std::string &codec) const;
    // Every member announced the playback feature ("MultichannelPlayback")
    // as "true" among its features; false without members.
    virtual bool doesClusterSupport(const std::string &feature) const;
    // Every member plays this client's content gapless over the transport;
    // false without members.
    virtual bool isGaplessPlaybackSupported(ClientId client, bool usingOxaspTransport, const std::string &mimeType) const;
    // Every member can defer gapless transitions; true without members.
    virtual bool canDeferGaplessTransitions() const;
    // Every member the filter selects (an empty filter: every member)
    // announced the bug fix; true when none is selected.
    virtual bool hasBugfix(const std::string &name, const std::function<bool(const Device &)> &filter) const;
    // The longest start-up delay any member announced, in milliseconds.
    virtual int bestAudioStartupDelayMS() const { return 0; }
    // A member failed to join the stream (or joined again), or the whole
    // cluster lost the stream; the role and playback logic listens here.
    virtual void onJoinStatusChange(std::shared_ptr<Device> device, bool joined);
    virtual void onFullClusterDropout();

    // The cluster's commands to its members, sent by the control plane; so
    // far logged here. A mapping's listening phase: the listening devices
    // record and analyse the windows of `periods`, comparing with the
    // reference samples of the tone played.
    virtual void startMappingListeningPhase(int phase, const DeviceSet &listeners, int64_t startNs,
                                            std::chrono::milliseconds duration,
                                            const std::vector<TQXMappingListenPeriod> &periods,
                                            const std::vector<int16_t> &reference);
    // The devices download the stream at `url` (the player's local
    // resource at `localUrl`) with the stream keys.
    virtual std::future<bool> downloadAudio(const std::string &url, const DownloadAudioInfo &info,
                                            const std::string &localUrl, const CryptoKeyData &current,
                                            const CryptoKeyData &next, bool initiator,
                                            std::shared_ptr<AudioPipeline> pipeline, const DeviceSet &devices);
    // The devices (but the local one) are told, without waiting, that the
    // OXASP stream `streamId` ends with that sequence number and timestamp.
    virtual void terminateOXASPTransfer(const DeviceSet &devices, uint32_t streamId, uint16_t sequenceNumber,
                                        uint64_t timestamp);
    // The devices play the stream of `messageId` at the common time.
    virtual std::future<bool> playAudio(int64_t commonTimeNs, const std::string &messageId,
                                        std::shared_ptr<AudioPipeline> pipeline, const std::string &timeServerId,
                                        double drift, const DeviceSet &devices, const std::string &pendingServerId,
                                        int64_t pendingTimeNs);

private:
    mutable TrackedMutex mMutex;
    ClusterType mType;
    DeviceSet mMembers;
    DeviceSet mAll;
    std::string mClusterId;
    std::set<std::string> mConfiguredIds;
    bool mConfiguredIdsSet = false;
    CreatorType mCreator = CreatorType::Oxacs;
};

class OXA_EXPORT DeviceClusterManager {
public:
    virtual ~DeviceClusterManager();
    // This speaker's device, or empty while there is none.
    virtual std::shared_ptr<Device> localDevice();
    // The known device (the local one included) with that unique id, or
    // empty.
    virtual std::shared_ptr<Device> device(const std::string &uniqueId);
    // The device that sent a request from `address` (host order): the local
    // one for 127.0.0.1, else the known device with that address and the
    // control-plane port `identifier` names in decimal (55443 when empty).
    virtual std::shared_ptr<Device> device(uint32_t address, const std::string &identifier);
    // A pipeline started playing on this speaker.
    virtual void onPlayingTrack(ClientId client, bool oxasp, const std::string &pipelineId, bool localSource,
                                ClusterType type, CreatorType creator) {}
    // The key of a receiver's sink chains: dotted address, ":", its
    // control-plane port and "-key"; the local device's with 127.0.0.1.
    static std::string receiverKey(uint32_t address, int controlPlanePort);
    // The same from a port given as text; an empty one is the local
    // device's control-plane port.
    std::string receiverKey(uint32_t address, const std::string &identifier);
    static constexpr int kDefaultControlPlanePort = 55443;
    std::string localReceiverKey();
    // The known device (or the local one) the key names; empty otherwise.
    std::shared_ptr<Device> deviceFromReceiverKey(const std::string &key);
    // This speaker belongs to a time domain.
    virtual bool isInTimeDomain() { return false; }
    // The cluster currently playing, or empty, and its size.
    virtual std::shared_ptr<DeviceCluster> activeCluster();
    virtual int activeClusterSize();
    // Records the time domain's time-to-playability metric.
    virtual void sendTimeToPlayabilityMetric() {}
    // This speaker may now join a running playback.
    virtual void reportReadyToJoin() {}
    // The local bonded (stereo pair) cluster, or empty.
    virtual std::shared_ptr<DeviceCluster> localBondedCluster();
    // The local static cluster of that id: the bonded one when its id
    // matches; empty otherwise.
    virtual std::shared_ptr<DeviceCluster> localStaticCluster(const std::string &clusterId);
    // The cluster becomes the active one (so far logged).
    virtual void activateCluster(std::shared_ptr<DeviceCluster> cluster);
    // Every device the manager knows.
    virtual DeviceSet deviceSet() const;
    // Adds the home-theater group's dimensions: its member count ("unknown"
    // without a group) and a count per device type.
    virtual void getVZHMetadata(std::map<std::string, std::string> &metadata);
    // The log form of the device at that address (the address in log form
    // while no known device has it).
    virtual std::string toLoggableId(const sockaddr_in &address);
    // Observers told of every change of the network connection (not owned;
    // an observer leaves before it goes).
    void addNetworkStateObserver(NetworkStateObserverInterface *observer);
    void removeNetworkStateObserver(NetworkStateObserverInterface *observer);
    // The network connection went up or down: every observer is told.
    virtual void onNetworkConnectionChanged(bool connected);

private:
    NetworkStateNotifier mNetworkStateNotifier;
};

}  // namespace Oxad

#endif
