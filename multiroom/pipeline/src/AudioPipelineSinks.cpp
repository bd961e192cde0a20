// The pipeline's sink chains: what stands between a fork's fetcher and its
// cache entry (formatter, encrypter, preprocessor), and what each receiver
// gets behind the cache entry (the OXASP data sink, a peer's chain, the
// local player's decode side).
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "oxad/AudioConfigUtil.h"
#include "oxad/AudioFetcher.h"
#include "oxad/AudioFilterGainDataSink.h"
#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/BitrateExtractorDataSink.h"
#include "oxad/CacheEntry.h"
#include "oxad/CalibrationToneTransformDataSink.h"
#include "oxad/ChannelIsolatorDataSink.h"
#include "oxad/CodecAdapters.h"
#include "oxad/CommonUtil.h"
#include "oxad/CryptoDataSink.h"
#include "oxad/DemuxedDataSource.h"
#include "oxad/DemuxedTranscoderDataSink.h"
#include "oxad/DeviceCluster.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/LossInjectorDataSink.h"
#include "oxad/MuxerDataSink.h"
#include "oxad/OggEncapsulator.h"
#include "oxad/OpusDecoderDataSink.h"
#include "oxad/OpusEncoderDataSink.h"
#include "oxad/PCMConcealerDataSink.h"
#include "oxad/PacketStats.h"
#include "oxad/RTPDeserializerDataSink.h"
#include "oxad/RTPJitterBuffer.h"
#include "oxad/RTPPacket.h"
#include "oxad/ResamplerDataSink.h"
#include "oxad/GaplessMux.h"
#include "oxad/LeadingSilenceDataSink.h"
#include "oxad/ThrottleDataSink.h"
#include "oxad/TranscoderDataSink.h"
#include "oxad/WAVDataSink.h"
#include "oxad/qzf/Elements.h"
#include "PipelineContext.h"

namespace Oxad {
namespace {
constexpr uint32_t kPlainPcmRate = 48000;
constexpr int kStereo = 2;
constexpr float kOpusFrameMs = 20.0f;
constexpr uint32_t kPacketStatsFlush = 50;
constexpr std::chrono::seconds kPlayerThrottleLead{5};
constexpr std::chrono::seconds kAddReceiverCap{5};
constexpr const char *kCryptoCaller = "AudioPipeline::newSinkChain";
constexpr const char *kNoWavHeaderFix = "noWAVHeader";
// Samples the local player's Opus decoder skips at the stream's start.
constexpr int kOpusPreSkip = 120;
constexpr const char *kTranscoderFlushFix = "transcoderFlush";
constexpr std::chrono::seconds kGaplessTranscoderLead{5};
constexpr const char *kMultichannelPlayback = "MultichannelPlayback";
constexpr const char *kLosslessSpotify = "Flac";

using ReceiverPtr = AudioPipeline::ReceiverPtr;

int channelCount(uint64_t mask) { return __builtin_popcountll(mask); }

OutputAudioFormat bestPcm() {
    // The manager asks the platform once for the engine's lifetime.
    std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
    OSInterface *osi = Vp::mosi;
    OutputAudioFormat best = manager ? manager->localDeviceBestOutputFormat()
                                     : osi ? osi->getBestOutputAudioFormat() : OutputAudioFormat();
    best.encoding = Output::PCM;
    best.channelLayout = kChannelLayoutStereo;
    return best;
}

bool playerTakesRf64(const DownloadAudioInfo &info) {
    OSInterface *osi = Vp::mosi;
    return osi && osi->playerSupportsWAVRF64(info);
}

int randomSerial() {
    const std::vector<unsigned char> bytes = CryptoKeyUtil::newSymmetricKey(4);
    uint32_t serial = 0;
    if (bytes.size() >= sizeof serial) std::memcpy(&serial, bytes.data(), sizeof serial);
    return int(serial);
}

// `first` made to feed `then`; answers `first`.
template <typename First>
std::shared_ptr<First> feeding(std::shared_ptr<First> first, const ReceiverPtr &then) {
    qzf::connect(first, then);
    return first;
}
}  // namespace

std::shared_ptr<CacheEntry> AudioPipeline::cacheEntry(unsigned forkId, bool legacy) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "cacheEntry");
    if (forkId >= mForkStates.size()) return nullptr;
    return legacy ? mForkStates[forkId].secondaryCacheEntry : mForkStates[forkId].cacheEntry;
}

