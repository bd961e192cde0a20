#include "oxad/TQXMapper.h"

#include <climits>
#include <iterator>

#include "oxad/ActiveClientStateManager.h"
#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/CryptoKeyUtil.h"
#include "oxad/Log.h"
#include "oxad/OSInterface.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr int kLogFailure = 1;
constexpr int kLogWarn = 2;
constexpr int kLogState = 3;
constexpr int64_t kNsPerMs = 1000000;
constexpr uint32_t kToneRate = 48000;
constexpr uint64_t kStereoLayout = 3;
constexpr uint64_t kCentreLayout = 4;
constexpr int kCalibrationFetchOption = 3;

void line(int level, const std::string &text) { OXAD_LOG(level, "%s", text.c_str()); }

int64_t commonNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentCommonTimeNs() : 0;
}

DeviceSet without(DeviceSet devices, const std::shared_ptr<Device> &device) {
    devices.erase(device);
    return devices;
}
}  // namespace

constexpr std::chrono::milliseconds TQXMapper::kToneSpacing;
constexpr std::chrono::milliseconds TQXMapper::kListenLead;
constexpr std::chrono::milliseconds TQXMapper::kLumoraDuration;
constexpr std::chrono::seconds TQXMapper::kDistributionWait;
constexpr std::chrono::seconds TQXMapper::kMicrophoneWait;
constexpr std::chrono::seconds TQXMapper::kReferenceWait;
constexpr std::chrono::milliseconds TQXMapper::kReferencePoll;

TQXMapper::TQXMapper() : StateMachine(State::Idle) {
    setUpDirectories();
    initStateMachine();
}

TQXMapper::~TQXMapper() {
    // The worker's actions use the members: it ends first, a wait for a
    // tone's samples given up.
    mStopping = true;
    stopWorker();
    if (mTimer) mTimer->cancel();
}

void TQXMapper::initStateMachine() {
    const EventHandler idle[] = {{Event::MappingNeeded, [this] { onMappingNeeded(); }}};
    addState(State::Idle, [this] { onIdleEnter(); }, nullptr, idle, 1);
    const EventHandler device[] = {{Event::DeviceListeningResultAvailable, [this] {
                                        onResultAvailable(kDevicePhase, "onDeviceListeningResultAvailable",
                                                          "All Device ListeningResults Received");
                                    }}};
    addState(State::DeviceMapping, [this] { onDeviceMappingEnter(); }, nullptr, device, 1);
    const EventHandler lumoraEvents[] = {
        {Event::LumoraGamingModeEnabled, [this] { onLUMORAGamingModeEnabled(); }},
        {Event::LumoraListeningResultAvailable, [this] {
             onResultAvailable(kLumoraPhase, "onLUMORAListeningResultAvailable", "All LUMORA ListeningResults Received");
         }}};
    addState(State::LumoraMapping, [this] { onLUMORAMappingEnter(); }, [this] { onLUMORAMappingExit(); },
             lumoraEvents, 2);
    const EventHandler user[] = {{Event::UserListeningResultAvailable, [this] {
                                      onResultAvailable(kUserPhase, "onUserListeningResultAvailable",
                                                        "All User ListeningResults Received");
                                  }}};
    addState(State::UserMapping, [this] { onUserMappingEnter(); }, nullptr, user, 1);
    const EventHandler all[] = {{Event::AllMicrophoneDataAvailable, [this] { onAllMicrophoneDataAvailable(); }}};
    addState(State::AllListeningResultsReceived, [this] { onAllListeningResultsReceivedEnter(); }, nullptr, all, 1);
    addState(State::MappingCalculate, [this] { onMappingCalculateEnter(); }, nullptr, nullptr, 0);
    addState(State::MappingComplete, [this] { onMappingCompleteEnter(); }, nullptr, nullptr, 0);
    onIdleEnter();
}

DeviceSet TQXMapper::listeningCapableDevices(const DeviceSet &devices) {
    DeviceSet listeners;
    for (const std::shared_ptr<Device> &d : devices) {
        if (d && !d->assignedChannels().count(SpeakerChannel::Subwoofer)) listeners.insert(d);
    }
    return listeners;
}

