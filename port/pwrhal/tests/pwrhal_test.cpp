#include "ujo_pwrhal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "port/testing/temp_root.h"

namespace {

std::mutex gMutex;
std::vector<std::pair<uint32_t, uint32_t>> gSeen;

void onNotification(const ujoPwrHal_notification_t *n) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSeen.emplace_back(n->mode, n->type);
}

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One process, one HAL: the scripted reboot failure is read at the first
// initialisation, so the whole life of the fake is one test.
TEST(PwrHal, RecordsCallsAndNotifiesOnItsThread) {
    port::testing::TempRoot root;
    setenv("UJO_PWRHAL_REBOOT_FAILS", "1", 1);
    EXPECT_EQ(ujoPowerHalRegisterCallback(onNotification), -25);
    EXPECT_EQ(ujoPwrHal_setPolicy(1, nullptr, 0), -25);
    ASSERT_EQ(ujoPwrHal_init(), 0);
    EXPECT_EQ(ujoPowerHalRegisterCallback(nullptr), -9);
    ASSERT_EQ(ujoPowerHalRegisterCallback(onNotification), 0);

    ASSERT_EQ(ujoPwrHal_setPolicy(2, nullptr, 0), 0);
    ASSERT_EQ(ujoPwrHal_powerDown(1, 5, "first\nreboot"), 0);
    ASSERT_EQ(ujoPwrHal_powerDown(1, 5, "second"), 0);
    EXPECT_EQ(ujoPwrHal_powerDown(0, 0, nullptr), -9);
    // Delivered in order behind the earlier notifications.
    ASSERT_EQ(ujoPwrHal_notify(3, 7), 0);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 2}, {0, 5}, {3, 7}};
        EXPECT_EQ(gSeen, expected);
    }
    EXPECT_EQ(readAll(root.at("/data/pwrhal/calls")),
              "init\npolicy 2 0\nreboot 5 first reboot\nreboot 5 second\n");
}

}  // namespace
