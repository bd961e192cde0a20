// One player's output to a main route and further routes: the main route
// is started, stopped and asked; every write it takes goes to the others
// as well, whose results do not count.
#ifndef LYRANTDEVICE_MULTI_ROUTE_PLAYBACK_DELEGATE_H
#define LYRANTDEVICE_MULTI_ROUTE_PLAYBACK_DELEGATE_H

#include <memory>
#include <vector>

#include "lyrant/Log.h"
#include "lyrant/PlaybackDelegate.h"
#include "lyrantdevice_export.h"

namespace lyrant {

class LYRANTDEVICE_EXPORT MultiRoutePlaybackDelegate : public PlaybackDelegate {
public:
    // Empty (logged) without a primary route.
    static std::shared_ptr<MultiRoutePlaybackDelegate> create(std::shared_ptr<PlaybackDelegate> primary,
                                                              std::shared_ptr<LoggingDelegate> logger);
    ~MultiRoutePlaybackDelegate() override;
    // False (logged) for an empty route.
    bool addSecondaryPlaybackDelegate(std::shared_ptr<PlaybackDelegate> delegate);
    const std::shared_ptr<PlaybackDelegate> &primary() const { return mPrimary; }
    const std::vector<std::shared_ptr<PlaybackDelegate>> &secondaries() const { return mSecondaries; }

    int32_t getPlaybackRate() override;
    int32_t start(AudioFormat format, int32_t channels, int32_t sampleRateHz, SpeakerLayout layout) override;
    void stop(StopBehavior behavior) override;
    int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) override;
    void interruptWrite() override;
    PlaybackConfig getPlaybackConfiguration() const override;

private:
    MultiRoutePlaybackDelegate(std::shared_ptr<PlaybackDelegate> primary, std::shared_ptr<LoggingDelegate> logger);

    const std::shared_ptr<PlaybackDelegate> mPrimary;
    std::vector<std::shared_ptr<PlaybackDelegate>> mSecondaries;
    const std::shared_ptr<LoggingDelegate> mLogger;
};

}  // namespace lyrant

#endif