std::shared_ptr<BitrateExtractorDataSink> AudioPipeline::bitrateExtractor() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "bitrateExtractor");
    return mBitrateExtractor;
}

ReceiverPtr AudioPipeline::preprocessor(unsigned forkId, ReceiverPtr next, bool localSource) {
    if (!usingOxaspUdpTransport() || localSource) return next;
    const std::shared_ptr<Fork> f = fork(forkId);
    const RTPPayloadFormat format = payloadFormatOf(inputFormat(forkId).encoding);
    const uint16_t slots = CommonUtil::isMusicClient(clientId()) ? RTPJitterBuffer::kMusicSlots
                                                                  : RTPJitterBuffer::kOtherSlots;
    auto deserializer = feeding(std::make_shared<RTPDeserializerDataSink>(format, f), next);
    auto jitter = feeding(std::make_shared<RTPJitterBuffer>(f, format, oxaspStartingSequence(),
                                                                 oxaspStartingTimestamp(), slots, oxaspStreamId()), deserializer);
    auto stats = feeding(std::make_shared<PacketStatsDataSink>(f, shouldEmitTimeseriesMetrics(), kPacketStatsFlush),
                         jitter);
    jitterBuffer(jitter);
    return stats;
}

ReceiverPtr AudioPipeline::encrypter(unsigned forkId, ReceiverPtr next, bool localSource, const CryptoKeyData &key) {
    (void)forkId;
    if (!localSource || usingOxaspUdpTransport()) return next;
    return feeding(std::make_shared<CryptoDataSink>(CryptoDataSink::Operation::Encrypt, key, std::to_string(mId)), next);
}

ReceiverPtr AudioPipeline::fetcherSideTranscoder(unsigned forkId, const AudioFormat &format, ReceiverPtr next,
                                                 std::chrono::milliseconds start, std::chrono::milliseconds end) {
    const std::shared_ptr<Fork> f = fork(forkId);
    std::weak_ptr<AudioPipeline> weak = weak_from_this();
    auto made = std::make_shared<Transcoder::TranscoderDataSink>(
        f, format, false, [f] { return f->seekHandler(); }, start.count(), end.count(),
        [weak, forkId](uint32_t held, uint32_t wanted) {
            if (std::shared_ptr<AudioPipeline> self = weak.lock()) self->onTranscoderBufferSizeChanged(forkId, held, wanted);
        },
        nullptr, nullptr, true, nullptr);
    qzf::connect(made, next);
    transcoder(forkId, made);
    return made;
}

// A Spotify stream whose source is lossless goes to legacy peers as FLAC in
// fragmented MP4, unchanged in content.
ReceiverPtr AudioPipeline::flacInMp4Path(unsigned forkId, ReceiverPtr next) {
    auto passThrough = std::make_shared<strevo::TransformImpl<Chunk, Chunk>>(
        strevo::TransformImpl<Chunk, Chunk>::Map([](Chunk chunk) { return chunk; }));
    auto muxer = passThrough | ChunkToFrame() | ffmpeg::Encoder{"flac"} | PacketToChunk() | MuxerDataSink();
    qzf::connect(muxer, next);
    onOutputMimeType(forkId, "audio/mp4");
    setOutputEncoding(forkId, Output::Opaque);
    return passThrough;
}

// The tone is laid out for the mapping phase and goes to the player as WAV;
// the samples it carried become the reference audio.
ReceiverPtr AudioPipeline::calibrationTonePath(unsigned forkId, ReceiverPtr next) {
    OXAD_LOG(kLogInfo, "AudioPipeline:formatter:using WAV encoder for TQX calibration tone");
    onOutputMimeType(forkId, "audio/wav");
    setOutputEncoding(forkId, Output::Opaque);
    std::promise<std::vector<int16_t>> reference;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "formatter");
        // One fork lays the tone out; another gets a reference nobody waits for.
        if (!mCalibrationReferenceMoved) reference = std::move(mCalibrationReferenceAudioPromise);
        mCalibrationReferenceMoved = true;
    }
    auto wav = feeding(std::make_shared<WAVDataSink>(playerTakesRf64(downloadAudioInfo())), next);
    return feeding(std::make_shared<CalibrationToneTransformDataSink>(unsigned(mSetUp.info.calibrationToneMode),
                                                                      std::move(reference)),
                   wav);
}

