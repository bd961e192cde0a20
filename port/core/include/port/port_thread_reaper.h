/* Threads that cannot be joined where they are let go: a thread ended by a
 * call made on it cannot join itself. Handed over here, it is joined by a
 * reaper thread once it ends, and whatever is still handed over is joined
 * before the process exits, so no such thread is still running (or tearing
 * down its thread-local state) while the process is torn down. */
#ifndef PORT_PORT_THREAD_REAPER_H
#define PORT_PORT_THREAD_REAPER_H

#include <thread>

namespace port {

/* Takes `thread` (nothing when it is not joinable); it may be the calling
 * thread itself. A thread handed over must end by itself: exit waits for
 * it. Once the process is exiting, a thread handed over is detached. */
void reapThread(std::thread thread);

}  // namespace port

#endif
