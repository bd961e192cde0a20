// Why the voice service cannot be reached, told as one prompt; and the
// earcon audio channel held for the UX event daemon.
#include <thread>

#include "UXEventArbitratorLog.h"
#include "ujo_lurex.h"
#include "vantor/interaction/UXEventArbitrator.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

using namespace uxlog;
namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

namespace {
constexpr int32_t kNetworkAnalysis = 4;
// Each recommendation is one bit of m_inferenceBits, so several can arrive together: device and
// router restart give 0x8000 + 0x10000 = 0x18000.
constexpr uint32_t kDeviceRestart = 1u << 15;
constexpr uint32_t kRouterRestart = 1u << 16;
constexpr uint32_t kPasswordUpdate = 1u << 17;
constexpr std::chrono::milliseconds kDiagnosticsWait{200};
// 300000 ms is five minutes of uptime.
constexpr std::chrono::milliseconds kFatalAfterBoot{300000};
constexpr std::chrono::milliseconds kFocusWait{500};
constexpr std::chrono::milliseconds kFocusRetryDelay{50};
constexpr int kFocusAttempts = 3;
constexpr int kCloudConnected = 2;
constexpr int kNetworkDisconnected = 0;
constexpr int kConnectedToInternet = 2;
}  // namespace

// A null clock selects the steady one, so waitClock has a clock to return after any call. Waits
// already running keep the clock they fetched at their start.
void UXEventArbitrator::setWaitClock(std::shared_ptr<util::TaskClock> clock) {
    std::lock_guard<std::mutex> lock(m_clockMutex);
    m_waitClock = clock ? std::move(clock) : util::TaskClock::steady();
}

// Uses a mutex of its own because it is called with m_mutex or m_focusMutex held. Neither of those
// may be taken while m_clockMutex is held.
std::shared_ptr<util::TaskClock> UXEventArbitrator::waitClock() {
    std::lock_guard<std::mutex> lock(m_clockMutex);
    return m_waitClock;
}

// Waits until done() is true or the timeout has passed on the injected clock, which may run
// differently from real time. The caller holds lock on entry and gets it back on return, but it is
// released during the wait, so other guarded state may have changed. done() is evaluated with the
// lock held.
template <typename Done>
bool UXEventArbitrator::waitOnClock(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                    std::chrono::milliseconds timeout, Done done) {
    const auto clock = waitClock();
    const auto deadline = clock->now() + timeout;
    // Every wake-up looks at what came: a notification given while the
    // waiter was between its clock's wake-ups (retaking the lock) finds it
    // not waiting, and would be missed until the deadline.
    while (!done()) {
        // Checked after done(), so an answer that is there at the deadline still counts as one. A
        // zero timeout returns false without waiting unless done() is already true.
        if (clock->now() >= deadline) return false;
        // wakeBy chooses the real time to wake up at. That may come before the deadline, so waking
        // up here does not mean a timeout.
        condition.wait_until(lock, clock->wakeBy(deadline));
    }
    return true;
}

// Loops because one sleep may end before the injected clock has reached the target time. Callers
// should not hold a mutex across it.
void UXEventArbitrator::sleepOnClock(std::chrono::milliseconds duration) {
    const auto clock = waitClock();
    const auto until = clock->now() + duration;
    while (clock->now() < until) std::this_thread::sleep_until(clock->wakeBy(until));
}

// Entry point for callers that do not hold m_mutex; payload is null when the check comes from
// inside the arbitrator. A unique_lock is used because the diagnostics wait further down has to
// release the mutex.
void UXEventArbitrator::checkAndPlayUxError(util::VipcPayload* payload, bool suppress) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (payload) {
        int value = 0;
        if (!payload->getIntParam(value)) {
            error("checkAndPlayUxError", "VipcGetIntParamFailed");
            value = 0;
        }
        // The animation is pushed ahead of the prompt and does not follow suppress. An unreadable
        // parameter counts as 0, which leaves it out.
        if (value != 0) pushUXEventLockedToQueue("oobe-error-animation", UXIntent::SET);
    }
    checkAndPlayUxErrorLocked(lock, suppress);
}