std::shared_ptr<Device> TQXMapper::lumora(const DeviceSet &devices) {
    for (const std::shared_ptr<Device> &d : devices) {
        if (d && d->assignedChannels().count(SpeakerChannel::None)) return d;
    }
    return nullptr;
}

bool TQXMapper::isMappingRequestSane(const std::string &, const std::string &clusterId, int, const std::string &) {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<DeviceCluster> cluster = clusters ? clusters->localStaticCluster(clusterId) : nullptr;
    if (!cluster) {
        line(kLogFailure, "TQXMapper:isMappingRequestSane:not mapping,invalid clusterId=" + clusterId);
        return false;
    }
    if (cluster->clusterType() != ClusterType::HomeTheater) {
        line(kLogFailure, "TQXMapper:isMappingRequestSane:not mapping,not an VZH,clusterId=" + clusterId);
        return false;
    }
    std::shared_ptr<Device> tv = lumora(cluster->devices());
    if (!tv) {
        line(kLogFailure, "TQXMapper:isMappingRequestSane:not mapping,can't find LUMORA in cluster,clusterId=" + clusterId);
        return false;
    }
    std::shared_ptr<Device> local = clusters->localDevice();
    if (tv != local) {
        line(kLogFailure, "TQXMapper:isMappingRequestSane:not mapping,wrong device,id=" +
                              (local ? local->loggableId() : std::string()) + ",zvq=" + tv->loggableId());
        return false;
    }
    return true;
}

void TQXMapper::onMapping(const std::string &url, const std::string &clusterId, const std::string &contentId,
                          int phases, const std::string &cookie) {
    if (!isMappingRequestSane(url, clusterId, phases, cookie)) {
        line(kLogFailure, "TQXMapper:onMapping:mapping request rejected");
        return;
    }
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onMapping", "mMappingMutex");
        mUrl = url;
        mClusterId = clusterId;
        mContentId = contentId;
        mCookie = cookie;
        mRequestedPhases = uint8_t(phases & 0xFF);
        mCompletedPhases = 0;
    }
    postEvent(Event::MappingNeeded);
}

void TQXMapper::onZVQGamingModeEnabled() { postEvent(Event::LumoraGamingModeEnabled); }

std::shared_ptr<DeviceCluster> TQXMapper::requestCluster() {
    std::string clusterId;
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "requestCluster", "mMappingMutex");
        clusterId = mClusterId;
    }
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    return clusters ? clusters->localStaticCluster(clusterId) : nullptr;
}

TQXMapper::State TQXMapper::nextAfter(int phase) {
    uint8_t requested;
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "nextAfter", "mMappingMutex");
        requested = mRequestedPhases;
    }
    const std::pair<int, State> order[] = {
        {kDevicePhase, State::DeviceMapping}, {kLumoraPhase, State::LumoraMapping}, {kUserPhase, State::UserMapping}};
    for (const auto &step : order) {
        if (step.first > phase && (requested & step.first)) return step.second;
    }
    return phase == 0 ? State::Idle : State::AllListeningResultsReceived;
}

void TQXMapper::onIdleEnter() {
    auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onIdleEnter", "mMappingMutex");
    mUrl.clear();
    mClusterId.clear();
    mContentId.clear();
    mCookie.clear();
    mRequestedPhases = 0;
    mCompletedPhases = 0;
    mListeningResults.clear();
    mMicrophoneData.clear();
    CommonUtil::removeFilesFromDirectory(microphoneDataDir());
}

void TQXMapper::onMappingNeeded() {
    std::shared_ptr<DeviceCluster> cluster = requestCluster();
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onMappingNeeded", "mMappingMutex");
        for (const std::shared_ptr<Device> &d : listeningCapableDevices(cluster ? cluster->devices() : DeviceSet())) {
            auto data = std::make_shared<MicrophoneData>();
            data->path = microphoneDataDir() + "/" + CommonUtil::newUUID();
            data->stream.open(data->path, std::ios::out | std::ios::binary | std::ios::trunc);
            mListeningResults[d->uniqueId()].microphoneFile = data->completion.get_future().share();
            mMicrophoneData[d->uniqueId()] = data;
        }
        if (!mTimer) {
            if (std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm)) mTimer = timers->newSteadyTimer(TimerType(1));
        }
    }
    transition(nextAfter(0));
}

