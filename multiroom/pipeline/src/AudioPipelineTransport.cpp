// The pipeline's transport decision and the set-up of its forks: the
// fetcher, the chain behind it, the OXASP data sink, the devices' format
// selections with their UDP data sinks, and the local player's sink.
#include <algorithm>
#include <stdexcept>

#include "oxad/AudioDistributionManager.h"
#include "oxad/GaplessMux.h"
#include "oxad/AudioFetcher.h"
#include "oxad/AudioPipeline.h"
#include "oxad/CacheEntry.h"
#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/OSDataSink.h"
#include "oxad/RTPScatterDataSink.h"
#include "oxad/RTPSerializerDataSink.h"
#include "oxad/TranscoderDataSink.h"
#include "oxad/UDPDataSink.h"
#include "oxad/Vp.h"
#include "oxad/qzf/Elements.h"
#include "PipelineContext.h"

namespace Oxad {
namespace {
constexpr const char *kOxaspUdpKeyPrefix = "AUIKmbeTkja-qjqgu-wps-pjcx-";
constexpr const char *kZeltUnsupported = "Device does not support ZELT-U sender";
constexpr int kZeltUVersion = 1;
constexpr const char *kZeltUPort = "55445";
constexpr uint32_t kFlacBitrate = 192000;
constexpr uint32_t kHighFlacBitrate = 384000;
constexpr uint32_t kOxaspBitrate = 96000;
constexpr int kBufferMsLineIn = 750;
constexpr int kBufferMsSingleton = 700;
constexpr int kBufferMsCluster = 4000;
constexpr uint32_t kTranscoderSlackBytes = 32768;
constexpr std::chrono::seconds kFetcherSinkTimeout{50};
constexpr std::chrono::seconds kInitializationWait{5};
constexpr uint32_t kScatterColumns = 3;
constexpr uint32_t kScatterDepth = 3;
constexpr uint32_t kScatterGroup = 2;
constexpr int kFetcherErrorCode = 5;
const char *const kNoWavHeaderFix = "noWAVHeader";

// The search is case-sensitive, so "audio/flac" matches "flac" while "audio/FLAC" does not. An
// empty text matches neither "flac" nor "opus", which is how a transport decision made without a
// MIME type passes over both branches.
bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

std::string joined(const std::vector<Output::Encoding> &encodings) {
    std::string text;
    for (Output::Encoding e : encodings) text += (text.empty() ? "" : ",") + CommonUtil::toString(e);
    return text;
}
// An encoding without a case of its own, not only Opus, is announced as "audio/opus". The Flac and
// Opus strings contain the lower-case words that initializeTransportProtocol searches for.
const char *oxaspMimeType(Input::Encoding encoding) {
    switch (encoding) {
        case Input::Flac: return "audio/flac";
        case Input::Dolby: return "audio/eac3";
        case Input::PCM: return "audio/L16";
        default: return "audio/opus";
    }
}
}  // namespace

// With one key per fork, the UDP stream can be assigned, awaited and released in the same maps as
// the device keys. Fork 0's key is the prefix followed by "0".
std::string AudioPipeline::oxaspUdpKey(unsigned forkId) { return kOxaspUdpKeyPrefix + std::to_string(forkId); }

// Runs in a fixed order: request data under the lock, then the forks, the transport decision, one
// fetcher and chain per fork, and last the local player's sink, which needs the encodings the
// forks ended up with. The initialized promise is fulfilled only after all of that has succeeded.
void AudioPipeline::initialize(const AudioSource &source, const SetUp &setUp) {
    const bool localSource = isLocalDeviceSource();
    mOxaspStartingTimestamp = setUp.info.oxaspStartingTimestamp;
    mOxaspStartingSequence = setUp.info.oxaspStartingSequence;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initialize");
        const std::string messageId = getMessageId();
        {
            // mRequestIdMutex is taken here while mMutex is already held. Code that needs both has
            // to take them in the same order, or two threads can block each other.
            std::lock_guard<std::mutex> ids(mRequestIdMutex);
            mSetUp = setUp;
            // The request's identity is the pipeline's own where the set-up
            // leaves it out.
            mSetUp.info.messageId = messageId;
            mSetUp.info.contentId = mIdentity.contentId;
            mSetUp.info.clientId = mIdentity.clientId;
            // Unlike the three ids above, additionalData from the set-up wins, and the pipeline's
            // own value only fills a gap. The segment id likewise replaces mSegmentId only when
            // the set-up carries one.
            if (mSetUp.info.additionalData.empty()) mSetUp.info.additionalData = mIdentity.additionalData;
            if (!setUp.info.segmentId.empty()) mSegmentId = setUp.info.segmentId;
        }
        mSeekOffset = setUp.seekOffset.count();
        mLogicalOffset = mSeekOffset;
        // Nanoseconds become whole milliseconds with the remainder dropped, so 2500000 gives 2.
        // The quotient passes through a signed 32-bit value before it is widened, so only its low
        // 32 bits count.
        mDynJoinOffset = int64_t(int32_t(setUp.info.dynJoinOffsetNs / 1000000u));
        mOffsetAdjustmentByTransmitter = setUp.info.adjustMs;
        mOffsetAdjustmentBySourceFetcher = setUp.info.sourceFetcherAdjustMs;
        mEmbeddedBasePTS = setUp.info.embeddedBasePtsMs;
        mDevices = setUp.devices;
        mUpstreamUrl = source.url();
        const std::shared_ptr<Device> local = localDevice();
        // This flag decides later whether receiverKeys lists the local key and whether a local
        // player sink is set up at all. It is false for a ZELT client with a local source, even
        // when the local device is in the set.
        mLocalDeviceInDevices = !(clientId() == ClientId::ZELT && localSource) && local && mDevices.count(local);
    }
    OXAD_LOG(kLogInfo, "AudioPipeline:initialize:mOxaspVersion:%d", setUp.oxaspVersion);
    const unsigned forks = forkCountOf(source);
    makeForks(forks, &source);
    // The forks must exist by now, because the decision writes into mForkStates[0]. For an
    // AudioPlayer stream from a local source the decision is put off: its codec is not known yet,
    // and buildHttpFetcherDownstreamSink makes the decision once a MIME type has arrived.
    if (!(localSource && clientId() == ClientId::AudioPlayer)) initializeTransportProtocol(source, localSource, "");
    try {
        for (unsigned i = 0; i < forks; ++i) {
            initializeFork(i, source, localSource, setUp.seekOffset, setUp.endOffset, setUp.fetchOption);
            // Over OXASP UDP, forks with an input other than Flac are set to 96000 bit/s. Flac is
            // left out so that the 192000 or 384000 chosen in initializeTransportProtocol
            // survives.
            if (usingOxaspUdpTransport() && inputFormat(i).encoding != Input::Flac) bitrate(i, kOxaspBitrate);
        }
        decideGapless(setUp.gapless);
        appendWavToLocalUrl();
        initializeLocalPlayerDataSink(clientId());
    } catch (const std::runtime_error &e) {
        // Elements of all forks are dropped before the error travels on, including those of forks
        // that had already succeeded. The caller gets a plain std::runtime_error with the same
        // text, so a derived type is lost. Exceptions outside std::runtime_error do not pass
        // through here.
        abandonInitialization(forks);
        throw std::runtime_error(e.what());
    }
    refuseReferenceUnlessCalibrationTone();
    // A std::promise accepts one result, so a second successful run against the same promise would
    // throw std::future_error here.
    mInitializedPromise.set_value(true);
}

