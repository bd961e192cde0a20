/*
 * Turns a parsed DASH manifest into lists of playable entries, one list per audio representation.
 * getPlaylistVariants() walks the periods and their grouped adaptation sets and calls
 * getVariant(), which takes the listed segments and then lets addToPlaylistEntries() expand a
 * segment template. The expansion gets a range of segment numbers from numberRange(), writes each
 * number into the media template and resolves the result against the base and manifest URLs.
 * Manifest values may be extreme, so sums of segment numbers saturate and maxEntries caps the
 * expansion. The current time is a parameter, used for live ranges.
 */
#include "media/playlists/PlaylistHelper.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>

#include "media/common/FileDateUtil.h"
#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using Common::StringUtil;
using Common::URIUtil;

namespace {
const char *const kTag = "PlaylistHelper";
const char *const kGrouperTag = "AdaptationSetGrouper";
const std::string kRepresentationId = "$RepresentationID$";
const std::string kNumber = "$Number$";
const std::string kFormattedNumber = "$Number%";
const std::string kFormatEnd = "d$";
// PlaylistEntry::getInitSegmentSize() and Playlist::validatePlEntry() look for this text in the
// headers, so it must stay equal to EntryMarkers::kRangePrefix.
const std::string kRangePrefix = "Range: bytes=";

void logMessage(Common::LogLevel level, const char *message) {
    Common::log(level, LogEntry(kTag, "addToPlaylistEntries").addText(message));
}

// A double as a whole number, truncated toward zero and kept inside int64
// (manifests may hold absurd values; converting those is undefined).
int64_t toInt64(double value) {
    // Slightly below the int64 maximum of about 9.22e18, so that the limit itself converts without
    // overflow.
    constexpr double kLimit = 9.2e18;
    if (std::isnan(value)) return 0;
    if (value >= kLimit) return static_cast<int64_t>(kLimit);
    if (value <= -kLimit) return -static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(value);
}

// Compares with the limit before adding, because signed overflow is undefined. A sum out of range
// sticks at the nearer end of int64.
int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
    return a + b;
}

// An absolute segment URL is used as it stands. A relative one is resolved against the base URL,
// which is itself first resolved against the manifest URL if it is relative. An empty segment URL
// means that the base is the resource. Failure is reported as empty text, which
// addToPlaylistEntries() tests for.
std::string resolveAbsoluteURL(const std::string &url, const std::string &baseUrl, const std::string &segmentUrl) {
    if (URIUtil::isURIAbsolute(segmentUrl)) return segmentUrl;
    std::string base = baseUrl;
    if (!URIUtil::isURIAbsolute(baseUrl) && !URIUtil::getAbsoluteUrl(url, baseUrl, base)) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "resolveAbsoluteURL").add("reason", "failedToGetAbsoluteBaseURL"));
        return "";
    }
    if (segmentUrl.empty()) return base;
    std::string resolved;
    if (!URIUtil::getAbsoluteUrl(base, segmentUrl, resolved)) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "resolveAbsoluteURL").add("reason", "failedtoGetAbsoluteSegmentURL"));
        return "";
    }
    return resolved;
}

PlaylistEntry makeEntry(const std::string &url, double duration, bool init, long bandwidth) {
    PlaylistEntry entry(url, duration, init, {}, false);
    entry.bitrate = static_cast<int32_t>(bandwidth);
    return entry;
}

bool isPlayable(const PlaylistVariant &variant, const std::set<std::string> &codecs, const std::set<long> &rates) {
    for (const auto &banned : codecs) {
        // This is a substring match: banning "ec-3" also rejects a codec list such as
        // "ec-3,mp4a.40.2".
        if (variant.info.codecs.find(banned) != std::string::npos) return false;
    }
    // A sampling rate of -1 passes whatever the set holds, and an empty set puts no limit on the
    // rate.
    return variant.info.samplingRate == -1 || rates.empty() || rates.count(variant.info.samplingRate) > 0;
}

// The segment numbers to list and the segment duration of a template.
struct NumberRange {
    // The defaults describe an empty range, since last lies before first.
    int64_t first = 1;
    int64_t last = 0;
    double segmentSeconds = 0.0;
};

