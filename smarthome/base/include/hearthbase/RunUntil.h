/* Evaluates a condition on a thread of its own every interval until it
 * holds or the runner is destroyed. */
#ifndef HEARTHBASE_RUN_UNTIL_H
#define HEARTHBASE_RUN_UNTIL_H

#include <chrono>
#include <functional>
#include <future>
#include <mutex>

#include <clientsdk/Threading.h>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT RunUntil {
public:
    // The condition is first called one interval from now.
    RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds interval);
    // Stops the task and waits for it; a condition call in progress finishes first.
    ~RunUntil();
    RunUntil(const RunUntil&) = delete;
    RunUntil& operator=(const RunUntil&) = delete;

    bool isDone();

private:
    void run(std::function<bool()> condition, std::chrono::milliseconds interval);

    bool m_done = false;
    std::mutex m_mutex;
    orlinClientSDK::qvxCommon::utils::threading::ConditionVariableWrapper m_condition;
    std::future<void> m_task;
};

}  // namespace smarthome

#endif
