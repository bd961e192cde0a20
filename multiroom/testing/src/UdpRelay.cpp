#include "oxad/testing/UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace Oxad {
namespace test {
namespace {
constexpr size_t kMaxDatagram = 65536;
constexpr size_t kSsrcOffset = 8;
constexpr size_t kTransmitIndexOffset = 28;
constexpr size_t kTagSize = 16;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

uint32_t read32(const std::vector<uint8_t> &b, size_t at) {
    if (b.size() < at + 4) return 0;
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint16_t read16(const std::vector<uint8_t> &b, size_t at) {
    if (b.size() < at + 2) return 0;
    return uint16_t(b[at] << 8 | b[at + 1]);
}
}  // namespace

UdpRelay::UdpRelay(int targetPort, const Plan &plan, const std::string &logPath)
    : mPlan(plan), mRandomState(plan.seed) {
    mFront = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    mBack = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    mWake = eventfd(0, EFD_CLOEXEC);
    sockaddr_in front = loopback(0);
    sockaddr_in target = loopback(targetPort);
    if (mFront < 0 || mBack < 0 || mWake < 0 || bind(mFront, reinterpret_cast<sockaddr *>(&front), sizeof front) != 0 ||
        connect(mBack, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        throw std::runtime_error("UdpRelay: sockets");
    }
    socklen_t size = sizeof front;
    getsockname(mFront, reinterpret_cast<sockaddr *>(&front), &size);
    mPort = ntohs(front.sin_port);
    mLog = std::fopen(logPath.c_str(), "w");
    if (!mLog) throw std::runtime_error("UdpRelay: log " + logPath);
    mThread = std::thread([this] { loop(); });
}

UdpRelay::~UdpRelay() {
    mStop = true;
    const uint64_t one = 1;
    if (write(mWake, &one, sizeof one) != sizeof one) {
        // Cannot fail for one write; the loop also polls with a time-out.
    }
    mThread.join();
    std::fclose(mLog);
    close(mFront);
    close(mBack);
    close(mWake);
}

size_t UdpRelay::received() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

size_t UdpRelay::delivered() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDelivered;
}

void UdpRelay::loop() {
    std::vector<uint8_t> buffer(kMaxDatagram);
    while (!mStop) {
        pollfd fds[2] = {{mFront, POLLIN, 0}, {mWake, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0) continue;
        if (fds[1].revents & POLLIN) return;
        const ssize_t got = recv(mFront, buffer.data(), buffer.size(), 0);
        if (got < 0) continue;
        onDatagram(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got));
    }
}

UdpRelay::Rule UdpRelay::decide(bool recovery, uint16_t sequence) {
    // The generator advances for every datagram, so a rule for one packet
    // leaves the draws of all the others as they were.
    auto draw = [this] {
        mRandomState = mRandomState * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(mRandomState >> 11) / double(1ULL << 53);
    };
    const double kind = draw();
    const double hold = draw();
    auto rule = mPlan.rules.find({recovery, sequence});
    if (rule != mPlan.rules.end()) return rule->second;
    if (mReceived <= mPlan.protectFirst) return Rule();
    if (kind < mPlan.dropRate) return Rule{Action::Drop, 0};
    if (kind < mPlan.dropRate + mPlan.duplicateRate) return Rule{Action::Duplicate, 0};
    if (kind < mPlan.dropRate + mPlan.duplicateRate + mPlan.holdRate) {
        return Rule{Action::Hold, 1 + int(hold * mPlan.maxHold) % (mPlan.maxHold > 0 ? mPlan.maxHold : 1)};
    }
    return Rule();
}

void UdpRelay::sendLocked(const std::vector<uint8_t> &bytes, char kind) {
    if (send(mBack, bytes.data(), bytes.size(), 0) < 0) return;
    if (!bytes.empty()) ++mDelivered;
    if (kind == 'J') {
        std::fprintf(mLog, "J %zu\n", bytes.size());
    } else {
        const uint32_t ssrc = read32(bytes, kSsrcOffset);
        std::fprintf(mLog, "%c %u %c %u %zu %u\n", kind, unsigned(read16(bytes, 2)), ssrc == mPlan.ssrc ? 'D' : 'R',
                     unsigned(ssrc), bytes.size(), unsigned(read32(bytes, kTransmitIndexOffset)));
    }
    std::fflush(mLog);
}

std::vector<std::vector<uint8_t>> UdpRelay::takeDueLocked() {
    std::vector<std::vector<uint8_t>> due;
    for (auto it = mHeld.begin(); it != mHeld.end();) {
        if (--it->remaining <= 0) {
            due.push_back(std::move(it->bytes));
            it = mHeld.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

void UdpRelay::onDatagram(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mReceived;
    const bool recovery = read32(bytes, kSsrcOffset) != mPlan.ssrc;
    const uint16_t sequence = read16(bytes, 2);
    // Datagrams held before this one count it, and follow it when due.
    const std::vector<std::vector<uint8_t>> due = takeDueLocked();
    const Rule rule = decide(recovery, sequence);
    switch (rule.action) {
        case Action::Forward:
            sendLocked(bytes, 'F');
            break;
        case Action::Drop:
            std::fprintf(mLog, "X %u %c\n", unsigned(sequence), recovery ? 'R' : 'D');
            std::fflush(mLog);
            break;
        case Action::Duplicate:
            sendLocked(bytes, 'F');
            sendLocked(bytes, 'F');
            break;
        case Action::Hold:
            mHeld.push_back(Held{std::move(bytes), rule.holdFor});
            break;
        case Action::Forge:
            if (bytes.size() >= kTagSize) bytes[bytes.size() - kTagSize] ^= 0x01;
            sendLocked(bytes, 'G');
            break;
    }
    for (const auto &late : due) sendLocked(late, 'F');
    auto injected = mPlan.injections.find(mReceived);
    if (injected != mPlan.injections.end()) {
        for (const auto &junk : injected->second) sendLocked(junk, 'J');
    }
}

void UdpRelay::flush() {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Held &held : mHeld) sendLocked(held.bytes, 'F');
    mHeld.clear();
}

}  // namespace test
}  // namespace Oxad