// Whoever waits for the reference audio of another stream learns it at once.
void AudioPipeline::refuseReferenceUnlessCalibrationTone() {
    if (mIdentity.calibrationTone || mSetUp.info.calibrationTone) return;
    auto lock = TrackedLock(mMutex, "AudioPipeline", "initialize");
    // The flag ensures that the promise is settled once. A second set_exception on the same
    // std::promise would throw, so whoever settles it has to check and raise the flag under
    // mMutex.
    if (mCalibrationReferenceMoved) return;
    mCalibrationReferenceMoved = true;
    mCalibrationReferenceAudioPromise.set_exception(
        std::make_exception_ptr(std::runtime_error("Pipeline not playing calibration tone")));
}

void AudioPipeline::abandonInitialization(unsigned forks) { dropElements(forks); }

std::string AudioPipeline::transportMimeType() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "transportMimeType");
    return mTransportMimeType;
}

void AudioPipeline::initializeTransportProtocol(const AudioSource &source, bool localSource,
                                                const std::string &mimeType) {
    // The exchange lets exactly one caller decide, even when several forks learn their MIME type
    // at the same time; later calls return at once and their MIME type is ignored. The flag rises
    // before the work is done, so true means that the decision has been taken on, not that it is
    // finished.
    if (mTransportInitialized.exchange(true)) return;
    std::shared_ptr<DeviceCluster> c = cluster();
    if (contains(mimeType, "flac")) {
        InputAudioFormat flac;
        flac.encoding = Input::Flac;
        {
            auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeTransportProtocol");
            // The format is stored twice. This first store makes fork 0 count as Flac before
            // sampleRateHz(0) is called, and the lock is released for that call; the second store
            // adds the sample rate that it returned.
            mForkStates[0].inputFormat = flac;
        }
        flac.sampleRate = sampleRateHz(0);
        OSInterface *osi = Vp::mosi;
        // The higher rate needs both a bonded home theater cluster and support from the OS layer.
        // If there is no cluster or no OS interface, the fork gets 192000 rather than 384000.
        const bool high = c && c->isHomeTheaterBondedCluster() && osi && osi->highBitrateFlacSupported();
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeTransportProtocol");
        mForkStates[0].inputFormat = flac;
        mForkStates[0].bitrate = high ? kHighFlacBitrate : kFlacBitrate;
    } else if (contains(mimeType, "opus")) {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeTransportProtocol");
        mForkStates[0].inputFormat.encoding = Input::Opus;
    }
    // Has to run before canUseOXASPOnSource, which consults this result. It works on the MIME type
    // as received, not on the one replaced just below.
    computeIsSingletonMidTrackABREnabled(mimeType);
    std::string evaluated = mimeType;
    if (getSpotifyOriginalEncoding(source.inputFormat.encoding, localSource) == "Flac") {
        OXAD_LOG(kLogInfo, "AudioPipeline:initializeTransportProtocol:Overriding spotify mimeType to flac before "
                           "evaluating transport");
        // The replacement counts only for the support check that follows. mTransportMimeType keeps
        // the value that was passed in.
        evaluated = "audio/flac";
    }
    // The sending side: a local source picks OXASP over UDP if the cluster can take it, and draws
    // a fresh stream id. A UDP source, in the branch below, is the receiving side and has no
    // choice to make.
    if (localSource && canUseOXASPOnSource(clientId(), evaluated, mSetUp.mixable)) {
        mUsingOxaspUdpTransport = true;
        mOxaspStreamId = CommonUtil::newUInt32();
        if (c) {
            const std::shared_ptr<Device> local = localDevice();
            auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeTransportProtocol");
            for (const std::shared_ptr<Device> &d : mDevices) {
                if (d == local) continue;
                // One promise for each device other than the local one. onFormatSelection fulfils
                // it when that device has made its selection, and the shared future kept beside it
                // lets several parties wait for the same event.
                auto promise = std::make_shared<std::promise<bool>>();
                mDeviceJoinFutures.push_back(promise->get_future().share());
                mDeviceJoinPromises[d] = promise;
            }
        }
    } else if (source.kind == AudioSource::Udp) {
        mUsingOxaspUdpTransport = true;
        // A receiver takes over the id that the sender already uses, and fork 0 takes the
        // announced format, because there is no response from which to learn either.
        mOxaspStreamId = source.ssrc;
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeTransportProtocol");
        mForkStates[0].inputFormat = source.inputFormat;
        if (source.inputFormat.encoding == Input::Flac) mUpstreamSampleRate = int(source.inputFormat.sampleRate);
    }
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeTransportProtocol");
        mTransportMimeType = mimeType;
    }
    OXAD_LOG(kLogInfo,
             "AudioPipeline:initializeTransportProtocol:id=%u,OXASP %s enabled, clientId=%d,mimeType = %s, Support "
             "OXASP4M opus =%d, flac =%d, isMixable=%d",
             mId, usingOxaspUdpTransport() ? "is" : "is not", int(clientId()), mimeType.c_str(),
             c && c->isOxaspMusicSupported("Opus"), c && c->isOxaspMusicSupported("Flac"), mSetUp.mixable);
    const std::shared_ptr<Device> local = localDevice();
    // Metric data is registered only on the device that is itself the audio source and only for
    // OXASP over UDP; otherwise the method ends here with its decision already stored.
    if (!usingOxaspUdpTransport() || !local || local->uniqueId() != mIdentity.audioSourceId) return;
    const std::string streamId = std::to_string(oxaspStreamId());
    OXAD_LOG(kLogInfo, "AudioPipeline:initializeTransportProtocol:set pipeline metric info for streamId=%s",
             streamId.c_str());
    unsigned count = c ? unsigned(c->devices().size()) : 0;
    // A ZELT client reports one device fewer, so a cluster of three counts as 2. The test for a
    // count above zero keeps the unsigned value from wrapping round.
    if (count > 0 && clientId() == ClientId::ZELT) --count;
    if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm)) {
        distribution->setPipelineMetricInfo(streamId, clientId(), count, mSetUp.oxaspVersion);
    }
}

