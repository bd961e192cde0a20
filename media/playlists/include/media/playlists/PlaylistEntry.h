// One playable item of a playlist and how its media is encrypted. Entries
// following one HLS key line share one EncryptionInfo, so a key fetched
// once is seen by all of them.
#ifndef MEDIA_PLAYLISTS_PLAYLIST_ENTRY_H
#define MEDIA_PLAYLISTS_PLAYLIST_ENTRY_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/playlists/PlaylistTypes.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT EncryptionInfo {
public:
    // 3 and 4 are key systems handled outside the playlist classes, which
    // only store and copy them with their three texts.
    enum Type : int { NONE = 0, AES_128 = 1, SAMPLE_AES = 2, KEY_SYSTEM_A = 3, KEY_SYSTEM_B = 4, UNSUPPORTED = 5 };

    EncryptionInfo();
    explicit EncryptionInfo(Type type);
    EncryptionInfo(std::string url, const std::string &ivText, Type type);
    EncryptionInfo(std::string url, Type type, std::string keyFormat, std::string keyFormatVersions,
                   std::string keyId);

    bool isValid() const;
    static std::string typeToString(Type type);
    static bool convertHexToByteArray(const std::string &text, std::vector<unsigned char> *out);
    static bool getIVFromSequenceId(uint64_t sequenceId, std::vector<unsigned char> *out);

    std::string url;
    std::vector<unsigned char> iv;
    std::vector<unsigned char> key;
    Type type = NONE;
    std::string keyFormat;
    std::string keyFormatVersions;
    std::string keyId;
};

// Writes {type:T,url:U}; never the key or the IV.
LYRANT_MEDIA_EXPORT std::ostream &operator<<(std::ostream &out, const EncryptionInfo &info);

class LYRANT_MEDIA_EXPORT PlaylistEntry {
public:
    PlaylistEntry() = default;
    PlaylistEntry(const std::string &url, double duration, bool isMediaInitSection, std::vector<std::string> headers,
                  bool discontinuity);

    bool isValid() const { return !url.empty(); }
    bool isEncrypted() const;
    int getInitSegmentSize() const;

    // One-line text form; equality of entries is equality of this text.
    static std::string serialize(const PlaylistEntry &entry);
    static PlaylistEntry deserialize(const std::string &line);

    bool operator==(const PlaylistEntry &other) const;
    bool operator!=(const PlaylistEntry &other) const { return !(*this == other); }

    std::string url;
    double duration = 0.0;
    int32_t bitrate = 0;
    bool isMediaInitSection = false;
    std::vector<std::string> headers;
    bool discontinuity = false;
    std::shared_ptr<EncryptionInfo> encryptionInfo;
    ParserExitReason exitReason = PARSER_EXIT_SUCCESS;
    int32_t responseCode = 0;
    std::string errorMessage;
    int32_t initSegmentSize = 0;
    // When a live segment may be fetched (seconds since the epoch); 0 when
    // the playlist does not say. Not part of the text form.
    int64_t availabilityTime = 0;
};

LYRANT_MEDIA_EXPORT void deserializeHeadersAndURL(const std::string &text, PlaylistEntry &entry);

namespace EntryMarkers {
extern LYRANT_MEDIA_EXPORT const std::string kHeader;          // "| HEAD |"
extern LYRANT_MEDIA_EXPORT const std::string kUrl;             // "| URL |"
extern LYRANT_MEDIA_EXPORT const std::string kMediaInitSection;  // "| MIS |"
extern LYRANT_MEDIA_EXPORT const std::string kRangePrefix;     // "Range: bytes="
}  // namespace EntryMarkers

}  // namespace Sourcer
}  // namespace Media

#endif
