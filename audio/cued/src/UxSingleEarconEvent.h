// The UX event that plays one earcon on its queue's player: it asks the
// voice client for audio focus first (not on the pre-emptive queue), names
// the earcon playing in the queue's earcon property, blocks the wake word
// while a speech earcon plays, and takes only the callbacks of the source
// it started. The combining event owns it and forwards the player's
// callbacks to it.
#ifndef CUED_UX_SINGLE_EARCON_EVENT_H
#define CUED_UX_SINGLE_EARCON_EVENT_H

#include "EarconHandler.h"
#include "UxEvent.h"

#include "clientsdk/core/Media.h"
#include "vantorutil/VipcWrapper.h"

#include <chrono>
#include <condition_variable>

namespace cued {

using EarconProperty = corvane::util::VipcWrapper::Property<std::string>;
using MediaPlayerInterface = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface;
using MediaPlayerObserverInterface = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface;
using MediaPlayerState = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerState;
using MediaErrorType = orlinClientSDK::qvxCommon::utils::mediaPlayer::ErrorType;

// The SDK's name of a player error type; "unknown ErrorType" otherwise.
const char* errorTypeName(MediaErrorType type);

class UxSingleEarconEvent : public UxEventInterface,
                            public MediaPlayerObserverInterface,
                            public FocusObserverInterface,
                            public std::enable_shared_from_this<UxSingleEarconEvent> {
public:
    static constexpr std::chrono::milliseconds DEFAULT_FOCUS_WAIT{300};

    // Null (logged) without an external app, a handler, a property, an event
    // name or an earcon name.
    static std::shared_ptr<UxSingleEarconEvent> create(std::shared_ptr<ExternalAppUXInterface> externalApp,
                                                       std::shared_ptr<EarconHandlerInterface> earconHandler,
                                                       std::shared_ptr<EarconProperty> earconProperty,
                                                       const std::string& eventName, const std::string& earconName,
                                                       bool tts, bool preemptive, const std::string& locale,
                                                       const std::string& fullPath, int64_t offset,
                                                       std::chrono::milliseconds focusWait = DEFAULT_FOCUS_WAIT);
    // The same earcon for `locale`, found by the provider: no full path, no offset.
    static std::shared_ptr<UxSingleEarconEvent> createLocalizedClone(const std::shared_ptr<UxSingleEarconEvent>& source,
                                                                     const std::string& locale, bool preemptive);

    bool hasAnimation() override { return false; }
    bool isTTS() override { return m_tts; }
    bool hasEarcon() override { return true; }
    int startEvent() override;
    int stopEvent() override;
    void setAnimationIntent(AttentionSystemAnimationIntent) override {}
    AttentionSystemAnimationIntent getAnimationIntent() override { return AttentionSystemAnimationIntent::SET; }

    uint64_t getSourceId();
    const std::string& getEarconName() const { return m_earconName; }
    const std::string& getLocale() const { return m_locale; }

    void onFirstByteRead(SourceId, const MediaPlayerState&) override {}
    void onPlaybackStarted(SourceId id, const MediaPlayerState& state) override;
    void onPlaybackFinished(SourceId id, const MediaPlayerState& state) override;
    void onPlaybackStopped(SourceId id, const MediaPlayerState& state) override;
    void onPlaybackError(SourceId id, const MediaErrorType& type, std::string error,
                         const MediaPlayerState& state) override;

    void onFocusChanged(FocusState state) override;

private:
    UxSingleEarconEvent(std::shared_ptr<ExternalAppUXInterface> externalApp,
                        std::shared_ptr<EarconHandlerInterface> earconHandler,
                        std::shared_ptr<EarconProperty> earconProperty, const std::string& eventName,
                        const std::string& earconName, bool tts, bool preemptive, const std::string& locale,
                        const std::string& fullPath, int64_t offset, std::chrono::milliseconds focusWait);
    // Stores the status and makes its requests to the voice client; tells no observer.
    void setEventStatus(UxEventStatus status);
    // Ends the event with `status` and the property back at "NONE"; 1.
    int endLocked(UxEventStatus status);
    void writeEarconName(const std::string& name);
    // True when the callback is for the source started; logs a mismatch.
    bool matchesLocked(const char* method, SourceId id);
    void endFromCallback(const char* method, SourceId id, UxEventStatus status);

    const std::shared_ptr<ExternalAppUXInterface> m_externalApp;
    const std::shared_ptr<EarconHandlerInterface> m_earconHandler;
    const std::shared_ptr<EarconProperty> m_earconProperty;
    const std::string m_earconName;
    const bool m_tts;
    const bool m_preemptive;
    const std::string m_locale;
    const std::string m_fullPath;
    const int64_t m_offset;
    const std::chrono::milliseconds m_focusWait;
    std::mutex m_lock;
    std::condition_variable m_focusCondition;
    FocusState m_focusState = FocusState::NONE;
    uint64_t m_sourceId = 0;
};

}  // namespace cued

#endif
