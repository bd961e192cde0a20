/*
 * A clock with no time source of its own: reading local time fails with -1, offset and drift are
 * zero, and common time passes through as local time.
 */
#include "lyrantplayer/QvxTimeDelegate.h"

namespace orlinClientSDK {
namespace mediaPlayer {

PlayerClockInterface::~PlayerClockInterface() = default;
QvxTimeDelegate::~QvxTimeDelegate() = default;

// The out parameter stays untouched, so it holds nothing usable after this call.
int32_t QvxTimeDelegate::getLocalTimeNs(int64_t &) { return -1; }
double QvxTimeDelegate::getNominalDriftPpm() { return 0; }
double QvxTimeDelegate::getDriftTolerancePpm() { return 0; }
double QvxTimeDelegate::getAudioDriftPpm() { return 0; }

int32_t QvxTimeDelegate::getPlayOffsetNs(int64_t &out) {
    out = 0;
    return 0;
}

int32_t QvxTimeDelegate::commonToLocal(int64_t common, int64_t &out) {
    out = common;
    return 0;
}

double QvxTimeDelegate::getDriftPPM() { return 0; }
double QvxTimeDelegate::getDriftAdjustmentPPM() { return 0; }

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