std::future<std::vector<int16_t>> AudioPipeline::calibrationReferenceAudio() {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "calibrationReferenceAudio");
    if (mCalibrationReferenceTaken) throw std::logic_error("AudioPipeline:calibrationReferenceAudio:taken already");
    mCalibrationReferenceTaken = true;
    return std::move(mCalibrationReferenceAudioFuture);
}

std::vector<int16_t> AudioPipeline::tqxCalibrationReferenceAudio() { return calibrationReferenceAudio().get(); }

void AudioPipeline::isolatedChannel(uint8_t channels, uint8_t channel) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isolatedChannel");
    mIsolatorNumChannels = channels;
    mIsolatedChannel = channel;
}

// The demuxed path needs a fetcher that demuxes its stream; one that does
// not (a file's) has its stream transcoded instead of failing the track.
bool AudioPipeline::demuxedFramesOffered(unsigned forkId) {
    if (!mUseDemuxedDataSource || clientId() != ClientId::AudioPlayer) return false;
    std::shared_ptr<AudioFetcher> f = fetcher(forkId);
    if (f && f->getDemuxedFrameSource()) return true;
    OXAD_LOG(kLogInfo, "AudioPipeline:formatter:no demuxed frames from the fetcher, transcoding its stream, id=%u", mId);
    return false;
}

std::shared_ptr<DemuxedDataSourceImpl> AudioPipeline::newDemuxedDataSource(unsigned forkId, bool oxaspVariant) {
    const std::shared_ptr<Fork> f = fork(forkId);
    const std::string reason = oxaspVariant ? "aborting due to upstream failure." : "aborting fetch due to upstream failure.";
    // Both variants hold the pipeline weakly: a callback on the source's
    // thread never reaches a pipeline that has gone.
    std::weak_ptr<AudioPipeline> weak = weak_from_this();
    auto onBitrate = [f](int64_t value) {
        if (value > 0) f->bitrate(uint32_t(value));
    };
    auto onError = [weak, f, forkId, reason](lyrant::utils::LyrantError::MediaError error) {
        std::shared_ptr<AudioPipeline> self = weak.lock();
        if (!self || f->isTearDownExpected()) return;
        OXAD_LOG(kLogError, "%s", ("AudioPipeline:DemuxerError:" + reason).c_str());
        if (std::shared_ptr<AudioFetcher> stopped = self->fetcher(forkId)) stopped->stop();
        f->reportDownloadTrackFailureWithMetadata("DemuxerError", "aborting fetch due to upstream failure.", true,
                                                  int(error), nullptr);
    };
    auto pacing = [weak](qzf::MediaTime lastSent) {
        std::shared_ptr<AudioPipeline> self = weak.lock();
        return self ? self->throttleDemuxedDataSource(lastSent) : qzf::MediaTime(0);
    };
    auto source = std::make_shared<DemuxedDataSourceImpl>(mId, fetcher(forkId), onBitrate, onError, pacing);
    auto lock = TrackedLock(mMutex, "AudioPipeline", "formatter");
    if (ForkState *s = state(forkId, "formatter")) s->demuxedDataSource = source;
    return source;
}

ReceiverPtr AudioPipeline::opusEncoderPath(unsigned forkId, ReceiverPtr next, const InputAudioFormat &in,
                                           bool plainPcm, ReceiverPtr &encoderOut) {
    const int channels = channelCount(in.channelLayout);
    ReceiverPtr tail = next;
    if (!usingOxaspUdpTransport() && getSpotifyOriginalEncoding(in.encoding, true) == kLosslessSpotify) {
        return flacInMp4Path(forkId, next);
    }
    if (!usingOxaspUdpTransport()) {
        onOutputMimeType(forkId, "audio/opus");
        tail = feeding(std::make_shared<OggOpusEncapsulator>(randomSerial(), uint8_t(channels), 0, kPlainPcmRate,
                                                             OpusEncoderDataSink::version()),
                       next);
    }
    setOutputEncoding(forkId, Output::Opus);
    auto encoder = feeding(std::make_shared<OpusEncoderDataSink>(channels, kOpusFrameMs), tail);
    encoderOut = encoder;
    if (in.sampleFormat != kSampleFormatS16 || channels > kStereo || plainPcm) return encoder;
    OutputAudioFormat rate;
    rate.encoding = Output::PCM;
    rate.sampleRate = kPlainPcmRate;
    rate.sampleFormat = kSampleFormatS16;
    rate.channelLayout = in.channelLayout;
    return feeding(std::make_shared<ResamplerDataSink>(rate), encoder);
}

