// The manager's accounting of audio in memory: events from the payload
// blocks, the tracker thread that turns them into records, the periodic
// report and the kills of pipelines that hold too much audio.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/DeviceCluster.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr int32_t kInvalidCid = -2147483647 - 1;
constexpr std::chrono::seconds kTrackerReportPeriod{10};
constexpr size_t kEventsThatWakeTheTracker = 128;
constexpr size_t kEventsPoppedAtOnce = 64;
constexpr size_t kEmptyTurnsBeforeSleep = 64;
constexpr size_t kUntaggedWarning = 10;
constexpr const char *kTrackerName = "AudioDataTracker";

std::string reportLine(const char *topic, const std::string &rest) {
    return std::string("AudioPipelineManager:") + topic + ":" + rest;
}

struct Holding {
    uint64_t bytes = 0;
    uint64_t count = 0;
};
}  // namespace

void AudioPipelineManager::pushAudioDataEvent(const AudioDataEvent &event, const char *discardedLine) {
    if (!mAudioDataEvents.tryPush(event)) {
        // The line is made beforehand: a full queue means a busy producer,
        // which should not build a string per dropped event.
        OXAD_LOG(kLogWarning, "%s", discardedLine);
        return;
    }
    // The flag first: while the tracker is awake it stays set, and reading
    // it neither takes its line nor reaches for the read position, which
    // the tracker moves with every drain. Claimed only when it is clear.
    if (mAudioDataTrackerWoken.load(std::memory_order_relaxed) ||
        mAudioDataEvents.size() <= kEventsThatWakeTheTracker || mAudioDataTrackerWoken.exchange(true))
        return;
    if (!interruptAudioDataTracker()) mAudioDataTrackerWoken = false;
}

namespace {
// Whether the block of event `at` is deleted further on in the run: what
// the event would record is then erased anyway. A block that lives
// shortly (made, tagged and let go between two drains) costs no record.
bool deletedLater(const AudioDataEvent *run, size_t at, size_t count) {
    if (run[at].kind == AudioDataEvent::Deleted) return false;
    for (size_t i = at + 1; i < count; ++i) {
        if (run[i].data != run[at].data) continue;
        if (run[i].kind == AudioDataEvent::Deleted) return true;
    }
    return false;
}

AudioDataEvent untaggedEvent(AudioDataEvent::Kind kind, const Chunk::Data *data) {
    AudioDataEvent event;
    event.kind = kind;
    event.data = data;
    event.cid = kInvalidCid;
    event.size = data->size;
    return event;
}
}  // namespace

void AudioPipelineManager::onAudioDataCreate(Chunk::Data *data) {
    pushAudioDataEvent(untaggedEvent(AudioDataEvent::Created, data),
                       "AudioPipelineManager:onAudioDataCreate:event queue full, create discarded");
}

void AudioPipelineManager::onAudioDataDelete(Chunk::Data *data) {
    pushAudioDataEvent(untaggedEvent(AudioDataEvent::Deleted, data),
                       "AudioPipelineManager:onAudioDataDelete:event queue full, delete discarded");
}

void AudioPipelineManager::onAudioDataTag(const std::shared_ptr<Chunk::Data> &data, int cid, const void *typeId) {
    if (!data) return;
    AudioDataEvent event;
    event.kind = AudioDataEvent::Tagged;
    event.data = data.get();
    event.cid = cid;
    event.typeId = typeId;
    event.size = data->size;
    pushAudioDataEvent(event, "AudioPipelineManager:onAudioDataTag:event queue full, tag discarded");
}

bool AudioPipelineManager::interruptAudioDataTracker() {
    // A producer never waits: if stop holds the thread object, it is
    // ending the tracker anyway.
    std::unique_lock<std::mutex> lock(mAudioDataTrackerMutex, std::try_to_lock);
    if (!lock.owns_lock() || !mAudioDataTrackerThread) return false;
    mAudioDataTrackerThread->interrupt();
    return true;
}

size_t AudioPipelineManager::drainAudioDataEvents() {
    // Taken in runs: the read position, which every producer reads to
    // count what is queued, moves once per run instead of once per event.
    AudioDataEvent run[kEventsPoppedAtOnce];
    size_t drained = 0;
    for (;;) {
        const size_t taken = mAudioDataEvents.tryPop(run, kEventsPoppedAtOnce);
        if (taken == 0) return drained;
        drained += taken;
        for (size_t i = 0; i < taken; ++i) {
            if (!deletedLater(run, i, taken)) recordAudioDataEvent(run[i]);
        }
    }
}

