/* The program's entry around its application: the start-up stage, the crash,
 * termination and exit-timer signals, the power-resource guard, the
 * configuration paths of the command line, and the run and shutdown of the
 * application.
 *
 * Signal handlers do only async-signal-safe work. A termination signal
 * writes its number to a self-pipe and ignores further ones; a thread of
 * the entry reads the pipe, arms the exit timer (unless
 * "com.corvane.vantor.SKIP_TIMER" is true) and stops the application. A
 * crash signal calls the handler it replaced, arms the exit timer and
 * writes the three crash properties through files whose paths were made at
 * start, then takes the termination path. The exit timer, once armed, ends
 * the process with code 1 when it fires unless shutdown finished first. */
#ifndef VANTOR_APP_ENTRY_H
#define VANTOR_APP_ENTRY_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

// What the entry needs of the application.
class EntryApplication {
public:
    virtual ~EntryApplication() = default;
    // Returns once stopped.
    virtual void run() = 0;
    // Called from the entry's stopping thread.
    virtual void stop() = 0;
    virtual void shutdown() = 0;
};

// The one-shot exit timer. `arm` runs in signal handlers: it may only make
// async-signal-safe calls. When the timer fires it raises SIGALRM.
class ExitTimer {
public:
    virtual ~ExitTimer() = default;
    // Starts the 2-second one-shot; false when it could not be started.
    virtual bool arm() = 0;
};

// A POSIX timer on the real-time clock signalling SIGALRM; empty when it
// cannot be made.
std::unique_ptr<ExitTimer> createPosixExitTimer();

struct EntryOptions {
    // Makes the application from the configuration paths; empty on failure.
    std::function<std::shared_ptr<EntryApplication>(const std::vector<std::string>&)> create;
    std::function<std::unique_ptr<ExitTimer>()> makeExitTimer = createPosixExitTimer;
    // The process's log sink for the SDK's logger (set to INFO and kept
    // until the end); none keeps the SDK's default sink.
    std::function<std::shared_ptr<orlinClientSDK::qvxCommon::utils::logger::Logger>()> makeLogSink;
};

// The program's main: 0 after a run and shutdown, 1 otherwise.
int runEntry(int argc, char** argv, const EntryOptions& options);

}  // namespace vantorApp
}  // namespace corvane

#endif