// The order of the tests matters. A missing cluster or a calibration tone rules OXASP out before
// any device is asked. A hybrid pipeline needs one capable member, a singleton with mid-track ABR
// needs no check, and the rest need every member. With two capable devices out of three, hybrid
// mode gives true and the ordinary mode false.
bool AudioPipeline::canUseOXASPOnSource(ClientId client, const std::string &mimeType, bool mixable) const {
    std::shared_ptr<DeviceCluster> c = cluster();
    if (!c) {
        OXAD_LOG(kLogError, "AudioPipeline:canUseOXASPOnSource:mCluster is set to null");
        return false;
    }
    if (mIdentity.calibrationTone) return false;
    const DeviceSet members = c->devices();
    auto supports = [&](const std::shared_ptr<Device> &d) { return d->isOxaspMusicSupported(client, mimeType, mixable); };
    if (isHybridPipeline()) return std::any_of(members.begin(), members.end(), supports);
    if (isSingletonMidTrackABREnabled()) return true;
    return std::all_of(members.begin(), members.end(), supports);
}

void AudioPipeline::computeIsSingletonMidTrackABREnabled(const std::string &mimeType) {
    std::shared_ptr<DeviceCluster> c = cluster();
    // The flag is computed from the configured members, whereas isSingletonMidTrackABREnabled also
    // looks at the members present now. The effective answer therefore turns false as soon as the
    // cluster no longer has exactly one device, without the flag being recomputed.
    mSingletonMidTrackABREnabled = c && c->configuredDeviceIds().size() == 1 && clientId() == ClientId::AudioPlayer &&
                                   (contains(mimeType, "flac") || contains(mimeType, "opus"));
}

bool AudioPipeline::isSingletonMidTrackABREnabled() const {
    std::shared_ptr<DeviceCluster> c = cluster();
    return mSingletonMidTrackABREnabled && c && c->devices().size() == 1;
}

// Outside hybrid mode the answer is the pipeline's own decision and the same for every device. In
// hybrid mode each device is judged alone, against the MIME type stored when the transport was
// decided.
bool AudioPipeline::canUseOXASPOnDevice(const std::shared_ptr<Device> &device) {
    if (!isHybridPipeline()) return usingOxaspUdpTransport();
    const std::string key = receiverKeyOf(device);
    std::string mime;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "canUseOXASPOnDevice");
        // The question has a side effect: a device without an assignment is put on fork 0. Because
        // emplace leaves an existing entry alone, a fork chosen earlier by onFormatSelection is
        // not overwritten.
        mKeyToForkId.emplace(key, 0);
        mime = mTransportMimeType;
    }
    return device->isOxaspMusicSupported(clientId(), mime, mSetUp.mixable);
}

bool AudioPipeline::canUseTCPOXASPOnSource(const std::string &mimeType) const {
    std::shared_ptr<DeviceCluster> c = cluster();
    const DeviceSet members = c ? c->devices() : DeviceSet();
    // A single device gets no TCP OXASP, whatever it supports. Without a cluster, or with an empty
    // one, all_of has nothing to reject and the result is true.
    if (members.size() == 1) return false;
    return std::all_of(members.begin(), members.end(),
                       [&](const std::shared_ptr<Device> &d) { return d->isTCPOxaspMusicSupportedOnTrack(mimeType); });
}

unsigned AudioPipeline::numOXASPDevices(const std::set<std::shared_ptr<Device>> &set) {
    unsigned n = 0;
    // Each bool adds 0 or 1. In hybrid mode the count also assigns fork 0 to devices that have no
    // fork yet, through canUseOXASPOnDevice.
    for (const std::shared_ptr<Device> &d : set) n += canUseOXASPOnDevice(d);
    return n;
}

void AudioPipeline::setHybridPipelineMode(bool mode) {
    // The mode changes which rule canUseOXASPOnSource applies, so it has to be set before the
    // transport is decided; a later call leaves the earlier value in place. For a source that is
    // not local the mode stays off, even if true is passed.
    if (mTransportInitialized) {
        OXAD_LOG(kLogWarning, "AudioPipeline:setHybridPipelineMode:Pipeline transport protocol already initialized! "
                              "Cannot set hybrid pipeline mode.");
        return;
    }
    mHybridPipelineMode = mode && isLocalDeviceSource();
}

bool AudioPipeline::isHybridPipeline() const { return mHybridPipelineMode; }

Output::Encoding AudioPipeline::selectAudioEncoding(const std::list<Output::Encoding> &preferred,
                                                    const std::map<Output::Encoding, unsigned> &available) {
    // The order of the preferred list decides; the fork numbers in the map are not looked at. With
    // Flac then Opus preferred and Opus and Dolby available, the result is Opus. No common entry
    // gives None.
    for (Output::Encoding e : preferred) {
        if (available.count(e)) return e;
    }
    return Output::None;
}

unsigned AudioPipeline::forkId(Output::Encoding encoding) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "forkId");
    // Ask hasFork first when the encoding may be unknown: operator[] adds an entry with fork 0 for
    // it and returns 0, the same answer as for an encoding that really is on fork 0.
    return mEncodingToForkId[encoding];
}

bool AudioPipeline::hasFork(Output::Encoding encoding) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "hasFork");
    return mEncodingToForkId.count(encoding) != 0;
}

std::vector<Output::Encoding> AudioPipeline::outputEncodings() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "outputEncodings");
    std::vector<Output::Encoding> encodings;
    // The position in the returned vector is the fork id, and onFormatSelection uses it that way,
    // so no fork may be skipped here.
    for (const ForkState &s : mForkStates) encodings.push_back(s.outputEncoding);
    return encodings;
}

InputAudioFormat AudioPipeline::inputFormat(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "inputFormat");
    const ForkState *s = state(forkId, "inputFormat");
    return s ? s->inputFormat : InputAudioFormat();
}

void AudioPipeline::setOutputEncoding(unsigned forkId, Output::Encoding encoding) { outputEncoding(forkId, encoding); }

void AudioPipeline::initializeCacheEntryBufferDuration(ClientId client) {
    OSInterface *osi = Vp::mosi;
    // The value -1 stands for no override, while 0 is a valid one and is used. After the override,
    // LineIn is tested before the number of devices, so a LineIn stream to a single device gets
    // 750 ms and not 700. mDevices has to be filled in before this runs.
    const int override = osi ? osi->cacheEntryMsToBufferOverride() : -1;
    int ms;
    const char *reason;
    if (override >= 0) {
        ms = override;
        reason = "OsOverride";
    } else if (client == ClientId::LineIn) {
        ms = kBufferMsLineIn;
        reason = "LineIn";
    } else if (devices().size() == 1) {
        ms = kBufferMsSingleton;
        reason = "Singleton";
    } else {
        ms = kBufferMsCluster;
        reason = "Cluster";
    }
    cacheEntryMsToBuffer(ms);
    OXAD_LOG(kLogInfo, "AudioPipeline:initializeCacheEntryBufferDuration:reason=%s,CacheEntryMsToBuffer=%d", reason, ms);
}

bool AudioPipeline::isOverThreshold(unsigned forkId, uint32_t bytes) const {
    const uint32_t b = bitrate(forkId);
    // Turns the buffer duration into bytes: at 192000 bit/s and 4000 ms the threshold is 24000 *
    // 4000 / 1000 = 96000 bytes. An unknown bitrate of 0 never counts as over the threshold. The
    // product is formed in 32 bits before the division, so rate times duration has to stay below
    // 2^32.
    return b != 0 && bytes >= (b / 8) * uint32_t(cacheEntryMsToBuffer()) / 1000;
}

