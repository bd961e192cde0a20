// The accessory route of every player's output: it takes the same writes
// as the main output. No accessory is attached on this device, so it only
// counts them.
#ifndef GADGETS_DELEGATE_H
#define GADGETS_DELEGATE_H

#include <atomic>
#include <memory>
#include <string>

#include "accessorydelegate_export.h"
#include "lyrant/Log.h"
#include "lyrant/PlaybackDelegate.h"

class ACCESSORYDELEGATE_EXPORT GadgetsDelegate : public lyrant::PlaybackDelegate {
public:
    GadgetsDelegate(const char *playerName, std::shared_ptr<lyrant::LoggingDelegate> logger);
    ~GadgetsDelegate() override;

    const std::string &playerName() const { return mPlayerName; }
    uint64_t writes() const { return mWrites.load(); }
    uint64_t frames() const { return mFrames.load(); }

    int32_t getPlaybackRate() override;
    int32_t start(lyrant::AudioFormat format, int32_t channels, int32_t sampleRateHz,
                  lyrant::SpeakerLayout layout) override;
    void stop(lyrant::StopBehavior behavior) override;
    int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) override;
    lyrant::PlaybackConfig getPlaybackConfiguration() const override;

private:
    const std::string mPlayerName;
    std::shared_ptr<lyrant::LoggingDelegate> mLogger;
    std::atomic<uint64_t> mWrites{0};
    std::atomic<uint64_t> mFrames{0};
};

#endif
