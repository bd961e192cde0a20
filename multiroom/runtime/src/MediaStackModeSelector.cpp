#include "oxad/MediaStackModeSelector.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "oxad/AudioDistributionManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/KeyValueSettings.h"

namespace Oxad {

MediaStackModeSelector::MediaStackModeSelector() {
    if (std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm)) mTimer = timers->newSteadyTimer(TimerType::LowPrio);
}

MediaStackModeSelector::~MediaStackModeSelector() {
    if (mTimer) mTimer->invalidate();
}

void MediaStackModeSelector::onNewTreatment(const std::string &treatment) {
    if (mTimer) mTimer->cancel();
    MediaStackMode selected = MediaStackMode::Legacy;
    if (treatment == SplitbenchManager::kTreatment1) {
        selected = MediaStackMode::MediaQuillon;
    } else if (treatment == SplitbenchManager::kTreatment2) {
        selected = MediaStackMode::MediaPortability;
    } else if (treatment != SplitbenchManager::kControl) {
        OXAD_LOG(kLogError, "MediaStackModeSelector:onNewTreatment:unknown treatment %s, default to legacy mode",
                 treatment.c_str());
    }
    OXAD_LOG(kLogInfo, "MediaStackModeSelector:onNewTreatment:received treatment %s, mode %d (%s)", treatment.c_str(),
             int(selected), CommonUtil::toString(selected).c_str());
    const MediaStackMode before = mode();
    if (Vp::get(Vp::mkvs)) KeyValueSettings::saveSetting(kSettingKey, int(selected));
    const MediaStackMode after = mode();
    OXAD_LOG(kLogInfo, "MediaStackModeSelector:onNewTreatment:official mode might have changed %d (%s) -> %d (%s)",
             int(before), CommonUtil::toString(before).c_str(), int(after), CommonUtil::toString(after).c_str());
    maybeNotifyModeChange(after);
}

void MediaStackModeSelector::maybeNotifyModeChange(MediaStackMode m) {
    OSInterface *osi = Vp::mosi;
    const int64_t deviceIdle = osi ? osi->getDeviceIdleTime() : 0;
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    // Without a distribution manager nothing plays: only the user's idleness counts.
    const int64_t playbackIdle = distribution ? distribution->playbackIdleTime() : deviceIdle;
    const int64_t boot = std::chrono::duration_cast<std::chrono::seconds>(BootTimeClock::now().time_since_epoch()).count();
    std::ostringstream facts;
    facts << "MediaStackModeSelector:maybeNotifyModeChange:deviceIdleS=" << deviceIdle
          << ", playbackIdleS=" << playbackIdle << ", thresholdS=" << kIdleThresholdS << ", bootTimeS=" << boot
          << ", idleMatchesBootThresholdS=" << kBootMatchToleranceS;
    OXAD_LOG(kLogInfo, "%s", facts.str().c_str());
    const int64_t idle = std::min(deviceIdle, playbackIdle);
    if (idle >= kIdleThresholdS || std::llabs(idle - boot) <= kBootMatchToleranceS) {
        OXAD_LOG(kLogInfo, "MediaStackModeSelector:maybeNotifyModeChange:notifying mode change to %d (%s)", int(m),
                 CommonUtil::toString(m).c_str());
        if (osi) osi->onMediaStackModeChanged(m);
        return;
    }
    const int64_t wait = kRecheckS - idle;
    OXAD_LOG(kLogInfo, "MediaStackModeSelector:maybeNotifyModeChange:recheck in %lld seconds", (long long)wait);
    if (!mTimer) return;
    std::weak_ptr<MediaStackModeSelector> self = weak_from_this();
    mTimer->expiresAt(BootTimeClock::now() + std::chrono::seconds(wait));
    mTimer->asyncWait([self, m](TimerCallbackCode code) {
        if (code == TimerCallbackCode::Cancelled) return;
        if (std::shared_ptr<MediaStackModeSelector> selector = self.lock()) selector->maybeNotifyModeChange(m);
    });
}

}  // namespace Oxad
