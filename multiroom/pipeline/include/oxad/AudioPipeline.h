// A playing stream and the handles of its branches (forks). Fetchers, cache
// entries and sinks hold a fork, never the pipeline: the fork holds its
// pipeline weakly and, once the pipeline is gone, answers from its own
// copies or with fixed defaults.
//
// So far the pipeline holds what the data plane of the transport reads and
// reports through the forks: identity, client, cluster, stream id and
// transport, per fork the sample rate, MTU, bitrate, MIME types, HTTP
// status and the stream keys, the play-at time, the track offsets, the
// playing flag, track failures, tear-down, fetch completion, stream
// termination and the jitter buffer of a received stream; and what the
// fetchers and cache entries of its forks reach: each fork's fetcher and
// its rate modes, the cache entries' buffer duration, the data threshold,
// the end of distribution, the chain behind a file or HTTP fetcher, the
// dropout tracker and the system metrics sent to the stream's source.
#ifndef OXAD_AUDIOPIPELINE_H
#define OXAD_AUDIOPIPELINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oxad/AudioSource.h"
#include "oxad/BootTimeClock.h"
#include "oxad/Chunk.h"
#include "oxad/CryptoKeyUtil.h"
#include "oxad/DropoutTracker.h"
#include "oxad/EngineEnums.h"
#include "oxad/FetcherRateMode.h"
#include "oxad/OSInterface.h"
#include "oxad/Timer.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class AudioFetcher;
class CacheEntry;
class Device;
class DeviceCluster;
class BitrateExtractorDataSink;
class DemuxedDataSourceImpl;
class GaplessMux;
class LocalSink;
class RTPJitterBuffer;
class RTPSerializerDataSink;
class ThrottleBase;
namespace Transcoder {
class TranscoderDataSink;
}

class OXA_EXPORT AudioPipeline : public std::enable_shared_from_this<AudioPipeline> {
public:
    using HttpHeaders = std::map<std::string, std::list<std::string>>;
    using HttpHeadersPtr = std::shared_ptr<const HttpHeaders>;

    class Fork;

    // An id that the pipeline takes from the process-wide sequence.
    static constexpr unsigned kNewId = 0xFFFFFFFFu;

    // What identifies the stream and how it travels.
    struct Identity {
        unsigned id = kNewId;
        ClientId clientId = ClientId::Uninitialized;
        std::string contentId;
        std::string messageId;
        std::string audioSourceHint;
        std::shared_ptr<DeviceCluster> cluster;
        uint32_t oxaspStreamId = 0;
        bool usingOxaspUdpTransport = false;
        bool localDeviceSource = false;
        bool calibrationTone = false;
        // Unique id of the device that distributes the stream.
        std::string audioSourceId;
        PlayBehavior playBehavior = PlayBehavior::ReplacePrevious;
        bool demuxedDataSource = false;
        // The download request's additional data.
        std::map<std::string, std::string> additionalData;
    };

    // Results of adding a receiver to a running stream.
    enum class NewReceiverResult : int {
        Success = 0,
        KeyAlreadyClaimed = 1,
        NoReceiversForKey = 2,
        NullCacheEntry = 3,
        NullReceiver = 4,
        SegmentCreateFailure = 5
    };
    static std::string toString(NewReceiverResult result);

    static constexpr int64_t kNoPlayAt = -1;
    // timeToExpiry while the play-at time is unknown or nothing plays.
    static constexpr int64_t kExpiryUnknownNs = 5000000000LL;
    // What a fork answers once its pipeline is gone.
    static constexpr unsigned kDefaultMTU = 1400;
    // Every fork's MTU after initialisation.
    static constexpr unsigned kInitialMTU = 1500;

    // Who carries out a seek into the track: the source fetcher (it starts
    // the fetched data near the target) or the transcoder (it seeks in the
    // demuxed input itself).
    enum SeekHandler : int { Fetcher = 0, Transcoder = 1 };

    // What a full initialisation takes beyond the identity: the devices the
    // stream is for, the download's offsets and options.
    struct SetUp {
        std::set<std::shared_ptr<Device>> devices;
        int fetchOption = 0;
        std::chrono::milliseconds seekOffset{0};
        std::chrono::milliseconds endOffset{0};
        bool mixable = true;
        // 1 is the ZELT-U variant; -1 none.
        int oxaspVersion = -1;
        // The download request asks for the demuxed path.
        bool demuxedPath = false;
        // Gapless playback: on, off, or as the cluster supports it for the
        // first fork's input MIME type.
        Tristate gapless = Tristate::No;
        DownloadAudioInfo info;
    };
    // Where the local player reads the stream: its URL and, when the
    // platform offers one, the local sink behind the URL.
    struct LocalAudioResource {
        std::string url;
        std::string mimeType;
        std::shared_ptr<LocalSink> sink;
    };
    using ReceiverPtr = std::shared_ptr<qzf::Receiver<Chunk>>;
    // The key of a fork's OXASP data sink.
    static std::string oxaspUdpKey(unsigned forkId);

    // The keys of every fork start as [current, next].
    // The gapless multiplexer is the engine's own, shared by every pipeline
    // (may be empty).
    AudioPipeline(const Identity &identity, const CryptoKeyData &current, const CryptoKeyData &next,
                  std::shared_ptr<GaplessMux> gaplessMux = nullptr);
    virtual ~AudioPipeline();
    AudioPipeline(const AudioPipeline &) = delete;
    AudioPipeline &operator=(const AudioPipeline &) = delete;

