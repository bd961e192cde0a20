/*
 * Turns the engine's enums into text for logs and interfaces, turns some text back into numbers,
 * and holds small helpers for splitting strings, emptying a directory and making random ids. The
 * conversions do not throw on an unknown value: they fall back to a placeholder, to -1, or in one
 * case to an empty string with an error logged. Many of them index a name table by the enum's
 * number, so the order of a table is part of its meaning. The 32-bit generator is the one piece of
 * changing state kept between calls, and it has its own mutex.
 */
#include "oxad/CommonUtil.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <random>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {

std::string CommonUtil::toString(CreatorType type) {
    switch (type) {
        case CreatorType::Oxacs: return "OXACS_CLUSTER";
        case CreatorType::Customer: return "CUSTOMER_CLUSTER";
        case CreatorType::SmartHome: return "SMART_HOME_CLUSTER";
        case CreatorType::Other: return "OTHER";
    }
    // Reached only by a number cast to the enum without a matching case. With no default label, a
    // compiler can warn when a new enumerator is left out.
    return "unknown";
}

std::string CommonUtil::toString(ClusterType type) {
    switch (type) {
        case ClusterType::Classic:
            return "CLASSIC_CLUSTER";
        case ClusterType::Bonded:
            return "BONDED_CLUSTER";
        case ClusterType::HomeTheater:
            return "HOME_THEATER_CLUSTER";
        case ClusterType::TimeDomain:
            return "TIME_DOMAIN_CLUSTER";
        case ClusterType::Dynamic:
            return "DYNAMIC_CLUSTER";
        case ClusterType::Singleton:
            return "SINGLETON_CLUSTER";
    }
    return "unknown";
}

namespace {
// Shared by both directions: toString indexes it and toTimeSyncState returns the index. Reordering
// the entries therefore changes both the text and the number.
const char *const kTimeSyncStateNames[] = {"NotConverged", "PartiallyConverged", "MostlyConverged", "FullyConverged"};
}

// Splits at every delimiter and keeps empty pieces, so n delimiters give n + 1 pieces: "a,,b"
// gives "a", "" and "b", and empty text gives one empty piece.
std::list<std::string> CommonUtil::toList(const std::string &text, char delimiter) {
    std::list<std::string> pieces;
    size_t start = 0;
    for (size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // The rest after the last delimiter, which is empty when the text ends with one; start is then
    // at most the size, which substr accepts.
    pieces.push_back(text.substr(start));
    return pieces;
}

void CommonUtil::removeFilesFromDirectory(const std::string &dir) {
    std::error_code error;
    // With the error code passed, a directory that cannot be opened gives an empty range instead
    // of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
        std::error_code ignored;
        // Subdirectories and their contents stay. A file that cannot be removed is skipped
        // silently and the loop goes on.
        if (!entry.is_directory(ignored)) std::filesystem::remove(entry.path(), ignored);
    }
}

std::string CommonUtil::toString(TimeSyncState state) {
    int value = static_cast<int>(state);
    if (value < 0 || value >= int(std::size(kTimeSyncStateNames))) return "Unknown";
    return kTimeSyncStateNames[value];
}

// The match is exact and case-sensitive. Callers must check for -1 before casting the result to
// the enum.
int CommonUtil::toTimeSyncState(const std::string &text) {
    for (int i = 0; i < int(std::size(kTimeSyncStateNames)); ++i) {
        if (text == kTimeSyncStateNames[i]) return i;
    }
    return -1;
}

std::string CommonUtil::toString(TimeSyncCacheRestoreState state) {
    switch (state) {
        case TimeSyncCacheRestoreState::RestoreSkewAndDrift:
            return "RestoreSkewAndDrift";
        case TimeSyncCacheRestoreState::RestoreDriftOnly:
            return "RestoreDriftOnly";
        default:
            return "RestoreInactive";
    }
}

// "RestoreInactive" gives -1 just like unknown text, so the two cannot be told apart from the
// result.
int CommonUtil::toTimeSyncCacheRestoreState(const std::string &text) {
    if (text == "RestoreSkewAndDrift") return 0;
    if (text == "RestoreDriftOnly") return 1;
    return -1;
}

namespace {
// N is deduced from the array, so the bound follows the table when a name is added. A negative or
// too large value gives the fallback, which must not be null because a std::string is built from
// it.
template <size_t N>
std::string nameAt(const char *const (&names)[N], int value, const char *otherwise) {
    return value >= 0 && value < int(N) ? names[value] : otherwise;
}
}  // namespace

std::string CommonUtil::toString(PlayerState state) {
    static const char *const kNames[] = {"PLAYER_STATE_NULL", "PLAYER_STATE_PLAYING", "PLAYER_STATE_PAUSED",
                                         "PLAYER_STATE_IDLE"};
    return nameAt(kNames, int(state), "unknown");
}

std::string CommonUtil::toString(PlayBehavior behavior) {
    static const char *const kNames[] = {"REPLACE_PREVIOUS", "WAIT_FOR_PREVIOUS_TO_COMPLETE", "REPLACE_QUEUE"};
    return nameAt(kNames, int(behavior), "unknown");
}

