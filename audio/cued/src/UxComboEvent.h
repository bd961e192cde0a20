// The UX event of every definition with earcons: an optional animation and
// earcons played one after the other on one player. It relays the player's
// callbacks, on a thread of its own, to the earcon playing, and expands
// speech earcons into one copy per locale on multi-locale devices.
#ifndef CUED_UX_COMBO_EVENT_H
#define CUED_UX_COMBO_EVENT_H

#include "UxSingleEarconEvent.h"

#include "clientsdk/Threading.h"

namespace cued {

class UxComboEvent : public UxEventInterface,
                     public MediaPlayerObserverInterface,
                     public std::enable_shared_from_this<UxComboEvent> {
public:
    using EarconList = std::vector<std::shared_ptr<UxSingleEarconEvent>>;

    // Null (logged) without earcons or a name, or when a plain earcon
    // follows a speech one.
    static std::shared_ptr<UxComboEvent> create(std::shared_ptr<UxEventInterface> animation, EarconList earconEvents,
                                                const std::string& name, bool autoStop, bool immediate,
                                                bool preemptive);
    ~UxComboEvent() override;
    void setMediaPlayer(std::shared_ptr<MediaPlayerInterface> player);

    bool hasAnimation() override { return m_animation != nullptr; }
    bool isTTS() override;
    bool hasEarcon() override;
    bool isImmediate() override { return m_immediate; }
    bool isPreemptive() override { return m_preemptive; }
    int startEvent() override;
    int stopEvent() override;
    void setAnimationIntent(AttentionSystemAnimationIntent intent) override;
    AttentionSystemAnimationIntent getAnimationIntent() override;
    int setTTSLocale(const std::vector<std::string>& locales) override;
    int clearTTSLocale() override;

    void onFirstByteRead(SourceId, const MediaPlayerState&) override {}
    void onPlaybackStarted(SourceId id, const MediaPlayerState& state) override;
    void onPlaybackFinished(SourceId id, const MediaPlayerState& state) override;
    void onPlaybackStopped(SourceId id, const MediaPlayerState& state) override;
    void onPlaybackError(SourceId id, const MediaErrorType& type, std::string error,
                         const MediaPlayerState& state) override;

private:
    enum class Callback { STARTED, FINISHED, STOPPED, ERROR };
    UxComboEvent(std::shared_ptr<UxEventInterface> animation, EarconList earconEvents, const std::string& name,
                 bool autoStop, bool immediate, bool preemptive);
    int playEarconLocked();
    void autoStopAnimation();
    void setEventStatus(std::unique_lock<std::mutex>& lock, UxEventStatus status);
    void post(Callback callback, SourceId id, const MediaPlayerState& state, MediaErrorType type = {},
              std::string error = {});
    void handle(Callback callback, SourceId id, const MediaPlayerState& state, MediaErrorType type,
                const std::string& error);
    std::shared_ptr<UxSingleEarconEvent> currentLocked() const;

    const std::shared_ptr<UxEventInterface> m_animation;
    const bool m_autoStop;
    const bool m_immediate;
    const bool m_preemptive;
    std::mutex m_lock;
    EarconList m_earcons;
    EarconList m_saved;
    size_t m_current;
    std::shared_ptr<MediaPlayerInterface> m_player;
    bool m_stopRequested = false;
    // Counts the starts: an end reported to the observers may have let the
    // queue start this (library) event again before the end is tidied up.
    uint64_t m_starts = 0;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace cued

#endif