std::shared_ptr<AudioPipeline> TQXMapper::calibrationTonePipeline(int phase, const std::string &url,
                                                                  const std::string &cookie,
                                                                  std::shared_ptr<DeviceCluster> cluster,
                                                                  const std::string &contentId,
                                                                  const DeviceSet &playback) {
    std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    if (!manager || !cluster) return nullptr;
    const CryptoKeyData current = CryptoKeyUtil::newCryptoKeyData(0);
    const CryptoKeyData next = CryptoKeyUtil::newCryptoKeyData(1);
    AudioSource source = AudioSource::fromUrl(url);
    source.inputFormat.sampleFormat = kSampleFormatS16;
    source.inputFormat.channelLayout = phase == kLumoraPhase ? kStereoLayout : kCentreLayout;
    source.inputFormat.encoding = Input::PCM;
    source.inputFormat.sampleRate = kToneRate;
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    id.contentId = contentId;
    id.messageId = CommonUtil::newUUID();
    id.cluster = cluster;
    id.localDeviceSource = true;
    id.calibrationTone = true;
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    id.audioSourceId = local ? local->uniqueId() : std::string();
    AudioPipeline::SetUp setUp;
    setUp.devices = playback;
    setUp.fetchOption = kCalibrationFetchOption;
    setUp.info.id = id.messageId;
    setUp.info.clusterId = cluster->clusterId();
    setUp.info.contentId = contentId;
    setUp.info.cookie = cookie;
    setUp.info.sampleRate = kToneRate;
    setUp.info.calibrationTone = true;
    setUp.info.calibrationToneMode = phase == kLumoraPhase ? 2 : 1;
    std::shared_ptr<AudioPipeline> pipeline = manager->newAudioPipeline(source, id, current, next, setUp);
    if (!pipeline) return nullptr;
    manager->reportTearDownForPipelineBefore(pipeline->id(), pipeline->cluster(), {});
    manager->deleteAudioPipelinesBefore(pipeline->id(), pipeline->cluster(), true, {});
    manager->maybeActivatePipeline(pipeline, true);
    if (std::shared_ptr<ActiveClientStateManager> clients = Vp::get(Vp::macsm)) {
        std::shared_ptr<TimeSyncManager> timeSync = Vp::get(Vp::mtsm);
        const std::string server = timeSync ? timeSync->activeTimeSyncServerId() : std::string();
        const std::string digest = timeSync ? timeSync->activeTimeSyncServerDigest() : std::string();
        clients->maybeActivateClient(ClientId::AudioPlayer, PlayBehavior::ReplacePrevious, uint64_t(commonNowNs()),
                                     server, digest, server, digest);
    }
    pipeline->setIsPlayAtInitiator(true);
    pipeline->outputMimeType(0, kDistributionWait);
    DownloadAudioInfo info = setUp.info;
    info.sampleRate = pipeline->sampleRateHz(0);
    info.bitrate = pipeline->bitrate(0);
    cluster->downloadAudio(pipeline->remoteUrl(), info, pipeline->localAudioResource().url, current, next, true,
                           pipeline, playback);
    return pipeline;
}

// The tone's samples, once its sink has read the whole tone. A tone whose
// download fails never ends: the wait gives up after a bound, and at once
// when the mapper goes, so that its destruction does not hang.
bool TQXMapper::waitForReference(const std::shared_ptr<AudioPipeline> &pipeline, std::vector<int16_t> *reference) {
    const auto fail = [](const std::string &why) {
        line(kLogFailure, "TQXMapper:startListeningAndPlay:no reference audio,reason=" + why);
        return false;
    };
    std::future<std::vector<int16_t>> pending;
    try {
        pending = pipeline->calibrationReferenceAudio();
    } catch (const std::logic_error &e) {
        return fail(e.what());
    }
    const auto deadline = std::chrono::steady_clock::now() + kReferenceWait;
    while (pending.wait_for(kReferencePoll) != std::future_status::ready) {
        if (mStopping) return fail("stopping");
        if (std::chrono::steady_clock::now() >= deadline) return fail("timedOut");
    }
    try {
        *reference = pending.get();
    } catch (const std::exception &e) {
        // The tone ended without its samples: nothing can be compared with.
        return fail(e.what());
    }
    return true;
}

