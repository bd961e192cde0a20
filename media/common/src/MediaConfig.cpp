#include "media/common/MediaConfig.h"

#include <tuple>

namespace Media {
namespace Common {

namespace {
const char *const kDefaultTempDir = "/tmp";
}

MediaConfig::MediaConfig(std::string idArg, NetworkSettings network, DownloadSettings download, FileSettings files,
                         std::string nameArg, LimitSettings limits)
    : id(std::move(idArg)),
      name(std::move(nameArg)),
      connectTimeoutSeconds(network.connectTimeoutSeconds),
      maxReceiveSpeed(network.maxReceiveSpeed),
      httpHeaders(std::move(network.httpHeaders)),
      stallThresholdSeconds(download.stallThresholdSeconds),
      stallsBeforeAbortOrRetry(download.stallsBeforeAbortOrRetry),
      maxStallRetries(download.maxStallRetries),
      retryOnTimeoutAtStart(download.retryOnTimeoutAtStart),
      allowRetries(download.allowRetries),
      bufferTimeSec(download.bufferTimeSec),
      tempDir(std::move(files.tempDir)),
      fileOption(files.fileOption),
      maxPlaylistBytes(limits.maxPlaylistBytes),
      maxPlaylistEntries(limits.maxPlaylistEntries),
      maxEncryptedSegmentBytes(limits.maxEncryptedSegmentBytes),
      maxDecryptionFailuresInARow(limits.maxDecryptionFailuresInARow),
      liveEdgeWaits(limits.liveEdgeWaits),
      liveEdgeWaitSlack(limits.liveEdgeWaitSlack) {}

bool operator==(const MediaConfig &a, const MediaConfig &b) {
    auto fields = [](const MediaConfig &c) {
        return std::tie(c.id, c.name, c.connectTimeoutSeconds, c.maxReceiveSpeed, c.httpHeaders,
                        c.stallThresholdSeconds, c.stallsBeforeAbortOrRetry, c.maxStallRetries,
                        c.retryOnTimeoutAtStart, c.allowRetries, c.bufferTimeSec, c.tempDir, c.fileOption,
                        c.maxPlaylistBytes, c.maxPlaylistEntries, c.maxEncryptedSegmentBytes,
                        c.maxDecryptionFailuresInARow, c.liveEdgeWaits, c.liveEdgeWaitSlack);
    };
    return fields(a) == fields(b);
}

MediaConfigBuilder::MediaConfigBuilder(std::string id, std::string name) : mId(std::move(id)), mName(std::move(name)) {}

MediaConfigBuilder &MediaConfigBuilder::setTempDir(const std::string &dir) {
    mTempDir = dir;
    return *this;
}

MediaConfigBuilder &MediaConfigBuilder::setLimits(const LimitSettings &limits) {
    mLimits = limits;
    return *this;
}

MediaConfig MediaConfigBuilder::build() {
    if (mTempDir.empty()) mTempDir = kDefaultTempDir;
    FileSettings files;
    files.tempDir = mTempDir;
    return MediaConfig(mId, NetworkSettings{}, DownloadSettings{}, files, mName, mLimits);
}

}  // namespace Common
}  // namespace Media
