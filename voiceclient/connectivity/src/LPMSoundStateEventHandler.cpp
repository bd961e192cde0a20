#include "vantor/connectivity/LPMSoundStateEventHandler.h"

#include <string>

#include "clientsdk/Logger.h"
#include "vantor/connectivity/SharedStates.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkCritical;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kBaseTag = "LPMSoundStateEventHandler";
constexpr const char* kTag = "LimitedLPMSoundStateEventHandler";
// This device may ignore the sound reports when asked to.
constexpr bool kDeviceCanIgnoreLpmEvents = true;
constexpr int kSetupComplete = 6;

// The power-service resource flags of each treatment.
uint32_t treatmentFlags(int treatment) {
    return treatment == LimitedLPMSoundStateEventHandler::CPU_FULL_NW_FULL_ALWAYS ||
                   treatment == LimitedLPMSoundStateEventHandler::CPU_FULL_NW_FULL_ON_SD
               ? 0x55
               : 0x54;
}

}  // namespace

// Reaches the handler from the bus library's thread while it lives.
class LPMSoundStateEventHandler::Subscriber : public util::EventSubscriber {
public:
    explicit Subscriber(LPMSoundStateEventHandler* handler) : m_handler(handler) {}
    void onEvent(util::EventWrapper& event, const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handler) m_handler->onLPMSoundEvent(event);
    }
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = nullptr;
    }

private:
    std::mutex m_mutex;
    LPMSoundStateEventHandler* m_handler;
};

const char* LPMSoundStateEventHandler::soundStateName(int state) {
    switch (state) {
        case SOUND_DETECTED:
            return "SOUND_DETECTED";
        case SILENCE:
            return "SILENCE";
        case LIMITED_SOUND_DETECTED:
            return "LIMITED_SOUND_DETECTED";
        case LIMITED_SILENCE:
            return "LIMITED_SILENCE";
        default:
            return "";
    }
}

std::shared_ptr<LPMSoundStateEventHandler> LPMSoundStateEventHandler::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::weak_ptr<inputreceiver::InputClientInterface> inputClient) {
    if (!mipcWrapper) {
        ocsdkError(LogEntry(kBaseTag, "create").m("null MipcWrapper"));
        return nullptr;
    }
    if (inputClient.expired()) {
        ocsdkError(LogEntry(kBaseTag, "create").m("null InputClient"));
        return nullptr;
    }
    std::shared_ptr<LPMSoundStateEventHandler> handler =
        std::make_shared<LimitedLPMSoundStateEventHandler>(std::move(mipcWrapper), std::move(inputClient));
    if (!handler->initialize()) {
        ocsdkError(LogEntry(kBaseTag, "create").m("cannot initialize LPMSoundStateEventHandler"));
        return nullptr;
    }
    return handler;
}

LPMSoundStateEventHandler::LPMSoundStateEventHandler(std::shared_ptr<util::MipcWrapper> mipcWrapper)
    : m_mipcWrapper(std::move(mipcWrapper)), m_subscriber(std::make_shared<Subscriber>(this)) {}

LPMSoundStateEventHandler::~LPMSoundStateEventHandler() {
    ocsdkInfo(LogEntry(kBaseTag, "~LPMSoundStateEventHandler").m("Destructor"));
    // A report in flight finishes first; none reaches the handler after.
    m_subscriber->close();
    m_subscription.reset();
    m_executor.shutdown();
}

bool LPMSoundStateEventHandler::subscribe() {
    m_subscription = m_mipcWrapper->subscribe(SOURCE_SERVICE, SOUND_EVENT, m_subscriber);
    if (m_subscription) return true;
    ocsdkError(LogEntry(kBaseTag, "mipcSubscribeFailed").d(SOUND_EVENT, "event not registered"));
    return false;
}

void LPMSoundStateEventHandler::post(std::function<void()> task) { m_executor.execute(std::move(task)); }

void LPMSoundStateEventHandler::addLPMSoundEventObserver(const std::shared_ptr<LPMSoundEventObserver>& observer) {
    ocsdkInfo(LogEntry(kBaseTag, "addLPMSoundEventObserver").m("Added LPMSoundEventObserver"));
    addObserver(observer);
}

bool LPMSoundStateEventHandler::validate(const std::string& name, int value) { return validateProperty(name, value); }

