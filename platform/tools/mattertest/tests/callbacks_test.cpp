/*
 * Calls the client's callbacks directly and checks two effects: the result that a waiting step
 * returns and the text written to session().out. The fixture captures that text in a memory stream
 * and switches the clock to virtual time, so a timeout can be tested without real waiting. For
 * signals, a callback runs either beside a step blocked in another thread or before the wait
 * starts in the same one. The printing tests hand-build event arguments and search the captured
 * text, and the last test checks the delay returned for a subscription's retry count.
 */
#include "callbacks.h"
#include "session.h"
#include "steps.h"

#include "ujo_osal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace mattertest {
namespace {

// Every test gets a new stream, and SetUp points the shared session() at it, so text from one test
// cannot satisfy a search in another. Other session fields are not reset here; a test that depends
// on them sets them itself.
class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        ujoOsal_virtualTimeEnable(1);
        // The stream fills in buffer and size only when it is flushed or closed, so neither may be
        // read directly after a write.
        out = open_memstream(&buffer, &size);
        session().out = out;
    }
    void TearDown() override {
        // The order matters: fclose still writes into the buffer, and the memory stays the
        // caller's to free afterwards.
        std::fclose(out);
        std::free(buffer);
    }
    // Returns all text since SetUp, not just the latest call's, because nothing is consumed. A
    // search after a loop therefore covers every row of that loop.
    std::string printed() {
        std::fflush(out);
        return std::string(buffer, size);
    }
    // Runs `wait` while `from` acts on the client's side, then moves the
    // clock past the wait's 30 s once the step blocks on it.
    template <typename Wait, typename From>
    int waitWith(Wait wait, From from) {
        // Both values are shared between the step's thread and the test's thread. rc is stored
        // before done, so whoever sees done set also finds the final result.
        std::atomic<int> rc{0};
        std::atomic<bool> done{false};
        // The wait needs a thread of its own because it may block, and the thread that would
        // release it or move the clock is this one.
        std::thread step([&] {
            rc = wait();
            done = true;
        });
        // The callback may run before the step has begun to wait or while it waits. The loop that
        // follows ends in both cases: the step has returned, or a thread is blocked on the virtual
        // clock.
        from();
        while (!done && ujoOsal_virtualTimeWaiters() == 0) std::this_thread::yield();
        // The clock takes milliseconds, so 30 s becomes 30000. A step that has already returned
        // needs no advance.
        if (!done) ujoOsal_virtualTimeAdvance(kStepWaitSeconds * 1000);
        // The thread refers to rc, done and wait, which live in this call, so it must have ended
        // before the function returns.
        step.join();
        return rc;
    }

    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *out = nullptr;
};

