// The settings record of one media fetcher, copied by the fetcher and passed
// by const reference to everything it creates.
#ifndef MEDIA_COMMON_MEDIA_CONFIG_H
#define MEDIA_COMMON_MEDIA_CONFIG_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lyrant_media_export.h"

namespace Media {
namespace Common {

struct NetworkSettings {
    long connectTimeoutSeconds = 8;
    long maxReceiveSpeed = 0;               // bytes per second; 0: no cap
    std::vector<std::string> httpHeaders;   // "Name: value" lines sent first
};

struct DownloadSettings {
    std::chrono::seconds stallThresholdSeconds{10};
    unsigned stallsBeforeAbortOrRetry = 2;  // 0: never
    unsigned maxStallRetries = 1;
    bool retryOnTimeoutAtStart = false;
    bool allowRetries = true;
    std::chrono::seconds bufferTimeSec{30};
};

struct FileSettings {
    std::string tempDir = "/tmp";
    int fileOption = 2;
};

// Bounds on what servers may make a fetcher hold or wait for: a playlist
// or manifest that claims too much, a segment too large to decrypt in
// memory, a key that decrypts nothing, a live playlist that stops growing.
struct LimitSettings {
    uint32_t maxPlaylistBytes = 1024000;  // body of one playlist or manifest
    // Segments kept for one playlist or variant (about 1 KB each): a day of
    // 4-second segments; a longer list plays up to there.
    uint32_t maxPlaylistEntries = 21600;
    uint32_t maxEncryptedSegmentBytes = 16777216;  // held whole to be decrypted
    unsigned maxDecryptionFailuresInARow = 3;      // then the fetch fails
    unsigned liveEdgeWaits = 2;                    // for a live playlist to grow
    std::chrono::seconds liveEdgeWaitSlack{10};    // each wait: the refresh delay and this
};

struct LYRANT_MEDIA_EXPORT MediaConfig {
    MediaConfig(std::string id, NetworkSettings network, DownloadSettings download, FileSettings files,
                std::string name, LimitSettings limits = LimitSettings());

    std::string id;
    std::string name;
    long connectTimeoutSeconds;
    long maxReceiveSpeed;
    std::vector<std::string> httpHeaders;
    std::chrono::seconds stallThresholdSeconds;
    unsigned stallsBeforeAbortOrRetry;
    unsigned maxStallRetries;
    bool retryOnTimeoutAtStart;
    bool allowRetries;
    std::chrono::seconds bufferTimeSec;
    std::string tempDir;
    int fileOption;
    uint32_t maxPlaylistBytes;
    uint32_t maxPlaylistEntries;
    uint32_t maxEncryptedSegmentBytes;
    unsigned maxDecryptionFailuresInARow;
    unsigned liveEdgeWaits;
    std::chrono::seconds liveEdgeWaitSlack;
};

LYRANT_MEDIA_EXPORT bool operator==(const MediaConfig &a, const MediaConfig &b);

class LYRANT_MEDIA_EXPORT MediaConfigBuilder {
public:
    MediaConfigBuilder(std::string id, std::string name);
    MediaConfigBuilder &setTempDir(const std::string &dir);
    MediaConfigBuilder &setLimits(const LimitSettings &limits);
    MediaConfig build();

private:
    std::string mId;
    std::string mName;
    std::string mTempDir;
    LimitSettings mLimits;
};

}  // namespace Common
}  // namespace Media

#endif
