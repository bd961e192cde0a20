// An active object of the stream framework: one named worker thread running
// functions from three queues, and one log line of that framework.
#ifndef QZF_ACTIVE_H
#define QZF_ACTIVE_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "oxaengine_export.h"

namespace qzf {

// Kinds of progress a stream element reports.
enum ProgressEvent { kOnData = 0, kProcessing = 1, kPush = 2 };

class OXA_EXPORT Active {
public:
    static constexpr int kQueues = 3;
    using SleepProvider = std::function<int64_t()>;

    // Starts the worker with only queue 0 enabled.
    explicit Active(const std::string &name);
    // Stops and joins the worker; on the worker itself (its function let go
    // of the last owner) it stops it and lets it end on its own.
    ~Active();
    Active(const Active &) = delete;
    Active &operator=(const Active &) = delete;

    void enable(bool queue0, bool queue1, bool queue2);
    void push(int queue, std::function<void()> fn);
    // Asked before a function of queue 1 or 2 runs: microseconds to wait
    // first (nothing to wait when not positive).
    void setSleepProvider(SleepProvider provider);
    // Ends a wait of the sleep provider early.
    void interrupt();
    // Queues a last function that ends the loop (before anything queued
    // in lists 1 and 2, which is dropped), then joins the worker. On the
    // worker itself it only stops the loop. Idempotent.
    void join();

private:
    // What the worker uses: it outlives the object when the worker is the
    // one that destroys it.
    struct State;
    static void run(const std::shared_ptr<State> &state);
    bool onWorker() const;

    std::shared_ptr<State> mState;
    std::mutex mJoinMutex;
    std::thread mThread;
};

}  // namespace qzf

namespace base {

using Logger = std::function<void(int level, const std::string &tag, const std::string &text)>;
// The logger every finished line goes to; null drops the lines. The
// engine's logger (engineLogger) is installed when the library loads.
OXA_EXPORT void setLogger(Logger logger);
// Writes "tag:text" through the OS interface of the locator (nothing while
// there is none), the stream levels 0-5 becoming the OS levels 0, 1, 2, 3,
// 5, 6 (any other level 2).
OXA_EXPORT Logger engineLogger();

// One log line: stream into it; the destructor hands it to the logger. A
// line of level 0 is fatal: the process aborts once it is logged.
class OXA_EXPORT LogMessage {
public:
    LogMessage(int level, const std::string &tag) : mLevel(level), mTag(tag) {}
    ~LogMessage();
    std::ostream &stream() { return mStream; }

private:
    int mLevel;
    std::string mTag;
    std::ostringstream mStream;
};

}  // namespace base

#endif
