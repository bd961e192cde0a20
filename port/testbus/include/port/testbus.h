/* A private D-Bus system bus for tests.
 *
 * `port::TestBus` writes a bus configuration into a fresh temp folder (a
 * socket in that folder; a policy that lets the current user own any name
 * and call any service), starts `dbus-daemon` on it and points
 * DBUS_SYSTEM_BUS_ADDRESS of this process, and so of its children, at it.
 * `stop` (or the destructor) ends the daemon, restores the variable and
 * removes the folder. Should the test process die first, the daemon gets
 * SIGTERM from the kernel.
 *
 * In a GoogleTest binary (tests link its GoogleTest environment), one line in any of its sources gives every test
 * process (ctest runs each test as a process of its own) a private bus:
 *
 *   static ::testing::Environment *const kBus =
 *       ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);
 */
#ifndef PORT_TESTBUS_H
#define PORT_TESTBUS_H

#include <sys/types.h>

#include <string>

namespace port {

class TestBus {
public:
    TestBus() = default;
    ~TestBus();
    TestBus(const TestBus &) = delete;
    TestBus &operator=(const TestBus &) = delete;

    /* Starts the daemon; false (and the reason in *error) when it cannot. */
    bool start(std::string *error = nullptr);
    void stop();

    bool running() const { return pid_ > 0; }
    /* The bus address as the daemon printed it ("unix:path=...,guid=..."). */
    const std::string &address() const { return address_; }
    /* The temp folder holding the configuration and the socket. */
    const std::string &folder() const { return folder_; }
    pid_t pid() const { return pid_; }

private:
    void cleanup();

    pid_t pid_ = -1;
    std::string folder_;
    std::string address_;
    bool hadPrevious_ = false;
    std::string previous_;
};

}  // namespace port

#ifdef PORT_TESTBUS_GTEST
#include <gtest/gtest.h>

namespace port {

/* GoogleTest global environment owning one TestBus for the test process. */
class TestBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    TestBus &bus() { return bus_; }

private:
    TestBus bus_;
};

}  // namespace port
#endif

#endif