// Three outcomes are told apart: 0 when the awaited status came, -1 when the step's signal came
// with another status, and -2 when the time ran out. Status 3 releases the PASE step but is not 2,
// hence -1; status 5 does not release it, so the clock is advanced and the result is -2.
TEST_F(Callbacks, StatusesPostTheirStepsSignalAndUnknownOnesNothing) {
    struct Case {
        int status;
        int result;  // of a PASE step waiting for status 2
        const char *text;
    } cases[] = {
        {2, 0, "COMMISSION_STATUS_PASE_SUCCESS"},
        {3, -1, "COMMISSION_STATUS_PASE_FAILED"},            // its signal, another status
        {5, -2, "COMMISSION_STATUS_DAC_REQUEST_FAILED"},     // another step's signal
        {25, -2, "COMMISSION_STATUS_UNKNOWN"},
        {41, -2, "COMMISSION_STATUS_UNKNOWN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // Set up before the step's thread starts, because onStatusUpdate can run before waitStatus
        // does. Its scope is one row, so each row begins with its own signal.
        ScopedSignal pase(session().signals, Signal::kPase);
        const int rc = waitWith([] { return waitStatus(Signal::kPase, 2, kStepWaitSeconds); },
                                [&] { onStatusUpdate(c.status, 7); });
        EXPECT_EQ(rc, c.result);
        EXPECT_NE(printed().find(std::string(c.text) + "\r\n"), std::string::npos);
    }
    EXPECT_NE(printed().find("qcsChip_onStatusUpdate(25) with confirmation id=7\r\n"), std::string::npos);
    EXPECT_NE(printed().find("Timeout.\r\n"), std::string::npos);
}

// An event for cluster 8 must not release a step that awaits cluster 6, so the first wait ends in
// a timeout, -2. With the matching cluster, the event's status decides the result: 0 gives 0, 2
// gives kStaleSession and 0x86 gives -1.
TEST_F(Callbacks, OnlyEventsOfTheAwaitedClusterCompleteAStep) {
    session().awaitedCluster = 6;
    session().clusterStatus = 1;
    ujoChip_clusterEvent_t event{};
    event.clusterId = 8;
    event.status = 0;
    ScopedSignal response(session().signals, Signal::kClusterResponse);
    EXPECT_EQ(waitWith([] { return waitResponse(Signal::kClusterResponse, kStepWaitSeconds); },
                       [&] { localClusterEventHandler(&event); }),
              -2);
    struct Case {
        uint8_t status;
        int result;
    } cases[] = {{0, 0}, {2, kStaleSession}, {0x86, -1}};
    for (const Case &c : cases) {
        event.clusterId = 6;
        event.status = c.status;
        // Here the event comes first and the wait second, on one thread. This works only if the
        // signal stays posted until it is waited for; nobody would advance the clock for a blocked
        // wait.
        localClusterEventHandler(&event);
        EXPECT_EQ(waitResponse(Signal::kClusterResponse, kStepWaitSeconds), c.result);
    }
    // Status 0x86 is printed in decimal: 8 * 16 + 6 = 134.
    EXPECT_NE(printed().find("Handle cluster event 134\r\n"), std::string::npos);
}

// An argument is a type code, a pointer to its value and a size. The code selects the format: the
// temperature is held in hundredths, so -1234 prints as -12.34, and bytes print in hex without a
// leading zero, so 0x01 becomes "1".
TEST_F(Callbacks, EventArgumentsArePrintedByTheirType) {
    uint8_t u8 = 200;
    int16_t temperature = -1234;
    uint8_t bytes[3] = {0xAB, 0x01, 0xFF};
    ujoChip_clusterEvent_t event{};
    event.arguments[0] = {0, &u8, 1};
    event.arguments[1] = {24, &temperature, 2};
    event.arguments[2] = {11, bytes, 2};  // the size field holds one less
    // This code has no expected line of its own and its value is null. The handler must get past
    // it and still count four arguments.
    event.arguments[3] = {99, nullptr, 0};
    event.numArguments = 4;
    localClusterEventHandler(&event);
    for (const char *line : {"type=uint8_t argments[i]=200\r\n", "temperature=-12.34 C\r\n", "ab 1 ff \r\n",
                             "number of arguments=4\r\n"})
        EXPECT_NE(printed().find(line), std::string::npos) << line;
    // A null event is reported in the output instead of being read.
    localClusterEventHandler(nullptr);
    EXPECT_NE(printed().find("localClusterEventHandler(NULL pointer)\r\n"), std::string::npos);
}

TEST_F(Callbacks, StructuredArgumentsArePrintedFieldByField) {
    ujoChip_fabricDescriptor_t fabric{};
    fabric.fabricIndex = 2;
    fabric.vendorId = 0xFFF1;
    fabric.fabricId = 256;
    fabric.nodeId = 112233;
    std::snprintf(fabric.label, sizeof fabric.label, "%s", "home");
    // The network id is the two bytes 'h' and 'o', then come its length 2 and the connected flag
    // 1. The id prints as hex, 68 6f, not as text.
    ujoChip_networkInfo_t network{{'h', 'o'}, 2, 1};
    ujoChip_capabilityMinima_t minima{3, 4};
    uint8_t root[2] = {0xA1, 0xB2};
    ujoChip_clusterEvent_t event{};
    event.arguments[0] = {16, &fabric, sizeof fabric};
    event.arguments[1] = {21, &network, sizeof network};
    event.arguments[2] = {35, &minima, sizeof minima};
    event.arguments[3] = {17, root, 1};  // the size field holds one less
    event.arguments[4] = {22, nullptr, 0};  // a record without its value prints nothing
    event.numArguments = 5;
    localClusterEventHandler(&event);
    // The number after [i] is the argument's position, so the fabric shows 0 and the certificate
    // 3. The certificate's len=2 is its size field of 1 plus one. The vendor id 0xFFF1 prints in
    // decimal as 65521.
    for (const char *line : {"type=FabricsDesc[i]=0\r\nfabricIndex=2\r\n", "VendorId=65521\r\nFabricId=256\r\n"
                             "NodeId=112233\r\nLabel=home\r\n",
                             "type=NetworkInfo\r\nNetwork ID = 68 6f \r\nConnected=1\r\n",
                             "Case Sessions per Fabric = 3\r\nSubscriptions per Fabric = 4\r\n",
                             "type=TrustedRootCertificate[i]=3, len=2\r\na1 b2 \r\n"})
        EXPECT_NE(printed().find(line), std::string::npos) << line;
    EXPECT_EQ(printed().find("type=AclEntry"), std::string::npos);
}

TEST_F(Callbacks, DoorLockRecordsAndDeviceTypesArePrinted) {
    ujoChip_deviceType_t device{0x10D, 3};
    ujoChip_lockUserChange_t change{2, 1, 7, 5, 1, 112233, 9};
    // Both lock operations share one record type, and the argument's type code, 30 or 31, decides
    // whether the third field is printed as an operation error.
    ujoChip_lockOperation_t operation{1, 7, 0, 5, 1, 112233};
    ujoChip_lockOperation_t failed{0, 3, 4, 6, 2, 42};
    // Zeroed first, so the fields left unset below, such as the user status, have a known value of
    // 0 in the expected text.
    ujoChip_getUserResponse_t user{};
    user.userIndex = 5;
    std::snprintf(user.userName, sizeof user.userName, "%s", "alice");
    // Larger than a signed 32-bit number can hold, so printing it as signed would show a negative
    // value.
    user.userUniqueId = 4000000000u;
    user.credentialType = 1;
    user.credentialIndex = 2;
    user.nextUserIndex = 6;
    ujoChip_setCredentialResponse_t set{0, 5, 3};
    ujoChip_credentialStatusResponse_t status{1, 5, 1, 2, 4};
    ujoChip_clusterEvent_t event{};
    event.arguments[0] = {13, &device, sizeof device};
    event.arguments[1] = {29, &change, sizeof change};
    event.arguments[2] = {30, &operation, sizeof operation};
    event.arguments[3] = {31, &failed, sizeof failed};
    event.arguments[4] = {32, &user, sizeof user};
    event.arguments[5] = {33, &set, sizeof set};
    event.arguments[6] = {34, &status, sizeof status};
    event.numArguments = 7;
    localClusterEventHandler(&event);
    // Each string spans several lines of one record, so the search also proves the order of the
    // fields and that nothing is printed between them.
    for (const char *lines :
         {"type=DeviceType 269 revision=3\r\n",
          "type=Chip_DoorLock_LockUserChange\r\nLock Data Type = 2\r\nData Operation Type = 1\r\n"
          "Operation Source = 7\r\nUser Index = 5\r\nFabric Index = 1\r\nSource Node ID = 112233\r\n"
          "Data Index = 9\r\n",
          "type=Chip_DoorLock_LockOperation\r\nLock Operation Type = 1\r\nOperation Source = 7\r\n"
          "User Index = 5\r\n",
          "type=Chip_DoorLock_LockOperationError\r\nLock Operation Type = 0\r\nOperation Source = 3\r\n"
          "Operation Error = 4\r\nUser Index = 6\r\nFabric Index = 2\r\nSource Node ID = 42\r\n",
          "type=Chip_DoorLock_GetUserResponse\r\nUser Index = 5\r\nUser Name = alice\r\n"
          "User Unique ID = 4000000000\r\nUser Status = 0\r\nUser Type = 0\r\nCredential Rule = 0\r\n"
          "Credential Type = 1\r\nCredential Index = 2\r\nCreator Fabric Index = 0\r\n"
          "Last Modified Fabric Index = 0\r\nNext User Index = 6\r\n",
          "type=Chip_DoorLock_SetCredentialResponse\r\nStatus = 0\r\nUser Index = 5\r\n"
          "Next Credential Index = 3\r\n",
          "type=Chip_DoorLock_GetCredentialStatusResponse\r\nCredential Exists = 1\r\nUser Index = 5\r\n"
          "Creator Fabric Index = 1\r\nLast Modified Fabric Index = 2\r\nNext Credential Index = 4\r\n"})
        EXPECT_NE(printed().find(lines), std::string::npos) << lines;
    // Only the error record prints an error line.
    EXPECT_EQ(printed().find("Operation Error"), printed().rfind("Operation Error"));
}

// Only a range is checked, since the exact delay is not fixed. The lower bound is 30 % of the
// upper limit: for 3 retries the limit is 20000, giving 6000 to 19999. Zero retries mean no delay,
// and from 15 on the range stops growing, so 60 retries give the same bounds.
TEST_F(Callbacks, ResubscriptionDelayGrowsWithTheRetries) {
    struct Case {
        uint16_t retries;
        uint32_t low, high;  // inclusive
    } cases[] = {{0, 0, 0}, {1, 3000, 9999}, {2, 3000, 9999}, {3, 6000, 19999}, {14, 1131000, 3769999},
                 {15, 1661400, 5537999}, {60, 1661400, 5537999}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retries);
        uint16_t retries = c.retries;
        ujoChip_clusterEvent_t event{};
        // The handler takes the retry count from argument 0, a 16-bit value, hence the size of 2.
        event.arguments[0] = {1, &retries, 2};
        event.numArguments = 1;
        const uint32_t delay = mySubscriptionEventHandler(&event);
        EXPECT_GE(delay, c.low);
        EXPECT_LE(delay, c.high);
    }
    // Without an event there is no retry count, and the largest 32-bit value is returned instead
    // of a delay.
    EXPECT_EQ(mySubscriptionEventHandler(nullptr), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace mattertest