void AudioPipeline::onTranscoderBufferSizeChanged(unsigned forkId, uint32_t bytesHeld, uint32_t bytesWanted) {
    // The slack of 32768 bytes keeps the fetcher at full speed until the transcoder holds more
    // than the next read needs. With 10000 bytes wanted, 42767 held still means Full and 42768
    // means Trickle.
    const bool insufficient = bytesHeld < bytesWanted + kTranscoderSlackBytes;
    const FetcherRateMode mode = insufficient ? FetcherRateMode::Full : FetcherRateMode::Trickle;
    const std::string reason = std::string(insufficient ? "Transcoder insufficient,has " : "Transcoder sufficient,has ") +
                               std::to_string(bytesHeld) + ",read desires " + std::to_string(bytesWanted);
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onTranscoderBufferSizeChanged");
        ForkState *s = state(forkId, "onTranscoderBufferSizeChanged");
        if (!s) return;
        auto found = s->rateModes.find(FetcherRateSource::Transcoder);
        // A fork without an entry for the transcoder counts as Full, so a first report of too
        // little data changes nothing. Only a real change goes on to fetchRateMode, and it does so
        // after the lock has been released.
        const FetcherRateMode current = found == s->rateModes.end() ? FetcherRateMode::Full : found->second.first;
        if (current == mode) return;
    }
    fetchRateMode(forkId, mode, reason, FetcherRateSource::Transcoder);
}

// The key made here is what links a device to its fork, its sink and its pending state, so every
// method has to build it in the same way. The local device has a fixed key that does not depend on
// its network address; without a cluster manager it is made from the loopback address and the
// default port.
std::string AudioPipeline::receiverKeyOf(const std::shared_ptr<Device> &device) const {
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    if (isLocalDevice(device)) {
        return clusters ? clusters->localReceiverKey()
                        : DeviceClusterManager::receiverKey(INADDR_LOOPBACK, Device::kDefaultControlPlanePort);
    }
    return DeviceClusterManager::receiverKey(device->address(), device->controlPlanePort());
}

bool AudioPipeline::isLocalDevice(const std::shared_ptr<Device> &device) const {
    return device && (device == localDevice() || device->isLocalDevice());
}

std::list<std::string> AudioPipeline::receiverKeys(unsigned forkId, bool localSource, bool udpTransport) const {
    const std::shared_ptr<Device> local = localDevice();
    const std::string localKey = receiverKeyOf(local ? local : std::make_shared<LocalDevice>(""));
    // A pipeline fed by another device serves only its own player, hence the single local key. For
    // a local source with the local device and two others, the UDP transport gives two keys, the
    // fork's shared UDP key and the local one, while the other transport gives three, one per
    // device.
    if (!localSource) return {localKey};
    std::list<std::string> keys;
    auto lock = TrackedLock(mMutex, "AudioPipeline", "receiverKeys");
    if (udpTransport) {
        keys.push_back(oxaspUdpKey(forkId));
        if (mLocalDeviceInDevices) keys.push_back(localKey);
        return keys;
    }
    for (const std::shared_ptr<Device> &d : mDevices) {
        if (d != local) {
            keys.push_back(DeviceClusterManager::receiverKey(d->address(), d->controlPlanePort()));
        } else if (mLocalDeviceInDevices) {
            keys.push_back(localKey);
        }
    }
    return keys;
}

std::list<std::string> AudioPipeline::assignableDeviceKeys(unsigned forkId, bool localSource) const {
    if (!localSource) return receiverKeys(forkId, false, false);
    std::list<std::string> keys = receiverKeys(forkId, true, false);
    // Device keys are listed even under UDP, because each device still has to make its format
    // selection. The fork's UDP key joins them, to be released later by initializeOXASPDataSink.
    if (usingOxaspUdpTransport()) keys.push_back(oxaspUdpKey(forkId));
    return keys;
}

