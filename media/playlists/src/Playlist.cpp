/*
 * Keeps an ordered list of media entries, hands them out one at a time and lets the list change
 * while it is being played. nextPlaylistEntry() advances mCurrentIndex, append() adds what a
 * refreshed list has beyond the known end, and switchToVariantIfRequired() replaces the part not
 * yet downloaded with that of another variant. An entry's sequence number is mBaseSequenceNumber
 * plus its position, so removing entries from the front must raise the base by as much.
 * mDroppedDuration keeps the play time of those removed entries for later time sums. The methods
 * take no lock.
 */
#include "media/playlists/Playlist.h"

#include <algorithm>

#include "media/common/Logger.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using Common::LogLevel;

namespace {
const char *const kTag = "Playlist";
// Play-time comparisons allow this slack (a float constant widened on use).
const double kTimeSlack = static_cast<double>(0.001f);
constexpr long long kHalfSecondMs = 500;
constexpr long long kSecondMs = 1000;
}  // namespace

// These repeat the texts in EntryMarkers, which PlaylistEntry writes and reads; change both sets
// together.
const std::string Playlist::headerPrefix = "| HEAD |";
const std::string Playlist::urlPrefix = "| URL |";
const std::string Playlist::mediaInitSectionPrefix = "| MIS |";

Playlist::Playlist(const Common::MediaConfig &config) : mConfig(config), mVariantManager(config) {
    Common::log(Common::LOG_INFO, entry("Playlist").add("reason", "begin"));
}

Playlist::~Playlist() {
    mStopParsing = true;
    Common::log(Common::LOG_INFO, entry("~Playlist").add("reason", "destructed"));
}

LogEntry Playlist::entry(const char *event) const {
    LogEntry log(kTag, event);
    log.add("id", mConfig.id);
    return log;
}

// Reports success even when keepEntry() leaves the entry out. append() calls keepEntry() directly
// because it has to stop at a refusal.
bool Playlist::addPlaylistEntry(const PlaylistEntry &item) {
    keepEntry(item);
    return true;
}

bool Playlist::keepEntry(const PlaylistEntry &item) {
    // Positions in time are found by summing durations, so a segment without one is left out of a
    // segmented list. Initialization sections are exempt, and other strategies accept a zero
    // duration.
    if (mStrategy == SEGMENTED && !item.isMediaInitSection && item.duration <= 0.0) {
        Common::log(Common::LOG_WARN, entry("addPlaylistEntry").addText("skippingSegmentWith0Duration"));
        return false;
    }
    // A full list first tries to make room by dropping played entries, and refuses the new entry
    // if none has been played. The order of the operands matters: below the limit nothing is
    // dropped.
    if (mEntries.size() >= mConfig.maxPlaylistEntries && !dropPlayedEntries()) {
        // The list plays up to its limit; what a server lists beyond is not kept.
        if (!mEntryLimitReported) {
            Common::log(Common::LOG_WARN, entry("addPlaylistEntry")
                                              .add("reason", "entryLimitReached")
                                              .add("maxPlaylistEntries", mConfig.maxPlaylistEntries));
            mEntryLimitReported = true;
        }
        return false;
    }
    mEntries.push_back(item);
    // Returns before serialize() builds a string that no log would take.
    if (!Common::logging()) return true;
    Common::log(Common::LOG_DETAIL,
                entry("addPlaylistEntry").add("reason", "entryAdded").add("entry", PlaylistEntry::serialize(item)));
    return true;
}

// Removes the entries before mCurrentIndex and shifts the bookkeeping by the same count. With base
// 10, five entries and index 3, three entries go, the base becomes 13 and the index 0, so the next
// entry to be handed out is the same as before. Returns false when nothing has been played.
bool Playlist::dropPlayedEntries() {
    const uint32_t played = std::min<uint32_t>(mCurrentIndex, static_cast<uint32_t>(mEntries.size()));
    if (played == 0) return false;
    for (uint32_t i = 0; i < played; ++i) mDroppedDuration += mEntries[i].duration;
    mEntries.erase(mEntries.begin(), mEntries.begin() + played);
    // The first entry kept had the sequence number base + played.
    mBaseSequenceNumber += played;
    mCurrentIndex -= played;
    Common::log(Common::LOG_INFO, entry("dropPlayedEntries").add("dropped", played).add("kept", mEntries.size()));
    return true;
}

