// The stack thread: libre's event loop, on which every piece of the stack
// and every user callback runs. Other threads hand it work and wait.
#ifndef PJSIPX_STACK_H
#define PJSIPX_STACK_H

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

struct mqueue;

namespace pjsipx {

class Stack {
public:
    Stack() = default;
    ~Stack();
    Stack(const Stack &) = delete;
    Stack &operator=(const Stack &) = delete;

    // Starts the thread and libre on it; throws pj::Error when libre fails.
    void start();
    // Ends the loop after the work queued so far and joins the thread. Not
    // from the stack thread itself.
    void stop();
    bool running() const;
    bool onStackThread() const;

    // Runs `job` on the stack thread and returns its result (an exception it
    // throws is thrown here). From the stack thread it runs at once.
    // Throws pj::Error when the stack is not running.
    void run(const std::function<void()> &job);
    template <typename R>
    R call(const std::function<R()> &job) {
        R result{};
        run([&] { result = job(); });
        return result;
    }
    // Queues `job` to run on the stack thread after the current work, in
    // order; dropped when the stack is stopping.
    void post(std::function<void()> job);

private:
    struct Job {
        std::function<void()> work;
        bool done = false;
        std::exception_ptr error;
    };
    void loop();
    void drain();
    static void onMessage(int id, void *data, void *arg);
    bool enqueue(std::function<void()> work, Job *waited);

    mutable std::mutex mutex_;
    std::condition_variable doneCv_;
    std::condition_variable startedCv_;
    std::deque<std::pair<std::function<void()>, Job *>> queue_;
    std::thread thread_;
    std::thread::id threadId_;
    mqueue *mq_ = nullptr;
    bool started_ = false;
    bool accepting_ = false;
    bool startFailed_ = false;
    bool signalled_ = false;
};

}  // namespace pjsipx

#endif
