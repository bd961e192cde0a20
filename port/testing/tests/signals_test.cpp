#include "port/testing/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "port/testing/eventually.h"
#include "port/testing/process.h"

namespace {

using port::testing::eventually;
using port::testing::Process;
using port::testing::signalsPending;

// SIGUSR1 is blocked (pending until "take" unblocks it for a moment) and
// caught; SIGUSR2 is ignored. "self" sends SIGUSR1 to the main thread alone.
const char *const kProgram = R"(
import signal, sys, threading
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
signal.signal(signal.SIGUSR1, lambda *_: print("handled", flush=True))
signal.signal(signal.SIGUSR2, signal.SIG_IGN)
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() == "self":
        signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
    else:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1})
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    print("done", flush=True)
)";

TEST(SignalsTest, PendingUntilAThreadTakesItNeverWhenIgnored) {
    Process program({"/usr/bin/python3", "-c", kProgram});
    ASSERT_EQ(program.waitLine("ready"), "ready");
    EXPECT_FALSE(signalsPending(program.pid()));
    // Ignored: dropped when sent.
    ASSERT_EQ(::kill(program.pid(), SIGUSR2), 0);
    EXPECT_FALSE(signalsPending(program.pid()));
    // Sent to the process and to one thread: queued while blocked, taken
    // (its handler run) once unblocked.
    for (const std::string &send : {"kill", "self"}) {
        SCOPED_TRACE(send);
        if (send == "kill") {
            ASSERT_EQ(::kill(program.pid(), SIGUSR1), 0);
        } else {
            ASSERT_TRUE(program.writeLine("self"));
            ASSERT_EQ(program.waitLine("done"), "done");
        }
        EXPECT_TRUE(signalsPending(program.pid()));
        ASSERT_TRUE(program.writeLine("take"));
        EXPECT_EQ(program.waitLine("handled"), "handled");
        EXPECT_FALSE(signalsPending(program.pid()));
        ASSERT_EQ(program.waitLine("done"), "done");
    }
    // Ended with a signal still blocked: nothing will take it any more.
    ASSERT_TRUE(program.writeLine("self"));
    ASSERT_EQ(program.waitLine("done"), "done");
    const pid_t gone = program.pid();
    ASSERT_EQ(::kill(gone, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return !signalsPending(gone); }));
    program.kill(SIGKILL);
    EXPECT_FALSE(signalsPending(gone));
}

}  // namespace
