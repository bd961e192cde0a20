/*
 * Moves pipeline events off the caller's thread and hands them to the pipeline manager one at a
 * time. Several post methods log the event, wrap the pipeline in a task and give it to post(),
 * which queues it for the single thread that run() starts. That thread looks up the pipeline
 * manager when the task runs and calls the matching handler. Other methods only log, and the port
 * getters answer directly from the local device. The queue, its flags and its thread sit in one
 * shared Work guarded by its mutex. The queue goes through one life: run(), then stop(), with no
 * restart.
 */
#include "oxad/AudioDistributionManager.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/CryptoKeyUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"

namespace Oxad {

// The work queue's state, shared with its thread so that a task that lets
// go of the manager's last owner does not pull it from under the thread.
struct AudioDistributionManager::Work {
    // Guards the queue, both flags and the thread handle. It is not held while a task runs.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> items;
    // Set once by run() and not cleared by stop(), so the queue accepts work only while this is
    // true and stopped is false.
    bool running = false;
    // Final once set: it ends the loop, refuses further posts and turns a later run() into a
    // no-op.
    bool stopped = false;
    // Empty until run() fills it; stop() moves it out to join or detach it.
    std::thread thread;

    // Body of the work thread. It holds the mutex except while waiting and while a task runs, and
    // returns once stopped is set.
    void loop() {
        pthread_setname_np(pthread_self(), "ADMWorkQueue");
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The condition is checked before sleeping, so an item posted or a stop made before
            // the thread gets here is not missed.
            changed.wait(lock, [this] { return stopped || !items.empty(); });
            // Tested ahead of the queue, so a stop wins over waiting items.
            if (stopped) return;
            // Taken out of the queue before unlocking, since posts may change the deque while the
            // task runs.
            std::function<void()> task = std::move(items.front());
            items.pop_front();
            // Running unlocked lets a task call post(), isRunning() or stop(), which lock this
            // same non-recursive mutex and would otherwise deadlock.
            lock.unlock();
            task();
            lock.lock();
        }
    }
};

AudioDistributionManager::AudioDistributionManager() : mWork(std::make_shared<Work>()) {}

// Tasks capture no pointer to this object, so the last owner may be let go from within a task;
// stop() then detaches instead of joining.
AudioDistributionManager::~AudioDistributionManager() { stop(); }

// Does nothing when already running or once stopped, so at most one thread is ever started.
void AudioDistributionManager::run() {
    std::lock_guard<std::mutex> lock(mWork->mutex);
    if (mWork->running || mWork->stopped) return;
    mWork->running = true;
    // The thread gets its own reference to the Work, which keeps the mutex and queue alive after a
    // detach even when the manager is gone.
    std::shared_ptr<Work> work = mWork;
    mWork->thread = std::thread([work] { work->loop(); });
}

// Called from another thread, it returns after the task in progress has finished; called from a
// task, it returns at once. A repeated call also returns at once, even if the first is still
// joining. Before run() it just closes the queue for good.
void AudioDistributionManager::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mWork->mutex);
        if (mWork->stopped) return;
        mWork->stopped = true;
        mWork->items.clear();
        // Moved out under the lock but joined after it is released: the work thread needs the
        // mutex to see stopped, so joining while holding it would hang.
        thread = std::move(mWork->thread);
    }
    mWork->changed.notify_all();
    // Not joinable when run() never started a thread.
    if (!thread.joinable()) return;
    // Stopped by one of its own tasks: the thread ends after that task.
    if (thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself, and destroying a joinable std::thread terminates the
        // process, so the handle is detached. The loop sees stopped as soon as the current task
        // returns.
        thread.detach();
    } else {
        thread.join();
    }
}

bool AudioDistributionManager::isRunning() const {
    std::lock_guard<std::mutex> lock(mWork->mutex);
    return mWork->running && !mWork->stopped;
}

