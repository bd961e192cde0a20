#include "lyrantplayer/QvxClientConfigDelegate.h"

#include <utility>

namespace orlinClientSDK {
namespace mediaPlayer {

QvxClientConfigDelegate::QvxClientConfigDelegate(std::string tempDir,
                                                 std::shared_ptr<lyrant::DecoderDelegateFactory> decoderFactory,
                                                 lyrant::TrackConfig trackConfig, bool useDemuxAudioFetcher)
    : mTempDir(std::move(tempDir)),
      mDecoderFactory(std::move(decoderFactory)),
      mTrackConfig(trackConfig),
      mUseDemuxAudioFetcher(useDemuxAudioFetcher) {}

QvxClientConfigDelegate::~QvxClientConfigDelegate() = default;

std::string QvxClientConfigDelegate::getTempDir() const { return mTempDir; }

std::shared_ptr<lyrant::DecoderDelegateFactory> QvxClientConfigDelegate::getCustomDecoderFactory() const {
    return mDecoderFactory;
}

lyrant::TrackConfig QvxClientConfigDelegate::getTrackConfig() const { return mTrackConfig; }

bool QvxClientConfigDelegate::useDemuxAudioFetcher() const { return mUseDemuxAudioFetcher; }

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