PlaylistEntry Playlist::getPlaylistEntry(unsigned index) {
    return index < mEntries.size() ? mEntries[index] : PlaylistEntry();
}

double Playlist::getDurationOfEntry(unsigned index) const {
    return index < mEntries.size() ? mEntries[index].duration : 0.0;
}

void Playlist::resetIteration() {
    mCurrentIndex = 0;
    mDurationDownloaded = 0.0;
    // Without this, validatePlEntry() would compare the first entry of the new pass with the last
    // one of the previous pass.
    mCurrentEntry = PlaylistEntry();
}

PlaylistEntry Playlist::currentMediaLocation() {
    // An empty entry stands for a stop as well as for the end of the list; callers test its URL.
    if (mStopParsing || mCurrentIndex >= mEntries.size()) return PlaylistEntry();
    return mEntries[mCurrentIndex];
}

// Moves past entries that validatePlEntry() rejects and returns the first acceptable one, or an
// entry with an empty URL at the end. The parse result is copied into it in both cases, which is
// how PLSMediaSource::start() learns why it got no URL.
PlaylistEntry Playlist::nextPlaylistEntry() {
    PlaylistEntry next;
    for (;;) {
        next = currentMediaLocation();
        if (next.url.empty()) break;
        // The index moves before validation, so a rejected entry is passed over and the loop
        // cannot meet it again.
        ++mCurrentIndex;
        if (validatePlEntry(next)) break;
    }
    next.exitReason = mResult.exitReason;
    next.responseCode = mResult.responseCode;
    next.errorMessage = mResult.errorMessage;
    mCurrentEntry = next;
    return next;
}

// Rejects an entry that has the same URL as the last one handed out but lacks its byte range;
// without a range the whole resource would be requested after a part of it. Entries with a
// different URL pass. Rejected entries do not reach mCurrentEntry, so the comparison stays with
// the last entry returned.
bool Playlist::validatePlEntry(PlaylistEntry item) {
    if (item.url != mCurrentEntry.url) return true;
    const std::string &range = EntryMarkers::kRangePrefix;
    if (headersContainTemplate(mCurrentEntry.headers, range) && !headersContainTemplate(item.headers, range)) {
        Common::log(Common::LOG_ERROR, entry("validatePlEntry")
                                           .addText("skipEntry")
                                           .add("reason", "validationFailed")
                                           .add("previousHeaders", mCurrentEntry.headers.front()));
        return false;
    }
    return true;
}

bool Playlist::headersContainTemplate(std::vector<std::string> &headers, std::string pattern) {
    for (const auto &header : headers) {
        if (header.find(pattern) != std::string::npos) return true;
    }
    return false;
}

void Playlist::setStrategy(Strategy strategy) {
    Common::log(Common::LOG_DETAIL, entry("setStrategy").add("strategy", static_cast<int>(strategy)));
    mStrategy = strategy;
}

// Finds the start of the entry whose end first reaches the offset, counting from the front of
// mEntries and leaving the iteration alone. The offset is rounded to whole seconds: 3600 ms
// becomes 4 s. With entries of 2 s the sum reaches 4 after two of them, so the second one's start,
// 2000 ms, is the answer. An offset beyond the list gives the start of the last entry, and an
// empty list gives 0.
bool Playlist::getChunkOffset(long long offsetMs, long long &chunkStartMs) {
    const double requested = static_cast<double>((offsetMs + kHalfSecondMs) / kSecondMs);
    size_t index = 0;
    double end = 0.0;
    while (end < requested && !mEntries.empty()) {
        Common::log(Common::LOG_TRACE, entry("getChunkOffset")
                                           .add("currentIndex", index)
                                           .add("currentEndTime", end)
                                           .add("requestedOffset", requested));
        end += mEntries[index].duration;
        ++index;
        if (index >= mEntries.size()) {
            Common::log(Common::LOG_WARN, entry("getChunkOffset")
                                              .addText("OffsetExhaustsPlaylist")
                                              .add("TrackEndTime", end)
                                              .add("requestedOffset", requested));
            break;
        }
    }
    chunkStartMs = index == 0 ? 0 : static_cast<long long>((end - mEntries[index - 1].duration) * 1000.0);
    return true;
}