    // Makes one fork per output (index 0 up); call once, after construction
    // into a shared pointer. Zero forks, or a source that gives none (a
    // pulled source without pullers), throw std::runtime_error "Invalid
    // Audio SourceType." and leave the pipeline uninitialised.
    void initialize(unsigned forks);
    void initialize(const AudioSource &source);
    static unsigned forkCountOf(const AudioSource &source);
    // The whole initialisation: forks, the transport decision, each fork's
    // fetcher, chain and OXASP data sink, the local player's sink. A fork
    // that cannot be set up throws std::runtime_error with what failed; the
    // pipeline is then left without forks and never becomes ready.
    void initialize(const AudioSource &source, const SetUp &setUp);
    // Waits until initialisation finished or the deadline passed; false on
    // the deadline. Callers that find the pipeline before its initialisation
    // ended call this first; one waits at a time.
    bool waitForInitialization(std::chrono::steady_clock::time_point deadline);
    // Stops the fetchers, releases every waiter on a fork's HTTP status,
    // headers and MIME type, lets the heavy members go outside the locks and
    // drops the forks. Runs once; the destructor calls it too.
    void onDelete();
    bool isDeleted() const { return mDeleted; }
    std::shared_ptr<Fork> fork(unsigned forkId) const;
    unsigned forkCount() const;

    unsigned id() const { return mId; }
    ClientId clientId() const { return mIdentity.clientId; }
    std::string contentId() const;
    // The request's message id, changed when the pipeline is reused.
    std::string getMessageId() const;
    std::string segmentId() const;
    // The unique id of the device that distributes the stream.
    std::string audioSourceId() const { return mIdentity.audioSourceId; }
    // 1 for a ZELT-U sender's stream; -1 none.
    int oxaspVersion() const { return mSetUp.oxaspVersion; }
    // The download request as the pipeline holds it (reuse writes into it).
    DownloadAudioInfo downloadAudioInfo() const;
    std::string audioSourceHint() const;
    virtual std::shared_ptr<DeviceCluster> cluster() const { return mIdentity.cluster; }
    // The cluster's id, "null" without a cluster.
    std::string clusterId() const;
    uint32_t oxaspStreamId() const { return mOxaspStreamId; }
    // Where the download's OXASP packets start (set at initialisation).
    uint64_t oxaspStartingTimestamp() const { return mOxaspStartingTimestamp; }
    uint16_t oxaspStartingSequence() const { return mOxaspStartingSequence; }
    bool usingOxaspUdpTransport() const { return mUsingOxaspUdpTransport; }

    // The transport, decided once: OXASP when this speaker distributes a
    // stream every device (or, in hybrid mode, some device) can take as
    // OXASP, or when it receives an OXASP stream; else the peers fetch it
    // over HTTP. Later calls change nothing.
    void initializeTransportProtocol(const AudioSource &source, bool localSource, const std::string &mimeType);
    bool isTransportInitialized() const { return mTransportInitialized; }
    std::string transportMimeType() const;
    bool canUseOXASPOnSource(ClientId client, const std::string &mimeType, bool mixable) const;
    bool canUseOXASPOnDevice(const std::shared_ptr<Device> &device);
    bool canUseTCPOXASPOnSource(const std::string &mimeType) const;
    void computeIsSingletonMidTrackABREnabled(const std::string &mimeType);
    bool isSingletonMidTrackABREnabled() const;
    unsigned numOXASPDevices(const std::set<std::shared_ptr<Device>> &devices);
    // Refused (logged) once the transport is decided.
    void setHybridPipelineMode(bool mode);
    bool isHybridPipeline() const;
    bool usesDemuxedDataSource() const { return mUseDemuxedDataSource; }
    // The first listed encoding the map has; None when there is none.
    static Output::Encoding selectAudioEncoding(const std::list<Output::Encoding> &preferred,
                                                const std::map<Output::Encoding, unsigned> &available);
    // The fork of an encoding; 0 (and recorded so) for one without a fork.
    unsigned forkId(Output::Encoding encoding);
    std::string multicastIPForEncoding(Output::Encoding) const { return std::string(); }
    std::vector<Output::Encoding> outputEncodings() const;
    InputAudioFormat inputFormat(unsigned forkId) const;
    void upstreamSampleRate(int rate) { mUpstreamSampleRate = rate; }
    // The URL the stream is fetched from; empty for other sources.
    std::string upstreamUrl() const;

    // Fork set-up, run by initialize for each fork in turn.
    void initializeFork(unsigned forkId, const AudioSource &source, bool localSource,
                        std::chrono::milliseconds seekOffset, std::chrono::milliseconds endOffset, int fetchOption);
    void buildFetcherDownStreamSink(unsigned forkId, bool localSource, std::chrono::milliseconds start,
                                    std::chrono::milliseconds end);
    void fetcherSinkInitialized(unsigned forkId);
    bool waitForFetcherSinkToBeInitialized(unsigned forkId, std::chrono::seconds timeout);
    void initializeOXASPDataSink(unsigned forkId, bool localSource);
    // A device chose its encoding: it joins the fork of that encoding and,
    // for an OXASP peer, gets a UDP data sink.
    void onFormatSelection(std::shared_ptr<Device> device, Output::Encoding encoding);
    void addUDPDataSink(unsigned forkId, const std::string &key, const std::string &address, const std::string &port,
                        const std::string &deviceName);
    virtual void pickForkForLocalPlayer();
    void initializeLocalPlayerDataSink(ClientId client);
    // Whether this gapless track continues the local stream of the one
    // before it (its local path then becomes that stream's).
    bool continuesGaplessStream();
    LocalAudioResource localAudioResource() const;
    // The fork a receiver key was assigned to, waiting while the key is
    // pending; empty for a key without a fork.
    std::shared_ptr<Fork> forkForKey(const std::string &key);
    bool isKeyPending(const std::string &key) const;
    std::set<std::shared_ptr<Device>> devices() const;
    std::set<std::shared_ptr<Device>> devicesJoinedStream() const;
    // The pipeline's devices become the cluster's, live and dead.
    void updateCachedDeviceSet();
    // Seamless add: the devices' keys wait for their format selection and
    // each device gets a join promise; the pipeline takes the cluster's
    // devices. Whether a device can join this running stream at all.
    void prepareSeamlessAdd(const std::set<std::shared_ptr<Device>> &devices);
    bool isSeamlessAddCompatible(const std::shared_ptr<Device> &device);
    void deleteSinksForDevices(const std::set<std::shared_ptr<Device>> &devices);
    // The devices leave the stream: their sinks go, the device set is
    // taken from the cluster again.
    void dropReceivers(const std::set<std::shared_ptr<Device>> &devices);
    // The terminal sink of a receiver key; empty when none.
    ReceiverPtr receiver(const std::string &key) const;
    void initializeCacheEntryBufferDuration(ClientId client);
    bool isOverThreshold(unsigned forkId, uint32_t bytes) const;
    // The transcoder's fill: below what it wants plus 32 KiB the fetcher
    // runs at full rate, else it trickles.
    void onTranscoderBufferSizeChanged(unsigned forkId, uint32_t bytesHeld, uint32_t bytesWanted);

