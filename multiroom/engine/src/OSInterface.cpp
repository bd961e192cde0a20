/*
 * Supplies the defaults a platform inherits where it does not override the interface and,
 * independent of them, a reader that turns a system property into a number.
 */
#include "oxad/OSInterface.h"

#include <cutils/properties.h>

#include <cerrno>
#include <cstdlib>

namespace Oxad {

OSAlarmTimer::~OSAlarmTimer() = default;

OSInterface::~OSInterface() = default;

SplitbenchInfo OSInterface::getSplitbenchInfo() { return SplitbenchInfo(); }

std::list<Output::Encoding> OSInterface::supportedAudioEncodings(ClientId) {
    return {Output::Flac, Output::Opus, Output::Opaque};
}

OutputAudioFormat OSInterface::getBestOutputAudioFormat() {
    OutputAudioFormat best;
    best.encoding = Output::PCM;
    best.sampleRate = 48000;
    best.sampleFormat = kSampleFormatS16;
    best.channelLayout = kChannelLayoutStereo;
    return best;
}

}  // namespace Oxad

namespace oxa {

int GetInt64Property(const char *key, int64_t *value) {
    char text[PROPERTY_VALUE_MAX] = {0};
    if (property_get(key, text, "") <= 0) return 0;
    char *end = nullptr;
    // strtoll sets errno only on failure, so an older ERANGE would otherwise be taken for an
    // overflow.
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    // "12ab" yields 12; "abc" leaves end at the start and "9999999999999999999" overflows, so both
    // return 0.
    if (end == text || errno == ERANGE) return 0;
    *value = parsed;
    return 1;
}

}  // namespace oxa
