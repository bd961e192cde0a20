// Decides when a receiving pipeline tells the source device that its audio
// keeps dropping out: too many dropouts in the recent windows, or one that
// lasts too long; then stays silent for a cool-down.
#ifndef OXAD_DROPOUTTRACKER_H
#define OXAD_DROPOUTTRACKER_H

#include <cstddef>
#include <cstdint>
#include <list>

#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT DropoutTracker {
public:
    static constexpr uint64_t kLongDropoutMs = 300000;
    static constexpr uint64_t kCoolDownMs = 600000;
    static constexpr int kUpdatesPerWindow = 100;
    static constexpr size_t kMaxWindows = 99;

    // A stretch of dropout or of sound; true when the source should hear.
    bool notifyDropout(uint64_t sampleRate, int key, uint64_t samples);
    bool notifySound(uint64_t sampleRate, int key, uint64_t samples);
    bool updateTracker(uint64_t sampleRate, int key, uint64_t samples);
    // Dropouts of the kept windows and of the current one.
    int totalPacketLossEvents() const;
    // The dropouts that trigger a notification for a stream of that key.
    static int calculateThreshold(int key);

private:
    int mThreshold = calculateThreshold(4);
    int mDropouts = 0;
    int mUpdates = 0;
    bool mInDropout = false;
    uint64_t mDropoutMs = 0;
    uint64_t mCoolDownMs = 0;
    bool mCoolDown = false;
    std::list<int> mWindows;
};

}  // namespace Oxad

#endif