void AudioPipelineManager::recordAudioDataEvent(const AudioDataEvent &event) {
    switch (event.kind) {
        case AudioDataEvent::Created:
            mAudioDataRecords[event.data] = {kInvalidCid, event.typeId, event.size};
            break;
        case AudioDataEvent::Tagged: {
            auto inserted = mAudioDataRecords.emplace(event.data, AudioDataRecord{kInvalidCid, nullptr, 0});
            AudioDataRecord &record = inserted.first->second;
            if (event.cid != kInvalidCid) record.cid = event.cid;
            record.typeId = event.typeId;
            record.size = event.size;
            break;
        }
        case AudioDataEvent::Deleted:
            mAudioDataRecords.erase(event.data);
            break;
        default:
            break;
    }
}

uint64_t AudioPipelineManager::accountedAudioBytes(int cid) const {
    uint64_t bytes = 0;
    for (const auto &entry : mAudioDataRecords) {
        if (entry.second.cid == cid) bytes += entry.second.size;
    }
    return bytes;
}

void AudioPipelineManager::drainWhileBusy() {
    // While producers keep the queue busy the tracker stays with it, giving
    // way between drains, and sleeps once the queue stayed empty that many
    // turns: a sleep and a wake-up per 128 events let a fast producer fill
    // the queue and lose events meanwhile. Producers see it awake and do
    // not wake it again; the last drain after the flag is cleared takes
    // what came before a producer could see it asleep.
    size_t idle = 0;
    while (mAudioDataTrackerRunning && idle < kEmptyTurnsBeforeSleep) {
        idle = drainAudioDataEvents() > 0 ? 0 : idle + 1;
        std::this_thread::yield();
    }
    mAudioDataTrackerWoken = false;
    drainAudioDataEvents();
}

void AudioPipelineManager::audioDataTrackerThread() {
    BootTimeClock::time_point due = BootTimeClock::now() + kTrackerReportPeriod;
    while (mAudioDataTrackerRunning) {
        if (mAudioDataEvents.size() > 0 || !mAudioDataRecords.empty()) {
            ThisThread::suspendableSleepUntil(due);
        } else {
            ThisThread::suspendableWait();
        }
        if (!mAudioDataTrackerRunning) break;
        drainWhileBusy();
        if (!mAudioDataTrackerRunning) break;
        if (BootTimeClock::now() >= due) {
            logAudioData();
            due = BootTimeClock::now() + kTrackerReportPeriod;
        }
    }
}

void AudioPipelineManager::startAudioDataTracker() {
    std::lock_guard<std::mutex> lock(mAudioDataTrackerMutex);
    if (mAudioDataTrackerThread) return;
    mAudioDataTrackerRunning = true;
    mAudioDataTrackerThread = std::make_unique<SuspendSafeThread>();
    mAudioDataTrackerThread->initialize([this] { audioDataTrackerThread(); }, kTrackerName);
    Chunk::Data::installObserver(this);
}

void AudioPipelineManager::stopAudioDataTracker() {
    // Once removed, no block calls this manager any more.
    Chunk::Data::removeObserver(this);
    std::unique_ptr<SuspendSafeThread> thread;
    {
        std::lock_guard<std::mutex> lock(mAudioDataTrackerMutex);
        mAudioDataTrackerRunning = false;
        thread = std::move(mAudioDataTrackerThread);
    }
    if (!thread) return;
    thread->interrupt();
    thread->join();
}