// Advances the iteration until the summed durations exceed the offset, so time counts from the
// current position, not from the start of the list. With entries of 2 s and an offset of 3 the
// sums are 2 and 4, and the second entry is returned. An offset of exactly 2 also gives the
// second.
PlaylistEntry Playlist::mediaEntryAtTimeOffset(double offsetSeconds) {
    PlaylistEntry item = nextPlaylistEntry();
    double sum = 0.0;
    while (!item.url.empty()) {
        sum += item.duration;
        if (offsetSeconds < sum) {
            Common::log(Common::LOG_DETAIL, entry("mediaEntryAtTimeOffset")
                                                .add("reason", "foundEntry")
                                                .add("chunkEndOffset", sum)
                                                .add("requestedOffset", offsetSeconds));
            return item;
        }
        item = nextPlaylistEntry();
    }
    Common::log(Common::LOG_WARN,
                entry("mediaEntryAtTimeOffset").add("reason", "offsetNotInPlaylist").add("offset", offsetSeconds));
    --mCurrentIndex;
    return mCurrentEntry;
}

// Adds the entries of the refreshed list that lie beyond the last known sequence number and
// returns their count. With base 10 and five entries the last number is 14; a refresh with base 12
// and five entries ends at 16, so 12 to 14 are skipped and 15 and 16 added. A null list, or one
// that ends no later than this one, adds nothing.
unsigned Playlist::append(std::shared_ptr<Playlist> refreshed) {
    if (!refreshed) return 0;
    const char *const event = "append";
    Common::log(Common::LOG_DETAIL, entry(event)
                                        .add("baseSeq", mBaseSequenceNumber)
                                        .add("currSize", mEntries.size())
                                        .add("appendBaseSeq", refreshed->mBaseSequenceNumber)
                                        .add("appendSize", refreshed->mEntries.size()));
    const uint64_t currBase = mBaseSequenceNumber;
    const uint64_t oldSize = mEntries.size();
    const uint64_t currLast = currBase + oldSize - 1;
    const uint64_t newBase = refreshed->mBaseSequenceNumber;
    const uint64_t newSize = refreshed->mEntries.size();
    const uint64_t newLast = newBase + newSize - 1;
    Common::log(Common::LOG_DETAIL, entry(event)
                                        .add("currBase", currBase)
                                        .add("currLast", currLast)
                                        .add("newBase", newBase)
                                        .add("newLast", newLast)
                                        .add("oldSize", oldSize)
                                        .add("newSize", newSize));
    if (newLast == currLast || newLast < currLast) {
        Common::log(Common::LOG_INFO, entry(event)
                                          .add("event", "noMerge")
                                          .add("reason", newLast == currLast ? "listsEqual" : "listDecreased")
                                          .add("newEntries", 0));
        return 0;
    }
    unsigned added = 0;
    for (uint64_t i = 0; i < newSize; ++i) {
        // currLast stays right although keepEntry() may drop played entries meanwhile: the base
        // rises by the number the size loses, so their sum does not change.
        if (newBase + i <= currLast) continue;
        Common::log(Common::LOG_DETAIL, entry(event).add("reason", "appendEntry").add("i", i));
        // What the limit left out comes again with the next refresh.
        if (!keepEntry(refreshed->mEntries[i])) break;
        ++added;
    }
    Common::log(Common::LOG_INFO, entry(event)
                                      .add("reason", "addedNewEntries")
                                      .add("newEntries", added)
                                      .add("newSize", mEntries.size()));
    return added;
}

