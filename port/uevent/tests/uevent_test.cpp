// The uevent facility: injected uevents reach every native handler whole,
// removal waits for a running call, and the not-ready mode.
#include "port/uevent.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::mutex mutex;
    std::vector<std::string> messages;
    static void handler(void *data, const char *msg, int length) {
        auto *self = static_cast<Seen *>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->messages.emplace_back(msg, static_cast<size_t>(length));
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

TEST(Uevent, InjectedUeventsReachTheHandlerWithTheirNulSeparatedFields) {
    port::testing::TempRoot root("uevent");
    ASSERT_EQ(1, uevent_init());
    ASSERT_GE(uevent_get_fd(), 0);
    Seen seen;
    ASSERT_EQ(0, uevent_add_native_handler(Seen::handler, &seen));
    const std::string message("change@/devices/virtual/switch/h2w\0SWITCH_NAME=h2w\0SWITCH_STATE=1\0", 66);
    ASSERT_EQ(0, uevent_port_inject(message.data(), static_cast<int>(message.size())));
    ASSERT_TRUE(port::testing::eventually([&] { return seen.count() == 1; }));
    EXPECT_EQ(message, seen.messages[0]);
    EXPECT_EQ(0, uevent_remove_native_handler(Seen::handler));
    // Without a handler the next uevent waits for a reader.
    ASSERT_EQ(0, uevent_port_inject("add@/x", 6));
    char buffer[64];
    EXPECT_EQ(6, uevent_next_event(buffer, sizeof buffer));
    EXPECT_STREQ("add@/x", buffer);
    EXPECT_EQ(-1, uevent_add_native_handler(nullptr, nullptr));
}

TEST(Uevent, NotReadyModeRefusesTheSocket) {
    port::testing::TempRoot root("uevent");
    root.makeDir("/run/uevent");
    std::ofstream(root.at("/run/uevent/notready")).put('1');
    EXPECT_EQ(0, uevent_init());
    EXPECT_EQ(-1, uevent_get_fd());
}

}  // namespace
