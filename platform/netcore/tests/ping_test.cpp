// The diagnostics' ping as an unprivileged service meets it (no raw socket)
// and with bad input.
#include "ping.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using netcore::diagPingMultiple;

// Five echoes are requested in each case, but the first error must end the sequence with -1. Lost
// is then 0, so a caller has to look at the result before trusting the loss count.
TEST(Ping, ErrorsStopTheSequenceAndAreLogged) {
    struct Case {
        const char *address;
        const char *log;
        bool unprivilegedOnly;
    } cases[] = {
        {"gateway.local", "pingOneFailed, reason=IPAddressNotValid", false},
        {"", "pingOneFailed, reason=IPAddressNotValid", false},
        {"127.0.0.1", "pingOneFailed, reason=UnableToCreateSocket, error=", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // Root can open the raw socket, so this failure would not occur.
        if (c.unprivilegedOnly && geteuid() == 0) continue;
        port::testing::LogCapture log;
        // Starts at a value other than 0 to show that the call itself writes the count.
        uint8_t lost = 9;
        uint64_t average = 9;
        EXPECT_EQ(diagPingMultiple(c.address, 1, 5, &lost, &average), -1);
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE(log.contains(c.log)) << log.dump();
        EXPECT_EQ(log.count("pingOneFailed"), 1u) << "the sequence goes on after an error";
    }
}

}  // namespace