    // Receiver keys: the keys a fork's cache entry serves and those whose
    // devices have yet to select a format.
    std::list<std::string> receiverKeys(unsigned forkId, bool localSource, bool udpTransport) const;
    std::list<std::string> assignableDeviceKeys(unsigned forkId, bool localSource) const;
    // Attaches a music stream's OXASP data sink once every peer selected
    // its format, or after 5 s.
    void addNewReceiverOXASPMusic(const std::string &key, ReceiverPtr head, ReceiverPtr terminal);
    // Whether the history keeps a serialized packet: everything before
    // playback, afterwards only packets whose play time is still ahead.
    bool shouldCacheDataInHistory(const Chunk &chunk, bool *keepTrimming) const;

    // Sink chains: a receiver's chain is connected to the cache entry of
    // the fork its key was assigned to; the local player's gets the decode
    // side in front of it.
    virtual NewReceiverResult newSinkChain(const std::string &key, ReceiverPtr head, ReceiverPtr terminal,
                                           bool local);
    virtual void deleteSink(const std::string &key);
    void onLocalSinkCompletion(unsigned forkId, const std::string &key);
    ReceiverPtr preprocessor(unsigned forkId, ReceiverPtr next, bool localSource);
    ReceiverPtr encrypter(unsigned forkId, ReceiverPtr next, bool localSource, const CryptoKeyData &key);
    // `encoderOut` gets the encoder element whose output also feeds the
    // legacy branch of a hybrid pipeline (left alone where there is none).
    ReceiverPtr formatter(unsigned forkId, ReceiverPtr next, bool localSource, bool transcoderEnabled,
                          bool newPlayer, std::chrono::milliseconds start, std::chrono::milliseconds end,
                          ReceiverPtr &encoderOut);
    // The hybrid pipeline's legacy branch behind `encoder`: Ogg-encapsulated,
    // encrypted Opus into the fork's legacy cache entry, for the peers that
    // fetch over HTTP.
    void initializeLegacyChainForHybrid(unsigned forkId, ReceiverPtr encoder);
    // The reference audio of a calibration tone, ready once its tone sink
    // has laid the tone out; asked for before or after the set-up, taken
    // once (std::logic_error after that).
    std::future<std::vector<int16_t>> calibrationReferenceAudio();
    // Waits for it and returns it; throws what the pipeline stored instead
    // (the tone ended without handing it over).
    std::vector<int16_t> tqxCalibrationReferenceAudio();
    // Channel isolation of a multichannel group: the member plays only
    // `channel` of `channels`.
    void isolatedChannel(uint8_t channels, uint8_t channel);
    std::shared_ptr<CacheEntry> cacheEntry(unsigned forkId, bool legacy) const;
    std::shared_ptr<BitrateExtractorDataSink> bitrateExtractor() const;
    virtual bool isLocalDeviceSource() const { return mIdentity.localDeviceSource; }
    // Gapless playback is on for this stream (decided at initialisation).
    virtual bool isGaplessEnabled() const { return mGaplessEnabled; }
    std::shared_ptr<GaplessMux> gaplessMux() const { return mGaplessMux; }
    virtual bool isZombie() const;
    // The local player reads through a sink the platform gave.
    bool usingLocalSink() const;
    // Marks the pipeline a zombie (it only finishes what the local player
    // still needs); a zombie never becomes live again.
    void isZombie(bool mark);
    // Whole seconds since it became a zombie; -1 while live.
    int64_t timeSinceZombification() const;

    // Activation by the pipeline manager: the fetchers run (until every
    // fetch has ended) and the throttles release by play-at time;
    // deactivation and pause hold them back (throttles trickling).
    virtual void activate();
    void deactivate();
    virtual void pause();
    virtual void resume();
    // Stops every fork's fetcher once (one that has finished is left).
    virtual void stop(bool force);
    bool isStopping() const;
    // The throttles of a fork's chains, paused and resumed with it.
    void addThrottle(unsigned forkId, std::shared_ptr<ThrottleBase> throttle);

    // Pipeline-wide events for the distribution manager, each posted once
    // every fork has sent its own (distribution completes on every later
    // report too).
    bool isFetchComplete() const;
    bool dataThresholdReached(unsigned forkId) const;
    bool isDistributionComplete() const;

    // Called once, outside the pipeline's lock, by whoever starts the
    // download first.
    virtual void downloadAudioCallback(const std::function<void()> &callback);
    virtual bool hasDownloadAudioCallback() const;
    virtual bool deleteDownloadAudioCallback();
    virtual void invokeDownloadAudioCallback();
    bool downloadAudioCallbackInvoked() const;
    bool isDropoutForced() const;
    // A cluster is set and it is of the singleton type.
    bool isPlayingSingleton() const;

    // Where peers ("http://<address>:<port>/audio/<id>") and the local
    // player ("http://127.0.0.1:<port>/audiolocal/<id>/<uuid>", "/WAV"
    // appended for an OXASP music stream or a calibration tone) fetch
    // this stream over HTTP.
    std::string remoteUrlPath() const { return mRemoteUrlPath; }
    std::string remoteUrl() const { return mRemoteBaseUrl + mRemoteUrlPath; }
    std::string localUrlPath() const;
    std::string localUrl() const;

    // Per fork; an unknown fork answers 0 (logged).
    uint32_t sampleRateHz(unsigned forkId) const;
    void sampleRateHz(unsigned forkId, uint32_t rate);
    virtual uint32_t bitrate(unsigned forkId) const;
    void bitrate(unsigned forkId, uint32_t bitsPerSecond);
    unsigned MTU(unsigned forkId) const;
    void MTU(unsigned forkId, unsigned bytes);

