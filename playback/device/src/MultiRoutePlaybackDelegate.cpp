#include "lyrantdevice/MultiRoutePlaybackDelegate.h"

namespace lyrant {

namespace {
const char *const kTag = "MultiRoutePlaybackDelegate";
}  // namespace

std::shared_ptr<MultiRoutePlaybackDelegate> MultiRoutePlaybackDelegate::create(std::shared_ptr<PlaybackDelegate> primary,
                                                                               std::shared_ptr<LoggingDelegate> logger) {
    if (!primary) {
        if (logger) logger->log(LogLevel::ERROR, kTag, "nullptr primary delegate is not allowed");
        return nullptr;
    }
    return std::shared_ptr<MultiRoutePlaybackDelegate>(
        new MultiRoutePlaybackDelegate(std::move(primary), std::move(logger)));
}

MultiRoutePlaybackDelegate::MultiRoutePlaybackDelegate(std::shared_ptr<PlaybackDelegate> primary,
                                                       std::shared_ptr<LoggingDelegate> logger)
    : mPrimary(std::move(primary)), mLogger(std::move(logger)) {}

MultiRoutePlaybackDelegate::~MultiRoutePlaybackDelegate() = default;

bool MultiRoutePlaybackDelegate::addSecondaryPlaybackDelegate(std::shared_ptr<PlaybackDelegate> delegate) {
    if (!delegate) {
        if (mLogger) mLogger->log(LogLevel::ERROR, kTag, "nullptr secondary delegate is not allowed");
        return false;
    }
    mSecondaries.push_back(std::move(delegate));
    return true;
}

int32_t MultiRoutePlaybackDelegate::getPlaybackRate() { return mPrimary->getPlaybackRate(); }

int32_t MultiRoutePlaybackDelegate::start(AudioFormat format, int32_t channels, int32_t sampleRateHz,
                                          SpeakerLayout layout) {
    return mPrimary->start(format, channels, sampleRateHz, layout);
}

void MultiRoutePlaybackDelegate::stop(StopBehavior behavior) { mPrimary->stop(behavior); }

int32_t MultiRoutePlaybackDelegate::write(int64_t ptsNs, const void *data, uint32_t *frames) {
    const int32_t status = mPrimary->write(ptsNs, data, frames);
    if (status != 0) return status;
    for (const auto &route : mSecondaries) route->write(ptsNs, data, frames);
    return 0;
}

void MultiRoutePlaybackDelegate::interruptWrite() { mPrimary->interruptWrite(); }

PlaybackConfig MultiRoutePlaybackDelegate::getPlaybackConfiguration() const {
    return mPrimary->getPlaybackConfiguration();
}

}  // namespace lyrant
