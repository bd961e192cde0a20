// Builds the output chains of the players: a media adapter on the role's
// mixer stream (the music role's behind the one gapless output and its
// normaliser), each wrapped with the accessory route.
#ifndef LYRANTDEVICE_PLAYBACK_DELEGATE_MANAGER_H
#define LYRANTDEVICE_PLAYBACK_DELEGATE_MANAGER_H

#include <memory>
#include <string>

#include "lyrant/GaplessPlaybackDelegate.h"
#include "lyrantdevice/QCSMediaAdapterNormalizer.h"
#include "lyrantdevice_export.h"
#include "lyrantplayer/GaplessAdjuster.h"
#include "lyrantplayer/MediaPlayer.h"
#include "lyrantplayer/QvxLoggingDelegate.h"

namespace lyrant {

class LYRANTDEVICE_EXPORT PlaybackDelegateManager {
public:
    explicit PlaybackDelegateManager(std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> logger);
    ~PlaybackDelegateManager();

    std::shared_ptr<PlaybackDelegate> getPlaybackDelegate(const std::string &playerName, bool gapless);
    // A new adjuster over the manager's one gapless output (made with the
    // first caller's stream).
    std::shared_ptr<PlaybackDelegate> createGaplessChain(const std::string &playerName);
    std::shared_ptr<PlaybackDelegate> createHWPlaybackDelegate(const std::string &playerName);
    void registerMediaPlayerForGaplessAdjustments(std::weak_ptr<orlinClientSDK::mediaPlayer::MediaPlayer> player);
    // "Music" (logged) for a name not in the table.
    std::string findMixerStream(const std::string &playerName) const;
    std::shared_ptr<QCSMediaAdapterNormalizer> getNormalizer() const { return mNormalizer; }
    void setNormalizer(std::shared_ptr<PlaybackDelegate> delegate, const std::string &name);
    void log(LogLevel level, const char *format, ...) const __attribute__((format(printf, 3, 4)));

    std::shared_ptr<GaplessPlaybackDelegate> gaplessDelegate() const { return mGaplessDelegate; }
    std::shared_ptr<GaplessAdjuster> gaplessAdjuster() const { return mGaplessAdjuster; }

private:
    const std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> mLogger;
    std::shared_ptr<GaplessPlaybackDelegate> mGaplessDelegate;
    std::shared_ptr<QCSMediaAdapterNormalizer> mNormalizer;
    std::shared_ptr<GaplessAdjuster> mGaplessAdjuster;
};

}  // namespace lyrant

#endif