std::string CommonUtil::toString(ZombieCleanupReason reason) {
    static const char *const kNames[] = {"Default", "URLChange", "CivetPoolExhaust"};
    return nameAt(kNames, int(reason), "unknown");
}

std::string CommonUtil::toString(PlaybackHistory history) {
    // Looked up by key rather than by position, so the values need not be contiguous; the fallback
    // here is upper case, unlike that of its neighbours.
    const auto found = constants::kPlaybackHistoryNames.find(int(history));
    return found == constants::kPlaybackHistoryNames.end() ? "UNKNOWN" : found->second;
}

// The same behavior has another name here than in toString: value 0 is "REPLACE_ALL" here and
// "REPLACE_PREVIOUS" there. Do not swap one for the other.
std::string CommonUtil::toPublicApiString(PlayBehavior behavior) {
    static const char *const kNames[] = {"REPLACE_ALL", "ENQUEUE", "REPLACE_ENQUEUED"};
    const std::string text = nameAt(kNames, int(behavior), "");
    // Empty text doubles as the mark of a missing name, so no table entry may be empty.
    if (text.empty()) OXAD_LOG(kLogError, "CommonUtil:toPublicApiString:no value for playBehavior %d", int(behavior));
    return text;
}

std::string CommonUtil::toString(ClientId id) {
    switch (id) {
        case ClientId::Uninitialized:
            return "uninitialized";
        case ClientId::AudioPlayer:
            return "AudioPlayer";
        case ClientId::Spotify:
            return "Spotify";
        case ClientId::LineIn:
            return "LineIn";
        case ClientId::ZELT:
            return "ZELT";
    }
    return "unknown";
}

std::string CommonUtil::toString(RTPPayloadFormat format) {
    switch (format) {
        case RTPPayloadFormat::Opus:
            return "opus";
        case RTPPayloadFormat::EAC3:
            return "eac3";
        case RTPPayloadFormat::FLAC:
            return "flac";
    }
    return "unknown";
}

std::string CommonUtil::toString(Input::Encoding encoding) {
    static const char *const kNames[] = {"Autodetect", "PCM", "Opus", "Dolby", "Flac"};
    const int value = int(encoding);
    return value >= 0 && value < int(std::size(kNames)) ? kNames[value] : "unknown";
}

// The numbering differs from Input::Encoding: "Flac" is 4 there and 5 here, because "Opaque" comes
// before it. Convert by name, not by casting between the two.
std::string CommonUtil::toString(Output::Encoding encoding) {
    static const char *const kNames[] = {"None", "PCM", "Opus", "Dolby", "Opaque", "Flac"};
    const int value = int(encoding);
    return value >= 0 && value < int(std::size(kNames)) ? kNames[value] : "unknown";
}

bool CommonUtil::isMusicClient(ClientId id) { return id == ClientId::AudioPlayer || id == ClientId::Spotify; }

std::string CommonUtil::toString(MediaStackMode mode) {
    switch (mode) {
        case MediaStackMode::Legacy:
            return "Legacy";
        case MediaStackMode::MediaQuillon:
            return "MediaQuillon";
        case MediaStackMode::MediaPortability:
            return "MediaPortability";
    }
    return "Unknown";
}

// Entries come in key order, each followed by a separator, so {a:1, b:2} gives "a=1; b=2; " with a
// trailing space. Nothing is escaped; the text is for reading, not for parsing back.
std::string CommonUtil::toString(const std::map<std::string, std::string> &map) {
    std::string out;
    for (const auto &entry : map) out += entry.first + "=" + entry.second + "; ";
    return out;
}

bool CommonUtil::isValidMediaStackMode(int mode) { return mode >= 0 && mode <= 2; }

// Any number outside 0 to 2 becomes Legacy without a log line; call isValidMediaStackMode first
// where the difference matters.
MediaStackMode CommonUtil::toMediaStackMode(int mode) {
    return isValidMediaStackMode(mode) ? static_cast<MediaStackMode>(mode) : MediaStackMode::Legacy;
}

// The key is the tag's address, not what it points to, so two tags with equal contents are still
// different kinds.
std::string CommonUtil::typeIdToString(const void *tag) {
    auto it = constants::kStreamElementKindNames.find(tag);
    return it == constants::kStreamElementKindNames.end() ? "Other" : it->second;
}

uint32_t CommonUtil::newUInt32() {
    static std::mutex mutex;
    // Seeded once, on the first call; C++ makes that initialization thread-safe, but drawing a
    // number changes the generator and so needs the lock.
    static std::mt19937 generator(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::lock_guard<std::mutex> lock(mutex);
    return generator();
}

std::string CommonUtil::newUUID() {
    std::random_device entropy;
    uint8_t bytes[16];
    // Four draws of 32 bits fill the 16 bytes, low byte of each word first.
    for (size_t i = 0; i < sizeof(bytes); i += 4) {
        uint32_t word = entropy();
        for (size_t k = 0; k < 4; ++k) bytes[i + k] = uint8_t(word >> (8 * k));
    }
    // Six of the 128 bits are fixed and 122 stay random: 0xAB in byte 6 becomes 0x4B, and 0xFF in
    // byte 8 becomes 0xBF.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the closing zero.
    char text[37];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace Oxad
