// The engine's platform interface: logging, metrics, clocks, wake locks and
// alarm timers, the device's facts and its tuning overrides. Every engine
// component reaches the one instance through Oxad::Vp::mosi.
#ifndef OXAD_OSINTERFACE_H
#define OXAD_OSINTERFACE_H

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "oxad/AudioFormat.h"
#include "oxad/LocalSink.h"
#include "oxad/metrics/TaviraIDs.h"
#include "oxaengine_export.h"

namespace Oxad {

class OxadLib;

// Clock an alarm timer counts on.
enum class AlarmClockType : int { System = 0, Boot = 1 };

// Platform feature switches.
enum class Feature : int { WakeLockDebug = 1 };

enum class MediaStackMode : int { Legacy = 0, MediaQuillon = 1, MediaPortability = 2 };

// A client of the engine; -1 is "uninitialized".
enum class ClientId : int { Uninitialized = -1, AudioPlayer = 0, Spotify = 1, LineIn = 2, ZELT = 3 };

// What the experiment client needs to fetch this device's assignments.
struct SplitbenchInfo {
    bool integrated = false;
    std::string customerId;
    std::string marketplaceId;
    std::string appName;
    std::string appVersion;
    int64_t refreshIntervalOverrideMinutes = -1;
    int64_t refreshJitterOverrideMinutes = -1;
};

// A play or download request of the local player.
struct DownloadAudioInfo {
    std::string id;
    std::string clusterId;
    std::string contentId;
    ClientId clientId = ClientId::Uninitialized;
    std::string cookie;
    bool playAtInitiator = false;
    int sampleRate = 0;
    int bitrate = 0;
    bool calibrationTone = false;
    int calibrationToneMode = 0;  // 1 mono, 2 stereo
    // Where the stream's OXASP packets start: the timestamp (in samples)
    // and the sequence number of its first packet.
    uint64_t oxaspStartingTimestamp = 0;
    uint16_t oxaspStartingSequence = 0;
    std::string messageId;
    std::string segmentId;
    // Where the track starts (ns), and where a device that joins a playing
    // stream joins it (ns).
    uint64_t offsetNs = 0;
    uint64_t dynJoinOffsetNs = 0;
    // Adjustments the audio source announces (ms): the transmitter's, its
    // fetcher's, and the base timestamp embedded in the stream.
    int64_t adjustMs = 0;
    int64_t sourceFetcherAdjustMs = 0;
    int64_t embeddedBasePtsMs = 0;
    // The source device asks its receivers for time-series metrics.
    bool emitTimeseriesMetrics = false;
    std::map<std::string, std::string> additionalData;
};

// One-shot platform alarm that can wake the system from suspend.
class OXA_EXPORT OSAlarmTimer {
public:
    virtual ~OSAlarmTimer();
    // Stores the interval.
    virtual void duration(int64_t milliseconds) = 0;
    // Stored; called on the platform's timer thread at expiry unless cancelled.
    virtual void callback(std::function<void()> fn) = 0;
    // Arms for the stored interval; logs and does nothing without interval
    // or callback.
    virtual void start() = 0;
    // Disarms; a later expiry calls nothing.
    virtual void cancel() = 0;
};

class OXA_EXPORT OSInterface {
public:
    using LogLevel = int;

    // Where the audio of a download can be fetched.
    struct AudioResource {
        std::string url;
    };

    virtual ~OSInterface();

    virtual void oxadLib(OxadLib *lib) {}
    virtual void run() {}
    virtual void stop() {}

    virtual bool downloadAudio(const AudioResource &resource, const DownloadAudioInfo &info, int playerVersion) {
        return false;
    }
    virtual bool playAudio(long long commonTimeNs, const DownloadAudioInfo &info) { return false; }
    virtual void captureAudio(long long durationNs, const std::string &captureId) {}
    // A stream failed in a way the cloud hears of.
    virtual void onPlaybackFailed(const std::string &messageId, const std::string &contentId,
                                  const std::string &clusterId, const std::string &reason, int code, int flags) {}

    virtual int getWifiFrequency() { return 0; }
    virtual float getRSSI() { return 0.0f; }
    virtual SplitbenchInfo getSplitbenchInfo();
    virtual int getDeviceIdleTime() { return 0; }
    virtual std::string getDeviceTypeId() { return std::string(); }
    virtual bool debugBuild() { return false; }
    virtual void onActiveClientIdChanged(ClientId id) {}

    // Clocks of time synchronisation, in nanoseconds.
    virtual void timeSynchronized(bool synchronized) {}
    virtual long long currentCommonTimeNs() = 0;
    virtual long long currentLocalTimeNs() = 0;
    virtual long long localTimeFromCommonTimeNs(long long commonNs) = 0;
    virtual long long commonTimeFromLocalTimeNs(long long localNs) = 0;
    virtual void onNewSkewAndDriftAt(long long time, double skew, double drift) {}

