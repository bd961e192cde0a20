// Runs test code on the manager thread and waits for it: what the manager
// owns is only touched there.
#ifndef MESHMGR_TESTS_MANAGER_THREAD_H
#define MESHMGR_TESTS_MANAGER_THREAD_H

#include <future>
#include <functional>

#include "mesh_mgr_core.h"

namespace meshtest {

inline void runCall(void *data) {
    auto *task = static_cast<std::packaged_task<void()> *>(data);
    (*task)();
}

// True when `body` ran on the manager thread within the wait.
inline bool onManager(const std::function<void()> &body) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    if (mesh_mgr_event_post(runCall, &task) != 0) return false;
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

}  // namespace meshtest

#endif
