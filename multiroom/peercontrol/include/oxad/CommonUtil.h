// The engine's shared conversions: enumeration texts and map dumps.
#ifndef OXAD_COMMONUTIL_H
#define OXAD_COMMONUTIL_H

#include <list>
#include <map>
#include <string>

#include "oxad/AudioFormat.h"
#include "oxad/EngineEnums.h"
#include "oxad/OSInterface.h"
#include "oxad/RTPPayloadFormat.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT CommonUtil {
public:
    static std::string toString(ClusterType type);
    static std::string toString(CreatorType type);
    static std::string toString(ClientId id);
    // "opus", "eac3", "flac"; "unknown" for any other value.
    static std::string toString(RTPPayloadFormat format);
    // The encodings' names; "unknown" for any other value.
    static std::string toString(Input::Encoding encoding);
    static std::string toString(Output::Encoding encoding);
    // "PLAYER_STATE_NULL" to "PLAYER_STATE_IDLE"; "unknown" otherwise.
    static std::string toString(PlayerState state);
    static std::string toString(PlayBehavior behavior);
    // "Default", "URLChange", "CivetPoolExhaust"; "unknown" otherwise.
    static std::string toString(ZombieCleanupReason reason);
    // The history's name; "UNKNOWN" for a value without one.
    static std::string toString(PlaybackHistory history);
    // The behaviour as the public interface names it ("REPLACE_ALL",
    // "ENQUEUE", "REPLACE_ENQUEUED"); an unknown one is logged and gives "".
    static std::string toPublicApiString(PlayBehavior behavior);
    // The music clients: AudioPlayer and Spotify.
    static bool isMusicClient(ClientId id);
    static std::string toString(MediaStackMode mode);
    // The state's name; "Unknown" for any other value.
    static std::string toString(TimeSyncState state);
    // 0-3 for the four state names, -1 for any other text.
    static int toTimeSyncState(const std::string &text);
    // "RestoreSkewAndDrift", "RestoreDriftOnly", else "RestoreInactive".
    static std::string toString(TimeSyncCacheRestoreState state);
    // 0 or 1 for those two names, -1 for any other text.
    static int toTimeSyncCacheRestoreState(const std::string &text);
    // The pieces between delimiters, empty ones kept, the last always added.
    static std::list<std::string> toList(const std::string &text, char delimiter);
    // Deletes every file (not subdirectory) directly in `dir`.
    static void removeFilesFromDirectory(const std::string &dir);
    // Every entry in key order as key, "=", value and "; ".
    static std::string toString(const std::map<std::string, std::string> &map);
    // 0 to 2 as they are, anything else Legacy.
    static MediaStackMode toMediaStackMode(int mode);
    static bool isValidMediaStackMode(int mode);
    // The text of a stream element kind's tag; "Other" for unknown tags.
    static std::string typeIdToString(const void *tag);
    // A fresh random version-4 UUID: 36 lower-case characters, dashes after
    // the 8th, 12th, 16th and 20th hexadecimal digit.
    static std::string newUUID();
    // A pseudo-random number from a generator seeded once (OXASP stream ids).
    static uint32_t newUInt32();
};

}  // namespace Oxad

#endif
