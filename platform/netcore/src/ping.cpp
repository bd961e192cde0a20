// One socket per echo, closed after it, so a reply that arrives late never
// counts for the next echo.
#include "ping.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "diag_report.h"
#include "icmp_echo.h"
#include "netsvc_internal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "ujoWifiDiags";
constexpr size_t kReceiveSize = 192;
constexpr int kIcmpProtocol = 1;

enum class Echo { kAnswered, kLost, kError };

struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

const char *errorText(int err) {
    const char *text = err ? std::strerror(err) : nullptr;
    return text ? text : "unknown";
}

bool sendAll(int fd, const uint8_t *data, size_t length, const sockaddr_in &to) {
    size_t sent = 0;
    while (sent < length) {
        ssize_t n = sendto(fd, data + sent, length - sent, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

Echo pingOne(const char *address, int timeoutSeconds, uint64_t *roundTrip) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    const int parsed = inet_pton(AF_INET, address, &to.sin_addr);
    if (parsed == 0) {
        ujoLog_log(0, kLogError, kTag, "%s: pingOneFailed, reason=IPAddressNotValid", kMod);
        return Echo::kError;
    }
    if (parsed < 0) {
        ujoLog_log(0, kLogError, kTag, "%s: pingOneFailed, reason=IPAddressConversionError, error=%s", kMod,
                   errorText(errno));
        return Echo::kError;
    }
    Socket sock{socket(AF_INET, SOCK_RAW, kIcmpProtocol)};
    if (sock.fd < 0) {
        ujoLog_log(0, kLogError, kTag, "%s: pingOneFailed, reason=UnableToCreateSocket, error=%s", kMod,
                   errorText(errno));
        return Echo::kError;
    }
    ujoTime_spec_t start{};
    diagGetTime(&start);
    const uint16_t sequence = static_cast<uint16_t>(start.seconds % 65536);
    uint8_t request[kEchoRequestSize];
    encodeEchoRequest(sequence, request);
    if (!sendAll(sock.fd, request, sizeof request, to)) {
        ujoLog_log(0, kLogError, kTag, "%s: pingOneFailed, reason=sendToFailed, error=%s", kMod, errorText(errno));
        return Echo::kError;
    }
    const uint64_t limitMs = static_cast<uint64_t>(timeoutSeconds) * 1000;
    for (;;) {
        const uint64_t spent = diagElapsedMs(start);
        if (spent >= limitMs) return Echo::kLost;
        const uint64_t left = limitMs - spent;
        timeval wait{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock.fd, &readable);
        const int ready = select(sock.fd + 1, &readable, nullptr, nullptr, &wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            ujoLog_log(0, kLogError, kTag, "%s: pingOneFailed, reason=selectFailed, error=%s", kMod, errorText(errno));
            return Echo::kError;
        }
        if (ready == 0) return Echo::kLost;
        uint8_t packet[kReceiveSize];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            recvfrom(sock.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n == 0) return Echo::kError;
        if (n < 0) {
            ujoLog_log(0, kLogError, kTag, "%s: pingOneFailed, reason=recvfromFailed, error=%s", kMod,
                       errorText(errno));
            return Echo::kError;
        }
        char sender[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender)) {
            ujoLog_log(0, kLogError, kTag, "%s: pingOneFailed, reason=IPAddressConversionError, error=%s", kMod,
                       errorText(errno));
            return Echo::kError;
        }
        if (classifyEchoPacket(packet, static_cast<size_t>(n), sequence, address, sender) == EchoVerdict::kAnswered) {
            *roundTrip = diagElapsedMs(start);
            return Echo::kAnswered;
        }
    }
}

}  // namespace

int diagPingMultiple(const char *address, int timeoutSeconds, uint8_t count, uint8_t *lost, uint64_t *average) {
    uint8_t lostCount = 0;
    uint64_t sum = 0;
    uint64_t successes = 0;
    if (lost) *lost = 0;
    if (average) *average = 0;
    if (!address) return -1;
    for (int i = 0; i < count; ++i) {
        uint64_t roundTrip = 0;
        const Echo echo = pingOne(address, timeoutSeconds, &roundTrip);
        if (echo == Echo::kError) {
            if (lost) *lost = lostCount;
            if (average) *average = sum;
            return -1;
        }
        if (echo == Echo::kLost) {
            ++lostCount;
        } else {
            sum += roundTrip;
            ++successes;
        }
    }
    if (lost) *lost = lostCount;
    if (average) *average = successes ? sum / successes : 0;
    return 0;
}

}  // namespace netcore
