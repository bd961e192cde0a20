// The settings record of one media fetcher, copied by the fetcher and passed
// by const reference to everything it creates.
#ifndef MEDIA_COMMON_MEDIA_CONFIG_H
#define MEDIA_COMMON_MEDIA_CONFIG_H

#include <chrono>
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

struct LYRANT_MEDIA_EXPORT MediaConfig {
    MediaConfig(std::string id, NetworkSettings network, DownloadSettings download, FileSettings files,
                std::string name);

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
};

LYRANT_MEDIA_EXPORT bool operator==(const MediaConfig &a, const MediaConfig &b);

class LYRANT_MEDIA_EXPORT MediaConfigBuilder {
public:
    MediaConfigBuilder(std::string id, std::string name);
    MediaConfigBuilder &setTempDir(const std::string &dir);
    MediaConfig build();

private:
    std::string mId;
    std::string mName;
    std::string mTempDir;
};

}  // namespace Common
}  // namespace Media

#endif
