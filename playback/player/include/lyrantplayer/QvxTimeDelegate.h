// The clock of a player that shares no time with other devices: local time
// unknown, no drift, common time taken as local time.
#ifndef LYRANTPLAYER_QVX_TIME_DELEGATE_H
#define LYRANTPLAYER_QVX_TIME_DELEGATE_H

#include <cstdint>

#include "lyrant/PlaybackDelegate.h"
#include "lyrantplayer_export.h"

namespace orlinClientSDK {
namespace mediaPlayer {

// A player's view of its output clock (nanoseconds, parts per million).
class LYRANTPLAYER_EXPORT PlayerClockInterface {
public:
    virtual ~PlayerClockInterface();
    // 0: `out` holds the local time.
    virtual int32_t getLocalTimeNs(int64_t &out) = 0;
    virtual double getNominalDriftPpm() = 0;
    virtual double getDriftTolerancePpm() = 0;
    virtual double getAudioDriftPpm() = 0;
    virtual int32_t getPlayOffsetNs(int64_t &out) = 0;
};

class LYRANTPLAYER_EXPORT QvxTimeDelegate : public PlayerClockInterface, public lyrant::CommonTimeDelegate {
public:
    ~QvxTimeDelegate() override;
    // -1: no local time; `out` untouched.
    int32_t getLocalTimeNs(int64_t &out) override;
    double getNominalDriftPpm() override;
    double getDriftTolerancePpm() override;
    double getAudioDriftPpm() override;
    int32_t getPlayOffsetNs(int64_t &out) override;
    int32_t commonToLocal(int64_t common, int64_t &out) override;
    double getDriftPPM() override;
    double getDriftAdjustmentPPM() override;
};

}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