ReceiverPtr AudioPipeline::formatter(unsigned forkId, ReceiverPtr next, bool localSource, bool transcoderEnabled,
                                     bool newPlayer, std::chrono::milliseconds start, std::chrono::milliseconds end,
                                     ReceiverPtr &encoderOut) {
    const InputAudioFormat in = inputFormat(forkId);
    const bool oxasp = usingOxaspUdpTransport();
    if (!localSource) {
        const Output::Encoding enc = !oxasp                    ? Output::Opaque
                                     : in.encoding == Input::Dolby ? Output::Dolby
                                     : in.encoding == Input::Flac  ? Output::Flac
                                                                   : Output::Opus;
        setOutputEncoding(forkId, enc);
        return next;
    }
    const int channels = channelCount(in.channelLayout);
    std::shared_ptr<DeviceCluster> c = cluster();
    const bool multichannel = c && c->doesClusterSupport(kMultichannelPlayback);
    const bool plainPcm = in.encoding == Input::PCM && in.sampleFormat == kSampleFormatS16 &&
                          in.sampleRate == kPlainPcmRate && (multichannel || channels < 3);
    if (in.encoding == Input::PCM) {
        const bool s16 = in.sampleFormat == kSampleFormatS16;
        if (mIdentity.calibrationTone || mSetUp.info.calibrationTone) return calibrationTonePath(forkId, next);
        if ((plainPcm || (channels < 3 && s16)) && newPlayer) {
            return opusEncoderPath(forkId, next, in, plainPcm, encoderOut);
        }
        // Anything else the local player takes as WAV at its best rate.
        OXAD_LOG(kLogWarning, "AudioPipeline:formatter:using WAV encoder (unexpected)");
        onOutputMimeType(forkId, "audio/wav");
        setOutputEncoding(forkId, Output::Opaque);
        auto wav = feeding(std::make_shared<WAVDataSink>(playerTakesRf64(downloadAudioInfo())), next);
        return feeding(std::make_shared<ResamplerDataSink>(bestPcm()), wav);
    }
    if (oxasp && in.encoding == Input::Dolby) {
        setOutputEncoding(forkId, Output::Dolby);
        return next;
    }
    AudioFormat fmt;
    fmt.input = in;
    const bool demuxed = mUseDemuxedDataSource && clientId() == ClientId::AudioPlayer && demuxedFramesOffered(forkId);
    if (!oxasp && !transcoderEnabled) {
        if (demuxed) qzf::connect(newDemuxedDataSource(forkId, false) | MuxerDataSink(), next);
        setOutputEncoding(forkId, Output::Opaque);
        return next;
    }
    if (!oxasp) {
        fmt.output.encoding = Output::Opus;
        fmt.output.container = "ogg";
        setOutputEncoding(forkId, Output::Opus);
        return fetcherSideTranscoder(forkId, fmt, next, start, end);
    }
    if (isSingletonMidTrackABREnabled()) {
        setOutputEncoding(forkId, in.encoding == Input::Flac ? Output::Flac : Output::Opus);
        encoderOut = nullptr;
        OXAD_LOG(kLogInfo, "AudioPipeline:%s:Singleton mid-track ABR enabled. No encoder for pipelineId:%u forkId:%u",
                 "formatter", mId, forkId);
        return next;
    }
    ReceiverPtr encoder = next;
    if (in.encoding == Input::Flac) {
        setOutputEncoding(forkId, Output::Flac);
        fmt.output.encoding = Output::Flac;
        fmt.output.sampleRate = sampleRateHz(forkId);
        fmt.output.container = "flac";
        encoderOut = next;
    } else {
        fmt.output.encoding = Output::PCM;
        fmt.output.sampleRate = kPlainPcmRate;
        fmt.output.sampleFormat = kSampleFormatS16;
        fmt.output.channelLayout = kChannelLayoutStereo;
        encoder = feeding(std::make_shared<OpusEncoderDataSink>(kStereo, kOpusFrameMs), next);
        encoderOut = encoder;
        setOutputEncoding(forkId, Output::Opus);
    }
    if (demuxed) {
        // The demuxed source feeds the chain; the fetcher stays unconnected.
        std::shared_ptr<DemuxedDataSourceImpl> source = newDemuxedDataSource(forkId, true);
        qzf::connect(qzf::connect(source, std::make_shared<DemuxedTranscoderDataSink>(fork(forkId), fmt, false)), encoder);
        return nullptr;
    }
    return fetcherSideTranscoder(forkId, fmt, encoder, start, end);
}