void AudioPipeline::initializeFork(unsigned forkId, const AudioSource &source, bool localSource,
                                   std::chrono::milliseconds seekOffset, std::chrono::milliseconds endOffset,
                                   int fetchOption) {
    {
        // The keys are gathered before mKeyAssignmentMutex is taken, since receiverKeys locks
        // mMutex, and so the two locks are not nested. Marking the keys as pending before anything
        // is built makes forkForKey wait for an assignment instead of reporting that there is
        // none.
        const std::list<std::string> keys = assignableDeviceKeys(forkId, localSource);
        auto lock = TrackedLock(mKeyAssignmentMutex, "AudioPipeline", "initializeFork", "mKeyAssignmentMutex");
        mPendingReceiverKeys.insert(keys.begin(), keys.end());
    }
    initializeCacheEntryBufferDuration(clientId());
    // This version ends its fork set-up here, without a fetcher or a chain. For a UDP source the
    // output encoding follows the input for Dolby, Opus and Flac; with another input the fork
    // keeps the output encoding it had, and that one is entered in the map.
    if (mSetUp.oxaspVersion == kZeltUVersion) {
        OXAD_LOG(kLogInfo, "AudioPipeline:initializeZeltSender:mClientId == ZELTU, id=%u,fork=%u %d", mId, forkId,
                 int(source.kind));
        if (source.kind == AudioSource::Udp) {
            const Input::Encoding in = source.inputFormat.encoding;
            const char *line = in == Input::Dolby  ? "InputEncoding=Dolby OutputEncoding=Pcm"
                               : in == Input::Opus ? "InputEncoding=Opus OutputEncoding=Pcm"
                               : in == Input::Flac ? "InputEncoding=Flac OutputEncoding=Flac"
                                                   : nullptr;
            if (line) {
                OXAD_LOG(kLogInfo, "AudioPipeline:initializeFork:%s oxaspStreamId=%d", line, int(oxaspStreamId()));
                outputEncoding(forkId, in == Input::Dolby ? Output::Dolby : in == Input::Opus ? Output::Opus : Output::Flac);
            }
            auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeFork");
            mEncodingToForkId[mForkStates[forkId].outputEncoding] = forkId;
        }
        // Sources of the other kinds get no fetcher (a list of stream
        // descriptions, which a ZELT-U sender refuses, is not a kind here).
        return;
    }
    OSInterface *osi = Vp::mosi;
    // Calibration tones and streams from another device stay with the ordinary source. Otherwise
    // either the set-up or the OS layer can ask for demuxed data.
    const bool demuxed = localSource && !mIdentity.calibrationTone &&
                         (mSetUp.demuxedPath || (osi && osi->shouldUseDemuxedDataSource()));
    mUseDemuxedDataSource = demuxed;
    OXAD_LOG(kLogInfo, "AudioPipeline:shouldUseDemuxedDataSource:%s DemuxedDataSource for pipelineId=%d",
             demuxed ? "using" : "not using", int(mId));
    std::shared_ptr<AudioFetcher> existing = fetcher(forkId);
    const std::shared_ptr<Fork> f = fork(forkId);
    if (existing) {
        OXAD_LOG(kLogInfo, "AudioPipeline:initializeFork:updating fetcherId= %d -> %d, for pipelineId=%d",
                 existing->cid(), int(f->id()), int(mId));
        // A fetcher that is already there is bound to the new fork first and then moved to the
        // start position, so that what it delivers after the seek belongs to this pipeline. It is
        // not started again below.
        existing->updatePipelineFork(f);
        OXAD_LOG(kLogInfo, "AudioPipeline:initializeFork:calling seek for pipelineId=%d, fetcherId=%d", int(mId),
                 existing->cid());
        existing->seekToTime(seekOffset);
    } else {
        AudioFetcher::HttpOptions http;
        http.fetchingFromCloud = localSource;
        http.startOffset = seekOffset;
        http.secondOffset = endOffset;
        std::shared_ptr<AudioDistributionManager> distribution = Vp::madm;
        http.uniqueIdentifier = distribution ? distribution->controlPlanePort() : 0;
        http.peerTuning = fetchOption;
        // Only an AudioPlayer stream reads demuxed frames (the formatter's
        // rule); any other would get no bytes from a library-owned sink.
        http.useDemuxedSource = demuxed && clientId() == ClientId::AudioPlayer;
        http.mcStream = mSetUp.demuxedPath;
        std::shared_ptr<AudioFetcher> made = AudioFetcher::createAudioFetcher(source, f, http);
        if (!made) {
            OXAD_LOG(kLogError, "AudioPipeline:initializeFork:fetcherCreateFailed,id=%u,fork=%u", mId, forkId);
            throw std::runtime_error("AudioPipeline failed to create fetcher");
        }
        // Stored before the chain is built, because buildFetcherDownStreamSink looks the fetcher
        // up by fork id in order to connect it to the chain's head.
        fetcher(forkId, made);
        // A received OXASP stream is of the type its source announced, as an
        // HTTP fetcher's is of its response's.
        if (source.kind == AudioSource::Udp) onInputMimeType(forkId, oxaspMimeType(source.inputFormat.encoding));
    }
    // With the transport decided, the chain is in place before the fetcher starts and its first
    // data arrives. Otherwise the fetcher has to start first, because the MIME type it finds is
    // what triggers the decision and the building of the chain.
    if (mTransportInitialized) buildFetcherDownStreamSink(forkId, localSource, seekOffset, endOffset);
    if (!existing) fetcher(forkId)->start(0);
    // Covers both paths: the promise is already fulfilled if the chain was built above, otherwise
    // this thread blocks for up to 50 seconds while the MIME type is awaited. The OXASP sink comes
    // afterwards because its payload format depends on the fork's input encoding.
    if (waitForFetcherSinkToBeInitialized(forkId, kFetcherSinkTimeout)) {
        initializeOXASPDataSink(forkId, localSource);
        return;
    }
    // During an expected teardown a missing sink is no failure, so nothing is reported. In the
    // other case the fetcher is stopped and the fork told of the failure, but nothing is thrown,
    // so initialize carries on with the next fork.
    if (isTearDownExpected(forkId)) return;
    OXAD_LOG(kLogError, "AudioPipeline:initializeFork:Fetcher sink creation error: stopping the fetcher for id=%u forkId=%u",
             mId, forkId);
    if (std::shared_ptr<AudioFetcher> stale = fetcher(forkId)) stale->stop();
    f->reportDownloadTrackFailureWithMetadata("FetcherError", "aborting due to fetcher initialize timeout.", true,
                                              kFetcherErrorCode, nullptr);
    f->onFetchComplete(false);
}

void AudioPipeline::buildFetcherDownStreamSink(unsigned forkId, bool localSource, std::chrono::milliseconds start,
                                               std::chrono::milliseconds end) {
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "buildFetcherDownStreamSink");
        const ForkState *s = state(forkId, "buildFetcherDownStreamSink");
        // The chain may be asked for from initializeFork and from the MIME type path, and a fork
        // whose sink is already built is left as it is.
        if (!s || s->sinkBuilt) return;
    }
    std::shared_ptr<DeviceCluster> c = cluster();
    const bool newPlayer = c && c->bestPlayerVersion() > 1;
    const std::shared_ptr<Fork> f = fork(forkId);
    std::shared_ptr<CacheEntry> entry;
    // Only a music stream sent from here over UDP gets the entry with flow control, which is also
    // registered as a throttle for the fork. The other entries list the keys that suit the chosen
    // transport.
    if (localSource && usingOxaspUdpTransport() && CommonUtil::isMusicClient(clientId())) {
        auto flow = std::make_shared<FlowControlCacheEntry>(f, receiverKeys(forkId, true, true), clientId(), nullptr);
        addThrottle(forkId, flow);
        entry = flow;
    } else {
        entry = std::make_shared<CacheEntry>(f, receiverKeys(forkId, localSource, usingOxaspUdpTransport()), clientId());
    }
    entry->weakPtr(entry);
    cacheEntry(forkId, entry);
    // The chain is put together from its far end: the cache entry comes last, and each step
    // receives the element that follows it. Data therefore enters at the head and passes the
    // formatter, the encrypter and the preprocessor before it reaches the entry. Swapping two of
    // these calls would change the order in which the data is processed.
    const ReceiverPtr p = preprocessor(forkId, entry, localSource);
    const ReceiverPtr e = encrypter(forkId, p, localSource, currentCryptoData(forkId));
    ReceiverPtr encoder;
    const ReceiverPtr head = formatter(forkId, e, localSource, false, newPlayer, start, end, encoder);
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "buildFetcherDownStreamSink");
        // hasFork and pickForkForLocalPlayer find the fork through this entry, so the local player
        // can choose an encoding only after the chains have been built.
        mEncodingToForkId[mForkStates[forkId].outputEncoding] = forkId;
    }
    fetcherSinkInitialized(forkId);
    if (localSource && isHybridPipeline()) {
        OXAD_LOG(kLogInfo, "AudioPipeline:buildFetcherDownStreamSink:Hybrid pipeline mode flag is enabled.");
        initializeLegacyChainForHybrid(forkId, encoder);
    }
    // A demuxed data source feeds the chain in the fetcher's place.
    if (mUseDemuxedDataSource && clientId() == ClientId::AudioPlayer && demuxedDataSource(forkId)) return;
    if (!head) return;
    if (std::shared_ptr<AudioFetcher> source = fetcher(forkId)) qzf::connect(source, head);
}

void AudioPipeline::buildHttpFetcherDownstreamSink(unsigned forkId, bool localSource, const std::string &mimeType,
                                                   std::chrono::milliseconds start, std::chrono::milliseconds end) {
    OXAD_LOG(kLogInfo, "AudioPipeline:buildHttpFetcherDownstreamSink:MimeType =%s, id=%u,fork=%u", mimeType.c_str(),
             mId, forkId);
    // This is where the postponed transport decision is made, using the URL that initialize
    // stored. The first fork to arrive decides for the whole pipeline, while each fork still
    // builds its own chain in the next call.
    initializeTransportProtocol(AudioSource::fromUrl(upstreamUrl()), localSource, mimeType);
    buildFetcherDownStreamSink(forkId, localSource, start, end);
}