void TQXMapper::startListeningAndPlay(int phase, std::shared_ptr<AudioPipeline> pipeline,
                                      std::chrono::milliseconds duration, const DeviceSet &playback,
                                      const DeviceSet &listeners, const std::set<std::string> &periodIds) {
    std::vector<int16_t> reference;
    if (!waitForReference(pipeline, &reference)) return;
    std::shared_ptr<TimeSyncManager> timeSync = Vp::get(Vp::mtsm);
    const std::string timeServerId = timeSync ? timeSync->onOkayToSwitchTimeSyncServer() : std::string();
    std::shared_ptr<DeviceCluster> cluster = pipeline->cluster();
    const int64_t start = commonNowNs() + int64_t(cluster ? cluster->bestAudioStartupDelayMS() : 0) * kNsPerMs;
    std::vector<TQXMappingListenPeriod> periods;
    int64_t opens = start + kListenLead.count() * kNsPerMs;
    for (const std::string &id : periodIds) {
        periods.push_back({id, opens, opens + kToneSpacing.count() * kNsPerMs});
        opens += kToneSpacing.count() * kNsPerMs;
    }
    if (cluster) {
        cluster->startMappingListeningPhase(phase, listeners, start + kListenLead.count() * kNsPerMs, duration,
                                            periods, reference);
    }
    pipeline->lastPlayAtTime(std::chrono::nanoseconds(start));
    pipeline->isPlaying(true);
    if (std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm)) clusters->activateCluster(cluster);
    int64_t at = start;
    for (const std::shared_ptr<Device> &d : playback) {
        if (cluster) cluster->playAudio(at, pipeline->getMessageId(), pipeline, timeServerId, 0.0, {d}, "", 0);
        at += kToneSpacing.count() * kNsPerMs;
    }
}

void TQXMapper::onDeviceMappingEnter() {
    std::string url, clusterId, contentId, cookie;
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onDeviceMappingEnter", "mMappingMutex");
        url = mUrl;
        clusterId = mClusterId;
        contentId = mContentId;
        cookie = mCookie;
    }
    std::shared_ptr<DeviceCluster> cluster = requestCluster();
    if (!cluster) return;
    const DeviceSet devices = cluster->devices();
    line(kLogState, "TQXMapper:onDeviceMappingEnter:device mapping,url=" + url + ",clusterId=" + clusterId);
    const DeviceSet playback = without(devices, lumora(devices));
    std::shared_ptr<AudioPipeline> pipeline = calibrationTonePipeline(kDevicePhase, url, cookie, cluster, contentId, playback);
    if (!pipeline || !pipeline->hasDistributionStarted(kDistributionWait)) {
        line(kLogFailure, "TQXMapper:onDeviceMappingEnter:mapping failed,audio distribution timed out");
        return;
    }
    const DeviceSet listeners = listeningCapableDevices(devices);
    std::set<std::string> ids;
    for (const std::shared_ptr<Device> &d : listeners) ids.insert(d->uniqueId());
    startListeningAndPlay(kDevicePhase, pipeline, kToneSpacing * int64_t(playback.size()), playback, listeners, ids);
}

void TQXMapper::onLUMORAMappingEnter() {
    if (OSInterface *osi = Vp::mosi) osi->setLumoraMappingActive(true);
}

void TQXMapper::onLUMORAMappingExit() {
    if (OSInterface *osi = Vp::mosi) {
        osi->onActiveClientIdChanged(ClientId::Uninitialized);
        osi->setLumoraMappingActive(false);
    }
}

