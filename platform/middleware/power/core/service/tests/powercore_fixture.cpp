#include "powercore_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "port/testing/eventually.h"

namespace powertest {

namespace {
// The core keeps process-wide state: one core per test process (ctest runs
// each test in its own).
bool gCoreUsed = false;
}  // namespace

PowerEvents::PowerEvents() {
    ujoEventMgr_subscriberParams_t params = {UJO_EVENTMGR_CALLBACK_KIND, onEvent, this};
    EXPECT_EQ(ujoEventMgr_registerSubscriber(8, &params, &handle_), 0);
    EXPECT_EQ(ujoEventMgr_subscribe(&handle_, 1, 0), 0);
}

PowerEvents::~PowerEvents() { ujoEventMgr_deregisterSubscriber(&handle_); }

void PowerEvents::onEvent(ujoEventMgr_eventParams_t *params, void *self) {
    auto *me = static_cast<PowerEvents *>(self);
    const auto *bytes = static_cast<const uint8_t *>(params->payload);
    std::lock_guard<std::mutex> lock(me->mutex_);
    me->seen_.push_back({params->eventId, std::vector<uint8_t>(bytes, bytes + params->length)});
}

std::vector<Published> PowerEvents::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

size_t PowerEvents::count(uint32_t event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Published &p : seen_) n += p.event == event;
    return n;
}

void resourceBody(uint8_t *body, const std::string &name, int type, uint32_t client, uint64_t next, int32_t timeout) {
    powercore::putU32(body + UJO_POWER_RES_TYPE, uint32_t(type));
    powercore::putU32(body + UJO_POWER_RES_TIMEOUT, uint32_t(timeout));
    std::strncpy(reinterpret_cast<char *>(body + UJO_POWER_RES_NAME), name.c_str(), UJO_POWER_RES_NAME_LEN - 1);
    powercore::putU64(body + UJO_POWER_RES_NEXT_TIMEOUT, next);
    powercore::putU32(body + UJO_POWER_RES_PID, 4242);
    powercore::putU32(body + UJO_POWER_RES_CLIENT_ID, client);
}

void CoreTest::SetUp() {
    if (gCoreUsed) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    gCoreUsed = true;
    setenv("TZ", "UTC", 1);
    tzset();
    root_ = std::make_unique<port::testing::TempRoot>("pwc");
    const std::string lib = root_->makeDir("/system/lib");
    ASSERT_EQ(symlink(POWER_CONFIG, (lib + "/libujo_power_config.so").c_str()), 0);
    ASSERT_EQ(ujoOsal_virtualTimeEnable(1), 0);
}

void CoreTest::start(int64_t shiftSeconds) {
    powercore::clockShift(shiftSeconds);
    events_ = std::make_unique<PowerEvents>();
    core_ = std::thread([] { power_service_main(); });
    started_ = true;
    const std::string socket = root_->at("/dev/vipc/3/ss");
    ASSERT_TRUE(port::testing::eventually([&] { return access(socket.c_str(), F_OK) == 0; }));
    // "Powerd Up" is published once the service is up.
    ASSERT_TRUE(port::testing::eventually([&] { return events_->count(512) == 1; }));
}

void CoreTest::TearDown() {
    if (!started_) return;
    power_service_stop();
    core_.join();
}

int CoreTest::request(uint32_t type, uint8_t *record) {
    powercore::putU32(record, type);
    return powercore::postBlocking(record);
}

int CoreTest::acquire(const std::string &name, int type, uint32_t client, uint64_t next, int32_t timeout) {
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    resourceBody(record + 8, name, type, client, next, timeout);
    const int rc = request(UJO_POWER_REQ_ACQUIRE, record);
    settle();
    return rc;
}

int CoreTest::release(const std::string &name, int type, uint32_t client) {
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    resourceBody(record + 8, name, type, client, 0, 0);
    const int rc = request(UJO_POWER_REQ_RELEASE, record);
    settle();
    return rc;
}

int CoreTest::nextTimeout(const std::string &name, int type, uint32_t client, uint64_t next) {
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    resourceBody(record + 8, name, type, client, next, 0);
    return request(UJO_POWER_REQ_NEXT_TIMEOUT, record);
}

int CoreTest::removeClient(uint32_t client) {
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    powercore::putU32(record + 8, client);
    const int rc = request(UJO_POWER_REQ_REMOVE_BY_CLIENT, record);
    settle();
    return rc;
}

int CoreTest::command(uint32_t number, std::string *output, const std::string &input) {
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    powercore::putU32(record + 8, number);
    std::memcpy(record + 8 + UJO_POWER_CMD_TEXT, input.data(), std::min<size_t>(input.size(), UJO_POWER_CMD_TEXT_LEN - 1));
    const int rc = request(UJO_POWER_REQ_COMMAND, record);
    const char *text = reinterpret_cast<const char *>(record + 8 + UJO_POWER_CMD_TEXT);
    if (output) *output = std::string(text, strnlen(text, UJO_POWER_CMD_TEXT_LEN));
    settle();
    return rc;
}

int CoreTest::currentPolicy() {
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    EXPECT_EQ(request(UJO_POWER_REQ_CURRENT_INFO, record), 0);
    return int(powercore::getU32(record + 8));
}

std::string CoreTest::state() {
    std::string out;
    command(2, &out);
    const std::string key = "Current State: ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return "";
    return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

void CoreTest::settle() {
    // Twice: a request handled now may post follow-up work (a vote).
    for (int i = 0; i < 2; ++i) {
        uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
        request(UJO_POWER_REQ_CURRENT_INFO, record);
    }
}

void CoreTest::advance(uint64_t ms) {
    ASSERT_EQ(ujoOsal_virtualTimeAdvance(ms), 0);
    settle();
}

std::vector<std::string> CoreTest::halCalls() const {
    std::vector<std::string> lines;
    std::ifstream in(root_->at("/data/pwrhal/calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int64_t CoreTest::nowMs() const {
    ujoTime_t now;
    powercore::clockNow(&now);
    return int64_t(powercore::toMs(now));
}

}  // namespace powertest
