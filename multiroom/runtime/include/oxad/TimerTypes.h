#ifndef OXAD_TIMERTYPES_H
#define OXAD_TIMERTYPES_H

namespace Oxad {

// The argument of every timer callback.
enum class TimerCallbackCode : int { Expired = 0, Cancelled = 1 };

// Which queue a timer goes to.
enum class TimerType : int { Watchdog = 0, LowPrio = 1, HighPrio = 2 };

}  // namespace Oxad

#endif
