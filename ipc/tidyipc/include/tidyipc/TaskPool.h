/* A fixed set of worker threads running queued tasks in order. */
#ifndef TIDYIPC_TASKPOOL_H
#define TIDYIPC_TASKPOOL_H

#include "tidyipc_vipc_export.h"

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tidyipc {
namespace impl {

class TIDYIPC_VIPC_EXPORT TaskPool {
public:
    /* Starts `threads` workers; throws std::system_error "thread constructor
     * failed" when one cannot be started (those already started are
     * stopped). */
    explicit TaskPool(unsigned threads);
    ~TaskPool();
    TaskPool(const TaskPool &) = delete;
    TaskPool &operator=(const TaskPool &) = delete;

    void queue(std::function<void()> task);
    /* Wakes and joins every worker; tasks still queued are abandoned. */
    void stop();

private:
    void work();

    std::mutex lock;
    std::condition_variable cond;
    std::list<std::function<void()>> tasks;
    uint8_t stopFlag = 0;
    std::vector<std::thread> workers;
};

}  // namespace impl
}  // namespace tidyipc

#endif