// The segments of a live template listed when the manifest is read at
// `now` (seconds as DateUtil gives them).
bool liveRange(const mpd::MPD &manifest, int64_t start, int64_t now, NumberRange &range) {
    const double seconds = range.segmentSeconds;
    const double depth = manifest.getTimeShiftBufferDepth();
    const double back = static_cast<double>(toInt64(depth > 0 ? depth - 1.0 : 0.0));
    int64_t edge = toInt64((static_cast<double>(now) - seconds -
                            static_cast<double>(manifest.getAvailabilityStartTime()) - back) / seconds);
    // Around the beginning of the presentation the division can give a number below the start
    // number, even a negative one; the list then begins at the start number.
    if (edge < start) edge = start;
    // Adds the segments that fall due within one update period, so the list can last until the
    // manifest is read again.
    range.last = saturatingAdd(edge, toInt64(std::floor(manifest.getUpdatePeriod() / seconds)));
    // A negative depth sets no window, so the list reaches back to the start number.
    range.first = depth >= 0 ? edge : start;
    return true;
}

// Segment n of a live numbered template ends, and may be fetched, one
// segment after its start: the availability start plus (n + 1) durations.
int64_t availabilityOf(const mpd::MPD &manifest, int64_t number, double segmentSeconds) {
    // Number 299 with availability start 400 and segments of 2 s gives 400 + 300 * 2 = 1000.
    const double at = static_cast<double>(manifest.getAvailabilityStartTime()) +
                      static_cast<double>(saturatingAdd(number, 1)) * segmentSeconds;
    return toInt64(at);
}

// Needs a timescale above zero, which addToPlaylistEntries() checks first. A timeline decides the
// range if there is one. Otherwise the fixed segment duration does: a live manifest is then
// measured by the clock, another one by its length. On false the caller adds nothing.
bool numberRange(const mpd::MPD &manifest, const mpd::SegmentTemplate &segmentTemplate,
                 const std::string &periodDuration, int64_t now, NumberRange &range) {
    const int64_t start = segmentTemplate.getStartNumber();
    const double timescale = static_cast<double>(segmentTemplate.getTimescale());
    range.first = start;
    if (auto timeline = segmentTemplate.getSegmentTimeline()) {
        const auto nodes = timeline->getSNodes();
        if (nodes.empty()) {
            Common::log(Common::LOG_WARN, LogEntry(kTag, "addToPlaylistEntries").addText("SNodes is empty!").add("count", 0));
        }
        // With start number 1 and two nodes whose repeat values are 2 and 0, the count is 3 + 1 =
        // 4 and last becomes 4. Without nodes last is start - 1, so the range is empty.
        range.last = saturatingAdd(start - 1, PlaylistHelper::getFinalSegmentNumber(nodes));
        range.segmentSeconds = nodes.empty() ? 0.0 : static_cast<double>(nodes.front()->getDValue()) / timescale;
        return true;
    }
    range.segmentSeconds = static_cast<double>(segmentTemplate.getDuration()) / timescale;
    // Written as a negated comparison so that NaN is refused along with zero and negative values,
    // before anything divides by it.
    if (!(range.segmentSeconds > 0)) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "addToPlaylistEntries")
                                           .addText("Invalid Segment Duration")
                                           .add("duration", range.segmentSeconds));
        return false;
    }
    if (manifest.isLiveManifest()) return liveRange(manifest, start, now, range);
    // The period's own length comes first. The presentation length, held in seconds and scaled
    // here, is used when the period gives no positive one.
    const long long periodMs = Common::Util::convertToMilliSecFromString(periodDuration);
    const double total = std::trunc(periodMs > 0 ? static_cast<double>(periodMs)
                                                 : manifest.getMediaPresentationDuration() * 1000.0);
    // As many segments as cover the duration, a shorter last one included:
    // 10 s of 2 s segments are numbers start to start + 4.
    range.last = saturatingAdd(start, toInt64(std::ceil(total / (range.segmentSeconds * 1000.0))) - 1);
    return true;
}

// How "$Number...$" is written in a media template.
struct NumberToken {
    std::string token = kNumber;
    bool zeroPad = false;
    unsigned width = 0;
};

// Finds out how segment numbers are to be written. In "seg-$Number%05d$.m4s" the token is
// "$Number%05d$", the 0 turns padding on and the width is 5. A template that also contains the
// plain "$Number$" gets the plain form.
NumberToken numberToken(const std::string &media) {
    NumberToken format;
    const size_t at = media.find(kFormattedNumber);
    if (at == std::string::npos || media.find(kNumber) != std::string::npos) return format;
    size_t widthAt = at + kFormattedNumber.size();
    const size_t end = media.find(kFormatEnd);
    if (end == std::string::npos || end < widthAt) return format;  // no usable width: plain token, left as written
    if (media[widthAt] == '0') {
        format.zeroPad = true;
        ++widthAt;
    }
    format.width = StringUtil::convertString<unsigned>(media.substr(widthAt, end - widthAt), 0);
    format.token = media.substr(at, end + kFormatEnd.size() - at);
    return format;
}