ReceiverPtr AudioPipeline::localDecodeChain(unsigned forkId, ReceiverPtr head) {
    const std::shared_ptr<Fork> f = fork(forkId);
    const InputAudioFormat in = inputFormat(forkId);
    if (!usingOxaspUdpTransport()) {
        auto extractor = feeding(std::make_shared<BitrateExtractorDataSink>(f), head);
        {
            auto lock = TrackedLock(mMutex, "AudioPipeline", "newSinkChain");
            mBitrateExtractor = extractor;
        }
        const CryptoKeyData key = currentCryptoData(forkId);
        if (key.key().empty()) return extractor;
        return feeding(std::make_shared<CryptoDataSink>(CryptoDataSink::Operation::Decrypt, key, kCryptoCaller),
                       extractor);
    }
    ReceiverPtr decode;
    AudioFormat pcm;
    pcm.input = in;
    pcm.output = bestPcm();
    if (clientId() == ClientId::ZELT && localAudioResource().sink) {
        OXAD_LOG(kLogInfo, "AudioPipeline:newReceiver:local player");
        if (outputEncoding(forkId) == Output::Dolby) throw std::runtime_error("dolby decoder requested on unsupported device");
        {
            auto lock = TrackedLock(mMutex, "AudioPipeline", "newSinkChain");
            mLocalAudioResource.mimeType = "audio/L16; rate=48000; channels=2";
        }
        ReceiverPtr behind = head;
        if (AudioConfigUtil::audioFilterGainRequired(cluster(), localDevice())) {
            behind = feeding(std::make_shared<AudioFilterGainDataSink>(kStereo), head);
        }
        decode = feeding(std::make_shared<OpusDecoderDataSink>(this, kStereo, oxaspStartingTimestamp(), kOpusPreSkip),
                         behind);
    } else if (isSingletonMidTrackABREnabled()) {
        OXAD_LOG(kLogInfo, "AudioPipeline:newReceiver:Singleton mid-track ABR enabled. Add DemuxedTranscoderDataSink");
        decode = feeding(std::make_shared<DemuxedTranscoderDataSink>(f, pcm, true), head);
    } else if (in.encoding == Input::Flac) {
        OXAD_LOG(kLogInfo, "AudioPipeline:newReceiver:flac");
        ReceiverPtr behind = head;
        const std::shared_ptr<Device> local = localDevice();
        if (!local || local->uniqueId() != mIdentity.audioSourceId) {
            behind = feeding(std::make_shared<PCMConcealerDataSink>(16, kStereo), head);
        }
        decode = feeding(std::make_shared<Transcoder::TranscoderDataSink>(f, pcm, true, [f] { return f->seekHandler(); },
                                                                          0, 0, nullptr, nullptr, nullptr, true, nullptr),
                         behind);
    } else {
        auto decoder = feeding(
            std::make_shared<OpusDecoderDataSink>(this, kStereo, oxaspStartingTimestamp(), kOpusPreSkip), head);
        decode = feeding(std::make_shared<LossInjectorDataSink>(LossTable(), int(sampleRateHz(forkId))), decoder);
    }
    std::shared_ptr<DeviceCluster> c = cluster();
    if (c && c->doesClusterSupport(kMultichannelPlayback)) {
        uint8_t channels, channel;
        {
            auto lock = TrackedLock(mMutex, "AudioPipeline", "newSinkChain");
            channels = mIsolatorNumChannels;
            channel = mIsolatedChannel;
        }
        OXAD_LOG(kLogInfo, "AudioPipeline:newSinkChain:ChannelIsolatorDataSink:mIsolatorNumChannels=%d,mIsolatedChannel=%d",
                 int(channels), int(channel));
        decode = feeding(std::make_shared<ChannelIsolatorDataSink>(channels, channel), decode);
    }
    if (!CommonUtil::isMusicClient(clientId())) return decode;
    auto throttle = feeding(std::make_shared<ThrottleDataSink>(f, kPlayerThrottleLead, isLocalDeviceSource()), decode);
    const int64_t offset = isLocalDeviceSource() ? 0 : offsetFromStartOfTrack();
    addThrottle(forkId, throttle);
    throttle->lastPlayAtTimeWithOffset(std::chrono::nanoseconds(lastPlayAtTime()), std::chrono::milliseconds(offset));
    return throttle;
}

