// The engine's shared vocabulary: cloud names, cluster types, enumeration
// texts, stream element kinds, metric names and keys, experiment names and
// the metric identifiers. Every value is fixed at library load.
#ifndef OXAD_ENGINECONSTANTS_H
#define OXAD_ENGINECONSTANTS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "oxad/EngineEnums.h"
#include "oxad/metrics/TaviraIDs.h"
#include "oxaengine_export.h"

namespace Oxad {
namespace constants {

// Class constants of the audio distribution and the UDP sink.
constexpr int64_t kPlayAudioAtDelay = 1550;
// 30000 ms is 30 seconds. Being constexpr, these numbers are compiled into every source file that
// uses them, so a changed value reaches only code that is rebuilt, unlike the exported strings
// further down, which are read from the library at run time.
constexpr int64_t kPlayAudioAtToleranceMs = 30000;
constexpr int64_t kSeekOffsetTolerance = 250;
constexpr int64_t kFeedbackStorageTimeout = 60000;
constexpr int64_t kSmoothMovePlaybackOverlapDuration = 3000;
// 16 * 1024 bytes. This and the next constant are int32_t while the ones above are int64_t, so a
// call such as std::min that deduces a single type needs an explicit one when the two kinds are
// mixed.
constexpr int32_t kSendSocketBufferSize = 16384;
// 512 * 1024, which is 32 times the buffer size above.
constexpr int32_t kLogBytesProcessedThreshold = 524288;

// Cluster types, creators and input sources.
OXA_EXPORT extern const std::string kClassicCluster;
// Each string is a single object shared by all users of the library and constructed at load. The
// order of such construction across source files is not fixed, so a global in another source file
// must not read these strings in its own initializer; code that runs after loading can.
OXA_EXPORT extern const std::string kBondedCluster;
OXA_EXPORT extern const std::string kHomeTheaterCluster;
// The strings here cover four of the six ClusterType values. TimeDomain and Dynamic have none in
// this group, so code that turns the enumeration into text needs a branch for them.
OXA_EXPORT extern const std::string kSingletonCluster;
OXA_EXPORT extern const std::string kCreatorOxacs;
OXA_EXPORT extern const std::string kCreatorCustomer;
// CreatorType has a fourth value, Other, with no string here; text that matches none of the three
// needs its own handling.
OXA_EXPORT extern const std::string kCreatorSmartHome;
OXA_EXPORT extern const std::string kInputAux;
OXA_EXPORT extern const std::string kInputBluetooth;
OXA_EXPORT extern const std::string kUIStartOffsetMs;

// Cloud namespaces, directives and events of the engine.
OXA_EXPORT extern const std::string kHalvora;
OXA_EXPORT extern const std::string kHalvoraSkew;
OXA_EXPORT extern const std::string kSystem;
// The strings live until static destruction, so a reference or c_str() pointer to one may be kept
// while the program runs. A thread still running during process exit must not rely on them,
// because they may already have been destroyed.
OXA_EXPORT extern const std::string kSetClusters;
OXA_EXPORT extern const std::string kSetInputAssociations;
OXA_EXPORT extern const std::string kStoreAggregatedDiscoveryInfo;
OXA_EXPORT extern const std::string kForwardDirectives;
OXA_EXPORT extern const std::string kDiscoveryInfo;
OXA_EXPORT extern const std::string kVisibilityInfo;
OXA_EXPORT extern const std::string kReportDiscoveryInfo;
OXA_EXPORT extern const std::string kReportVisibilityInfo;
OXA_EXPORT extern const std::string kForwardDirectivesReport;
OXA_EXPORT extern const std::string kInputAssociationsReport;
OXA_EXPORT extern const std::string kUserInactivityReport;
OXA_EXPORT extern const std::string kTimeSinceLastUserActivityInSeconds;
OXA_EXPORT extern const std::string kPreferredMessageReceiver;
OXA_EXPORT extern const std::string kClusterEvent;
OXA_EXPORT extern const std::string kSetSkew;
OXA_EXPORT extern const std::string kResetSkew;
OXA_EXPORT extern const std::string kSkewChanged;
OXA_EXPORT extern const std::string kSetSkewResponse;
OXA_EXPORT extern const std::string kSetSkewSucceeded;
OXA_EXPORT extern const std::string kSetSkewFailed;
// The reset outcomes do not mirror the set ones: there is a kSetSkewResponse but no reset
// counterpart, so code written for one directive cannot be carried over to the other by swapping
// names.
OXA_EXPORT extern const std::string kResetSkewSucceeded;
OXA_EXPORT extern const std::string kResetSkewFailed;
OXA_EXPORT extern const std::string kSynchronizedMediaController;
OXA_EXPORT extern const std::string kAddOrUpdateMediaSession;
OXA_EXPORT extern const std::string kReleaseMediaSession;
OXA_EXPORT extern const std::string kReleaseMediaSessionReport;
OXA_EXPORT extern const std::string kMediaSessionAddedOrUpdated;
OXA_EXPORT extern const std::string kMembershipCompatibilityReport;

// Names used by the voice-client adapter, in its order.
OXA_EXPORT extern const std::vector<std::string> kVoiceClientAdapterNames;

// Controller interfaces and enclosed directives.
OXA_EXPORT extern const std::string kFavoritesController;
OXA_EXPORT extern const std::string kPlaybackController;
OXA_EXPORT extern const std::string kPlaylistController;
OXA_EXPORT extern const std::string kSeekController;
OXA_EXPORT extern const std::string kExternalMediaPlayer;
OXA_EXPORT extern const std::string kSpotify;
OXA_EXPORT extern const std::string kReceiveClusterDirective;
OXA_EXPORT extern const std::string kHeaderNamespace;
OXA_EXPORT extern const std::string kHeaderName;
OXA_EXPORT extern const std::string kEnvelopeVersion;
OXA_EXPORT extern const std::string kInterfaceVersion;
OXA_EXPORT extern const std::string kAudioPlayerInterfaceVersion;
OXA_EXPORT extern const std::string kAudioPlayerNamespace;

// Metric names and metadata keys.
OXA_EXPORT extern const std::string kOpus;
OXA_EXPORT extern const std::string kDolby;
OXA_EXPORT extern const std::string kBitrate;
OXA_EXPORT extern const std::string kDecoderType;
OXA_EXPORT extern const std::string kNumChannels;
OXA_EXPORT extern const std::string kTrackDuration;
OXA_EXPORT extern const std::string kClientIdKey;
OXA_EXPORT extern const std::string kMaxConsecutivePacketLoss;
OXA_EXPORT extern const std::string kOxaspVersion;
OXA_EXPORT extern const std::string kMillisecondsDroppedPerHour;
OXA_EXPORT extern const std::string kSystemMetrics;
OXA_EXPORT extern const std::string kMessageType;
OXA_EXPORT extern const std::string kStreamId;
OXA_EXPORT extern const std::string kAudioQuality;
OXA_EXPORT extern const std::string kInputEncoding;
OXA_EXPORT extern const std::string kOutputEncoding;
OXA_EXPORT extern const std::string kClusterTrackDownload;
// These three names differ only in their prefix and share the type std::string, so the compiler
// accepts any of them in place of another. Check which report is being built before choosing one.
OXA_EXPORT extern const std::string kEngOxaspClusterTrackDownloadFailure;
OXA_EXPORT extern const std::string kOxaspClusterTrackDownloadFailure;
OXA_EXPORT extern const std::string kClusterTrackDownloadFailure;
OXA_EXPORT extern const std::string kGaplessSuffix;
OXA_EXPORT extern const std::string kSeamlessSuffix;
OXA_EXPORT extern const std::string kPlayAudioDivergentTime;
OXA_EXPORT extern const std::string kPlayAudioAtZeroTime;
OXA_EXPORT extern const std::string kPlayAudioUnrecognizedTimeMaster;
OXA_EXPORT extern const std::string kFailedDownloadTrackFromCloud;
OXA_EXPORT extern const std::string kCantAddPlayer;
OXA_EXPORT extern const std::string kFailWriteOnPlayer;
OXA_EXPORT extern const std::string kLocalSinkIncompleteTransfer;
OXA_EXPORT extern const std::string kTranscoderFailure;
OXA_EXPORT extern const std::string kDemuxedTranscoderFailure;
OXA_EXPORT extern const std::string kFocusAcquisitionFailure;
OXA_EXPORT extern const std::string kKillPlayingPipelineOverSingleThreshold;
OXA_EXPORT extern const std::string kKillPlayingPipelineOverAggregateThreshold;
OXA_EXPORT extern const std::string kPausedForSec;
OXA_EXPORT extern const std::string kIsGapless;
OXA_EXPORT extern const std::string kDemuxedSourceEnabled;
OXA_EXPORT extern const std::string kIsDiscontinuityFound;
OXA_EXPORT extern const std::string kSpotifyOriginalEncoding;
OXA_EXPORT extern const std::string kDiscontinuityDetected;
OXA_EXPORT extern const std::string kDidAllSinkDevicesReport;
OXA_EXPORT extern const std::string kNumDevicesReported;
OXA_EXPORT extern const std::string kTotalDevicesJoinedAfterStart;
OXA_EXPORT extern const std::string kHighPacketLossCount;
OXA_EXPORT extern const std::string kMediumPacketLossCount;
OXA_EXPORT extern const std::string kLowPacketLossCount;
OXA_EXPORT extern const std::string kNearZeroPacketLossCount;
OXA_EXPORT extern const std::string kClusterFailureLevel;
OXA_EXPORT extern const std::string kZvqNotification;
OXA_EXPORT extern const std::string kMcSuffix;
OXA_EXPORT extern const std::string kInputMimeType;
// The divergent-time and unrecognized-time-master names each have a Gapless and a Seamless form as
// separate strings. kPlayAudioAtZeroTime has no such pair here.
OXA_EXPORT extern const std::string kPlayAudioDivergentTimeGapless;
OXA_EXPORT extern const std::string kPlayAudioDivergentTimeSeamless;
OXA_EXPORT extern const std::string kPlayAudioUnrecognizedTimeMasterGapless;
OXA_EXPORT extern const std::string kPlayAudioUnrecognizedTimeMasterSeamless;
// Keys of the engineering and of the business cluster download failure report.
OXA_EXPORT extern const std::set<std::string> kPerDeviceMetricKeys;
// Membership is tested with count or find. As a std::set, it iterates in sorted order rather than
// in the order the keys were written, and a key listed twice is kept once.
OXA_EXPORT extern const std::set<std::string> kClusterMetricKeys;

// Other constants.
OXA_EXPORT extern const std::string kTimeSyncCacheFile;
OXA_EXPORT extern const std::string kLoopbackAddress;
OXA_EXPORT extern const std::string kTrackPlayedCountKey;
OXA_EXPORT extern const std::string kPacketStatsUnknownDevice;
OXA_EXPORT extern const std::string kPacketStatsSuffix;
OXA_EXPORT extern const std::string kSplitbenchOsName;
// Device-type numbers of the speaker models; "UNKNOWN" is 0.
OXA_EXPORT extern const std::map<std::string, int> kDeviceTypeCodes;

// Experiment names.
OXA_EXPORT extern const std::string kMetricReportingExperiment;
OXA_EXPORT extern const std::string kNetworkDebugExperiment;
OXA_EXPORT extern const std::string kNetworkDebugLogsExperiment;
OXA_EXPORT extern const std::string kTimeSyncRapidExchangeExperiment;
OXA_EXPORT extern const std::string kTimeSyncSlotLengthExperiment;
OXA_EXPORT extern const std::string kPacketStatsExperiment;
OXA_EXPORT extern const std::string kDisableMbrToastExperiment;
OXA_EXPORT extern const std::string kSoftApRefactorExperiment;
// The tuple experiments come in pairs, a slot length and a cycle length: one general pair, then
// one each for Veldt, Musket and Corbel. A further variant that follows this scheme needs both
// names.
OXA_EXPORT extern const std::string kTupleSlotLengthExperiment;
OXA_EXPORT extern const std::string kTupleCycleLengthExperiment;
OXA_EXPORT extern const std::string kTupleSlotLengthVeldtExperiment;
OXA_EXPORT extern const std::string kTupleCycleLengthVeldtExperiment;
OXA_EXPORT extern const std::string kTupleSlotLengthMusketExperiment;
OXA_EXPORT extern const std::string kTupleCycleLengthMusketExperiment;
OXA_EXPORT extern const std::string kTupleSlotLengthCorbelExperiment;
OXA_EXPORT extern const std::string kTupleCycleLengthCorbelExperiment;

// Texts of the enumerations kept as tables.
OXA_EXPORT extern const std::map<int, std::string> kNamingBehaviorNames;
// The keys are plain int, and an enum class does not convert by itself, so a lookup needs a cast:
// static_cast<int>(FocusChannel::Alert) gives 1. The map is const, so operator[] does not compile;
// find reports a missing key, while at() throws std::out_of_range.
OXA_EXPORT extern const std::map<int, std::string> kFocusChannelNames;
// PlaybackHistory runs 0 to 3 and then 6 to 8, so 4 and 5 are not enumerators and a loop over the
// range must allow for the gap. Each HasPlayed value is its Playing value plus 5: PlayingSingleton
// is 1 and HasPlayedSingleton is 6.
OXA_EXPORT extern const std::map<int, std::string> kPlaybackHistoryNames;

// Stream element kinds: each kind is tagged by the address of its object.
struct StreamElementKind {
    // Holds only a pointer, so the text must outlive the object. The name is not the identity: two
    // kinds with equal names are still different tags.
    const char *name;
};
// Compare kinds by address and pass them on as pointers. A copy has an address of its own and
// matches nothing, which is also why each kind must remain one exported object rather than a
// constant defined per source file.
OXA_EXPORT extern const StreamElementKind kKindAudioFilterGain;
OXA_EXPORT extern const StreamElementKind kKindBitrateExtractor;
OXA_EXPORT extern const StreamElementKind kKindCacheEntry;
OXA_EXPORT extern const StreamElementKind kKindChannelIsolator;
OXA_EXPORT extern const StreamElementKind kKindCryptoDataSink;
OXA_EXPORT extern const StreamElementKind kKindFlowControlCacheEntry;
OXA_EXPORT extern const StreamElementKind kKindGaplessMux;
OXA_EXPORT extern const StreamElementKind kKindHttpSession;
OXA_EXPORT extern const StreamElementKind kKindOggEncapsulator;
OXA_EXPORT extern const StreamElementKind kKindOggOpusEncapsulator;
OXA_EXPORT extern const StreamElementKind kKindOpusDecoder;
OXA_EXPORT extern const StreamElementKind kKindOpusEncoder;
// OSDataSink::typeId returns the address of this object. Taking that address is valid at any time,
// even during static initialization, since it does not read the object.
OXA_EXPORT extern const StreamElementKind kKindOS;
OXA_EXPORT extern const StreamElementKind kKindPacketStats;
OXA_EXPORT extern const StreamElementKind kKindPCMConcealer;
OXA_EXPORT extern const StreamElementKind kKindResampler;
OXA_EXPORT extern const StreamElementKind kKindRTPDeserializer;
OXA_EXPORT extern const StreamElementKind kKindRTPJitterBuffer;
OXA_EXPORT extern const StreamElementKind kKindRTPScatter;
OXA_EXPORT extern const StreamElementKind kKindRTPSerializer;
OXA_EXPORT extern const StreamElementKind kKindThrottle;
OXA_EXPORT extern const StreamElementKind kKindTranscoder;
OXA_EXPORT extern const StreamElementKind kKindUDPDataFetcher;
OXA_EXPORT extern const StreamElementKind kKindHistoryUDPDataSink;
OXA_EXPORT extern const StreamElementKind kKindWAVDataSink;
// Tags match exactly and have no hierarchy. A test for kKindHistory does not match
// kKindHistoryUDPDataSink, nor does kKindEncoder match kKindOpusEncoder, or kKindResampler match
// kKindFfmpegResampler.
OXA_EXPORT extern const StreamElementKind kKindHistory;
OXA_EXPORT extern const StreamElementKind kKindEncoder;
// A new kind needs a declaration here, one definition, and an entry under its address in the map
// below; without the entry, looking up its tag finds nothing.
OXA_EXPORT extern const StreamElementKind kKindFfmpegResampler;
// Tag to name, with the null tag "Uninitialized".
OXA_EXPORT extern const std::map<const void *, std::string> kStreamElementKindNames;

}  // namespace constants

namespace metrics {
// The engine's metric identifiers.
OXA_EXPORT extern const TaviraIDs kClusterTrackDownloadId;
// These are TaviraIDs objects, not strings. The Id suffix tells them apart from the metric names
// in the constants namespace, such as kClusterTrackDownloadFailure, so both namespaces can be used
// in one scope without a clash.
OXA_EXPORT extern const TaviraIDs kClusterTrackDownloadFailureId;
OXA_EXPORT extern const TaviraIDs kPeerCapabilitiesId;
OXA_EXPORT extern const TaviraIDs kPeerCapabilitiesLatencyId;
OXA_EXPORT extern const TaviraIDs kMetricSanityId;
OXA_EXPORT extern const TaviraIDs kPlaybackSessionId;
OXA_EXPORT extern const TaviraIDs kDcmQueueId;
OXA_EXPORT extern const TaviraIDs kDcmQueueStalledId;
OXA_EXPORT extern const TaviraIDs kDistributionRestartIdleId;
OXA_EXPORT extern const TaviraIDs kDistributionMemoryUsageId;
OXA_EXPORT extern const TaviraIDs kDistributionPendingGaplessId;
OXA_EXPORT extern const TaviraIDs kDistributionPlayedClusterId;
OXA_EXPORT extern const TaviraIDs kPipelinePlayInitiatedId;
OXA_EXPORT extern const TaviraIDs kPipelinePlayLatencyId;
OXA_EXPORT extern const TaviraIDs kPipelineTransferId;
OXA_EXPORT extern const TaviraIDs kPipelineManagerId;
OXA_EXPORT extern const TaviraIDs kControlPlaneLatencyId;
OXA_EXPORT extern const TaviraIDs kControlPlaneStalledId;
OXA_EXPORT extern const TaviraIDs kDcmDreChangeId;
OXA_EXPORT extern const TaviraIDs kDcmConsistencyCheckId;
OXA_EXPORT extern const TaviraIDs kDcmHeartbeatsId;
OXA_EXPORT extern const TaviraIDs kDcmStaleUpdateId;
OXA_EXPORT extern const TaviraIDs kDcmLocalDiscoveryInfoId;
OXA_EXPORT extern const TaviraIDs kDcmMissingAggregatedDiscoveryId;
OXA_EXPORT extern const TaviraIDs kDcmVisibilityTestsId;
OXA_EXPORT extern const TaviraIDs kDcmInconsistentClusterInfoId;
OXA_EXPORT extern const TaviraIDs kDcmSslLoopbackId;
// The inconsistent-cluster and SSL-loopback metrics each have a plain and a Group identifier. Both
// forms have the same type, so using one for the other compiles without complaint.
OXA_EXPORT extern const TaviraIDs kDcmInconsistentClusterInfoGroupId;
OXA_EXPORT extern const TaviraIDs kDcmSslLoopbackGroupId;
}  // namespace metrics
}  // namespace Oxad

#endif