    // Common-clock nanoseconds at which the track position
    // offsetFromStartOfTrack() plays; -1 until set.
    int64_t lastPlayAtTime() const;
    void lastPlayAtTime(std::chrono::nanoseconds playAt);
    virtual bool isPlaying() const;
    virtual void isPlaying(bool playing);
    // Milliseconds: the player's last reported position, moved on with the
    // common clock while the player state is Playing.
    int64_t playerOffset() const;
    void playerOffset(int64_t ms);
    // Microseconds into the track: from the play-at time while playing,
    // else the furthest of the player offset, the logical offset and the
    // position at which playing stopped.
    int64_t getEstimatedPosition() const;
    // How long (µs) the demuxed source should hold back after sending the
    // chunk at `lastSentPts` (µs): it may run 5 s ahead of playback; one
    // chunk in 20 s passes anyway, and the active pipeline about to play
    // fills its buffers unthrottled.
    std::chrono::microseconds throttleDemuxedDataSource(std::chrono::microseconds lastSentPts);
    // No fork holds a cache entry that is still short of its threshold.
    bool isReadyToPlay() const;
    void cacheEntry(unsigned forkId, std::shared_ptr<CacheEntry> entry);
    std::shared_ptr<CacheEntry> cacheEntry(unsigned forkId) const;
    // Milliseconds between the stream's own timestamps and the track
    // position: on the source fork 0's fetcher and transcoder adjustments,
    // on a receiver the transmitter's; a gapless HTTP stream read without
    // the demuxed source is shifted by its seek offset.
    virtual int64_t offsetAdjustment() const;
    virtual int64_t seekOffset() const;
    void seekOffset(int64_t ms);
    int64_t offsetAdjustmentByTransmitter() const;
    void offsetAdjustmentByTransmitter(int64_t ms);
    int64_t offsetAdjustmentBySourceFetcher() const;
    // The source fetcher's adjustment as the download request announced it.
    int64_t storedOffsetAdjustmentBySourceFetcher() const;
    void storedOffsetAdjustmentBySourceFetcher(int64_t ms);
    // The base timestamp (ms) receivers take as embedded in the stream.
    int64_t embeddedBasePTS();
    int64_t logicalOffset() const;
    void logicalOffset(int64_t ms);
    int64_t dynJoinOffsetMs() const;
    void dynJoinOffsetMs(int64_t ms);
    int64_t offsetFromStartOfTrack() const;
    // Nanoseconds until audio `samples` into the track is due: the most
    // negative value for 0 samples or rate 0, 5 s while nothing plays.
    int64_t timeToExpiry(uint64_t samples, unsigned forkId) const;

    // Stream keys of a fork: the current one, the next one, rotation (the
    // next becomes current; with generateNext a new next key is made and
    // posted to the fork's devices through the distribution manager), and
    // a key that the audio source posts to a receiving device.
    CryptoKeyData currentCryptoData(unsigned forkId) const;
    CryptoKeyData nextCryptoData(unsigned forkId) const;
    bool rotateCryptoKeyData(unsigned forkId, bool generateNext);
    virtual void nextCryptoKeyData(const CryptoKeyData &key);

    // What a fork takes in and sends out (Autodetect and None until set).
    Input::Encoding inputEncoding(unsigned forkId) const;
    void inputEncoding(unsigned forkId, Input::Encoding encoding);
    Output::Encoding outputEncoding(unsigned forkId) const;
    void outputEncoding(unsigned forkId, Output::Encoding encoding);

    // The player's state; the time it last became Paused is kept.
    PlayerState playerState() const;
    void playerState(PlayerState state);
    // The local player has played this pipeline at some time, and for how
    // many seconds since it last started.
    bool hasEverPlayed() const;
    float playingFor() const;
    bool isPlayAtInitiator() const;
    void setIsPlayAtInitiator(bool initiator);
    // Every peer device selected its format within the timeout (true
    // without peers).
    bool hasDistributionStarted(std::chrono::nanoseconds timeout);
    // Waits until the first play-at time of the stream is known, at most
    // the timeout; false on the timeout.
    bool waitForPlayAtTime(std::chrono::seconds timeout);
    // When the play directive of this stream arrived (boot clock); the
    // play-request latency is measured from it to the play-at time.
    void playDirectiveReceivedTime(BootTimeClock::time_point t);

    // Metrics of this stream, recorded on its audio source device only,
    // each counter once per pipeline: play initiated (when playing
    // starts), the play-request latency (when the play-at time is set) and
    // the embedded-base-PTS incompatibility.
    void recordEmbeddedPTSIncompatibilityMetric();
    // Failure bookkeeping read by the post-mortem and the clean-up.
    std::map<std::string, std::string> getReportedFailures() const;
    void recordFailureEvent(const std::string &type);
    void addUnclaimedReceivers(unsigned count);
    std::map<std::string, std::string> pipelineFailureMetadata() const;
    // Must not be called with the pipeline's lock held.
    std::map<std::string, std::string> pipelineMetricMetadata() const;
    // The additional data's "SpotifyOriginalEncoding" for a Spotify stream
    // that arrives as PCM; "" otherwise.
    std::string getSpotifyOriginalEncoding(Input::Encoding encoding, bool enabled) const;
    // A notification for the stream's audio source, sent from a receiver.
    void reportNotificationToSource(const std::map<std::string, std::string> &notification);
    void shouldEmitTimeseriesMetrics(bool emit) { mShouldEmitTimeseriesMetrics = emit; }
    bool shouldEmitTimeseriesMetrics() const { return mShouldEmitTimeseriesMetrics; }
    bool isDiscontinuityFound() const { return mDiscontFlag; }
    void isDiscontinuityFound(bool found) { mDiscontFlag = found; }
    // The fetched stream has a discontinuity: the first report is counted;
    // the flag is never cleared (false is logged and ignored).
    void setDiscontFlag(bool value);
    bool isDiscontFlagSet() const { return mDiscontFlag; }

