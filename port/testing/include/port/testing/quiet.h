// Whether programs beside the test have handled everything they were sent:
// every thread of them (and of the processes they started) asleep, and none
// of those threads ran between two looks. A test that moves a virtual clock
// for one program while others answer it in real time moves it only once
// they have gone quiet, so that no answer is still on its way when a
// time-out falls due, however slow the machine.
#ifndef PORT_TESTING_QUIET_H
#define PORT_TESTING_QUIET_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "port/testing/eventually.h"

namespace port {
namespace testing {

// One look at the processes `pids` and their descendants: each thread with
// how many times it was switched out so far, and whether all of them were
// asleep (true when none is left: nothing can answer any more). The thread
// that looks is left out, so a test may name its own process for the
// threads it started (a library's workers that answer in the test).
struct QuietLook {
    std::vector<std::pair<pid_t, unsigned long long>> threads;
    bool asleep = true;
};
QuietLook lookAtThreads(const std::vector<pid_t> &pids);

// Waits (bounded, scaled) until two looks in a row find every thread asleep
// and none switched in between; false when that did not come within `limit`.
bool waitQuiet(const std::vector<pid_t> &pids, std::chrono::milliseconds limit = kDefaultWait);

// The threads of process `pid` named `name` (as pthread_setname_np sets it).
std::vector<pid_t> threadsNamed(pid_t pid, const std::string &name);

// How many times thread `tid` of process `pid` has gone to sleep of its own
// accord (its voluntary switches; being preempted does not count); 0 once
// it is gone. A thread that loops on a short sleep shows each round here,
// where a thread blocked for good shows none.
unsigned long long sleepsOf(pid_t pid, pid_t tid);

}  // namespace testing
}  // namespace port

#endif
