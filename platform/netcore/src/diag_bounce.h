// When a BAD connection may bounce Wi-Fi (disconnect and reconnect): at
// most three bounces in a sequence, none within three minutes of the last,
// then a thirty-minute pause.
#ifndef NETCORE_DIAG_BOUNCE_H
#define NETCORE_DIAG_BOUNCE_H

#include <stdint.h>

namespace netcore {

struct BounceState {
    bool disabled = false;
    uint64_t disabledAtMs = 0;
    uint64_t lastBounceMs = 0;
    bool bouncedBefore = false;
    long counter = 0;
};

// Whether to bounce now (times on the service clock in milliseconds); the
// state moves on as the decision logs it.
bool diagShouldBounce(BounceState &state, uint64_t nowMs);
// Counts a bounce performed now into its sequence (within ten minutes of
// the last one it continues it, otherwise a new one starts).
void diagCountBounce(BounceState &state, uint64_t nowMs);

}  // namespace netcore

#endif