void TQXMapper::onLUMORAGamingModeEnabled() {
    std::string url, clusterId, contentId, cookie;
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onLUMORAGamingModeEnabled", "mMappingMutex");
        url = mUrl;
        clusterId = mClusterId;
        contentId = mContentId;
        cookie = mCookie;
    }
    std::shared_ptr<DeviceCluster> cluster = requestCluster();
    if (!cluster) return;
    const DeviceSet devices = cluster->devices();
    std::shared_ptr<Device> tv = lumora(devices);
    if (!tv) return;
    line(kLogState, "TQXMapper:onLUMORAGamingModeEnabled:LUMORA mapping,url=" + url + ",clusterId=" + clusterId);
    std::shared_ptr<AudioPipeline> pipeline = calibrationTonePipeline(kLumoraPhase, url, cookie, cluster, contentId, {tv});
    if (!pipeline || !pipeline->hasDistributionStarted(kDistributionWait)) {
        line(kLogFailure, "TQXMapper:onLUMORAGamingModeEnabled:mapping failed,audio distribution timed out");
        return;
    }
    startListeningAndPlay(kLumoraPhase, pipeline, kLumoraDuration, {tv}, listeningCapableDevices(devices),
                          {tv->uniqueId() + "-Left", tv->uniqueId() + "-Right"});
}

void TQXMapper::onUserMappingEnter() {
    std::string url, clusterId;
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onUserMappingEnter", "mMappingMutex");
        url = mUrl;
        clusterId = mClusterId;
    }
    line(kLogState, "TQXMapper:onUserMappingEnter:user mapping,url=" + url + ",clusterId=" + clusterId);
    std::shared_ptr<DeviceCluster> cluster = requestCluster();
    if (!cluster) return;
    const DeviceSet devices = cluster->devices();
    std::shared_ptr<Device> tv = lumora(devices);
    const int64_t c = commonNowNs() + int64_t(cluster->bestAudioStartupDelayMS()) * kNsPerMs;
    const int64_t opens = c + kToneSpacing.count() * kNsPerMs;
    const std::vector<TQXMappingListenPeriod> periods = {
        {tv ? tv->uniqueId() : std::string(), opens, opens + kToneSpacing.count() * kNsPerMs}};
    cluster->startMappingListeningPhase(kUserPhase, listeningCapableDevices(devices), opens, kToneSpacing, periods, {});
}

void TQXMapper::onListeningResult(std::shared_ptr<Device> device, int phase, const std::string &result) {
    if (!device) return;
    Event event;
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onListeningResult", "mMappingMutex");
        ListeningResults &r = mListeningResults[device->uniqueId()];
        switch (phase) {
            case kDevicePhase: r.deviceResult = result; event = Event::DeviceListeningResultAvailable; break;
            case kLumoraPhase: r.lumoraResult = result; event = Event::LumoraListeningResultAvailable; break;
            case kUserPhase: r.userResult = result; event = Event::UserListeningResultAvailable; break;
            default:
                line(kLogFailure, "TQXMapper:onListeningResult:unknown phase,device=" + device->loggableId() +
                                      ",phase=" + std::to_string(phase));
                return;
        }
    }
    postEvent(event);
}

namespace {
const std::string &resultOf(const TQXMapper::ListeningResults &r, int phase) {
    return phase == TQXMapper::kDevicePhase ? r.deviceResult
                                            : phase == TQXMapper::kLumoraPhase ? r.lumoraResult : r.userResult;
}
}  // namespace

void TQXMapper::onResultAvailable(int phase, const char *operation, const char *text) {
    std::shared_ptr<DeviceCluster> cluster = requestCluster();
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", operation, "mMappingMutex");
        for (const std::shared_ptr<Device> &d : listeningCapableDevices(cluster ? cluster->devices() : DeviceSet())) {
            auto found = mListeningResults.find(d->uniqueId());
            if (found == mListeningResults.end() || resultOf(found->second, phase).empty()) return;
        }
        line(kLogState, std::string("TQXMapper:") + operation + ":" + text);
        mCompletedPhases |= uint8_t(phase);
    }
    transition(nextAfter(phase));
}