bool Playlist::getVariantURLFromBitrate(long bitrate, std::string &url) const {
    const PlaylistVariant variant = mVariantManager.getVariantFromBitrate(bitrate);
    // Without a valid variant url is left as the caller passed it.
    if (!variant.info.isValid()) return false;
    url = variant.url;
    return true;
}

// Cuts the list at the first entry whose end lies past the downloaded time. With three entries of
// 2 s and 4 s downloaded the ends are 2, 4 and 6, so one entry goes and the index is set to 2, the
// new end. An entry downloaded in part goes as a whole. Returns 0 when all entries are already
// covered.
unsigned Playlist::clearUndownloadedEntries() {
    Common::log(Common::LOG_STATS, entry("clearUndownloadedEntries").add("reason", "begin").add("size", mEntries.size()));
    // Starts from the play time of the entries already dropped, because dropPlayedEntries() does
    // not lower mDurationDownloaded.
    double end = mDroppedDuration;
    for (size_t i = 0; i < mEntries.size(); ++i) {
        end += mEntries[i].duration;
        if (end - mDurationDownloaded > kTimeSlack) {
            const unsigned erased = static_cast<unsigned>(mEntries.size() - i);
            mEntries.erase(mEntries.begin() + static_cast<long>(i), mEntries.end());
            mCurrentIndex = static_cast<uint32_t>(mEntries.size());
            return erased;
        }
    }
    return 0;
}

bool Playlist::switchToVariantIfRequired(const PlaylistVariant &variant) {
    const char *const event = "switchToVariantIfRequired";
    if (!variant.info.isValid()) {
        Common::log(Common::LOG_ERROR, entry(event).add("reason", "invalidNewVariant"));
        return false;
    }
    const VariantInfo current = currentVariantInfo();
    Common::log(Common::LOG_STATS, entry(event)
                                       .add("reason", "beforeSwitchVariant")
                                       .add("current", toString(current))
                                       .add("new", toString(variant.info)));
    const bool hadNoEntries = mEntries.empty();
    const bool noneSelected = !current.isValid();
    // An empty list or no selected variant is reason enough to load the new one. Otherwise its
    // index must differ and it must have entries to offer.
    const bool needed = hadNoEntries || noneSelected || (current.index != variant.info.index && !variant.entries.empty());
    if (!needed) return false;
    Common::log(Common::LOG_INFO, entry(event)
                                      .add("reason", "newVariantSelected")
                                      .add("from", toString(current))
                                      .add("to", toString(variant.info))
                                      .add("durationDownloaded", mDurationDownloaded));
    const unsigned cleared = clearUndownloadedEntries();
    // If nothing was cleared from a list in use, all of it has been downloaded and there is
    // nothing left to replace.
    if (!(hadNoEntries || noneSelected || cleared != 0 || mEntries.empty())) {
        Common::log(Common::LOG_INFO, entry(event).add("reason", "endOfPlaylist"));
        return false;
    }
    double start = 0.0;
    unsigned added = 0;
    const std::vector<PlaylistEntry> entries = variant.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Initialization sections are taken whatever their time, because the new variant's
        // segments depend on them. Take an initialization entry and three segments, all of 2 s,
        // with 4 s downloaded: the starts are 0, 2, 4 and 6, so the first entry and the last two
        // are added. clearUndownloadedEntries() removes two entries from such a list, hence the
        // comparison with added - 1 below.
        if (entries[i].isMediaInitSection || start + kTimeSlack >= mDurationDownloaded) {
            Common::log(Common::LOG_TRACE, entry(event).add("reason", "addedIndex").add("index", i).add("duration", start));
            addPlaylistEntry(entries[i]);
            ++added;
        }
        start += entries[i].duration;
    }
    mVariantManager.selectVariant(variant.info);
    if (cleared != 0 && cleared != added - 1) {
        Common::log(Common::LOG_WARN, entry(event)
                                          .add("reason", "entriesClearedNotSameAsEntriesAdded")
                                          .add("clearedEntriesCount", cleared)
                                          .add("entriesAdded", added));
    }
    return true;
}

}  // namespace Sourcer
}  // namespace Media