    // Reports through the forks.
    virtual void oxaspStreamTerminationInfo(unsigned forkId, uint64_t timestamp, uint32_t streamId,
                                            uint16_t sequenceNumber);
    virtual void onFetchComplete(unsigned forkId, bool success);
    virtual void onHttpStatusCode(unsigned forkId, long code);
    long httpStatusCode(unsigned forkId) const;
    virtual void onHttpResponseHeaders(unsigned forkId, HttpHeadersPtr headers);
    HttpHeadersPtr httpResponseHeaders(unsigned forkId) const;
    virtual void onInputMimeType(unsigned forkId, const std::string &mime);
    std::string inputMimeType(unsigned forkId) const;
    virtual void onOutputMimeType(unsigned forkId, const std::string &mime);
    std::string outputMimeType(unsigned forkId, std::chrono::milliseconds wait) const;
    virtual void reportDownloadTrackFailureWithMetadata(unsigned forkId, const std::string &type,
                                                        const std::string &reason, bool reportToCloud, int level,
                                                        std::shared_ptr<Device> device);
    virtual void reportTrackLocalFailures(unsigned forkId, const std::string &type, const std::string &reason);
    std::map<std::string, std::string> getLocalFailures() const;
    // The end of the fork (or of every fork) is expected, not a failure:
    // its failure reports are dropped from then on, and a failure event
    // of that reason is taken back.
    virtual void onTearDownExpected(unsigned forkId, const std::string &reason);
    void onTearDownExpected(const std::string &reason);
    bool isTearDownExpected(unsigned forkId) const;

    // The jitter buffer of a received stream, which closeOXASPStreamAt ends.
    void jitterBuffer(std::shared_ptr<RTPJitterBuffer> buffer);
    void closeOXASPStreamAt(uint16_t sequenceNumber, uint64_t timestamp);

    // The devices a fork serves (added as they select its encoding).
    std::set<std::shared_ptr<Device>> devices(unsigned forkId) const;
    void addForkDevice(unsigned forkId, std::shared_ptr<Device> device);

    // The transcoder of a fork (none until set).
    void transcoder(unsigned forkId, std::shared_ptr<Oxad::Transcoder::TranscoderDataSink> transcoder);
    std::shared_ptr<Oxad::Transcoder::TranscoderDataSink> transcoder(unsigned forkId) const;
    // The fork's demuxed data source, when the formatter made one.
    std::shared_ptr<DemuxedDataSourceImpl> demuxedDataSource(unsigned forkId) const;
    // The playlist type the fetcher found ("" until one is found).
    void setPlaylistType(const std::string &type);
    std::string playlistType() const;

