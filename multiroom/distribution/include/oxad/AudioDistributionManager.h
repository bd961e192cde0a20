// The audio distribution manager and the receivers' feedback, as far as the
// runtime reads them.
#ifndef OXAD_AUDIODISTRIBUTIONMANAGER_H
#define OXAD_AUDIODISTRIBUTIONMANAGER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "oxad/OSInterface.h"
#include "oxaengine_export.h"

namespace Oxad {

class AudioPipeline;
enum class ZombieCleanupReason : int;
class CryptoKeyData;
class Device;
class DeviceCluster;

class OXA_EXPORT AudioDistributionManager {
public:
    AudioDistributionManager();
    virtual ~AudioDistributionManager();
    AudioDistributionManager(const AudioDistributionManager &) = delete;
    AudioDistributionManager &operator=(const AudioDistributionManager &) = delete;

    // The manager's work queue: posted work is handled one item at a time,
    // in order (priority items first), on a thread of its own from run()
    // until stop(); posts before run() and after stop() are only logged,
    // work pending at stop() is dropped.
    virtual void run();
    virtual void stop();
    bool isRunning() const;
    // Whole seconds since playback stopped; 0 while playing or fetching.
    virtual int64_t playbackIdleTime() const;
    // The port on which this speaker serves audio to peers and to its own
    // player: the local device's data-plane port, the default without one.
    virtual int dataPlanePort() const;
    // The metrics of a stream that this speaker distributes, from itself
    // as its audio source (so far logged).
    // An OXASP stream this speaker distributed has ended: its id, how many
    // devices joined it and whether it ever played (so far logged).
    // A pipeline's events, queued for the manager's work: every fork's
    // fetch ended (ok when all succeeded) and every fork delivered its
    // stream go to the pipeline manager; every fork holding enough to
    // start is logged.
    virtual void postPipelineFetchComplete(std::shared_ptr<AudioPipeline> pipeline, bool ok);
    virtual void postPipelineDataThresholdReached(std::shared_ptr<AudioPipeline> pipeline);
    virtual void postPipelineDistributionComplete(std::shared_ptr<AudioPipeline> pipeline);
    // Sends a stream's new next key to those devices of the cluster, in
    // the background (so far logged).
    virtual void postNextCryptoKeyData(std::shared_ptr<DeviceCluster> cluster, const std::string &contentId,
                                       const std::set<std::shared_ptr<Device>> &devices, const CryptoKeyData &key,
                                       uint32_t streamId);
    virtual void onOxaspStreamEndOrDestruct(const std::string &streamId, unsigned joinedDevices, bool hasEverPlayed);
    virtual void setSourceMetricInfo(const std::string &sourceId, const std::map<std::string, std::string> &metrics);
    // The metric dimensions of an OXASP stream this speaker distributes
    // (so far logged).
    virtual void setPipelineMetricInfo(const std::string &streamId, ClientId clientId, unsigned devices,
                                       int oxaspVersion);
    // The control-plane port of this speaker (the local device's; the
    // default without one).
    virtual int controlPlanePort() const;
    // The local player's distribution of the pipeline started (or its URL
    // changed): queued, it comes back to the pipeline manager.
    virtual void postLocalDistributionStarted(std::shared_ptr<AudioPipeline> pipeline, ZombieCleanupReason reason);
    // The data-plane server ran out of request threads while a request for
    // the pipeline's audio started: queued, the pipeline manager deletes
    // the zombie pipelines before it.
    virtual void postZombiePipelinesCleanup(std::shared_ptr<AudioPipeline> pipeline, ZombieCleanupReason reason);
    // The local player's transfer of the pipeline ended: queued, it comes
    // back to the pipeline manager.
    virtual void postLocalDistributionComplete(std::shared_ptr<AudioPipeline> pipeline);
    // A pipeline leaves the registry's indexes: the manager lets go of
    // whatever refers to it (so far logged).
    virtual void invalidatePipeline(std::shared_ptr<AudioPipeline> pipeline);
    // The gapless multiplexer's events of a local stream, for the player
    // and the group (so far logged): a track ended at `offset` into the
    // stream; the stream ended there; the next pipeline's track continues
    // the stream from `offset`, the previous one sounding until `endTime`
    // (common-clock ns).
    virtual void postGaplessMuxEndOfTrack(const std::string &localUrl, const std::string &contentId,
                                          std::chrono::milliseconds offset);
    virtual void postGaplessMuxEndOfStream(const std::string &localUrl, std::chrono::milliseconds offset);
    virtual void postGaplessMuxNewTrackSameStream(const std::string &localUrl, const std::string &contentId,
                                                  std::chrono::milliseconds offset,
                                                  std::shared_ptr<AudioPipeline> previous,
                                                  std::shared_ptr<AudioPipeline> next, int64_t endTime);
    // Asks for the pipeline's forced deletion on the manager's work queue
    // (ahead of ordinary work when `priority`) and returns at once.
    virtual void postForceDeletePipeline(std::shared_ptr<AudioPipeline> pipeline, bool headOfQueue, bool priority);

protected:
    // Queues `task` (first when `priority`); false when the queue does not
    // run.
    bool post(std::function<void()> task, bool priority = false);

private:
    struct Work;
    std::shared_ptr<Work> mWork;
};

class OXA_EXPORT ReceiverFeedbackObserver {
public:
    // One receiver's report.
    struct ReceiverMessage {
        std::string deviceId;
        std::map<std::string, std::string> metadata;
    };

    virtual ~ReceiverFeedbackObserver();
    virtual void notifyNewReport(const std::string &name, ClientId clientId, unsigned numDevicesAtStart,
                                 unsigned totalDevicesJoined, unsigned oxaspVersion,
                                 const std::list<ReceiverMessage> &reports) = 0;
};

}  // namespace Oxad

#endif