std::string numberText(int64_t number, const NumberToken &format) {
    std::string text = std::to_string(number);
    // 42 with padding and width 5 becomes 00042. A number longer than the width is left whole, and
    // a width given without the leading 0 has no effect.
    if (format.zeroPad && text.size() < format.width) text.insert(0, format.width - text.size(), '0');
    return text;
}

// Durations of a timeline walked number by number.
class TimelineWalk {
public:
    TimelineWalk(std::vector<std::shared_ptr<mpd::SNode>> nodes, double timescale, double initial)
        : mNodes(std::move(nodes)), mTimescale(timescale), mDuration(initial) {}
    // Has to be called once per segment number, in order from the start number, because mIndex and
    // mUsed hold the position. A node with repeat value 1 covers two calls, so a 4 s node repeated
    // once and a single 2 s node yield 4, 4 and 2. Past the last node the last duration is
    // returned again.
    double next() {
        if (mIndex < mNodes.size()) {
            const auto &node = mNodes[mIndex];
            mDuration = static_cast<double>(node->getDValue()) / mTimescale;
            const int64_t covers = node->getRValue() < 0 ? 1 : saturatingAdd(node->getRValue(), 1);
            if (++mUsed >= covers) {
                ++mIndex;
                mUsed = 0;
            }
        }
        return mDuration;
    }

private:
    std::vector<std::shared_ptr<mpd::SNode>> mNodes;
    double mTimescale;
    double mDuration;
    size_t mIndex = 0;
    int64_t mUsed = 0;
};
}  // namespace

bool selectionPriorityComparator(const std::shared_ptr<mpd::AdaptationSet> &a,
                                 const std::shared_ptr<mpd::AdaptationSet> &b) {
    // Puts higher priorities first. The comparison must stay strict, because a sort comparator has
    // to return false for equal elements.
    return a->getSelectionPriority() > b->getSelectionPriority();
}

// Merges sets that are declared switchable, so that their representations can be chosen from as
// one group. The vector is copied but the sets are shared with the caller, so moving
// representations changes the manifest's own objects.
std::vector<std::shared_ptr<mpd::AdaptationSet>> AdaptationSetGrouper::groupAdaptationSets(
    const std::vector<std::shared_ptr<mpd::AdaptationSet>> &input) {
    const char *const event = "groupAdaptationSets";
    if (input.size() < 2) {
        Common::log(Common::LOG_INFO, LogEntry(kGrouperTag, event).add("reason", "noAdaptationSetsToCondense"));
        return input;
    }
    std::vector<std::shared_ptr<mpd::AdaptationSet>> sets = input;
    // A stable sort leaves sets of equal priority in manifest order. The order also decides which
    // set absorbs which, as the merge runs from the front.
    std::stable_sort(sets.begin(), sets.end(), selectionPriorityComparator);
    std::map<long, size_t> indexOfId;
    // Built after the sort because it stores positions. If an id occurs twice, the later position
    // wins.
    for (size_t i = 0; i < sets.size(); ++i) indexOfId[sets[i]->getId()] = i;
    std::vector<bool> merged(sets.size(), false);
    for (size_t i = 0; i < sets.size(); ++i) {
        // A merged set has given its representations away. When two sets name each other, this
        // check keeps the second from taking them back.
        if (merged[i]) continue;
        for (long id : sets[i]->getSwitchableIds()) {
            const auto found = indexOfId.find(id);
            if (found == indexOfId.end()) {
                Common::log(Common::LOG_WARN, LogEntry(kGrouperTag, event).add("reason", "indexForIdNotFound").add("switchableId", id));
                continue;
            }
            const size_t j = found->second;
            if (j == i) continue;  // listing itself keeps its own representations
            sets[i]->attachAudioRepresentations(sets[j]->removeAudioRepresentations());
            merged[j] = true;
            Common::log(Common::LOG_TRACE, LogEntry(kGrouperTag, event)
                                               .add("reason", "mergedSwitchableIndexes")
                                               .add("index", i)
                                               .add("id", sets[i]->getId())
                                               .add("switchableId", id)
                                               .add("switchableIndex", j));
        }
    }
    // Drops the sets emptied by merging, and also those that had no audio representations to begin
    // with.
    sets.erase(std::remove_if(sets.begin(), sets.end(),
                              [](const std::shared_ptr<mpd::AdaptationSet> &set) {
                                  return set->getAudioRepresentations().empty();
                              }),
               sets.end());
    return sets;
}

