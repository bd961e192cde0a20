/* Whether the voice client holds its wake lock in the device's low-power
 * mode: the audio signal processing service reports sound or silence
 * ("com.zephan.mzsp", "notify_lpmsd_event"), and a treatment (a persistent
 * system property and the published "limitedLpmSoundDetectMode") says how
 * eagerly the lock is held. Reports count only once setup has completed; a
 * tap counts as sound at any time. The base owns the IPC wiring, the
 * observer list and the thread; the limited handler holds the policy. */
#ifndef VANTOR_CONNECTIVITY_LPM_SOUND_STATE_EVENT_HANDLER_H
#define VANTOR_CONNECTIVITY_LPM_SOUND_STATE_EVENT_HANDLER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Threading.h"
#include "inputreceiver/InputClientInterface.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/PowerResource.h"

namespace corvane {
namespace vantorApp {

class LPMSoundStateEventHandler : public util::ObserverNotifier<LPMSoundEventObserver>,
                                  public util::PropertyValidator<int>,
                                  public SetupStateObserverInterface,
                                  public InteractionManagerObserver,
                                  public std::enable_shared_from_this<LPMSoundStateEventHandler> {
public:
    enum LpmSoundState : int32_t {
        SOUND_DETECTED = 0,
        SILENCE = 1,
        LIMITED_SOUND_DETECTED = 2,
        LIMITED_SILENCE = 3,
    };
    static constexpr const char* SOURCE_SERVICE = "com.zephan.mzsp";
    static constexpr const char* SOUND_EVENT = "notify_lpmsd_event";
    static constexpr const char* IGNORE_PROPERTY = "ignoreLpmSoundEventsProp";
    static constexpr const char* MODE_PROPERTY = "limitedLpmSoundDetectMode";
    static constexpr const char* LPM_ENABLED_PROPERTY = "persist.pwrsvc.LPM_ENABLED";
    static constexpr const char* TREATMENT_PROPERTY = "persist.pwrsvcd.WL_TREATMENT";
    static constexpr const char* RESOURCE_NAME = "LPMSoundStateEventHandler";

    static const char* soundStateName(int state);

    // A ready limited handler, or empty (logged).
    static std::shared_ptr<LPMSoundStateEventHandler> create(
        std::shared_ptr<util::MipcWrapper> mipcWrapper,
        std::weak_ptr<inputreceiver::InputClientInterface> inputClient);
    // Stops the thread; the sound reports no longer reach the handler.
    ~LPMSoundStateEventHandler() override;

    // Weakly; empty and repeated observers are ignored. They are kept, not
    // told: no sound state is passed on from here.
    void addLPMSoundEventObserver(const std::shared_ptr<LPMSoundEventObserver>& observer);

    virtual void onLPMSoundEvent(util::EventWrapper& event) = 0;
    virtual void handleSoundState(int state) = 0;
    // Accepts the two published properties' writes, each acted on the
    // handler's thread.
    bool validate(const std::string& name, int value) override;
    virtual bool validateProperty(const std::string& name, int value) = 0;
    void onSetupStateChange(int state) override = 0;
    void onNewAccountRegistered() override {}

    void onDiscoMode() override {}
    void onEnterLowPowerMode() override {}
    void onMicrophoneStateChanged(bool) override {}
    void onSetupModeChanged(bool) override {}
    void onPrivacyEarcon(bool) override {}
    void onTapRejected() override {}

protected:
    explicit LPMSoundStateEventHandler(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    virtual bool initialize() = 0;
    bool subscribe();
    void post(std::function<void()> task);

    const std::shared_ptr<util::MipcWrapper> m_mipcWrapper;
    std::shared_ptr<util::PowerResourceWrapper> m_wakeLock;
    int m_soundState = SILENCE;
    std::mutex m_mutex;
    std::atomic<bool> m_enabled{false};
    std::shared_ptr<util::MipcWrapper::Property<int>> m_ignoreProperty;
    bool m_canIgnoreLpmEvents = false;

private:
    class Subscriber;
    std::shared_ptr<Subscriber> m_subscriber;
    std::shared_ptr<util::MipcWrapper::Subscription> m_subscription;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

class LimitedLPMSoundStateEventHandler : public LPMSoundStateEventHandler {
public:
    enum LimitedLpmTreatment : int32_t {
        CPU_FULL_NW_FULL_ALWAYS = 0,
        CPU_FULL_NW_FULL_ON_SD = 1,
        CPU_POWERSAVE_NW_FULL_ON_SD = 2,
        NEVER_LOCK = 3,
    };
    static constexpr int DEFAULT_TREATMENT = CPU_POWERSAVE_NW_FULL_ON_SD;
    // The mute state in which the privacy mode is on.
    static constexpr int PRIVACY_MUTE_STATE = 9;

    // The treatment's name; empty for a value outside 0..3.
    static const char* treatmentName(int treatment);

    LimitedLPMSoundStateEventHandler(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                     std::weak_ptr<inputreceiver::InputClientInterface> inputClient);

    void onLPMSoundEvent(util::EventWrapper& event) override;
    void handleSoundState(int state) override;
    bool validateProperty(const std::string& name, int value) override;
    void onSetupStateChange(int state) override;
    void onTapToStart() override;
    void handleLimitedLpmSdHandlerModeChange(int treatment);
    bool isWakeLockHeld();

protected:
    bool initialize() override;

private:
    bool isPrivacyModeStateEnabled();
    void registerIgnoreLpmSoundEventProp();
    int getCurrentLimitedLPMTreatmentFromProp();
    void setCurrentLimitedLPMTreatmentFromProp(int treatment);
    void acquire();
    void release();

    std::shared_ptr<util::MipcWrapper::Property<int>> m_modeProperty;
    // None applied yet: a value no treatment has.
    int m_treatment = -1;
    const std::weak_ptr<inputreceiver::InputClientInterface> m_inputClient;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
