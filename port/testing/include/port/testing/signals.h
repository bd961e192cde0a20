// Whether signals sent to a program have been taken. kill() only queues a
// signal that is caught: the handler runs once one of the program's threads
// takes it, which on a loaded machine may be much later. A test that must
// know the program has dealt with a signal before it acts (a signal that
// has to land before a start-up step, or one that has to be ignored before
// a shutdown goes on) waits until none is pending: a taken signal's handler
// runs in the thread that took it before that thread goes on, an ignored one
// is dropped when sent, and a fatal one ends the program.
#ifndef PORT_TESTING_SIGNALS_H
#define PORT_TESTING_SIGNALS_H

#include <sys/types.h>

namespace port {
namespace testing {

// Whether a signal waits for process `pid`: pending for the whole process or
// for one of its threads (false once the process has ended, reaped or not).
bool signalsPending(pid_t pid);

}  // namespace testing
}  // namespace port

#endif