// Refusal and queueing happen under one lock, so no item can slip in after stop() has cleared the
// queue. The post methods here ignore the result, so work refused before run() or after stop()
// leaves only their log line.
bool AudioDistributionManager::post(std::function<void()> task, bool priority) {
    {
        std::lock_guard<std::mutex> lock(mWork->mutex);
        if (!mWork->running || mWork->stopped) return false;
        if (priority) {
            // Goes ahead of everything waiting, earlier priority items included: with A queued,
            // then priority B, then priority C, the order is C, B, A. The task already running is
            // not interrupted.
            mWork->items.push_front(std::move(task));
        } else {
            mWork->items.push_back(std::move(task));
        }
    }
    // One wake-up is enough, as only the work thread waits on this condition.
    mWork->changed.notify_one();
    return true;
}

namespace {
// Looked up afresh by each task when it runs, not when it is posted; if there is no manager by
// then, the task does nothing.
std::shared_ptr<AudioPipelineManager> pipelineManager() { return Vp::get(Vp::mapm); }
}  // namespace

int64_t AudioDistributionManager::playbackIdleTime() const { return 0; }

int AudioDistributionManager::dataPlanePort() const {
    // Both the cluster manager and its local device may be absent; either case yields the default
    // port.
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    return local ? local->dataPlanePort() : Device::kDefaultDataPlanePort;
}

// Only priority decides the place in the queue; headOfQueue goes to the log. The task holds a
// shared reference, so the pipeline stays alive until its deletion is handled. A null pipeline is
// logged as id 0 and dropped.
void AudioDistributionManager::postForceDeletePipeline(std::shared_ptr<AudioPipeline> pipeline, bool headOfQueue,
                                                       bool priority) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postForceDeletePipeline:id=%u,headOfQueue=%d,priority=%d",
             pipeline ? pipeline->id() : 0u, int(headOfQueue), int(priority));
    if (!pipeline) return;
    post(
        [pipeline] {
            OXAD_LOG(kLogInfo, "AudioDistributionManager:processForceDeletePipeline:deleting %u", pipeline->id());
            if (std::shared_ptr<AudioPipelineManager> manager = pipelineManager())
                manager->forceDeleteAudioPipeline(pipeline);
        },
        priority);
}

void AudioDistributionManager::postZombiePipelinesCleanup(std::shared_ptr<AudioPipeline> pipeline,
                                                          ZombieCleanupReason reason) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postZombiePipelinesCleanup:id=%u,reason=%s",
             pipeline ? pipeline->id() : 0u, CommonUtil::toString(reason).c_str());
    if (!pipeline) return;
    // The reason is copied into the task, as the caller has long returned when it runs.
    post([pipeline, reason] {
        if (std::shared_ptr<AudioPipelineManager> manager = pipelineManager())
            manager->deleteZombiePipelinesBefore(pipeline, reason, {});
    });
}

void AudioDistributionManager::postLocalDistributionComplete(std::shared_ptr<AudioPipeline> pipeline) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postLocalDistributionComplete:id=%u", pipeline ? pipeline->id() : 0u);
    if (!pipeline) return;
    post([pipeline] {
        if (std::shared_ptr<AudioPipelineManager> manager = pipelineManager())
            manager->onLocalDistributionComplete(pipeline);
    });
}

void AudioDistributionManager::postLocalDistributionStarted(std::shared_ptr<AudioPipeline> pipeline,
                                                            ZombieCleanupReason reason) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postLocalDistributionStarted:id=%u,reason=%s",
             pipeline ? pipeline->id() : 0u, CommonUtil::toString(reason).c_str());
    if (!pipeline) return;
    post([pipeline, reason] {
        if (std::shared_ptr<AudioPipelineManager> manager = pipelineManager())
            manager->onLocalDistributionStarted(pipeline, reason);
    });
}

void AudioDistributionManager::postGaplessMuxEndOfTrack(const std::string &localUrl, const std::string &contentId,
                                                        std::chrono::milliseconds offset) {
    // The cast makes the argument match %lld whatever integer type the duration counts in.
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postGaplessMuxEndOfTrack:url=%s,contentId=%s,offset=%lld",
             localUrl.c_str(), contentId.c_str(), (long long)offset.count());
}

void AudioDistributionManager::postGaplessMuxEndOfStream(const std::string &localUrl,
                                                         std::chrono::milliseconds offset) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postGaplessMuxEndOfStream:url=%s,offset=%lld", localUrl.c_str(),
             (long long)offset.count());
}