void AudioPipeline::gaplessPlayerSide(unsigned forkId, ReceiverPtr &head, ReceiverPtr &terminal) {
    const std::shared_ptr<DeviceCluster> c = cluster();
    if (!(c && c->hasBugfix(kNoWavHeaderFix, nullptr))) {
        // Players without the fix take the next pipeline's stream only
        // behind a header's worth of silence.
        OXAD_LOG(kLogInfo, "%s", "AudioPipeline:newSinkChain:Insert fake WAV header silence");
        head = feeding(std::make_shared<LeadingSilenceDataSink>(playerTakesRf64(downloadAudioInfo())), head);
    }
    if (!mGaplessMux) return;
    auto mux = std::make_shared<GaplessMuxDataSink>(mId, head, terminal, mGaplessMux);
    qzf::connect(mux, head);
    head = mux;
    terminal = mux;
    if (!usingOxaspUdpTransport()) head = gaplessTranscoder(forkId, mux);
}

// Legacy gapless streams reach the player decoded, paced to a point five
// seconds ahead of the estimated playback position.
ReceiverPtr AudioPipeline::gaplessTranscoder(unsigned forkId, ReceiverPtr next) {
    AudioFormat format;
    format.output = bestPcm();
    format.output.encoding = Output::PCM;
    const std::shared_ptr<DeviceCluster> c = cluster();
    const bool flushFixed = c && c->hasBugfix(kTranscoderFlushFix, nullptr);
    if (!flushFixed) OXAD_LOG(kLogInfo, "%s", "AudioPipeline:newSinkChain:Reintroduce transcoderFlush bug");
    const bool demuxed = mUseDemuxedDataSource;
    const int64_t start = demuxed ? 0 : mSetUp.seekOffset.count();
    const int64_t end = demuxed ? 0 : mSetUp.endOffset.count();
    std::weak_ptr<AudioPipeline> weak = weak_from_this();
    auto lead = [weak](qzf::MediaTime t) {
        std::shared_ptr<AudioPipeline> self = weak.lock();
        if (!self) return t;
        return t - qzf::MediaTime(self->getEstimatedPosition()) - kGaplessTranscoderLead;
    };
    const std::shared_ptr<Fork> f = fork(forkId);
    auto transcoder = std::make_shared<Transcoder::TranscoderDataSink>(
        f, format, true, [] { return SeekHandler(); }, start, end, nullptr,
        [weak, forkId](Chunk *chunk) {
            std::shared_ptr<AudioPipeline> self = weak.lock();
            if (!self) return;
            if (std::shared_ptr<CacheEntry> entry = self->cacheEntry(forkId, false)) entry->onNewDownstreamChunk(chunk);
        },
        lead, flushFixed, nullptr);
    auto throttle = transcoder | qzf::Throttle<Chunk>{lead, nullptr};
    qzf::connect(throttle, next);
    return transcoder;
}