std::string AudioPipeline::upstreamUrl() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "upstreamUrl");
    return mUpstreamUrl;
}

void AudioPipeline::fetcherSinkInitialized(unsigned forkId) {
    std::shared_ptr<std::promise<bool>> promise;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "fetcherSinkInitialized");
        ForkState *s = state(forkId, "fetcherSinkInitialized");
        if (!s) return;
        s->sinkBuilt = true;
        // The promise is copied out and fulfilled without the lock, so that a thread woken by it
        // can take mMutex straight away.
        promise = s->sinkPromise;
    }
    try {
        // A promise that already has its result throws here. That is logged and swallowed, since
        // the waiting side has been told already.
        promise->set_value(true);
    } catch (const std::exception &e) {
        OXAD_LOG(kLogError, "AudioPipeline:%s:reason=%s", "fetcherSinkInitialized", e.what());
    }
}

bool AudioPipeline::waitForFetcherSinkToBeInitialized(unsigned forkId, std::chrono::seconds timeout) {
    std::shared_future<bool> future;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "waitForFetcherSinkToBeInitialized");
        const ForkState *s = state(forkId, "waitForFetcherSinkToBeInitialized");
        if (!s) return false;
        // The wait uses a copy of the shared future and holds no lock, because
        // fetcherSinkInitialized needs mMutex to find the promise that ends the wait.
        future = s->sinkFuture;
    }
    if (future.wait_until(std::chrono::steady_clock::now() + timeout) == std::future_status::ready) return future.get();
    OXAD_LOG(kLogError, "AudioPipeline:waitForFetcherSinkToBeInitialized:sink not initialized in %lld seconds for id=%u forkId=%u",
             (long long)timeout.count(), mId, forkId);
    return false;
}

void AudioPipeline::releasePendingKey(const std::string &key) {
    auto lock = TrackedLock(mKeyAssignmentMutex, "AudioPipeline", "releasePendingKey", "mKeyAssignmentMutex");
    mPendingReceiverKeys.erase(key);
    // All waiters share one condition while each waits for its own key, so waking a single thread
    // could reach the wrong one and leave the right one asleep.
    mPendingReceiverKeysCondition.notify_all();
}

bool AudioPipeline::isKeyPending(const std::string &key) const {
    auto lock = TrackedLock(mKeyAssignmentMutex, "AudioPipeline", "isKeyPending", "mKeyAssignmentMutex");
    return mPendingReceiverKeys.count(key) != 0;
}

void AudioPipeline::initializeOXASPDataSink(unsigned forkId, bool localSource) {
    if (!localSource || !usingOxaspUdpTransport()) return;
    const std::string key = oxaspUdpKey(forkId);
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeOXASPDataSink");
        // The assignment has to be written before the key is released, since forkForKey looks it
        // up the moment the key is no longer pending and would otherwise return null.
        mKeyToForkId[key] = forkId;
    }
    releasePendingKey(key);
    const std::shared_ptr<Fork> f = fork(forkId);
    auto serializer =
        std::make_shared<RTPSerializerDataSink>(payloadFormatOf(inputFormat(forkId).encoding), oxaspStreamId(), 0, f);
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeOXASPDataSink");
        // addUDPDataSink picks the serializer up from here, so all devices of a fork are fed from
        // the same RTP serializer and with the same stream id.
        mForkStates[forkId].rtpSerializer = serializer;
    }
    // The pipeline holds on to its sinks, so a strong pointer in the callback would let the two
    // keep each other alive. Once the pipeline has gone, the callback answers false.
    std::weak_ptr<AudioPipeline> weak = weak_from_this();
    auto scatter = serializer | RTPScatter{f, kScatterColumns, kScatterDepth, kScatterGroup};
    auto history = scatter | qzf::History<Chunk>{[weak](const Chunk &chunk, bool *keepTrimming) {
                       std::shared_ptr<AudioPipeline> self = weak.lock();
                       return self && self->shouldCacheDataInHistory(chunk, keepTrimming);
                   }};
    std::shared_ptr<DeviceCluster> c = cluster();
    // Streams that are not music, and those of a singleton cluster, get their sink chain right
    // away. A music stream to any other cluster, or without a cluster, takes the deferred path
    // below.
    if (!CommonUtil::isMusicClient(clientId()) || (c && c->clusterType() == ClusterType::Singleton)) {
        newSinkChain(key, serializer, history, false);
        return;
    }
    addNewReceiverOXASPMusicLater(key, serializer, history);
}

void AudioPipeline::onFormatSelection(std::shared_ptr<Device> device, Output::Encoding encoding) {
    const std::string key = receiverKeyOf(device);
    // An Opaque selection is turned into Opus when the device can be served over OXASP, so the
    // search below looks for an Opus fork.
    if (encoding == Output::Opaque && canUseOXASPOnDevice(device)) {
        OXAD_LOG(kLogInfo, "AudioPipeline:onFormatSelection:forceOpusForOXASP,device=%s,id=%u",
                 device->loggableId().c_str(), mId);
        encoding = Output::Opus;
    }
    const std::vector<Output::Encoding> encodings = outputEncodings();
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    const std::shared_ptr<Device> source = clusters ? clusters->device(mIdentity.audioSourceId) : nullptr;
    bool matched = false;
    for (unsigned i = 0; i < unsigned(encodings.size()); ++i) {
        // The loop does not stop at the first match. If two forks share the encoding, the device
        // is entered in both and the key ends up pointing at the later one.
        if (encodings[i] != encoding) continue;
        matched = true;
        {
            auto lock = TrackedLock(mMutex, "AudioPipeline", "onFormatSelection");
            mKeyToForkId[key] = i;
            mForkStates[i].devices.insert(device);
        }
        OXAD_LOG(kLogInfo, "AudioPipeline:onFormatSelection:forkAssigned,device=%s,id=%u,fork=%d,encoding=%s",
                 device->loggableId().c_str(), mId, int(i), CommonUtil::toString(encoding).c_str());
        // The local device gets its data through its own sink, and the stream's source needs no
        // copy of it. Skipping the local device also matters because pickForkForLocalPlayer comes
        // through here while initialize is still running, and addUDPDataSink would wait for that
        // very initialization.
        if (!canUseOXASPOnDevice(device) || isLocalDevice(device) || device == source) continue;
        const std::string port =
            mSetUp.oxaspVersion == kZeltUVersion ? kZeltUPort : std::to_string(device->dataPlanePort());
        addUDPDataSink(i, key, addressText(device->address()), port, device->loggableId());
        OXAD_LOG(kLogInfo, "AudioPipeline:onFormatSelection:Sending OXASP traffic for stream %u to device %s on port %s",
                 mId, device->loggableId().c_str(), port.c_str());
    }
    // A device without a matching fork is logged, yet it still counts as joined and its key is
    // still released below. Those who wait for it go on instead of hanging.
    if (!matched) {
        OXAD_LOG(kLogError, "AudioPipeline:onFormatSelection:noForkForEncoding,device=%s,id=%u,req=%s,available=%s",
                 device->loggableId().c_str(), mId, CommonUtil::toString(encoding).c_str(), joined(encodings).c_str());
    }
    {
        auto lock = TrackedLock(mDevicesJoinedStreamMutex, "AudioPipeline", "onFormatSelection",
                                "mDevicesJoinedStreamMutex");
        mDevicesJoinedStream.insert(device);
    }
    std::shared_ptr<std::promise<bool>> joined;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onFormatSelection");
        auto found = mDeviceJoinPromises.find(device);
        if (found != mDeviceJoinPromises.end()) {
            joined = found->second;
            // Taking the promise out of the map under the lock means it is fulfilled once; a
            // repeated selection by the same device finds no entry and does not set it again.
            mDeviceJoinPromises.erase(found);
        }
    }
    if (joined) joined->set_value(true);
    releasePendingKey(key);
}