    // The fetcher at the head of a fork (none until set).
    void fetcher(unsigned forkId, std::shared_ptr<AudioFetcher> fetcher);
    std::shared_ptr<AudioFetcher> fetcher(unsigned forkId) const;
    // Stores the mode a rate source asks for and gives the fork's fetcher
    // the lowest mode of all its sources (Full when none is lower), with
    // the reason of the first source that asked for it.
    virtual void fetchRateMode(unsigned forkId, FetcherRateMode mode, const std::string &reason,
                               FetcherRateSource source);
    // Milliseconds of audio the cache entries buffer before the data
    // threshold counts as reached.
    int cacheEntryMsToBuffer() const;
    void cacheEntryMsToBuffer(int ms);
    virtual void onDataThresholdReached(unsigned forkId);
    virtual void onDistributionComplete(unsigned forkId);
    // A fork's fetcher let a chunk through while its rate mode holds it
    // back; a zombie's trickle drops, from its sixth second on, every
    // receiver nobody claimed.
    void onFetcherTrickle(unsigned forkId);
    virtual void onZombieTrickle();
    // Distribution to the local player has started (one way), and whether
    // the local player's receiver is there.
    void onLocalDistributionStarted();
    bool localDistributionStarted() const;
    bool localDistributionActive(unsigned forkId) const;
    // The local player filled its first buffer: a singleton stream over
    // HTTP counts that as fork 0's data threshold.
    void onPlayerInitialBufferFilled();
    // A new play request served by this pipeline: the request's message id,
    // cookie, offset, additional data, segment id and play behaviour change;
    // the forks and fetchers hear of it and the gapless local URL is
    // evaluated again.
    virtual void onPipelineReuse(const std::string &messageId, const std::string &cookie, PlayBehavior behavior,
                                 uint64_t offsetNs, const std::map<std::string, std::string> &additionalData,
                                 const std::string &segmentId, bool forceUrlUpdate);
    virtual PlayBehavior playBehavior() const { return mAtomicPlayBehavior; }
    // Callers hold the pipeline's lock or own it alone.
    virtual void playBehavior(PlayBehavior behavior);
    bool isPipelineReused() const;
    // A gapless stream's local path, chosen again by the multiplexer while
    // the local player has not connected (or when forced).
    virtual void updateLocalURL(bool force);
    virtual bool isFirstPipelineInGaplessStream() const;
    // The channel this speaker isolates, from a JSON object naming one
    // channel per speaker by unique id.
    virtual void channelIsolatorData(uint8_t numChannels, const std::string &mapping);
    uint8_t isolatedChannel() const;
    // Tells the platform the playlist type of the track and whether it plays.
    void sendPlaylistTypeUpdate();
    // A file or HTTP fetcher has its data: the fork's chain behind it is to
    // be built for that output MIME type.
    virtual void buildHttpFetcherDownstreamSink(unsigned forkId, bool flag, const std::string &mimeType,
                                                std::chrono::milliseconds start, std::chrono::milliseconds end);
    // Concealed or decoded audio of a received stream; for the ZELT client
    // the dropout tracker decides whether the source device hears of it.
    virtual void updateDropoutTracker(uint64_t sampleRate, bool concealed, uint64_t samples);
    // A system-metric report of this device for the stream's source: the
    // map is completed in place and sent to the source device (its own
    // report, with the pipeline's metadata, on the source itself; a fatal
    // one there drops the whole cluster).
    virtual void reportSystemMetricToSource(std::map<std::string, std::string> &metrics, bool fatal);

private:
    struct ForkState {
        uint32_t sampleRate = 0;
        // A rate set by hand wins over the encoding's.
        bool sampleRateSet = false;
        uint32_t bitrate = 0;
        unsigned mtu = kInitialMTU;
        std::list<CryptoKeyData> keys;
        std::string inputMime;
        std::string outputMime;
        std::shared_ptr<std::promise<long>> statusPromise = std::make_shared<std::promise<long>>();
        std::shared_future<long> status = statusPromise->get_future().share();
        bool statusSet = false;
        HttpHeadersPtr headers;
        bool tearDownExpected = false;
        bool terminationInfoSent = false;
        std::shared_ptr<AudioFetcher> fetcher;
        std::shared_ptr<Oxad::Transcoder::TranscoderDataSink> transcoder;
        std::shared_ptr<DemuxedDataSourceImpl> demuxedDataSource;
        InputAudioFormat inputFormat;
        std::shared_ptr<std::promise<std::string>> outputMimePromise = std::make_shared<std::promise<std::string>>();
        std::shared_future<std::string> outputMimeFuture = outputMimePromise->get_future().share();
        bool outputMimeSet = false;
        std::shared_ptr<std::promise<bool>> sinkPromise = std::make_shared<std::promise<bool>>();
        std::shared_future<bool> sinkFuture = sinkPromise->get_future().share();
        bool sinkBuilt = false;
        std::shared_ptr<RTPSerializerDataSink> rtpSerializer;
        std::shared_ptr<CacheEntry> secondaryCacheEntry;
        Output::Encoding outputEncoding = Output::None;
        std::list<std::shared_ptr<ThrottleBase>> throttles;
        std::shared_ptr<CacheEntry> cacheEntry;
        std::set<std::shared_ptr<Device>> devices;
        bool fetchComplete = false;
        bool fetchSucceeded = false;
        bool dataThresholdReached = false;
        bool distributionComplete = false;
        bool stopping = false;
        // Per rate source: the mode it asked for and why.
        std::map<FetcherRateSource, std::pair<FetcherRateMode, std::string>> rateModes;
    };
    // The fork's state under mMutex; null (logged) for an unknown fork.
    ForkState *state(unsigned forkId, const char *operation);
    const ForkState *state(unsigned forkId, const char *operation) const;
    void releaseForkWaiters(unsigned forks);
    void releaseForkWaiters(unsigned first, unsigned end);
    void takeBackFailureEvent(const std::string &reason);
    // Copies taken under the lock, so that no throttle or jitter buffer is
    // called under it.
    std::vector<std::shared_ptr<ThrottleBase>> throttles() const;
    // This speaker is the stream's audio source.
    bool isAudioSourceDevice() const;
    // Called with mMutex held, as playing starts.
    void recordPlayMetric();
    void recordPlayRequestLatencyMetric();
    // The player-state timer expired: the engine believes the pipeline
    // plays but the player does not.
    void onPlayerStateTimeout();
    // With mMutex held.
    void sendPlaylistTypeUpdateLocked();
    void armPlayerStateTimer();
    // On the audio source, as a pipeline that played without OXASP goes:
    // its failures as one metric, or a successful download.
    void postmortem();
    std::map<std::string, std::string> clusterMetadata() const;
    void makeForks(unsigned forks, const AudioSource *source);
    void appendWavToLocalUrl();
    // Gapless on, off, or as the cluster plays the first fork's MIME type.
    void decideGapless(Tristate gapless);
    // The player side of a gapless stream's local chain: leading silence
    // where the cluster lacks the WAV header fix, the multiplexer's sink in
    // place of the terminal sink, legacy streams decoded in front of it.
    void gaplessPlayerSide(unsigned forkId, ReceiverPtr &head, ReceiverPtr &terminal);
    ReceiverPtr gaplessTranscoder(unsigned forkId, ReceiverPtr next);
    // Removes a key from the pending set and wakes whoever waits for it.
    void releasePendingKey(const std::string &key);
    // Undoes a failed initialisation: fetchers stopped, waiters released,
    // elements and forks dropped.
    void refuseReferenceUnlessCalibrationTone();
    void abandonInitialization(unsigned forks);
    // Stops the fetchers, releases every waiter and lets every element and
    // fork go, outside the locks.
    void dropElements(unsigned forks);
    std::string receiverKeyOf(const std::shared_ptr<Device> &device) const;
    bool isLocalDevice(const std::shared_ptr<Device> &device) const;
    bool hasFork(Output::Encoding encoding) const;
    // The decode side of the local player's chain in front of `head`; empty
    // when none can be made.
    ReceiverPtr localDecodeChain(unsigned forkId, ReceiverPtr head);
    ReceiverPtr opusEncoderPath(unsigned forkId, ReceiverPtr next, const InputAudioFormat &in, bool plainPcm,
                                ReceiverPtr &encoderOut);
    ReceiverPtr flacInMp4Path(unsigned forkId, ReceiverPtr next);
    // The fork's demuxed data source over its fetcher (callbacks holding
    // the pipeline weakly when `weak`, as the OXASP chain does).
    std::shared_ptr<DemuxedDataSourceImpl> newDemuxedDataSource(unsigned forkId, bool weak);
    bool demuxedFramesOffered(unsigned forkId);
    ReceiverPtr calibrationTonePath(unsigned forkId, ReceiverPtr next);
    ReceiverPtr fetcherSideTranscoder(unsigned forkId, const AudioFormat &format, ReceiverPtr next,
                                      std::chrono::milliseconds start, std::chrono::milliseconds end);
    void setOutputEncoding(unsigned forkId, Output::Encoding encoding);
    using Metadata = std::map<std::string, std::string>;
    std::vector<std::shared_future<bool>> deviceJoinFutures() const;
    // Runs addNewReceiverOXASPMusic on a thread of its own.
    void addNewReceiverOXASPMusicLater(const std::string &key, ReceiverPtr head, ReceiverPtr terminal);
    // Waits (at most 5 s in all) for the devices' joins; the metadata of
    // the wait, its latency under "latencyMs".
    static Metadata waitForJoins(const std::vector<std::shared_future<bool>> &futures, PlayBehavior behavior);
    void attachOxaspDataSink(const std::string &key, ReceiverPtr head, ReceiverPtr terminal, Metadata metadata);
    // Fulfils every outstanding join with false: nobody waits for a
    // pipeline that goes.
    void breakJoinPromises();

