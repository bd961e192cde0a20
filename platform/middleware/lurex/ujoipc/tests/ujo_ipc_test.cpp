// The client calls on a private system bus: a service's event reaches the
// subscriber with its string parameter; close ends the deliveries.
#include "ujo_ipc.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/eventually.h"

// Exercises the event client against a service opened directly with libmipc on the test bus. A
// subscriber asks for one event name, the service sends three events, and the test compares what
// the callback recorded. Callbacks run on the library's thread while the test polls from its own,
// so the record they share is locked on both sides.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    // Returns a copy made under the lock, so the caller can compare it while callbacks go on
    // adding events.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

void onEvent(ujoIpc_handle_t, const char *name, ujoIpc_event_t event, void *context) {
    const char *text = nullptr;
    const ujoIpcStatus status = ujoIpc_getStringParam(event, &text);
    // The text is read only on UJO_IPC_OK; otherwise the pointer may still be null and "none" is
    // recorded instead.
    static_cast<Seen *>(context)->add(std::string(name) + " " + (status == UJO_IPC_OK ? text : "none"));
}

TEST(UjoIpc, SubscribedEventsWithTheirStringParameter) {
    MipcHandleStruct *service = MipcOpen("com.corvane.vantor");
    ASSERT_NE(service, nullptr);
    ujoIpc_handle_t handle = ujoIpc_openNoName();
    ASSERT_NE(handle, nullptr);
    Seen seen;
    EXPECT_EQ(ujoIpc_subscribeExt(nullptr, "com.corvane.vantor", "X", onEvent, &seen), UJO_IPC_INVALID);
    EXPECT_EQ(ujoIpc_subscribeExt(handle, "com.corvane.vantor", "X", nullptr, &seen), UJO_IPC_INVALID);
    // Passes the wrapper's own null checks, so this status comes from the library's
    // invalid-argument error.
    EXPECT_EQ(ujoIpc_subscribeExt(handle, "not a name", "X", onEvent, &seen), UJO_IPC_INVALID);
    ASSERT_EQ(ujoIpc_subscribeExt(handle, "com.corvane.vantor", "ConnectionStatusChanged", onEvent, &seen), UJO_IPC_OK);
    // Sent first, so if the name filter let it through it would be recorded ahead of the two
    // expected events.
    ASSERT_EQ(MipcCreateAndSendEventWithParameters(service, "OtherEvent", "%s", "CONNECTED"), 0);
    // An integer parameter: the event is delivered, but asking it for a string fails, which gives
    // the "none" entry.
    ASSERT_EQ(MipcCreateAndSendEventWithParameters(service, "ConnectionStatusChanged", "%d", 7), 0);
    ASSERT_EQ(MipcCreateAndSendEventWithParameters(service, "ConnectionStatusChanged", "%s", "DISCONNECTED"), 0);
    ASSERT_TRUE(port::testing::eventually([&] { return seen.all().size() == 2; }));
    EXPECT_EQ(seen.all(), (std::vector<std::string>{"ConnectionStatusChanged none", "ConnectionStatusChanged DISCONNECTED"}));
    ujoIpc_close(handle);
    ujoIpc_close(nullptr);
    MipcClose(service);
}

TEST(UjoIpc, BadArguments) {
    const char *text = nullptr;
    EXPECT_EQ(ujoIpc_getStringParam(nullptr, &text), UJO_IPC_INVALID);
}

}  // namespace