void AudioDistributionManager::postGaplessMuxNewTrackSameStream(const std::string &localUrl,
                                                                const std::string &contentId,
                                                                std::chrono::milliseconds offset,
                                                                std::shared_ptr<AudioPipeline> previous,
                                                                std::shared_ptr<AudioPipeline> next, int64_t endTime) {
    OXAD_LOG(kLogInfo,
             "AudioDistributionManager:postGaplessMuxNewTrackSameStream:url=%s,contentId=%s,offset=%lld,from=%u,to=%u,"
             "endTime=%lld",
             localUrl.c_str(), contentId.c_str(), (long long)offset.count(), previous ? previous->id() : 0u,
             next ? next->id() : 0u, (long long)endTime);
}

void AudioDistributionManager::invalidatePipeline(std::shared_ptr<AudioPipeline> pipeline) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:invalidatePipeline:id=%u", pipeline ? pipeline->id() : 0u);
}

// The pipeline must not be null, since its id is read for the log without a check. The value of ok
// is logged but not passed on to onFetchComplete().
void AudioDistributionManager::postPipelineFetchComplete(std::shared_ptr<AudioPipeline> pipeline, bool ok) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postPipelineFetchComplete:id=%u,ok=%d", pipeline->id(), int(ok));
    post([pipeline] {
        if (std::shared_ptr<AudioPipelineManager> manager = pipelineManager()) manager->onFetchComplete(pipeline);
    });
}

void AudioDistributionManager::postPipelineDataThresholdReached(std::shared_ptr<AudioPipeline> pipeline) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postPipelineDataThresholdReached:id=%u", pipeline->id());
}

// Needs a non-null pipeline too. Queued in posting order behind a fetch completion posted earlier,
// so the manager handles that one first.
void AudioDistributionManager::postPipelineDistributionComplete(std::shared_ptr<AudioPipeline> pipeline) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postPipelineDistributionComplete:id=%u", pipeline->id());
    post([pipeline] {
        if (std::shared_ptr<AudioPipelineManager> manager = pipelineManager()) manager->onDistributionComplete(pipeline);
    });
}

void AudioDistributionManager::postNextCryptoKeyData(std::shared_ptr<DeviceCluster> cluster,
                                                     const std::string &contentId,
                                                     const std::set<std::shared_ptr<Device>> &devices,
                                                     const CryptoKeyData &key, uint32_t streamId) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postNextCryptoKeyData:streamId=%u,keyIndex=%u,devices=%zu", streamId,
             key.index(), devices.size());
}

void AudioDistributionManager::onOxaspStreamEndOrDestruct(const std::string &streamId, unsigned joinedDevices,
                                                          bool hasEverPlayed) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:onOxaspStreamEndOrDestruct:streamId=%s,devices=%u,played=%d",
             streamId.c_str(), joinedDevices, int(hasEverPlayed));
}

void AudioDistributionManager::setSourceMetricInfo(const std::string &sourceId,
                                                   const std::map<std::string, std::string> &metrics) {
    // The source id passes through Device::getLoggableId() and is not written raw; keep that when
    // changing this line.
    OXAD_LOG(kLogInfo, "AudioDistributionManager:setSourceMetricInfo:source=%s,metrics=%s",
             Device::getLoggableId(sourceId).c_str(), CommonUtil::toString(metrics).c_str());
}

void AudioDistributionManager::setPipelineMetricInfo(const std::string &streamId, ClientId clientId,
                                                     unsigned devices, int oxaspVersion) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:setPipelineMetricInfo:streamId=%s,clientId=%d,devices=%u,version=%d",
             streamId.c_str(), int(clientId), devices, oxaspVersion);
}

// Same fallback as dataPlanePort(), with the control-plane port and its own default.
int AudioDistributionManager::controlPlanePort() const {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    return local ? local->controlPlanePort() : Device::kDefaultControlPlanePort;
}

ReceiverFeedbackObserver::~ReceiverFeedbackObserver() = default;

}  // namespace Oxad