AudioPipeline::NewReceiverResult AudioPipeline::newSinkChain(const std::string &key, ReceiverPtr head,
                                                             ReceiverPtr terminal, bool local) {
    {
        auto lock = TrackedLock(mKeyAssignmentMutex, "AudioPipeline", "newSinkChain", "mKeyAssignmentMutex");
        mPendingReceiverKeysCondition.wait(lock, [&] { return mPendingReceiverKeys.count(key) == 0; });
    }
    unsigned forkOfKey;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "newSinkChain");
        auto found = mKeyToForkId.find(key);
        if (found == mKeyToForkId.end()) return NewReceiverResult::NoReceiversForKey;
        forkOfKey = found->second;
    }
    bool secondary = false;
    if (isHybridPipeline()) {
        std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
        std::shared_ptr<Device> device = clusters ? clusters->deviceFromReceiverKey(key) : nullptr;
        secondary = device && !canUseOXASPOnDevice(device);
        if (secondary) OXAD_LOG(kLogInfo, "AudioPipeline:newSinkChain:id=%u, using hybrid OXASP", mId);
    }
    const std::shared_ptr<CacheEntry> entry = cacheEntry(forkOfKey, secondary);
    if (!entry) return NewReceiverResult::NullCacheEntry;
    if (!head || !terminal) return NewReceiverResult::NullReceiver;
    if (entry->unclaimedReceivers().count(key) == 0) {
        OXAD_LOG(kLogWarning, "%s",
                 ("AudioPipeline:newSinkChain:pipelineId=" + std::to_string(mId) + ", key=" + key + " already claimed!")
                     .c_str());
        return NewReceiverResult::KeyAlreadyClaimed;
    }
    if (!local) {
        const bool alreadyClaimed = entry->newReceiver(key);
        if (!alreadyClaimed) qzf::connect(entry, head);
        auto lock = TrackedLock(mMutex, "AudioPipeline", "newSinkChain");
        mReceivers[key] = terminal;
        return alreadyClaimed ? NewReceiverResult::KeyAlreadyClaimed : NewReceiverResult::Success;
    }
    const bool gapless = isGaplessEnabled();
    if ((usingOxaspUdpTransport() || gapless) && CommonUtil::isMusicClient(clientId()) &&
        head->typeId() != &constants::kKindResampler) {
        OXAD_LOG(kLogInfo, "AudioPipeline:newReceiver: connecting resampler->wav->player for client=%s",
                 CommonUtil::toString(clientId()).c_str());
        auto wav = feeding(std::make_shared<WAVDataSink>(playerTakesRf64(downloadAudioInfo())), head);
        head = feeding(std::make_shared<ResamplerDataSink>(bestPcm()), wav);
    }
    if (gapless) gaplessPlayerSide(forkOfKey, head, terminal);
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "newSinkChain");
        mReceivers[key] = terminal;
    }
    ReceiverPtr decode;
    try {
        decode = localDecodeChain(forkOfKey, head);
    } catch (const std::exception &e) {
        OXAD_LOG(kLogError, "AudioPipeline:newReceiver:failedSegmentCreate,code=%s", e.what());
        return NewReceiverResult::SegmentCreateFailure;
    }
    if (!decode) {
        OXAD_LOG(kLogError, "AudioPipeline:newReceiver:failedSegmentCreate,code=%s", "a");
        return NewReceiverResult::SegmentCreateFailure;
    }
    if (entry->newReceiver(key)) return NewReceiverResult::KeyAlreadyClaimed;
    qzf::connect(entry, decode);
    return NewReceiverResult::Success;
}

void AudioPipeline::deleteSink(const std::string &key) {
    const unsigned forks = unsigned(mForkStates.size());
    for (unsigned i = 0; i < forks; ++i) {
        if (std::shared_ptr<CacheEntry> entry = cacheEntry(i, usingOxaspUdpTransport())) entry->deleteReceiver(key);
    }
    ReceiverPtr removed;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "deleteSink");
        auto found = mReceivers.find(key);
        if (found != mReceivers.end()) {
            removed = found->second;
            mReceivers.erase(found);
        }
    }
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    if (std::shared_ptr<Device> device = clusters ? clusters->deviceFromReceiverKey(key) : nullptr) {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "deleteSink");
        for (ForkState &s : mForkStates) s.devices.erase(device);
    }
    releasePendingKey(key);
}

void AudioPipeline::onLocalSinkCompletion(unsigned forkId, const std::string &key) {
    if (std::shared_ptr<CacheEntry> entry = cacheEntry(forkId, false)) entry->onLocalSinkCompletion(key);
    releasePendingKey(key);
}

void AudioPipeline::initializeLegacyChainForHybrid(unsigned forkId, ReceiverPtr encoder) {
    OXAD_LOG(kLogInfo, "AudioPipeline:initializeLegacyChainForHybrid:Distributing data to legacy devices. forkId=%d",
             int(forkId));
    auto legacy = std::make_shared<CacheEntry>(fork(forkId), receiverKeys(forkId, true, false), clientId());
    legacy->weakPtr(legacy);
    legacy->setShouldUpdateFetchRateMode(false);
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "initializeLegacyChainForHybrid");
        if (forkId >= mForkStates.size()) return;
        mForkStates[forkId].secondaryCacheEntry = legacy;
    }
    // Without an encoder element (the stream is passed on as it comes)
    // there is nothing to encapsulate: the legacy entry stays unfed.
    auto source = std::dynamic_pointer_cast<qzf::Sender<Chunk>>(encoder);
    if (!source) return;
    auto crypto = feeding(
        std::make_shared<CryptoDataSink>(CryptoDataSink::Operation::Encrypt, currentCryptoData(forkId), std::to_string(mId)),
        legacy);
    auto ogg = feeding(std::make_shared<OggOpusEncapsulator>(randomSerial(), uint8_t(kStereo), 0, sampleRateHz(forkId),
                                                             OpusEncoderDataSink::version()),
                       crypto);
    qzf::connect(source, ogg);
}