// Needs m_mutex held. The metric names the prompt that was chosen, whether or not suppress is set.
void UXEventArbitrator::raisePromptLocked(const std::string& name, bool suppress) {
    pushUXEventLockedToQueue(name, UXIntent::SET, false, suppress);
    util::QzmMetricsWrapper record("wifiQZM", "wifi-tts");
    record.addDimension("key", name);
}

// Without a live observer the answer is true, and isLocalEngineUnavailable answers false. A
// missing observer therefore does not lead to a prompt that blames the engine.
bool UXEventArbitrator::canProcessUtterance() {
    auto observer = m_selectedEngineObserver.lock();
    return !observer || observer->canProcessUtterance();
}

bool UXEventArbitrator::isLocalEngineUnavailable() {
    auto observer = m_selectedEngineObserver.lock();
    return observer && observer->isLocalEngineUnavailable();
}

// Picks the prompt from registration, diagnostics, cloud status, alert and network state, in that
// order of precedence. For example, a registered device with internet but no cloud, no alert and a
// working engine gets error-noorlinpostlaunchmsg. The same device without internet gets
// error-nowifipostlaunchmsg. Needs m_mutex held through lock.
void UXEventArbitrator::checkAndPlayUxErrorLocked(std::unique_lock<std::mutex>& lock, bool suppress) {
    const bool registered = m_authInfoRetriever->isDeviceRegistered();
    if (m_secondSettings && m_secondSettings->suppressesErrorPrompts()) suppress = true;
    // Diagnostics run only for a registered device, and true means that they already raised the
    // prompt. They can release the mutex while waiting, so the network and alert state used below
    // is read after them.
    if (registered && handleLurexEarconsLocked(lock, suppress || m_alertActive)) return;
    const int cloud = m_networkStateProvider->getConnectionStatus();
    const char* noWifi = registered ? "error-nowifipostlaunchmsg" : "error-nowifiprelaunchmsg";
    if (cloud == kCloudConnected) {
        warn("checkAndPlayUxErrorLocked", "future resolved to false ", "but networkStatus", "CONNECTED");
        // This does not end the branch: if the device also lacks internet and the local engine is
        // unavailable, the Wi-Fi prompt follows.
        if (!canProcessUtterance()) handleDoNotSendVoiceRecordingEarcon(suppress);
        if (m_networkConnectionState == kConnectedToInternet || !isLocalEngineUnavailable()) return;
        return raisePromptLocked(noWifi, suppress);
    }
    if (!registered && m_networkConnectionState == kNetworkDisconnected)
        return raisePromptLocked("error-noprofilepreregistration", suppress);
    // An active alert takes precedence over the more specific prompts that follow.
    if (m_alertActive) return raisePromptLocked("wifi-down-withoutTTS", suppress);
    if (m_networkConnectionState == kConnectedToInternet) {
        if (!registered) return raisePromptLocked("error-regprelaunchmsg", suppress);
        if (!canProcessUtterance()) return handleDoNotSendVoiceRecordingEarcon(suppress);
        return raisePromptLocked("error-noorlinpostlaunchmsg", suppress);
    }
    raisePromptLocked(noWifi, suppress);
}

