/* A placeholder media player: it takes no source and plays nothing, keeps
 * and drops observers, and records "shutdown:<name>" with the control of
 * the placeholder that made it. */
#ifndef VANTOR_PENDING_PLACEHOLDER_MEDIA_PLAYER_H
#define VANTOR_PENDING_PLACEHOLDER_MEDIA_PLAYER_H

#include <memory>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/core/Media.h"
#include "vantor/pending/Placeholder.h"

namespace vantor {
namespace pending {

class PlaceholderMediaPlayer : public orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface,
                               public orlinClientSDK::qvxCommon::utils::RequiresShutdown {
public:
    using MediaPlayerObserverInterface = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface;
    using SourceConfig = orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig;
    using AttachmentReader = orlinClientSDK::qvxCommon::qvx::attachment::AttachmentReader;

    PlaceholderMediaPlayer(const std::string& name, PlaceholderControl& maker)
        : RequiresShutdown(name), m_maker(maker) {}

    SourceId setSource(std::shared_ptr<AttachmentReader>, const orlinClientSDK::qvxCommon::utils::AudioFormat*,
                       const SourceConfig&) override {
        return ERROR_SOURCE_ID;
    }
    SourceId setSource(std::shared_ptr<std::istream>, bool, const SourceConfig&,
                       orlinClientSDK::qvxCommon::utils::MediaType) override {
        return ERROR_SOURCE_ID;
    }
    SourceId setSource(const std::string&, std::chrono::milliseconds, const SourceConfig&, bool,
                       const orlinClientSDK::qvxCommon::utils::mediaPlayer::PlaybackContext&) override {
        return ERROR_SOURCE_ID;
    }
    bool play(SourceId) override { return false; }
    bool stop(SourceId) override { return false; }
    bool pause(SourceId) override { return false; }
    bool resume(SourceId) override { return false; }
    std::chrono::milliseconds getOffset(SourceId) override { return std::chrono::milliseconds(0); }
    uint64_t getNumBytesBuffered() override { return 0; }
    orlinClientSDK::qvxCommon::utils::Optional<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerState>
    getMediaPlayerState(SourceId) override {
        return {};
    }
    void addObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) override { m_observers.add(observer); }
    void removeObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) override {
        m_observers.remove(observer);
    }

protected:
    void doShutdown() override { m_maker.record("shutdown:" + name()); }

private:
    PlaceholderControl& m_maker;
    ObserverList<MediaPlayerObserverInterface> m_observers;
};

}  // namespace pending
}  // namespace vantor

#endif