std::vector<std::shared_future<bool>> AudioPipeline::deviceJoinFutures() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "addNewReceiverOXASPMusic");
    return mDeviceJoinFutures;
}

void AudioPipeline::addNewReceiverOXASPMusic(const std::string &key, ReceiverPtr head, ReceiverPtr terminal) {
    const Metadata metadata = waitForJoins(deviceJoinFutures(), playBehavior());
    attachOxaspDataSink(key, std::move(head), std::move(terminal), metadata);
}

void AudioPipeline::addNewReceiverOXASPMusicLater(const std::string &key, ReceiverPtr head, ReceiverPtr terminal) {
    std::weak_ptr<AudioPipeline> weak = weak_from_this();
    const std::vector<std::shared_future<bool>> futures = deviceJoinFutures();
    const PlayBehavior behavior = playBehavior();
    // The thread holds the pipeline only to attach the sink: a pipeline
    // going away ends the wait (its join promises are broken) and is not
    // kept alive by it.
    std::thread worker([weak, key, head, terminal, futures, behavior] {
        const Metadata metadata = waitForJoins(futures, behavior);
        if (std::shared_ptr<AudioPipeline> self = weak.lock()) {
            if (!self->isDeleted()) self->attachOxaspDataSink(key, head, terminal, metadata);
        }
    });
    std::lock_guard<std::mutex> lock(mOxaspThreadsMutex);
    mOxaspThreads.push_back(std::move(worker));
}

AudioPipeline::Metadata AudioPipeline::waitForJoins(const std::vector<std::shared_future<bool>> &futures,
                                                    PlayBehavior behavior) {
    const BootTimeClock::time_point start = BootTimeClock::now();
    Metadata metadata{{"timeout", "0"},
                      {"Replace_Previous", behavior == PlayBehavior::ReplacePrevious ? "1" : "0"},
                      {"timeoutCapMs", "5000"}};
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kAddReceiverCap;
    for (const std::shared_future<bool> &future : futures) {
        if (future.wait_until(deadline) != std::future_status::ready) metadata["timeout"] = "1";
    }
    metadata["latencyMs"] = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(BootTimeClock::now() - start).count());
    return metadata;
}

void AudioPipeline::attachOxaspDataSink(const std::string &key, ReceiverPtr head, ReceiverPtr terminal,
                                        Metadata metadata) {
    const int64_t latencyMs = std::stoll(metadata["latencyMs"]);
    metadata.erase("latencyMs");
    OXAD_LOG(kLogInfo, "%s",
             ("AudioPipeline:addNewReceiverOXASPMusic:latency = " + std::to_string(latencyMs) +
              ", metadata=" + CommonUtil::toString(metadata))
                 .c_str());
    if (OSInterface *osi = Vp::mosi) {
        osi->recordTimerMetric("oxad", "OXASPAddNewReceiver", "AddReceiverTimeTaken", latencyMs, metadata,
                               metrics::kEmptyTaviraMetricId);
    }
    newSinkChain(key, std::move(head), std::move(terminal), false);
}

void AudioPipeline::breakJoinPromises() {
    std::map<std::shared_ptr<Device>, std::shared_ptr<std::promise<bool>>> promises;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "breakJoinPromises");
        promises.swap(mDeviceJoinPromises);
    }
    for (auto &entry : promises) entry.second->set_value(false);
}

bool AudioPipeline::shouldCacheDataInHistory(const Chunk &chunk, bool *keepTrimming) const {
    if (clientId() == ClientId::ZELT) return false;
    const int64_t playAt = lastPlayAtTime();
    if (playAt < 0 || !isPlaying()) {
        if (keepTrimming) *keepTrimming = false;
        return true;
    }
    if (keepTrimming) *keepTrimming = true;
    if (chunk.data && RTPPacket::isValidLength(chunk.data->buffer, chunk.data->size) &&
        RTPPacket::ssrcIdentifier(chunk.data->buffer, chunk.data->size) == ~oxaspStreamId()) {
        return false;
    }
    uint64_t media = 0;
    if (chunk.timestamp > 0 && chunk.hasFormat && chunk.format.sampleRate != 0) {
        media = (uint64_t(chunk.timestamp) * 1000000ULL / chunk.format.sampleRate) * 1000ULL;
    }
    const int64_t playTime = playAt + int64_t(media) - offsetFromStartOfTrack() * 1000000LL;
    return commonNowNs() < playTime;
}

}  // namespace Oxad
