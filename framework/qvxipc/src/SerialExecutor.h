/* One worker thread running queued callables in order. */
#ifndef QVXIPC_SRC_SERIAL_EXECUTOR_H
#define QVXIPC_SRC_SERIAL_EXECUTOR_H

#include <functional>
#include <memory>
#include <thread>

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

class SerialExecutor {
public:
    SerialExecutor();
    // Same as shutdown.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // False once shut down.
    bool push(std::function<void()> callable);
    // Drops what is queued and waits for the running callable, unless called
    // from that callable itself (the worker then ends when it returns).
    void shutdown();

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_worker;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
