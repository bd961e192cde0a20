// Takes the media stack mode from an experiment treatment, remembers it and
// tells the platform about a mode change only while the speaker is idle.
#ifndef OXAD_MEDIASTACKMODESELECTOR_H
#define OXAD_MEDIASTACKMODESELECTOR_H

#include <memory>
#include <string>

#include "oxad/SplitbenchManager.h"
#include "oxad/Timer.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT MediaStackModeSelector : public SplitbenchObserver,
                                           public std::enable_shared_from_this<MediaStackModeSelector> {
public:
    static constexpr const char *kSettingKey = "MediaStackMode";
    static constexpr int64_t kIdleThresholdS = 3600;
    static constexpr int64_t kBootMatchToleranceS = 60;
    static constexpr int64_t kRecheckS = 3605;

    MediaStackModeSelector();
    ~MediaStackModeSelector() override;

    // The official mode: this engine runs the legacy stack.
    static MediaStackMode mode() { return MediaStackMode::Legacy; }
    // No experiment drives the selector.
    void initSplitbench() {}
    void onNewTreatment(const std::string &treatment) override;
    void maybeNotifyModeChange(MediaStackMode mode);

private:
    std::shared_ptr<Timer<BootTimeClock>> mTimer;
};

}  // namespace Oxad

#endif