std::vector<PlaylistVariant> PlaylistHelper::getPlaylistVariants(const std::string &url,
                                                                 std::shared_ptr<mpd::MPD> manifest,
                                                                 std::set<std::string> nonAllowedCodecs,
                                                                 std::set<long> allowedSamplingRates,
                                                                 uint32_t maxEntries, int64_t now) {
    std::vector<PlaylistVariant> variants;
    if (!manifest) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "getPlaylistVariants").add("reason", "mpdIsNULL"));
        return variants;
    }
    for (const auto &period : manifest->getPeriods()) {
        for (const auto &set : AdaptationSetGrouper::groupAdaptationSets(period->getAdaptationSets())) {
            for (const auto &representation : set->getAudioRepresentations()) {
                // The size before the push is the position the new variant will have, so
                // info.index matches its place in the returned vector.
                variants.push_back(getVariant(manifest, representation, url, period->getPeriodDuration(),
                                              static_cast<unsigned>(variants.size()),
                                              representation->getSelectionPriority(), maxEntries, now));
            }
            // Sets arrive in order of priority, and the search within a period ends at the first
            // one that leaves a playable variant. Unplayable variants from the same set stay in
            // the result. If nothing is playable, what was collected is discarded and the next set
            // is tried.
            const bool anyPlayable = std::any_of(variants.begin(), variants.end(), [&](const PlaylistVariant &v) {
                return isPlayable(v, nonAllowedCodecs, allowedSamplingRates);
            });
            if (anyPlayable) break;
            variants.clear();
        }
    }
    return variants;
}

PlaylistVariant PlaylistHelper::getVariant(const std::shared_ptr<mpd::MPD> &manifest,
                                           const std::shared_ptr<mpd::Representation> &representation,
                                           const std::string &url, const std::string &periodDuration, unsigned index,
                                           long selectionPriority, uint32_t maxEntries, int64_t now) {
    PlaylistVariant variant;
    const std::string baseUrl = representation->getBaseURL();
    const long bandwidth = representation->getBandwidth();
    for (const auto &segment : representation->getSegments()) {
        if (variant.entries.size() >= maxEntries) {
            Common::log(Common::LOG_WARN, LogEntry(kTag, "getVariant").add("reason", "tooManySegments").add("maxPlaylistEntries", maxEntries));
            break;
        }
        PlaylistEntry entry = getPlaylistEntry(url, baseUrl, segment);
        entry.bitrate = static_cast<int32_t>(bandwidth);
        variant.entries.push_back(entry);
    }
    // Template entries go into the same vector after the listed segments, so both draw on one
    // limit.
    if (auto segmentTemplate = representation->getSegmentTemplate()) {
        addToPlaylistEntries(manifest, url, baseUrl, bandwidth, representation->getId(), segmentTemplate,
                             periodDuration, variant.entries, maxEntries, now);
    }
    VariantInfo &info = variant.info;
    info.index = index;
    info.bitrate = static_cast<int32_t>(bandwidth);
    info.samplingRate = static_cast<int32_t>(representation->getSamplingRate());
    info.codecs = representation->getCodecs();
    info.streamName = representation->getStreamName();
    info.selectionPriority = static_cast<int32_t>(selectionPriority);
    info.qualityRanking = static_cast<int32_t>(representation->getQualityRanking());
    info.mimeType = representation->getMimeType();
    return variant;
}

PlaylistEntry PlaylistHelper::getPlaylistEntry(const std::string &url, const std::string &baseUrl,
                                               const Segment &segment) {
    std::vector<std::string> headers;
    if (!segment.byteRange.empty()) headers.push_back(kRangePrefix + segment.byteRange);
    return PlaylistEntry(resolveAbsoluteURL(url, baseUrl, segment.url), segment.durationSeconds, segment.isInitSegment,
                         headers, false);
}

