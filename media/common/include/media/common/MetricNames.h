// The media library's metric, event and key names: fixed texts that leave
// the device with the metrics, declared once for every source file.
#ifndef MEDIA_COMMON_METRIC_NAMES_H
#define MEDIA_COMMON_METRIC_NAMES_H

namespace Media {
namespace Common {
namespace MetricNames {

// Error report.
constexpr const char *kPlayerAudio = "AudioPlayer";
// The text does not follow the constant's name; look up the value here before searching metrics
// for it.
constexpr const char *kPlayerSpeech = "SpeechSynthesizer";
// Differs from kEntryTypeError in case alone, "Error" against "ERROR", so the two must not be
// swapped.
constexpr const char *kErrorEvent = "Error";
// Keys from here to kKeyOriginalMessageBody are written in camel case, unlike the underscore keys
// near the end of the list.
constexpr const char *kKeyErrorType = "errorType";
constexpr const char *kKeyErrorMessage = "errorMessage";
constexpr const char *kKeyAudioContentReferenceId = "audioContentReferenceId";
constexpr const char *kKeyClientId = "clientId";
constexpr const char *kKeyOriginalMessageBody = "originalMessageBody";

// Metrics, events and keys, in table order.
constexpr const char *kAudioTrackInitializationError = "onAudioTrackInitializationError";
// The text begins with "on", which the constant's name leaves out.
constexpr const char *kTrackSeekError = "onTrackSeekError";
constexpr const char *kTrackTypePlayed = "TrackTypePlayed";
constexpr const char *kAverageBandwidth = "AverageBandwidthAcrossTheTrack";
// The dot belongs to the text. Names sharing a first part, such as "Fetcher." or "Download.", can
// be grouped by that prefix.
constexpr const char *kSeekTime = "Fetcher.seekTime";
constexpr const char *kSeekSizeTime = "Fetcher.seekSizeTime";
constexpr const char *kGetRangeError = "Download.GETRange.error";
constexpr const char *kDownloadInformation = "Download.DownloadInformation";
constexpr const char *kSkipBytesTooLarge = "Download.SkipBytes.TooLarge";
constexpr const char *kManifestSize = "PlaylistParser.manifestSize";
constexpr const char *kContentTypeInvalid = "PlaylistParser.ContentTypeInvalid";
constexpr const char *kContentTypeMismatch = "PlaylistParser.ContentTypeMismatch";
constexpr const char *kRetriedStalledDownloads = "Download.RetriedStalledDownloads";
constexpr const char *kAbortedStalledDownloads = "Download.AbortedStalledDownloads";
constexpr const char *kHttpErrorStatus = "Download.http.errorStatus";
constexpr const char *kLiveRefreshSuccess = "LivePlaylist.RefreshSuccess";
constexpr const char *kLiveRefreshFailed = "LivePlaylist.RefreshFailed";
constexpr const char *kHtmlSegment = "Download.htmlSegment";
constexpr const char *kDownloadFailed = "Download.failed";
// Here "Key" is part of the text itself, whereas in names such as kKeyErrorType it merely marks a
// key and is absent from the value.
constexpr const char *kKeyHeadersReplaced = "KeyHeadersReplaced";
constexpr const char *kMediaPlaybackTime = "MediaPlaybackTime";
constexpr const char *kCurlConnectionFailed = "CurlConnectionFailed";
// Begins with the whole text of kAbrChanges, so a prefix search for that metric also finds this
// one, the lower and codec variants and the codecLimited ones.
constexpr const char *kAbrChangesHigher = "ABR_FormatChangesPerTrack.bitrate.higher";
constexpr const char *kAbrChangesLower = "ABR_FormatChangesPerTrack.bitrate.lower";
constexpr const char *kAbrChangesCodec = "ABR_FormatChangesPerTrack.codec";
constexpr const char *kAbrChanges = "ABR_FormatChangesPerTrack";
// Says "Initial" where the names above say "PerTrack", so the two families stay apart even under a
// prefix search.
constexpr const char *kAbrInitialHigher = "ABR_FormatChangesInitial.bitrate.higher";
constexpr const char *kAbrInitialLower = "ABR_FormatChangesInitial.bitrate.lower";
constexpr const char *kAbrHighestPercentage = "ABR_HighestBitratePlaybackPercentage";
constexpr const char *kAbrMiddlePercentage = "ABR_MiddleBitratePlaybackPercentage";
constexpr const char *kAbrLowestPercentage = "ABR_LowestBitratePlaybackPercentage";
// The "Played" pair has a highest and a lowest but no middle, while the "Playable" names have all
// three. The texts differ just in their ending.
constexpr const char *kAbrRawHighestPlayed = "ABR_rawPlaybackTime.highestQualityPlayed";
constexpr const char *kAbrRawLowestPlayed = "ABR_rawPlaybackTime.lowestQualityPlayed";
// Starts with a small "percentageOf", while the band names below use a capital "PercentageOf"; a
// case-sensitive match treats them as different metrics.
constexpr const char *kAbrPercentHighestPlayable = "ABR_percentageOfPlaybackTime.highestQualityPlayable";
constexpr const char *kAbrPercentLowestPlayable = "ABR_percentageOfPlaybackTime.lowestQualityPlayable";
constexpr const char *kAbrPercentMiddlePlayable = "ABR_percentageOfPlaybackTime.middleQualityPlayable";
constexpr const char *kAbrRawHighestPlayable = "ABR_rawPlaybackTime.highestQualityPlayable";
constexpr const char *kAbrRawLowestPlayable = "ABR_rawPlaybackTime.lowestQualityPlayable";
constexpr const char *kAbrRawMiddlePlayable = "ABR_rawPlaybackTime.middleQualityPlayable";
// Extends the text of kAbrChangesHigher by one part, so both can be reported without clashing.
constexpr const char *kAbrHigherCodecLimited = "ABR_FormatChangesPerTrack.bitrate.higher.codecLimited";
constexpr const char *kAbrLowerCodecLimited = "ABR_FormatChangesPerTrack.bitrate.lower.codecLimited";
// Seven bands from lowest to highest bitrate, split at 150, 250, 350, 750, 1150 and 1550 kbps; 300
// kbps belongs to index 2. The names do not say which band an exact edge such as 250 falls into.
// No null entry closes the array, so loops must take its length from the type.
constexpr const char *kAbrPercentBands[] = {
    "ABR_PercentageOfPlaybackTime.bitrate.less.150kbps",   "ABR_PercentageOfPlaybackTime.bitrate.150-250kbps",
    "ABR_PercentageOfPlaybackTime.bitrate.250-350kbps",    "ABR_PercentageOfPlaybackTime.bitrate.350-750kbps",
    "ABR_PercentageOfPlaybackTime.bitrate.750-1150kbps",   "ABR_PercentageOfPlaybackTime.bitrate.1150-1550kbps",
    "ABR_PercentageOfPlaybackTime.bitrate.greater.1550kbps"};
// Uses the same order and edges as kAbrPercentBands, so one index names the same band in both.
// Adding, removing or moving a band has to be done in both arrays together.
constexpr const char *kAbrRawBands[] = {
    "ABR_rawPlaybackTime.bitrate.less.150kbps",   "ABR_rawPlaybackTime.bitrate.150-250kbps",
    "ABR_rawPlaybackTime.bitrate.250-350kbps",    "ABR_rawPlaybackTime.bitrate.350-750kbps",
    "ABR_rawPlaybackTime.bitrate.750-1150kbps",   "ABR_rawPlaybackTime.bitrate.1150-1550kbps",
    "ABR_rawPlaybackTime.bitrate.greater.1550kbps"};
// The capitals in "HTTP" and "CURL" are part of these keys, though the constants' names write them
// as Http and Curl.
constexpr const char *kKeyHttpErrorCode = "HTTPErrorCode";
constexpr const char *kKeyCurlErrorCode = "CURLErrorCode";
constexpr const char *kKeyCurlTimeoutReason = "CURLTimeoutReason";
constexpr const char *kKeyRequestId = "requestId";
constexpr const char *kTrackSeek = "TrackSeek";
// These four bands split at 48 kbps, 300 kbps and 1 mbps, not at the edges of the arrays above, so
// an index computed for those does not apply here.
constexpr const char *kBuffer48kbpsOrLess = "FetcherBuffer.48kbpsOrLess";
constexpr const char *kBuffer48To300kbps = "FetcherBuffer.48kbps-300kbps";
constexpr const char *kBuffer300kbpsTo1mbps = "FetcherBuffer.300kbps-1mbps";
constexpr const char *kBuffer1mbpsOrMore = "FetcherBuffer.1mbpsOrMore";
// From here to kKeyErrorRecoverable the keys use small letters and underscores;
// kKeyErrorDescription is thus a different key from kKeyErrorMessage in style as well as in text.
constexpr const char *kKeySegmentId = "segment_id";
constexpr const char *kKeyActor = "actor";
constexpr const char *kKeyEntryType = "entry_type";
constexpr const char *kKeyEntryName = "entry_name";
constexpr const char *kKeyErrorDescription = "error_description";
constexpr const char *kKeyErrorRecoverable = "error_recoverable";
// The entry type texts are in capitals, unlike the "entry_type" key, and the underscore in
// "SEQUENCE_META" is part of the value.
constexpr const char *kEntryTypeInstance = "INSTANCE";
constexpr const char *kEntryTypeError = "ERROR";
constexpr const char *kEntryTypeSequenceMeta = "SEQUENCE_META";
constexpr const char *kPlaylistParsingFailure = "PlaylistParsingFailure";

}  // namespace MetricNames
}  // namespace Common
}  // namespace Media

#endif
