// What a stream is (name, codec, rates) and what a fetcher reports of the
// parts it played.
#ifndef LYRANT_PLAYBACK_ATTRIBUTES_H
#define LYRANT_PLAYBACK_ATTRIBUTES_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lyrant {

struct PlaybackAttributes {
    std::string name;
    std::string codec;
    int32_t samplingRateHz = 0;
    int32_t dataRateBps = 0;
};

struct PlaybackReport {
    std::chrono::milliseconds startOffset{0};
    std::chrono::milliseconds endOffset{0};
    PlaybackAttributes playbackAttributes;
    std::chrono::milliseconds duration{0};
};

using PlaybackReports = std::vector<PlaybackReport>;

}  // namespace lyrant

#endif