void AudioPipelineManager::logAudioData() {
    {
        auto lock = TrackedLock(mPipelineStatMutex, "AudioPipelineManager", "logAudioData", "mPipelineStatMutex");
        if (!mPipelinesUnderConstruction.empty()) {
            std::string ids;
            for (unsigned id : mPipelinesUnderConstruction) ids += (ids.empty() ? "" : ",") + std::to_string(id);
            OXAD_LOG(kLogInfo, "%s", reportLine("audioPipelinesAllocated", "existingPipelines=" + ids).c_str());
        }
    }
    // cid -> (data, size, typeId)
    std::map<int32_t, std::vector<std::tuple<const void *, uint32_t, const void *>>> groups;
    for (const auto &entry : mAudioDataRecords) {
        groups[entry.second.cid].emplace_back(entry.first, entry.second.size, entry.second.typeId);
    }
    auto untagged = groups.find(kInvalidCid);
    if (untagged != groups.end() && untagged->second.size() > kUntaggedWarning) {
        OXAD_LOG(kLogWarning, "%s",
                 reportLine("audioDataAllocated",
                            "abnormally large number of untagged chunks,num=" + std::to_string(untagged->second.size()))
                     .c_str());
    }
    std::set<int32_t> purged;
    for (auto it = groups.begin(); it != groups.end();) {
        // No pipeline has a negative id.
        const bool gone = it->first != kInvalidCid && (it->first < 0 || !audioPipelineForId(unsigned(it->first)));
        if (!gone) {
            ++it;
            continue;
        }
        OXAD_LOG(kLogInfo, "%s",
                 reportLine("audioDataAllocated", "purging entries for deleted pipelineId=" + std::to_string(it->first))
                     .c_str());
        purged.insert(it->first);
        it = groups.erase(it);
    }
    for (auto it = mAudioDataRecords.begin(); it != mAudioDataRecords.end();) {
        it = purged.count(it->second.cid) ? mAudioDataRecords.erase(it) : std::next(it);
    }

    uint64_t total = 0;
    for (const auto &group : groups) {
        for (const auto &record : group.second) total += std::get<1>(record);
    }
    std::set<int32_t> overIndividual;
    std::vector<std::pair<int32_t, uint64_t>> candidates;
    std::map<int32_t, uint64_t> pipelineBytes;
    for (const auto &group : groups) {
        if (group.first == kInvalidCid) continue;
        std::map<const void *, Holding> perType;
        Holding pipeline;
        for (const auto &record : group.second) {
            Holding &holding = perType[std::get<2>(record)];
            holding.bytes += std::get<1>(record);
            ++holding.count;
            pipeline.bytes += std::get<1>(record);
            ++pipeline.count;
        }
        std::vector<std::pair<const void *, Holding>> order(perType.begin(), perType.end());
        std::stable_sort(order.begin(), order.end(),
                         [](const auto &a, const auto &b) { return a.second.bytes > b.second.bytes; });
        std::string locations;
        for (const auto &entry : order) {
            if (!locations.empty()) locations += ",";
            locations += CommonUtil::typeIdToString(entry.first) + "(" + std::to_string(entry.second.bytes) + "/" +
                         std::to_string(entry.second.count) + ")";
        }
        OXAD_LOG(kLogInfo, "%s",
                 reportLine("audioDataAllocated", "pipeline=" + std::to_string(group.first) +
                                                      ",total=" + std::to_string(pipeline.bytes) + "/" +
                                                      std::to_string(pipeline.count) + ",locations=" + locations)
                     .c_str());
        pipelineBytes[group.first] = pipeline.bytes;
        if (pipeline.bytes > kPipelineKillThreshold) {
            overIndividual.insert(group.first);
            total -= pipeline.bytes;
        } else {
            candidates.emplace_back(group.first, pipeline.bytes);
        }
    }
    std::set<int32_t> overAggregate;
    for (const auto &candidate : candidates) {  // ascending ids: the oldest first
        if (total <= kTotalKillThreshold) break;
        overAggregate.insert(candidate.first);
        total -= candidate.second;
    }

    std::set<int32_t> kill = overIndividual;
    kill.insert(overAggregate.begin(), overAggregate.end());
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    int killedIndividual = 0;
    int killedAggregate = 0;
    for (int32_t cid : kill) {
        std::shared_ptr<AudioPipeline> pipeline = audioPipelineForId(unsigned(cid));
        if (!pipeline) continue;
        const bool individual = overIndividual.count(cid) > 0;
        std::shared_ptr<AudioPipeline::Fork> fork =
            clusters ? pipeline->forkForKey(clusters->localReceiverKey()) : nullptr;
        if (pipeline->isPlaying() && fork) {
            fork->reportDownloadTrackFailureWithMetadata(
                individual ? "KillPlayingPipelineOverSingleThreshold" : "KillPlayingPipelineOverAggregateThreshold",
                "1", true, clusters->localDevice());
        }
        if (individual) {
            ++killedIndividual;
            OXAD_LOG(
                kLogWarning, "%s",
                reportLine("audioDataAllocated", "killing,over individual threshold,pipeline=" + std::to_string(cid) +
                                                     ",threshold=" + std::to_string(kPipelineKillThreshold))
                    .c_str());
        } else {
            ++killedAggregate;
            OXAD_LOG(
                kLogWarning, "%s",
                reportLine("audioDataAllocated", "killing,over aggregate threshold,pipeline=" + std::to_string(cid) +
                                                     ",bytes=" + std::to_string(pipelineBytes[cid]))
                    .c_str());
        }
        if (distribution) distribution->postForceDeletePipeline(pipeline, false, true);
    }
    OSInterface *osi = Vp::mosi;
    if (!osi) return;
    if (killedIndividual > 0) {
        osi->recordCounterMetric("oxad", "AudioPipeline", "KillPerPipelineThreshold", killedIndividual, {},
                                 metrics::kPipelineManagerId);
    }
    if (killedAggregate > 0) {
        osi->recordCounterMetric("oxad", "AudioPipeline", "KillAllPipelineThreshold", killedAggregate, {},
                                 metrics::kPipelineManagerId);
    }
}

}  // namespace Oxad