// A node stands for one segment plus its repeats, hence the value plus 1. The result is a count;
// numberRange() turns it into a last number by adding the start number minus 1.
int64_t PlaylistHelper::getFinalSegmentNumber(const std::vector<std::shared_ptr<mpd::SNode>> &nodes) {
    int64_t count = 0;
    for (const auto &node : nodes) count = saturatingAdd(count, saturatingAdd(node->getRValue(), 1));
    return count;
}

void PlaylistHelper::addToPlaylistEntries(const std::shared_ptr<mpd::MPD> &manifest, const std::string &url,
                                          const std::string &baseUrl, const long &bandwidth, const std::string &id,
                                          std::shared_ptr<mpd::SegmentTemplate> segmentTemplate,
                                          const std::string &periodDuration, std::vector<PlaylistEntry> &entries,
                                          uint32_t maxEntries, int64_t now) {
    if (!segmentTemplate || !manifest) {
        logMessage(Common::LOG_WARN, "SegmentTemplate is null");
        return;
    }
    const int64_t timescale = segmentTemplate->getTimescale();
    // numberRange() and TimelineWalk divide by the timescale, so values of zero or less must not
    // get past this point.
    if (timescale <= 0) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "addToPlaylistEntries").addText("Invalid Timescale").add("timescale", timescale));
        return;
    }
    NumberRange range;
    if (!numberRange(*manifest, *segmentTemplate, periodDuration, now, range)) return;
    std::string init = segmentTemplate->getInitialization();
    StringUtil::replaceAll(init, kRepresentationId, static_cast<unsigned>(kRepresentationId.size()), id);
    const std::string initUrl = resolveAbsoluteURL(url, baseUrl, init);
    // Tested before the first push, so a template whose initialization URL cannot be resolved
    // leaves entries untouched.
    if (initUrl.empty()) {
        logMessage(Common::LOG_ERROR, "Init Url is empty");
        return;
    }
    entries.push_back(makeEntry(initUrl, range.segmentSeconds, true, bandwidth));
    std::string media = segmentTemplate->getMedia();
    StringUtil::replaceAll(media, kRepresentationId, static_cast<unsigned>(kRepresentationId.size()), id);
    const NumberToken format = numberToken(media);
    // The initialization entry and the segments together stay within the limit.
    const int64_t room = static_cast<int64_t>(maxEntries) - static_cast<int64_t>(entries.size());
    if (room <= 0) return;
    // With maxEntries 5 and the initialization entry as the sole entry so far, room is 4. A range
    // of 10 to 20 is then cut to 10 to 13, which is four segments. Testing first that the range is
    // not empty keeps an empty one from being altered.
    if (range.last >= range.first && range.last - range.first >= room) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "addToPlaylistEntries")
                                          .add("reason", "tooManySegments")
                                          .add("first", static_cast<long long>(range.first))
                                          .add("last", static_cast<long long>(range.last))
                                          .add("maxPlaylistEntries", maxEntries));
        range.last = range.first + room - 1;
    }
    const auto timeline = segmentTemplate->getSegmentTimeline();
    // Availability times follow from a fixed segment duration, so they are set for numbered live
    // templates and not for timelines.
    const bool live = !timeline && manifest->isLiveManifest();
    TimelineWalk walk(timeline ? timeline->getSNodes() : std::vector<std::shared_ptr<mpd::SNode>>(),
                      static_cast<double>(timescale), range.segmentSeconds);
    // range.last may have saturated at the int64 maximum. The second condition ends the loop
    // before ++n could overflow there.
    for (int64_t n = range.first; n <= range.last && n < std::numeric_limits<int64_t>::max(); ++n) {
        // A fresh copy for each number, because the replacement below uses up the token.
        std::string text = media;
        StringUtil::replaceAll(text, format.token, static_cast<unsigned>(format.token.size()), numberText(n, format));
        const std::string segmentUrl = resolveAbsoluteURL(url, baseUrl, text);
        // An unresolvable segment URL ends the expansion; the entries added before it stay in the
        // list.
        if (segmentUrl.empty()) {
            logMessage(Common::LOG_ERROR, "Data Url is empty");
            return;
        }
        // walk.next() keeps step with n, because a timeline's range begins at the start number,
        // the same segment as the walk's first node. Without a timeline all segments share one
        // duration.
        PlaylistEntry entry = makeEntry(segmentUrl, timeline ? walk.next() : range.segmentSeconds, false, bandwidth);
        if (live) entry.availabilityTime = availabilityOf(*manifest, n, range.segmentSeconds);
        entries.push_back(entry);
    }
}

}  // namespace Sourcer
}  // namespace Media