const char* LimitedLPMSoundStateEventHandler::treatmentName(int treatment) {
    switch (treatment) {
        case CPU_FULL_NW_FULL_ALWAYS:
            return "CPU_FULL_NW_FULL_ALWAYS";
        case CPU_FULL_NW_FULL_ON_SD:
            return "CPU_FULL_NW_FULL_ON_SD";
        case CPU_POWERSAVE_NW_FULL_ON_SD:
            return "CPU_POWERSAVE_NW_FULL_ON_SD";
        case NEVER_LOCK:
            return "NEVER_LOCK";
        default:
            return "";
    }
}

LimitedLPMSoundStateEventHandler::LimitedLPMSoundStateEventHandler(
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::weak_ptr<inputreceiver::InputClientInterface> inputClient)
    : LPMSoundStateEventHandler(std::move(mipcWrapper)), m_inputClient(std::move(inputClient)) {}

bool LimitedLPMSoundStateEventHandler::initialize() {
    m_canIgnoreLpmEvents = kDeviceCanIgnoreLpmEvents;
    ocsdkInfo(LogEntry(kTag, "initialize").d("can device ignore LPM events?", m_canIgnoreLpmEvents));
    if (!subscribe()) return false;
    m_soundState = isPrivacyModeStateEnabled() ? LIMITED_SILENCE : LIMITED_SOUND_DETECTED;
    handleLimitedLpmSdHandlerModeChange(getCurrentLimitedLPMTreatmentFromProp());
    if (!m_wakeLock) {
        ocsdkError(LogEntry(kTag, "PowerResourceWrapperCreateFailed"));
        return false;
    }
    if (m_canIgnoreLpmEvents) registerIgnoreLpmSoundEventProp();
    m_modeProperty = m_mipcWrapper->registerProperty(
        MODE_PROPERTY, getCurrentLimitedLPMTreatmentFromProp(),
        std::static_pointer_cast<util::PropertyValidator<int>>(shared_from_this()));
    return true;
}

void LimitedLPMSoundStateEventHandler::registerIgnoreLpmSoundEventProp() {
    const int enabled = util::System::getPropertyInt(LPM_ENABLED_PROPERTY, 1);
    const int initial = enabled != 1 ? 1 : 0;
    ocsdkInfo(LogEntry(kTag, "registerIgnoreLpmSoundEventProp").d("InitialIgnoreLPMValue", initial));
    m_ignoreProperty = m_mipcWrapper->registerProperty(
        IGNORE_PROPERTY, initial, std::static_pointer_cast<util::PropertyValidator<int>>(shared_from_this()));
}

int LimitedLPMSoundStateEventHandler::getCurrentLimitedLPMTreatmentFromProp() {
    const int treatment = util::System::getPropertyInt(TREATMENT_PROPERTY, -1);
    ocsdkInfo(LogEntry(kTag, "getCurrentLimitedLPMTreatmentFromProp").d("currentLimitedLPMTreatment", treatment));
    if (treatment >= CPU_FULL_NW_FULL_ALWAYS && treatment <= NEVER_LOCK) return treatment;
    ocsdkWarn(LogEntry(kTag, "getCurrentLimitedLPMTreatmentFromProp")
                  .m("currentLimitedLPMTreatment is out of bounds, resorting to default treatment"));
    return DEFAULT_TREATMENT;
}

void LimitedLPMSoundStateEventHandler::setCurrentLimitedLPMTreatmentFromProp(int treatment) {
    if (!util::System::setProperty(TREATMENT_PROPERTY, std::to_string(treatment).c_str()))
        ocsdkCritical(LogEntry(kTag, "setCurrentLimitedLPMTreatmentFromProp")
                          .m("Failed to set Limited LPM mode")
                          .d("prop", TREATMENT_PROPERTY));
}

void LimitedLPMSoundStateEventHandler::acquire() {
    if (!m_wakeLock->isPowerResourceAcquired()) m_wakeLock->acquirePowerResource();
}

void LimitedLPMSoundStateEventHandler::release() {
    if (m_wakeLock->isPowerResourceAcquired()) m_wakeLock->releasePowerResource();
}

bool LimitedLPMSoundStateEventHandler::isWakeLockHeld() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wakeLock && m_wakeLock->isPowerResourceAcquired();
}