void AudioPipeline::addUDPDataSink(unsigned forkId, const std::string &key, const std::string &address,
                                   const std::string &port, const std::string &deviceName) {
    if (!usingOxaspUdpTransport()) return;
    if (mSetUp.oxaspVersion == kZeltUVersion) {
        OXAD_LOG(kLogError, "AudioPipeline:addUDPDataSink:%s", kZeltUnsupported);
        throw std::runtime_error(kZeltUnsupported);
    }
    // The serializer is created during initialize, and a quick device may make its selection
    // before that. The wait lasts at most 5 seconds, after which the receiver is not added and
    // nothing is thrown.
    if (!waitForInitialization(std::chrono::steady_clock::now() + kInitializationWait)) {
        OXAD_LOG(kLogError, "AudioPipeline:addUDPDataSink:Local pipeline is not initialized. Not adding receiver %s",
                 deviceName.c_str());
        return;
    }
    std::shared_ptr<RTPSerializerDataSink> serializer;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "addUDPDataSink");
        const ForkState *s = state(forkId, "addUDPDataSink");
        if (s) serializer = s->rtpSerializer;
    }
    const std::shared_ptr<Fork> f = fork(forkId);
    if (!serializer || !f) return;
    std::weak_ptr<AudioPipeline> weak = weak_from_this();
    // Each device gets a scatter stage and a history of its own behind the shared serializer, so
    // what is kept for one receiver is independent of the others.
    auto scatter = serializer | RTPScatter{f, kScatterColumns, kScatterDepth, kScatterGroup};
    auto history = scatter | qzf::History<Chunk>{[weak](const Chunk &chunk, bool *keepTrimming) {
                       std::shared_ptr<AudioPipeline> self = weak.lock();
                       return self && self->shouldCacheDataInHistory(chunk, keepTrimming);
                   }};
    auto sink = history | UDPSink{f, deviceName, address, port, clientId(), nullptr};
    auto lock = TrackedLock(mMutex, "AudioPipeline", "addUDPDataSink");
    // A second selection by the same device replaces the sink stored under its key.
    mReceivers[key] = sink;
}

void AudioPipeline::pickForkForLocalPlayer() {
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    const std::shared_ptr<Device> local = localDevice();
    OSInterface *osi = Vp::mosi;
    const std::string key = receiverKeyOf(local ? local : std::make_shared<LocalDevice>(""));
    const std::list<Output::Encoding> supported = osi ? osi->supportedAudioEncodings(clientId())
                                                      : std::list<Output::Encoding>();
    // The first encoding in the player's own order that has a fork is taken, and the loop ends
    // there. With Flac then Opus supported and only an Opus fork present, Opus is chosen. Having
    // None in that place also ends the search, but selects nothing.
    for (Output::Encoding e : supported) {
        if (!hasFork(e)) continue;
        if (e != Output::None && local) onFormatSelection(local, e);
        break;
    }
    // onFormatSelection releases the key, so a key still pending here shows that no selection took
    // place, for instance because no OS interface offered any encodings. The local sink is then
    // deleted.
    if (!isKeyPending(key)) return;
    OXAD_LOG(kLogError, "AudioPipeline:pickForkForLocalPlayer:no matching output encoding for local player");
    deleteSink(key);
}

AudioPipeline::LocalAudioResource AudioPipeline::localAudioResource() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "localAudioResource");
    return mLocalAudioResource;
}

// A gapless track that continues its predecessor's local stream is read
// under that stream's path, through no local sink of its own.
bool AudioPipeline::continuesGaplessStream() {
    if (!isGaplessEnabled() || !mGaplessMux) return false;
    std::shared_ptr<AudioPipeline> self = weak_from_this().lock();
    if (!self) return false;
    const std::string path = mGaplessMux->localUrlPath(self, mOwnLocalUrlPath, false);
    std::string url;
    {
        auto lock = TrackedLock(mLocalUrlMutex, "AudioPipeline", "initializeLocalPlayerDataSink", "mLocalUrlMutex");
        // Getting the own path back means there is no predecessor stream to continue, so the
        // caller goes on to set up a local sink. Any other path is adopted, and the published
        // resource has a URL but no sink.
        if (path == mOwnLocalUrlPath) return false;
        mLocalUrlPath = path;
        url = mLocalBaseUrl + path;
    }
    OXAD_LOG(kLogInfo, "AudioPipeline:initializeLocalPlayerDataSink:Reusing url %s and not configuring LocalSink",
             url.c_str());
    auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeLocalPlayerDataSink");
    mLocalAudioResource = LocalAudioResource{url, std::string(), nullptr};
    return true;
}