    static std::atomic<uint32_t> sPipelineSequenceNum;

    const Identity mIdentity;
    const std::shared_ptr<GaplessMux> mGaplessMux;
    std::atomic<bool> mGaplessEnabled{false};
    const unsigned mId;
    const CryptoKeyData mInitialCurrent;
    const CryptoKeyData mInitialNext;
    mutable TrackedMutex mMutex;
    mutable TrackedMutex mCryptoMutex;
    std::vector<ForkState> mForkStates;
    std::vector<std::shared_ptr<Fork>> mForks;
    int64_t mLastPlayAtTime = kNoPlayAt;
    bool mPlaying = false;
    int64_t mPlayerOffset = 0;
    int64_t mSeekOffset = 0;
    int64_t mOffsetAdjustmentByTransmitter = 0;
    int64_t mOffsetAdjustmentBySourceFetcher = 0;
    int64_t mEmbeddedBasePTS = 0;
    std::atomic<bool> mEmbeddedBasePTSEnabled{false};
    // A leaf lock over the message and segment ids and the download
    // request (reuse rewrites it while chains are built); they are read
    // under mMutex too.
    mutable std::mutex mRequestIdMutex;
    std::string mMessageId;
    std::string mSegmentId;
    std::atomic<PlayBehavior> mAtomicPlayBehavior;
    bool mPipelineReused = false;
    bool mIsPlayAtInitiator = false;
    bool mLocalDistributionStarted = false;
    // When an AudioPlayer play request made this pipeline; cleared by the
    // latency sample taken as playing starts.
    BootTimeClock::time_point mPlayRequestTime{};
    // Watches that the player starts once the pipeline is reported playing.
    std::shared_ptr<Timer<BootTimeClock>> mPlayerStateTimer;
    int64_t mLogicalOffset = 0;
    int64_t mDynJoinOffset = 0;
    std::map<std::string, std::string> mLocalFailures;
    std::shared_ptr<RTPJitterBuffer> mJitterBuffer;
    int mCacheEntryMsToBuffer = 0;
    DropoutTracker mDropoutTracker;
    std::string mPlaylistType;
    std::atomic<bool> mDeleted{false};
    std::string mRemoteBaseUrl;
    std::string mRemoteUrlPath;
    std::string mLocalBaseUrl;
    mutable TrackedMutex mLocalUrlMutex;
    std::string mLocalUrlPath;
    std::string mOwnLocalUrlPath;
    std::map<std::string, std::string> mReportedFailures;
    std::list<std::string> mFailureEvents;
    unsigned mUnclaimedReceiverCount = 0;
    bool mPlayMetricRecorded = false;
    std::atomic<bool> mEmbeddedPtsMetricRecorded{false};
    std::atomic<bool> mShouldEmitTimeseriesMetrics{false};
    std::atomic<bool> mDiscontFlag{false};
    BootTimeClock::time_point mPlayDirectiveReceivedTime{};
    BootTimeClock::time_point mStartedPlayingTime{};
    BootTimeClock::time_point mStoppedPlayingTime{};
    BootTimeClock::time_point mPlayerPausedTime{};
    PlayerState mPlayerState = PlayerState::Null;
    int64_t mEstimatedPositionAtStop = 0;
    BootTimeClock::time_point mDemuxedTrickleDeadline = BootTimeClock::now();
    bool mIsZombie = false;
    BootTimeClock::time_point mZombificationTime{};
    bool mFetchComplete = false;
    std::function<void()> mDownloadAudioCallback;
    bool mDownloadAudioCallbackInvoked = false;
    // The transport and the fork set-up.
    std::atomic<bool> mUsingOxaspUdpTransport;
    std::atomic<uint32_t> mOxaspStreamId;
    std::atomic<uint64_t> mOxaspStartingTimestamp{0};
    std::atomic<uint16_t> mOxaspStartingSequence{0};
    std::atomic<bool> mTransportInitialized{false};
    std::atomic<bool> mHybridPipelineMode{false};
    std::atomic<bool> mSingletonMidTrackABREnabled{false};
    std::atomic<bool> mUseDemuxedDataSource{false};
    std::atomic<int> mUpstreamSampleRate{0};
    std::string mTransportMimeType;
    std::string mUpstreamUrl;
    SetUp mSetUp;
    bool mLocalDeviceInDevices = false;
    std::set<std::shared_ptr<Device>> mDevices;
    std::map<Output::Encoding, unsigned> mEncodingToForkId;
    std::map<std::string, unsigned> mKeyToForkId;
    std::map<std::string, ReceiverPtr> mReceivers;
    std::map<std::shared_ptr<Device>, std::shared_ptr<std::promise<bool>>> mDeviceJoinPromises;
    std::promise<std::vector<int16_t>> mCalibrationReferenceAudioPromise;
    // Taken from the promise at construction: the formatter moves the
    // promise into the tone sink, whoever asks for the samples later.
    std::future<std::vector<int16_t>> mCalibrationReferenceAudioFuture;
    bool mCalibrationReferenceTaken = false;
    bool mCalibrationReferenceMoved = false;
    uint8_t mIsolatorNumChannels = 0;
    uint8_t mIsolatedChannel = 0;
    std::vector<std::shared_future<bool>> mDeviceJoinFutures;
    mutable TrackedMutex mDevicesJoinedStreamMutex;
    std::set<std::shared_ptr<Device>> mDevicesJoinedStream;
    mutable TrackedMutex mKeyAssignmentMutex;
    std::condition_variable_any mPendingReceiverKeysCondition;
    std::set<std::string> mPendingReceiverKeys;
    std::shared_ptr<BitrateExtractorDataSink> mBitrateExtractor;
    LocalAudioResource mLocalAudioResource;
    // One per receiver attached after the joins: a second receiver must not
    // replace the first one's thread while it runs.
    std::mutex mOxaspThreadsMutex;
    std::vector<std::thread> mOxaspThreads;
    std::promise<bool> mInitializedPromise;
    // Fulfilled by the first play-at time of a pipeline that has not played.
    std::promise<bool> mPlayAtTimePromise;
    std::shared_future<bool> mPlayAtTimeFuture = mPlayAtTimePromise.get_future().share();
    std::atomic<bool> mPlayAtTimeKnown{false};
    TrackedMutex mPipelineInitializationMutex;
    std::shared_future<bool> mInitializedFuture;
};

