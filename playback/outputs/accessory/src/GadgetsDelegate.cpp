/*
 * Stands in for an output by accepting whatever it is given, dropping the samples and keeping
 * running totals in atomics, so the counts can be read while another thread writes.
 */
#include "lyrant/GadgetsDelegate.h"

GadgetsDelegate::GadgetsDelegate(const char *playerName, std::shared_ptr<lyrant::LoggingDelegate> logger)
    : mPlayerName(playerName ? playerName : ""), mLogger(std::move(logger)) {}

GadgetsDelegate::~GadgetsDelegate() = default;

int32_t GadgetsDelegate::getPlaybackRate() { return 48000; }

int32_t GadgetsDelegate::start(lyrant::AudioFormat, int32_t, int32_t, lyrant::SpeakerLayout) { return 0; }

void GadgetsDelegate::stop(lyrant::StopBehavior) {}

int32_t GadgetsDelegate::write(int64_t, const void *data, uint32_t *frames) {
    // Calls without data or a frame count succeed uncounted; otherwise *frames stays as it came,
    // so the whole block reads as taken.
    if (!data || !frames) return 0;
    ++mWrites;
    mFrames += *frames;
    return 0;
}

lyrant::PlaybackConfig GadgetsDelegate::getPlaybackConfiguration() const { return lyrant::PlaybackConfig{}; }
