/*
 * Registers a bus for the whole test process, drives the peer program over its pipes, and cleans
 * up after each test. The bus environment is added during static initialisation, so it is in place
 * before gtest runs anything. Tests take handles through the fixture, which records them and
 * closes them in TearDown. Service names come from uniqueName, which keeps tests and processes
 * sharing a machine apart.
 */
#include "mipc_test_support.h"

#include "port/testbus.h"
#include "port/testing/child.h"
#include "ujo_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// gtest owns the environment and deletes it; the pointer is kept so that busPid can reach the bus.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace mipctest {

Peer::Peer(const std::string &service) : service_(service) {}

bool Peer::start() {
    process_ = std::make_unique<port::testing::Process>(std::vector<std::string>{MIPC_TEST_PEER, service_});
    // Waiting for READY keeps a test from calling the peer before it has announced itself.
    return process_->running() && !waitLine("READY").empty();
}

void Peer::send(const std::string &command) {
    if (process_) process_->writeLine(command);
}

std::string Peer::waitLine(const std::string &prefix, int timeoutMs) {
    return process_ ? process_->waitLine(prefix, std::chrono::milliseconds(timeoutMs)) : "";
}

int Peer::waitExit(int timeoutMs) { return process_ ? process_->wait(std::chrono::milliseconds(timeoutMs)) : -1; }

pid_t Peer::pid() const { return process_ && process_->running() ? process_->pid() : -1; }

int run(const std::string &cmd, std::string *out) {
    port::testing::ProgramResult result = port::testing::runProgram("/bin/sh", {"-c", cmd}, "", true);
    out->append(result.output);
    return result.code;
}

// The pid separates processes and the counter separates calls: stem "wire" in process 812 gives
// com.kiln42.test.wire.p812n0, then n1 for the next name.
std::string uniqueName(const std::string &stem) {
    static std::atomic<int> counter{0};
    return "com.kiln42.test." + stem + ".p" + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

pid_t busPid() { return static_cast<port::TestBusEnvironment *>(kBus)->bus().pid(); }

void MipcTest::SetUp() {
    temp_ = std::make_unique<port::testing::TempRoot>("mipcroot");
    root_ = temp_->path();
    MipcSetQlog(0x0FFF0000u);
}

void MipcTest::TearDown() {
    // A test must not close these handles itself, or they would be closed twice.
    for (auto *h : handles_) MipcClose(h);
    handles_.clear();
    MipcSetTerminationHandler(nullptr);
    temp_.reset();
}

MipcHandleStruct *MipcTest::open(const std::string &name) {
    int status = -1;
    MipcHandleStruct *h = MipcOpenEx(name.c_str(), &status);
    EXPECT_NE(h, nullptr) << "open " << name << " status " << status;
    if (h) handles_.push_back(h);
    return h;
}

MipcHandleStruct *MipcTest::openNoName() {
    MipcHandleStruct *h = MipcOpenNoName();
    EXPECT_NE(h, nullptr);
    if (h) handles_.push_back(h);
    return h;
}

}  // namespace mipctest