// Starts an analysis and waits up to 200 ms for nonzero inference bits, releasing m_mutex
// meanwhile. Returns true only if it raised a prompt; on failure, timeout or unusable bits the
// caller goes on to its own rules.
bool UXEventArbitrator::handleLurexEarconsLocked(std::unique_lock<std::mutex>& lock, bool suppress) {
    const int status = ujoLurex_analyzeAsync(kNetworkAnalysis, &ujoLurexCallback, this);
    if (status != 0) return error("handleLurexEarconsLocked", "LUREX Api Failure", "status", status), false;
    if (!waitOnClock(m_inferenceCondition, lock, kDiagnosticsWait, [this] { return m_inferenceBits != 0; })) {
        return error("handleLurexEarconsLocked", "ujoLurex_analyzeAsync Timed out"), false;
    }
    const uint32_t bits = m_inferenceBits;
    // Zero stands for "no answer yet" in the wait above, so the bits are consumed here; otherwise
    // the next check would take them for its own answer.
    m_inferenceBits = 0;
    if (!(bits & (kDeviceRestart | kRouterRestart | kPasswordUpdate)))
        return warn("handleLurexEarconsLocked", "Unhandled Lurex Inference Set"), false;
    // The password advice wins over both restarts, even if all three bits are set.
    if (bits & kPasswordUpdate) {
        info("handleLurexEarconsLocked", "Lurex Inference : UJO_WIFI_PASSWORD_UPDATE_RECOMMENDED (Update Wifi Password)",
             "suppressEarcon", suppress);
        raisePromptLocked("network-offline-update-wifi-info", suppress);
        return true;
    }
    // Must be tested before the router bit alone, which would also match 0x18000 and drop the
    // device from the advice.
    if ((bits & kDeviceRestart) && (bits & kRouterRestart)) {
        info("handleLurexEarconsLocked",
             "Lurex Inferences : UJO_DEVICE_RESTART_RECOMMENDED, UJO_WIFI_ROUTER_RESTART_RECOMMENDED (Restart Device "
             "and Router)",
             "suppressEarcon", suppress);
        raisePromptLocked("network-offline-restart-router-device", suppress);
        return true;
    }
    if (bits & kRouterRestart) {
        info("handleLurexEarconsLocked", "Lurex Inference : UJO_WIFI_ROUTER_RESTART_RECOMMENDED (Restart Router)",
             "suppressEarcon", suppress);
        raisePromptLocked("network-offline-restart-router", suppress);
        return true;
    }
    // Reached when the device restart bit is set without the other two, since there is no prompt
    // for that case alone.
    warn("handleLurexEarconsLocked", "Unhandled Lurex Inference Case");
    return false;
}

// Pushes to the queue, so m_mutex must be held. The second counter is added only past five minutes
// of uptime; if the uptime cannot be read, the prompt and the first counter still stand.
void UXEventArbitrator::handleDoNotSendVoiceRecordingEarcon(bool suppress) {
    pushUXEventLockedToQueue("error-donotsendvoicerecordingmsg", UXIntent::SET, false, suppress);
    util::createAppMetricsWrapper(kTag)->addCounter("DoNotSendVoiceRecordingErrorPrompt", 1);
    std::chrono::milliseconds sinceBoot{0};
    if (!util::System::getCurrentBootTimeMillis(sinceBoot))
        return error("handleDoNotSendVoiceRecordingEarcon", "Could not get the current system time.");
    if (sinceBoot > kFatalAfterBoot)
        util::createAppMetricsWrapper(kTag)->addCounter("DoNotSendVoiceRecordingFatal", 1);
}

void UXEventArbitrator::setFocusAnswerHold(std::function<void()> hold) {
    std::lock_guard<std::mutex> lock(m_focusMutex);
    m_focusAnswerHold = std::move(hold);
}

