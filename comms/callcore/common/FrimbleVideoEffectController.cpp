#include "FrimbleVideoEffectController.h"

#include "talkutil/Logger.h"
#include "talkutil/Timer.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kTag[] = "FrimbleVideoEffectController";
constexpr unsigned long kFadeOutAfterMs = 10000;
// Interpreted by the media session, sent exactly as written.
const char kFullStrength[] =
    "[{Format:1.0}, {name:FRIMBLE, enable:true, EFFECT:Box, STREAMS:3, STRENGTH:1.0, TIME:0.0, "
    "TRANSITION:Normal, WIDTH:64}]";
const char kFadeOut[] =
    "[{Format:1.0}, {name:FRIMBLE, enable:true, EFFECT:Box, STREAMS:3, STRENGTH:0.0, TIME:2.5, "
    "TRANSITION:Normal, WIDTH:64}]";
const char kEnd[] = "[{Format:1.0}, {name:FRIMBLE, enable:false}]";

}  // namespace

FrimbleVideoEffectController::FrimbleVideoEffectController(SharedPtr<MediaSessionInterface> mediaSession,
                                                           Executor &executor)
    : m_mediaSession(std::move(mediaSession)), m_executor(executor) {
    Logger::logInfo("Constructor FrimbleVideoEffectController", kTag);
}

FrimbleVideoEffectController::~FrimbleVideoEffectController() {
    Logger::logInfo("Destructor FrimbleVideoEffectController", kTag);
}

std::string FrimbleVideoEffectController::fullStrengthCommand() { return kFullStrength; }
std::string FrimbleVideoEffectController::fadeOutCommand() { return kFadeOut; }
std::string FrimbleVideoEffectController::endCommand() { return kEnd; }

void FrimbleVideoEffectController::start() {
    Logger::logInfo("start", kTag);
    m_mediaSession->enableVideoEffects();
    m_mediaSession->applyVideoEffect(kFullStrength);
    SharedPtr<FrimbleVideoEffectController> self(this);
    m_timerHandle = Timer::setTimer("VideoEffectTimer", kFadeOutAfterMs, this,
                                    &FrimbleVideoEffectController::handleVideoEffectTimerExpiry, self);
}

void FrimbleVideoEffectController::stop() {
    Logger::logInfo("stop", kTag);
    m_mediaSession->applyVideoEffect(kFadeOut);
}

void FrimbleVideoEffectController::shutdown() {
    Logger::logInfo("shutdown", kTag);
    if (m_timerHandle != nullptr) {
        Timer::cancelTimer(m_timerHandle);
        m_timerHandle = nullptr;
    }
    m_mediaSession->applyVideoEffect(kEnd);
    m_mediaSession->disableVideoEffects();
    m_isShutdown = true;
}

void FrimbleVideoEffectController::handleVideoEffectTimerExpiry(SharedPtr<FrimbleVideoEffectController> &self) {
    Logger::logInfo("handleVideoEffectTimerExpiry", kTag);
    m_executor.submit("FrimbleVideoEffectController::executeVideoEffectTimerExpiry", this,
                      &FrimbleVideoEffectController::executeVideoEffectTimerExpiry, self);
}

void FrimbleVideoEffectController::executeVideoEffectTimerExpiry(SharedPtr<FrimbleVideoEffectController> &) {
    Logger::logInfo("executeVideoEffectTimerExpiry", kTag);
    m_timerHandle = nullptr;
    if (!m_isShutdown) {
        stop();
    }
}

}  // namespace callCore
}  // namespace commsPackage
