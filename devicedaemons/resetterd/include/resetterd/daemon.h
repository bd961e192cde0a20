// The daemon's process entry: power resource, SIGTERM handling, the IPC
// wrappers, the reset handler, and the wait for SIGTERM.
#ifndef RESETTERD_DAEMON_H
#define RESETTERD_DAEMON_H

namespace resetterd {

// The process's exit status.
int runResetterD();

}  // namespace resetterd

#endif