// Returns the current state at once if focus is already held. Otherwise it makes up to three
// attempts, each waiting at most 500 ms, with 50 ms between them. Without a hold function that is
// about 3 × 550 = 1650 ms at worst. A timeout ends the loop without another attempt.
UXEventArbitrator::FocusState UXEventArbitrator::requestAudioFocusInternal() {
    std::unique_lock<std::mutex> lock(m_focusMutex);
    if (m_focusState != FocusState::NONE) return m_focusState;
    if (!m_focusManager) return error("requestAudioFocusInternal", "Null FocusManagerInterface"), m_focusState;
    for (int attempt = 0; attempt < kFocusAttempts; ++attempt) {
        auto activity = FocusManager::Activity::create(kTag, m_focusObserver, 0);
        m_focusStatesSeen.clear();
        m_waitingForFocus = true;
        // Called with m_focusMutex held, while onFocusChanged needs that mutex. The answer must
        // therefore come on another thread, and it gets through once the wait below releases the
        // lock.
        if (!m_focusManager->acquireChannel(FocusManager::EARCON_CHANNEL_NAME, activity)) {
            m_waitingForFocus = false;
            error("requestAudioFocusInternal", "UnableToAcquireChannel", FocusManager::EARCON_CHANNEL_NAME);
            return m_focusState;
        }
        auto granted = [this] {
            // Looks through the recorded states instead of m_focusState, because a grant may be
            // followed by a loss before this thread wakes up.
            for (int32_t state : m_focusStatesSeen)
                if (state != static_cast<int32_t>(FocusState::NONE)) return true;
            return false;
        };
        const bool answered = waitOnClock(m_focusCondition, lock, kFocusWait, granted);
        if (answered && m_focusAnswerHold) {
            // Copied and run without the lock, so focus changes can arrive meanwhile.
            // m_waitingForFocus is still true, which means that they are recorded as well.
            const auto hold = m_focusAnswerHold;
            lock.unlock();
            hold();
            lock.lock();
        }
        m_waitingForFocus = false;
        if (!answered) {
            error("requestAudioFocusInternal", "FocusTransitionTimedOut");
            break;
        }
        int32_t first = static_cast<int32_t>(FocusState::NONE);
        for (int32_t state : m_focusStatesSeen)
            if (state != static_cast<int32_t>(FocusState::NONE)) {
                first = state;
                break;
            }
        // The first grant still being the current state means that focus has settled. If
        // FOREGROUND was followed by NONE, the two differ and the channel is asked for again.
        if (first == static_cast<int32_t>(m_focusState)) break;
        info("requestAudioFocusInternal", "WaitToRetryAcquireFocus", "delay", kFocusRetryDelay.count());
        lock.unlock();
        sleepOnClock(kFocusRetryDelay);
        lock.lock();
        // Focus may have come back during the unlocked delay, in which case another acquire is not
        // needed.
        if (m_focusState != FocusState::NONE) break;
    }
    m_focusStatesSeen.clear();
    return m_focusState;
}

// Does nothing while a request is waiting, so it cannot take away a channel that is just being
// acquired. m_focusState is not changed here; it follows from the observer's callback.
void UXEventArbitrator::releaseAudioFocus() {
    std::lock_guard<std::mutex> lock(m_focusMutex);
    if (m_focusState == FocusState::NONE || m_waitingForFocus || !m_focusManager) return;
    m_focusManager->releaseChannel(FocusManager::EARCON_CHANNEL_NAME, m_focusObserver);
}

// Holds the observer's own mutex across the call, so once detach has returned no callback can
// still be using the owner. The order is observer mutex first, then m_focusMutex, so detach must
// not be called with m_focusMutex held.
void UXEventArbitrator::FocusObserver::onFocusChanged(FocusState newFocus, MixingBehavior behavior) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owner) m_owner->onFocusChanged(newFocus, behavior);
}

void UXEventArbitrator::FocusObserver::detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = nullptr;
}

void UXEventArbitrator::onFocusChanged(FocusState newFocus, MixingBehavior behavior) {
    std::lock_guard<std::mutex> lock(m_focusMutex);
    info("onFocusChanged", "newFocus", sdk::focusStateToString(newFocus), "currentFocus",
         sdk::focusStateToString(m_focusState), "MixingBehavior", sdk::mixingBehaviorToString(behavior));
    m_focusState = newFocus;
    // Recorded only during a request, so the list holds the answers to that attempt and does not
    // grow otherwise.
    if (m_waitingForFocus) m_focusStatesSeen.push_back(static_cast<int32_t>(newFocus));
    m_focusCondition.notify_all();
}

}  // namespace vantorApp
}  // namespace corvane