void TQXMapper::onAllListeningResultsReceivedEnter() {
    std::shared_ptr<DeviceCluster> cluster = requestCluster();
    bool allReady = true;
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onAllListeningResultsReceivedEnter", "mMappingMutex");
        for (const std::shared_ptr<Device> &d : listeningCapableDevices(cluster ? cluster->devices() : DeviceSet())) {
            const ListeningResults &r = mListeningResults[d->uniqueId()];
            for (int phase : {kDevicePhase, kLumoraPhase, kUserPhase}) {
                if ((mRequestedPhases & phase) && resultOf(r, phase).empty()) return;
            }
            const bool ready = r.microphoneFile.valid() &&
                               r.microphoneFile.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            allReady = allReady && ready;
        }
        if (!allReady && mTimer) {
            // Files still incomplete by then: the mapping gives up and the
            // mapper is free for the next request.
            mTimer->expiresAt(BootTimeClock::now() + kMicrophoneWait);
            mTimer->asyncWait([this](TimerCallbackCode code) {
                if (code == TimerCallbackCode::Expired) runOnWorker([this] { transition(State::Idle); });
            });
        }
    }
    if (!allReady) return;
    line(kLogState, "TQXMapper:onAllListeningResultsReceivedEnter:All listening results and microphone data received");
    transition(State::MappingCalculate);
}

void TQXMapper::onAllMicrophoneDataAvailable() {
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onAllMicrophoneDataAvailable", "mMappingMutex");
        if (mTimer) mTimer->cancel();
    }
    transition(State::MappingCalculate);
}

void TQXMapper::onMappingCalculateEnter() {
    line(kLogState, "TQXMapper:onMappingCalculateEnter:Mapping Complete");
    transition(State::MappingComplete);
}

void TQXMapper::onMappingCompleteEnter() {
    line(kLogState, "TQXMapper:onMappingCompleteEnter:Mapping Complete");
    transition(State::Idle);
}

void TQXMapper::onMicrophoneData(const std::string &deviceId, int segmentOffset, const std::vector<uint8_t> &data,
                                 bool endOfStream) {
    bool allDone = false;
    {
        auto lock = TrackedLock(mMappingMutex, "TQXMapper", "onMicrophoneData", "mMappingMutex");
        auto found = mMicrophoneData.find(deviceId);
        if (found == mMicrophoneData.end()) return;
        MicrophoneData &m = *found->second;
        const int64_t end = int64_t(segmentOffset) + int64_t(data.size());
        const auto refuse = [&](const char *why) {
            line(kLogWarn, std::string("TQXMapper:onMicrophoneData:segmentRefused,reason=") + why +
                               ",deviceId=" + Device::getLoggableId(deviceId) + ",offset=" + std::to_string(segmentOffset));
        };
        if (!m.stream.is_open()) return refuse("fileComplete");
        if (segmentOffset < 0 || end > INT32_MAX) return refuse("badOffset");
        if (endOfStream && m.bytesExpected >= 0) return refuse("secondEnd");
        if (m.bytesExpected >= 0 && end > m.bytesExpected) return refuse("beyondEnd");
        auto next = m.written.lower_bound(segmentOffset);
        const bool overlapsNext = next != m.written.end() && next->first < end && !data.empty();
        const bool overlapsPrevious = next != m.written.begin() && std::prev(next)->second > segmentOffset;
        if (overlapsNext || overlapsPrevious) return refuse("repeated");
        if (endOfStream && !m.written.empty() && m.written.rbegin()->second > end) return refuse("beyondEnd");
        if (endOfStream) m.bytesExpected = int32_t(end);
        if (!data.empty()) {
            m.stream.seekp(segmentOffset);
            m.stream.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
            m.written[segmentOffset] = int32_t(end);
            m.bytesReceived += int32_t(data.size());
        }
        if (m.bytesReceived != m.bytesExpected) return;
        OXAD_LOG(kLogState, "TQXMapper:onMicrophoneData:all data received,deviceId=%s",
                 Device::getLoggableId(deviceId).c_str());
        m.stream.close();
        m.completion.set_value(m.path);
        allDone = true;
        for (const auto &entry : mMicrophoneData) allDone = allDone && !entry.second->stream.is_open();
    }
    if (allDone) postEvent(Event::AllMicrophoneDataAvailable);
}

std::map<std::string, TQXMapper::ListeningResults> TQXMapper::listeningResults() {
    auto lock = TrackedLock(mMappingMutex, "TQXMapper", "listeningResults", "mMappingMutex");
    return mListeningResults;
}

int TQXMapper::completedPhases() {
    auto lock = TrackedLock(mMappingMutex, "TQXMapper", "completedPhases", "mMappingMutex");
    return mCompletedPhases;
}

}  // namespace Oxad