void LimitedLPMSoundStateEventHandler::handleLimitedLpmSdHandlerModeChange(int treatment) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (treatment == m_treatment) {
        ocsdkWarn(LogEntry(kTag, "handleLimitedLpmSdHandlerModeChange").d("DuplicateModeChange", treatmentName(treatment)));
        return;
    }
    m_treatment = treatment;
    if (treatment < CPU_FULL_NW_FULL_ALWAYS || treatment > NEVER_LOCK) {
        ocsdkError(LogEntry(kTag, "handleLimitedLpmSdHandlerModeChange").d("InvalidMode", treatmentName(treatment)));
        return;
    }
    m_wakeLock = util::PowerResourceWrapper::createWithResourceFlags(RESOURCE_NAME, treatmentFlags(treatment), false);
    if (!m_wakeLock) {
        ocsdkError(LogEntry(kTag, "handleLimitedLpmSdHandlerModeChange").m("ErrorCreatingPowerResourceWrapper"));
        return;
    }
    if (treatment == NEVER_LOCK) {
        release();
    } else if (m_soundState == LIMITED_SOUND_DETECTED) {
        m_wakeLock->acquirePowerResource();
    }
    setCurrentLimitedLPMTreatmentFromProp(treatment);
}

void LimitedLPMSoundStateEventHandler::handleSoundState(int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (state != LIMITED_SOUND_DETECTED && state != LIMITED_SILENCE) {
        ocsdkError(LogEntry(kTag, "handleSoundState").d("InvalidSoundState", soundStateName(state)));
        return;
    }
    if (state == m_soundState) {
        ocsdkWarn(LogEntry(kTag, "handleSoundState").m("Repeat state event. No further processing"));
        return;
    }
    m_soundState = state;
    if (!m_wakeLock) {
        ocsdkWarn(LogEntry(kTag, "handleLimitedSoundStateFailed").d("reason", "NullPowerResourceWrapper"));
        return;
    }
    switch (m_treatment) {
        case CPU_FULL_NW_FULL_ON_SD:
        case CPU_POWERSAVE_NW_FULL_ON_SD:
            return state == LIMITED_SILENCE ? release() : acquire();
        case CPU_FULL_NW_FULL_ALWAYS:
            return acquire();
        case NEVER_LOCK:
            return release();
        default:
            return;
    }
}

void LimitedLPMSoundStateEventHandler::onLPMSoundEvent(util::EventWrapper& event) {
    if (m_canIgnoreLpmEvents && m_ignoreProperty && m_ignoreProperty->getValue() == 1) {
        ocsdkInfo(LogEntry(kTag, "onLPMSoundEvent").m("Ignoring LPM sound event"));
        return;
    }
    if (!m_enabled) {
        ocsdkInfo(LogEntry(kTag, "onLPMSoundEvent").m("LPMSoundStateEventHandler not enabled yet"));
        return;
    }
    int state = 0;
    if (!event.getParam(state)) {
        ocsdkError(LogEntry(kTag, "extractSoundState").m("Unable to get Sound Event Value"));
        ocsdkError(LogEntry(kTag, "onLPMSoundEvent").m("Unable to get Sound Event Value"));
        return;
    }
    ocsdkInfo(LogEntry(kTag, "onLPMSoundEvent").d("LimitedLPMSoundEvent with value", soundStateName(state)));
    post([this, state] { handleSoundState(state); });
}

bool LimitedLPMSoundStateEventHandler::validateProperty(const std::string& name, int value) {
    if (name == IGNORE_PROPERTY) {
        // While reports are ignored the device keeps the sound-detected policy.
        if (value == 1) post([this] { handleSoundState(LIMITED_SOUND_DETECTED); });
        return true;
    }
    if (name == MODE_PROPERTY) {
        post([this, value] { handleLimitedLpmSdHandlerModeChange(value); });
        return true;
    }
    return false;
}

void LimitedLPMSoundStateEventHandler::onSetupStateChange(int state) {
    if (state != kSetupComplete || m_enabled) return;
    handleSoundState(isPrivacyModeStateEnabled() ? LIMITED_SILENCE : LIMITED_SOUND_DETECTED);
    m_enabled = true;
    ocsdkInfo(LogEntry(kTag, "onSetupStateChange").m("LPMSoundStateEventHandler Enabled"));
}

void LimitedLPMSoundStateEventHandler::onTapToStart() {
    ocsdkInfo(LogEntry(kTag, "onTapToStart").m("Invoking LPMSoundStateHandler on Tap Button Press"));
    handleSoundState(LIMITED_SOUND_DETECTED);
}

bool LimitedLPMSoundStateEventHandler::isPrivacyModeStateEnabled() {
    auto client = m_inputClient.lock();
    if (!client) {
        ocsdkError(LogEntry(kTag, "isPrivacyModeStateEnabled").m("GetMuteStateMipcPropFailed"));
        return false;
    }
    const int muteState = client->getMuteState();
    ocsdkInfo(LogEntry(kTag, "isPrivacyModeStateEnabled").d("muteState", muteState));
    return muteState == PRIVACY_MUTE_STATE;
}

}  // namespace vantorApp
}  // namespace corvane