class OXA_EXPORT AudioPipeline::Fork {
public:
    Fork(std::shared_ptr<AudioPipeline> pipeline, uint32_t forkId);
    virtual ~Fork();
    Fork(const Fork &) = delete;
    Fork &operator=(const Fork &) = delete;

    virtual uint32_t id() const { return mPipelineId; }
    virtual uint32_t forkId() const { return mForkId; }
    std::weak_ptr<AudioPipeline> pipeline() const { return mPipeline; }
    virtual uint32_t bitrate();
    virtual void bitrate(uint32_t bitsPerSecond);
    virtual uint32_t sampleRateHz();
    virtual void fetchRateMode(FetcherRateMode mode, const std::string &reason, FetcherRateSource source);
    // Whether the bytes consumed downstream hold the cache entries' buffer
    // duration at the fork's bitrate; false at bitrate 0, true once the
    // pipeline is gone.
    virtual bool isOverThreshold(uint32_t bytes);
    virtual bool isZombie();
    virtual std::string messageId();
    virtual void messageId(const std::string &id);
    virtual std::string contentId() const { return mContentId; }
    virtual std::string clusterId();
    virtual std::string audioSourceHint() const { return mAudioSourceHint; }
    virtual ClientId clientId() const { return mClientId; }
    virtual std::shared_ptr<DeviceCluster> cluster() const { return mCluster; }
    virtual int64_t playerOffset();
    virtual int64_t offsetAdjustment();
    virtual int64_t offsetFromStartOfTrack() const;
    virtual int64_t dynJoinOffsetMs() const;
    virtual int64_t lastPlayAtTime();
    virtual int msToBuffer();
    virtual unsigned MTU();
    virtual void MTU(unsigned bytes);
    virtual void onFetcherTrickle();
    virtual void onHttpStatusCode(long code);
    virtual void onHttpResponseHeaders(HttpHeadersPtr headers);
    virtual void onInputMimeType(const std::string &mime);
    virtual void onOutputMimeType(const std::string &mime);
    virtual void onPlaylistTypeUpdated(const std::string &type);
    virtual long httpStatusCode();
    virtual HttpHeadersPtr httpResponseHeaders();
    virtual std::string outputMimeType();
    virtual void buildHttpFetcherDownstreamSink(bool flag, const std::string &mimeType,
                                                std::chrono::milliseconds start, std::chrono::milliseconds end);
    virtual void onDataThresholdReached();
    virtual void onDistributionComplete();
    virtual void onFetchComplete(bool success);
    virtual void reportDownloadTrackFailureWithMetadata(const std::string &type, const std::string &reason,
                                                        bool reportToCloud, std::shared_ptr<Device> device);
    virtual void reportDownloadTrackFailureWithMetadata(const std::string &type, const std::string &reason,
                                                        bool reportToCloud, int level, std::shared_ptr<Device> device);
    virtual void reportTrackLocalFailures(const std::string &type, const std::string &reason);
    virtual void onTearDownExpected(const std::string &reason);
    virtual bool isTearDownExpected() const;
    virtual CryptoKeyData currentCryptoData();
    virtual bool rotateCryptoKeyData(bool generateNext);
    virtual void oxaspStreamTerminationInfo(uint64_t lastTimestamp, uint32_t ssrc, uint16_t lastSequenceNumber);
    virtual bool isOXASPForMusicTreatment();
    virtual uint32_t oxaspStreamId() const;
    virtual int64_t timeToExpiry(uint64_t timestamp) const;
    // The fork's fetcher, for the transcoder's in-stream seeks: the byte
    // length it reports (0 without fetcher), aborting its transfer (true
    // without fetcher), restarting it at a byte offset (0 without fetcher),
    // and who handles seeks (Transcoder exactly when the fetcher is not a
    // seek handler, Fetcher without one).
    virtual int64_t contentLength();
    virtual bool abortCurrentTransfer();
    virtual int64_t seekCallback(int64_t offset, int whence);
    virtual AudioPipeline::SeekHandler seekHandler();
    // Milliseconds, minus the track position at which the fetched data
    // begins: the pipeline's stored adjustment for a stream from another
    // device, the fetcher's own for a local source; 0 when unknown.
    virtual int64_t offsetAdjustmentBySourceFetcher();
    // Milliseconds by which the fork's transcoder moved the track (where an
    // in-stream seek landed); 0 without transcoder or pipeline.
    virtual int64_t offsetAdjustmentByTranscoder() const;

    static constexpr uint32_t kNoStreamId = 0xFFFFFFFFu;
    static constexpr long kGoneHttpStatus = 200;

private:
    TrackedMutex mMutex;
    std::weak_ptr<AudioPipeline> mPipeline;
    uint32_t mPipelineId;
    uint32_t mForkId;
    std::atomic<uint32_t> mBitrate{0};
    std::string mMessageId;
    std::string mContentId;
    std::string mAudioSourceHint;
    ClientId mClientId;
    std::shared_ptr<DeviceCluster> mCluster;
    // The last values read while the pipeline lived.
    CryptoKeyData mCryptoKeyData;
    std::mutex mCryptoKeyDataMutex;
    std::atomic<int64_t> mPlayerOffset{0};
    std::atomic<int64_t> mOffsetAdjustment{0};
    std::atomic<int> mMsToBuffer{0};
};

}  // namespace Oxad

#endif