    // Directory for the engine's settings, ending with a separator.
    virtual std::string getWritableSettingsDirectory() = 0;

    // One log line; `format` is printf-style. Levels: lower is more severe.
    virtual void log(LogLevel level, const char *format, ...) __attribute__((format(printf, 3, 4))) {}
    // One event of a metric group; `format` is printf-style.
    virtual void logGroupMetric(const std::string &group, const char *format, ...)
        __attribute__((format(printf, 3, 4))) {}

    virtual void recordCounterMetric(const std::string &program, const std::string &source, const std::string &name,
                                     int count, const std::map<std::string, std::string> &dimensions,
                                     const metrics::TaviraIDs &id) = 0;
    virtual void recordTimerMetric(const std::string &program, const std::string &source, const std::string &name,
                                   int64_t value, const std::map<std::string, std::string> &dimensions,
                                   const metrics::TaviraIDs &id) = 0;
    // One pipeline event for a valid identifier.
    virtual void recordTaviraMetric(const metrics::TaviraIDs &id, const std::string &name, int64_t value,
                                    const std::map<std::string, std::string> &dimensions) {}

    virtual int getTimeSyncRapidExchangeSlotsPerCycleOverride() { return -1; }
    virtual int getTimeSyncMaintenanceSlotsPerCycleOverride() { return -1; }
    virtual int getTimeSyncSlotLengthMsOverride() { return -1; }
    virtual int getTimeSyncRapidExchangeThresholdOverride() { return -1; }
    virtual std::string timeSyncDebugParams() { return std::string(); }
    virtual int getMaxPlaybackPausedSecOverride() { return -1; }
    virtual int getServerSwapIdleThresholdSecOverride() { return -1; }

    // Power.
    virtual void acquireWakeLock(const std::string &name) = 0;
    virtual void releaseWakeLock(const std::string &name) = 0;
    virtual std::string lowPowerModeDescriptor() { return std::string(); }
    virtual int64_t timeSinceFullLowPowerMode() { return -1; }
    virtual int64_t timeSincePartialLowPowerMode() { return -1; }
    // A new alarm timer on that clock, or empty when the platform has none.
    virtual std::shared_ptr<OSAlarmTimer> alarmTimer(AlarmClockType type) = 0;
    virtual bool supportsNetworkEventWake() { return false; }

    virtual bool isDropoutForced() { return false; }
    virtual bool isRoundRobinAnalysisEnabled() { return true; }
    virtual bool shouldUseDemuxedDataSource() { return false; }
    // The local player: the output encodings it takes for a client, in
    // order of preference; the best PCM format it plays; its sink for the
    // stream at a local URL (none when the platform offers none); whether
    // it reads RF64 WAV.
    virtual std::list<Output::Encoding> supportedAudioEncodings(ClientId client);
    virtual OutputAudioFormat getBestOutputAudioFormat();
    // 1: pipelines feed OXASP and HTTP peers at once.
    virtual int getHybridPipelineMode() { return 0; }
    // The content the local player last reported as playing is this one.
    virtual bool isPlayerPlaying(const std::string &contentId) { return false; }
    // The playlist type of the track being played.
    virtual void setPlaylistType(const std::string &messageId, const std::string &contentId, bool playing,
                                 const std::string &playlistType) {}
    virtual std::shared_ptr<LocalSink> audioSink(const DownloadAudioInfo &info, const std::string &localUrl) {
        return nullptr;
    }
    virtual bool playerSupportsWAVRF64(const DownloadAudioInfo &info) { return false; }
    // Whether a home-theatre FLAC stream may use the doubled bitrate, and
    // the cache entries' buffer duration in ms (negative: none).
    virtual bool highBitrateFlacSupported() { return false; }
    // The download of a stream has started.
    virtual void onFirstByteRead(const std::string &messageId, const std::string &contentId,
                                 const std::string &clusterId) {}
    // Metadata found in a stream (ICY headers or in-stream ICY blocks).
    virtual void onStreamMetadataExtracted(const std::string &messageId, const std::string &contentId,
                                           const std::map<std::string, std::string> &metadata) {}
    virtual int cacheEntryMsToBufferOverride() { return -1; }
    virtual std::string smoothMovePartner() { return std::string(); }
    virtual int mediaStackModeOverride() { return -1; }
    virtual void onMediaStackModeChanged(MediaStackMode mode) {}
    virtual bool shouldReuseFetcherForSeek() { return false; }
    virtual bool isFeatureEnabled(Feature feature) { return false; }
    virtual void setLumoraMappingActive(bool active) {}
};

}  // namespace Oxad

namespace oxa {
// Reads a system property as a decimal number (leading blanks skipped,
// trailing text ignored). 1 with *value set, or 0 with *value untouched when
// the property is unset, empty or not a number.
OXA_EXPORT int GetInt64Property(const char *key, int64_t *value);
}  // namespace oxa

#endif
