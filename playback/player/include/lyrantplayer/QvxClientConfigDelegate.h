// A player's engine configuration, fixed when the player is made.
#ifndef LYRANTPLAYER_QVX_CLIENT_CONFIG_DELEGATE_H
#define LYRANTPLAYER_QVX_CLIENT_CONFIG_DELEGATE_H

#include <memory>
#include <string>

#include "lyrant/ClientConfigDelegate.h"
#include "lyrantplayer_export.h"

namespace orlinClientSDK {
namespace mediaPlayer {

// Holds one player's engine options in const fields, so they cannot change after construction and
// the object cannot be assigned to. LyrantMediaPlayer shares a single instance between itself and
// its pipeline.
class LYRANTPLAYER_EXPORT QvxClientConfigDelegate : public lyrant::ClientConfigDelegate {
public:
    QvxClientConfigDelegate(std::string tempDir, std::shared_ptr<lyrant::DecoderDelegateFactory> decoderFactory,
                            lyrant::TrackConfig trackConfig, bool useDemuxAudioFetcher);
    ~QvxClientConfigDelegate() override;
    std::string getTempDir() const override;
    std::shared_ptr<lyrant::DecoderDelegateFactory> getCustomDecoderFactory() const override;
    lyrant::TrackConfig getTrackConfig() const override;
    // LyrantMediaPlayer asks this for URL sources: true selects DemuxAudioFetcher and skips the
    // extra pipeline seek to the start offset.
    bool useDemuxAudioFetcher() const override;

private:
    const std::string mTempDir;
    const std::shared_ptr<lyrant::DecoderDelegateFactory> mDecoderFactory;
    const lyrant::TrackConfig mTrackConfig;
    const bool mUseDemuxAudioFetcher;
};

}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
