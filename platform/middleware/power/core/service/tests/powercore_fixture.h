// A power manager core running in this test process on virtual time, in a
// temporary device root with the configuration library installed.
#ifndef POWERCORE_TESTS_FIXTURE_H
#define POWERCORE_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_internal.h"
#include "port/testing/temp_root.h"
#include "ujo_eventmgr.h"

namespace powertest {

struct Published {
    uint32_t event;
    std::vector<uint8_t> payload;
};

// Collects module 8 events in this process.
class PowerEvents {
public:
    PowerEvents();
    ~PowerEvents();
    std::vector<Published> all() const;
    size_t count(uint32_t event) const;

private:
    static void onEvent(ujoEventMgr_eventParams_t *params, void *self);
    mutable std::mutex mutex_;
    std::vector<Published> seen_;
    ujoEventMgr_subscriberHandle_t handle_ = nullptr;
};

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the core with its calendar moved by `shiftSeconds`.
    void start(int64_t shiftSeconds = 0);
    // Runs a request record through the dispatcher as a client's call does.
    int request(uint32_t type, uint8_t *record);
    int acquire(const std::string &name, int type, uint32_t client = 1, uint64_t next = 0, int32_t timeout = 0);
    int release(const std::string &name, int type, uint32_t client = 1);
    int nextTimeout(const std::string &name, int type, uint32_t client, uint64_t next);
    int removeClient(uint32_t client);
    // A diagnostics command; `input` is command 5's text.
    int command(uint32_t number, std::string *output, const std::string &input = "");
    int currentPolicy();
    std::string state();
    // Waits until every request posted so far has been handled.
    void settle();
    // Moves the core's clock on and lets what fell due run.
    void advance(uint64_t ms);
    std::vector<std::string> halCalls() const;
    int64_t nowMs() const;

    std::unique_ptr<port::testing::TempRoot> root_;
    std::unique_ptr<PowerEvents> events_;

private:
    std::thread core_;
    bool started_ = false;
};

void resourceBody(uint8_t *body, const std::string &name, int type, uint32_t client, uint64_t next, int32_t timeout);

}  // namespace powertest

#endif