void AudioPipeline::initializeLocalPlayerDataSink(ClientId client) {
    (void)client;
    if (!mLocalDeviceInDevices) {
        OXAD_LOG(kLogInfo, "AudioPipeline:initializeLocalPlayerDataSink:skipping, local distribution not required");
        return;
    }
    // Must come before the sink is made, because it writes the fork assignment that is looked up
    // further down for the completion callback.
    pickForkForLocalPlayer();
    if (continuesGaplessStream()) return;
    const std::shared_ptr<Device> local = localDevice();
    const std::string key = receiverKeyOf(local ? local : std::make_shared<LocalDevice>(""));
    OSInterface *osi = Vp::mosi;
    std::shared_ptr<LocalSink> sink = osi ? osi->audioSink(downloadAudioInfo(), localUrl()) : nullptr;
    // Without a sink from the OS layer this is not an error: the local URL alone is published for
    // the player to read from.
    if (!sink) {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeLocalPlayerDataSink");
        mLocalAudioResource = LocalAudioResource{localUrl(), std::string(), nullptr};
        return;
    }
    std::shared_ptr<OSDataSink> dataSink;
    try {
        dataSink = std::make_shared<OSDataSink>(sink);
    } catch (const std::exception &) {
        OXAD_LOG(kLogError, "AudioPipeline:initializeLocalPlayerDataSink:osDataSinkCreateFailed,id=%u", mId);
        // Any standard exception becomes a std::runtime_error, the type that initialize catches in
        // order to drop the forks' elements.
        throw std::runtime_error("AudioPipeline failed to create OSDataSink");
    }
    bool assigned;
    unsigned forkOfKey = 0;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeLocalPlayerDataSink");
        auto found = mKeyToForkId.find(key);
        assigned = found != mKeyToForkId.end();
        if (assigned) forkOfKey = found->second;
    }
    if (assigned) {
        std::weak_ptr<AudioPipeline> weak = weak_from_this();
        // The callback may run long after this method, so it carries the fork id and the key by
        // value and only a weak pointer to the pipeline. A completion that arrives after the
        // pipeline has gone is ignored. Without a fork assignment no callback is set.
        sink->setCompletionCallback([weak, forkOfKey, key] {
            if (std::shared_ptr<AudioPipeline> self = weak.lock()) self->onLocalSinkCompletion(forkOfKey, key);
        });
    }
    dataSink->setCid(int(mId));
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeLocalPlayerDataSink");
        mLocalAudioResource = LocalAudioResource{sink->uri(), std::string(), sink};
    }
    newSinkChain(key, dataSink, dataSink, true);
}

std::shared_ptr<AudioPipeline::Fork> AudioPipeline::forkForKey(const std::string &key) {
    {
        auto lock = TrackedLock(mKeyAssignmentMutex, "AudioPipeline", "forkForKey", "mKeyAssignmentMutex");
        // The wait has no time limit and ends only when the key leaves the pending set, so it must
        // not run on the thread that is to release the key. A key that was never pending passes
        // straight through.
        mPendingReceiverKeysCondition.wait(lock, [&] { return mPendingReceiverKeys.count(key) == 0; });
    }
    auto lock = TrackedLock(mMutex, "AudioPipeline", "forkForKey");
    auto found = mKeyToForkId.find(key);
    // Null covers two cases: a key released without an assignment, as after a selection that
    // matched no fork, and an assignment whose fork no longer exists.
    if (found == mKeyToForkId.end() || found->second >= mForks.size()) return nullptr;
    return mForks[found->second];
}

std::set<std::shared_ptr<Device>> AudioPipeline::devices() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "devices");
    return mDevices;
}

void AudioPipeline::prepareSeamlessAdd(const std::set<std::shared_ptr<Device>> &set) {
    OXAD_LOG(kLogInfo, "%s", ("AudioPipeline:prepareSeamlessAdd:pipelineId=" + std::to_string(mId)).c_str());
    for (const std::shared_ptr<Device> &d : set) {
        const std::string key = receiverKeyOf(d);
        {
            auto lock = TrackedLock(mKeyAssignmentMutex, "AudioPipeline", "prepareSeamlessAdd", "mKeyAssignmentMutex");
            // The key is marked as pending before the cached device set is refreshed, so a request
            // under the new device's key waits in forkForKey until its format selection has been
            // handled.
            mPendingReceiverKeys.insert(key);
        }
        auto lock = TrackedLock(mMutex, "AudioPipeline", "prepareSeamlessAdd");
        // A device whose join is still outstanding keeps its promise. Replacing it could destroy
        // the old one unfulfilled, and those waiting on its future would get a broken promise
        // error.
        if (mDeviceJoinPromises.count(d)) continue;
        auto promise = std::make_shared<std::promise<bool>>();
        mDeviceJoinFutures.push_back(promise->get_future().share());
        mDeviceJoinPromises[d] = promise;
    }
    updateCachedDeviceSet();
}

bool AudioPipeline::isSeamlessAddCompatible(const std::shared_ptr<Device> &device) {
    // The stored flag is tested directly, not through isSingletonMidTrackABREnabled, so the
    // refusal holds however many devices the cluster has at the moment.
    if (!usingOxaspUdpTransport() || mSingletonMidTrackABREnabled) return false;
    const bool gapless = isGaplessEnabled();
    if (gapless) {
        // A gapless stream's player stream leans on what the whole cluster
        // does; a joining device must do the same.
        const std::shared_ptr<DeviceCluster> c = cluster();
        // The demand goes one way only: the device must have what the cluster relies on, but a
        // device that can do more than the cluster is still accepted. The same goes for the next
        // test.
        if (c && c->hasBugfix(kNoWavHeaderFix, nullptr) && !device->hasBugfix(kNoWavHeaderFix)) return false;
        if (c && c->canDeferGaplessTransitions() && !device->canDeferGaplessTransitions()) return false;
    }
    const unsigned forks = forkCount();
    for (unsigned i = 0; i < forks; ++i) {
        const std::string mime = inputMimeType(i);
        if (!device->isOxaspMusicSupported(clientId(), mime, mSetUp.mixable)) continue;
        // One suitable fork is enough. If the device supports only the second of two forks, that
        // one alone lets it join, though with gapless playback the same fork has to be supported
        // for that as well.
        if (!gapless || device->isGaplessPlaybackSupported(clientId(), usingOxaspUdpTransport(), mime)) return true;
    }
    return false;
}

void AudioPipeline::dropReceivers(const std::set<std::shared_ptr<Device>> &devices) {
    // The sinks go first, by the keys of the devices passed in. The refresh afterwards copies the
    // cluster's current members, so a device leaves mDevices only if the cluster has already let
    // it go.
    deleteSinksForDevices(devices);
    updateCachedDeviceSet();
}

void AudioPipeline::deleteSinksForDevices(const std::set<std::shared_ptr<Device>> &set) {
    for (const std::shared_ptr<Device> &d : set) deleteSink(receiverKeyOf(d));
}

void AudioPipeline::updateCachedDeviceSet() {
    std::shared_ptr<DeviceCluster> c = cluster();
    if (!c) return;
    // The cluster is asked before mMutex is taken, and its answer replaces the whole set. Without
    // a cluster the old set stays. mLocalDeviceInDevices is not recomputed here and keeps the
    // value from initialize.
    const DeviceSet all = c->allDevices();
    auto lock = TrackedLock(mMutex, "AudioPipeline", "updateCachedDeviceSet");
    mDevices = all;
}

std::set<std::shared_ptr<Device>> AudioPipeline::devicesJoinedStream() const {
    auto lock = TrackedLock(mDevicesJoinedStreamMutex, "AudioPipeline", "devicesJoinedStream",
                            "mDevicesJoinedStreamMutex");
    // The copy holds the devices whose format selection has been handled, including those for
    // which no fork matched.
    return mDevicesJoinedStream;
}

AudioPipeline::ReceiverPtr AudioPipeline::receiver(const std::string &key) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "receiver");
    auto found = mReceivers.find(key);
    // The shared pointer keeps the sink alive for the caller even if its entry is removed from the
    // map in the meantime. An unknown key gives null.
    return found == mReceivers.end() ? nullptr : found->second;
}

}  // namespace Oxad
