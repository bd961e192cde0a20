#include "oxad/TimeSyncServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "oxad/BootTimeClock.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/TimeSyncManager.h"

namespace Oxad {
namespace {

constexpr int64_t kTightLoopNs = 100000000;         // 100 ms
constexpr int64_t kIdleBeforeSuspendNs = 1001000000;  // 1.001 s
constexpr uint64_t kDynamicJoinAfter = 1000;
constexpr int64_t kNsPerSec = 1000000000;
constexpr char kThreadName[] = "TimeSyncServer";

int64_t bootNowNs() { return BootTimeClock::now().time_since_epoch().count(); }

int64_t localNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentLocalTimeNs() : 0;
}

void putBigEndian64(uint8_t *out, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        out[i] = uint8_t(v & 0xff);
        v >>= 8;
    }
}

std::string loggableAddress(const sockaddr_in &address) {
    if (auto dcm = Vp::get(Vp::mdcm)) return dcm->toLoggableId(address);
    return DeviceClusterManager().toLoggableId(address);
}

// Owns the listening socket of one server run.
class UdpSocket {
public:
    UdpSocket() : mFd(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~UdpSocket() {
        if (mFd >= 0) close(mFd);
    }
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    int fd() const { return mFd; }

private:
    int mFd;
};

bool setUp(const UdpSocket &sock, int port, std::chrono::seconds receiveTimeout) {
    if (sock.fd() < 0) {
        OXAD_LOG(kLogError, "TimeSyncServer:serverThread:reason=failedToCreateSocket,error=%s", std::strerror(errno));
        return false;
    }
    int one = 1;
    if (setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        OXAD_LOG(kLogError, "TimeSyncServer:serverThread:reason=unableToSetSocketOption,name=SO_REUSEADDR,error=%s",
                 std::strerror(errno));
        return false;
    }
    timeval timeout{};
    timeout.tv_sec = std::max<int64_t>(0, receiveTimeout.count());
    if (setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        OXAD_LOG(kLogError, "TimeSyncServer:serverThread:reason=unableToSetSocketOption,name=SO_RCVTIMEO,error=%s",
                 std::strerror(errno));
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(port));
    if (bind(sock.fd(), reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        OXAD_LOG(kLogError, "TimeSyncServer:serverThread:reason=failedToBind,port=%d,error=%s", port,
                 std::strerror(errno));
        return false;
    }
    return true;
}

int boundPortOf(const UdpSocket &sock) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(sock.fd(), reinterpret_cast<sockaddr *>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// Requests of one statistics period.
struct ServerStats {
    uint64_t total = 0;
    uint64_t recent = 0;
    std::set<in_addr_t> recentClients;  // host order, so the set is in ascending address order
    int64_t periodStart = 0;

    std::string line() const {
        std::ostringstream out;
        out << "TimeSyncServer" << ":" << "serverThread" << ":" << "totalReceived=" << total
            << ", recentReceived=" << recent << ", recentClients=[";
        bool first = true;
        for (in_addr_t client : recentClients) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(client);
            out << (first ? "" : ", ") << loggableAddress(address);
            first = false;
        }
        out << "]";
        return out.str();
    }
};

}  // namespace

TimeSyncServer::~TimeSyncServer() { stop(); }

void TimeSyncServer::run(const std::shared_ptr<Device> &device) {
    auto lock = TrackedLock(mStartStopMutex, "TimeSyncServer", "run", "mStartStopMutex");
    bool wasRunning = mKeepRunning.exchange(true);
    if (wasRunning) {
        OXAD_LOG(kLogInfo,
                 "TimeSyncServer:run:Server thread should already be running. Not re-initializing. mKeepRunning=%d",
                 int(wasRunning));
        return;
    }
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, mWakePipe) != 0) {
        OXAD_LOG(kLogError, "TimeSyncServer:run:reason=failedToCreateWakePipe,error=%s", std::strerror(errno));
        mWakePipe[0] = mWakePipe[1] = -1;
    }
    {
        auto activity = TrackedLock(mMutex, "TimeSyncServer", "run");
        mLastActivityTime = 0;
    }
    mServerThread = std::thread(&TimeSyncServer::serverThread, this, device);
    mWakeLockThread.initialize([this] { wakeLockThread(); }, kThreadName);
}

void TimeSyncServer::stop() {
    auto lock = TrackedLock(mStartStopMutex, "TimeSyncServer", "stop", "mStartStopMutex");
    bool wasRunning = mKeepRunning.exchange(false);
    if (!wasRunning) {
        OXAD_LOG(kLogInfo,
                 "TimeSyncServer:stop:Server thread shouldn't be running. Not attempting to re-join threads or close "
                 "file descriptors (they should already be joined/closed).mKeepRunning=%d",
                 int(wasRunning));
        return;
    }
    if (mWakePipe[0] >= 0) {
        const char wake = 'X';
        (void)!write(mWakePipe[0], &wake, 1);
    }
    OXAD_LOG(kLogInfo, "TimeSyncServer:stop:Attempting to join wakelock and server threads");
    if (mWakeLockThread.joinable()) {
        mWakeLockThread.interrupt();
        mWakeLockThread.join();
    }
    if (mServerThread.joinable()) mServerThread.join();
    closeWakePipe();
}

void TimeSyncServer::closeWakePipe() {
    for (int &fd : mWakePipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void TimeSyncServer::serverThread(std::shared_ptr<Device> device) {
    pthread_setname_np(pthread_self(), kThreadName);
    std::chrono::seconds statsInterval = TimeSyncDebugConfig::statsLogInterval();
    ServerStats stats;
    stats.periodStart = localNowNs();
    std::shared_ptr<TimeSyncManager> manager = Vp::get(Vp::mtsm);
    if (manager) manager->onTimeSyncStateChange(TimeSyncState::FullyConverged, device->uniqueId());

    UdpSocket sock;
    if (!setUp(sock, device->timeSyncPort(), statsInterval)) return;
    mBoundPort = boundPortOf(sock);
    if (manager) manager->onNewSkewAndDriftAt(0, 0.0, 0.0);
    OXAD_LOG(kLogInfo, "TimeSyncServer:serverThread:reason=listening,port=%d", mBoundPort.load());
    noteActivity();

    int64_t previousReceive = INT64_MIN;
    int wakeFd = mWakePipe[1];
    while (mKeepRunning) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock.fd(), &readable);
        if (wakeFd >= 0) FD_SET(wakeFd, &readable);
        if (select(std::max(sock.fd(), wakeFd) + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            OXAD_LOG(kLogError, "TimeSyncServer:serverThread:reason=selectFailed,error=%d", errno);
            continue;
        }
        if (!mKeepRunning) break;
        if (!FD_ISSET(sock.fd(), &readable)) continue;

        uint8_t reply[kReplySize] = {0};
        sockaddr_in client{};
        socklen_t clientLength = sizeof(client);
        ssize_t received =
            recvfrom(sock.fd(), reply, kRequestSize, 0, reinterpret_cast<sockaddr *>(&client), &clientLength);
        if (received == ssize_t(kRequestSize)) {
            int64_t t2 = localNowNs();
            putBigEndian64(reply + kRequestSize, t2);
            if (sendto(sock.fd(), reply, kReplySize, 0, reinterpret_cast<sockaddr *>(&client), clientLength) < 0) {
                OXAD_LOG(kLogError, "TimeSyncServer:serverThread:failedToSendResponse,error=%s", std::strerror(errno));
            }
            if (previousReceive != INT64_MIN && t2 <= previousReceive) {
                OXAD_LOG(kLogWarning, "TimeSyncServer:serverThread:reason=ourTimeMovedBackwards,prevRecvTime=%lld,recvTime=%lld",
                         (long long)previousReceive, (long long)t2);
            }
            if (stats.total == kDynamicJoinAfter) {
                OXAD_LOG(kLogInfo, "TimeSyncServer:serverThread:trigger dynamic join");
                if (manager) manager->reportMostlyTimeSync();
            }
            stats.recentClients.insert(ntohl(client.sin_addr.s_addr));
            ++stats.total;
            ++stats.recent;
            previousReceive = t2;
            if (t2 > stats.periodStart + statsInterval.count() * kNsPerSec) {
                OXAD_LOG(kLogInfo, "%s", stats.line().c_str());
                stats.recentClients.clear();
                stats.recent = 0;
                stats.periodStart = t2;
            }
        } else {
            int error = errno;
            OXAD_LOG(kLogError, "TimeSyncServer:serverThread:failedToReadOrInvalidRequest,error=%s,len=%zd,client=%s",
                     received < 0 ? std::strerror(error) : "Success", received, loggableAddress(client).c_str());
        }
        noteActivity();
    }
    OXAD_LOG(kLogInfo, "TimeSyncServer:serverThread:reason=exiting");
    mBoundPort = 0;
}

void TimeSyncServer::noteActivity() {
    auto lock = TrackedLock(mMutex, "TimeSyncServer", "serverThread");
    mLastActivityTime = bootNowNs();
    if (mWakeLockThreadSuspended) {
        OXAD_LOG(kLogTrace, "TimeSyncServer:serverThread:interrupting wakeLockThread that should be asleep");
        mWakeLockThread.interrupt();
    }
}

void TimeSyncServer::wakeLockThread() {
    OXAD_LOG(kLogInfo, "TimeSyncServer:wakeLockThread:reason=starting");
    while (mKeepRunning) {
        if (!ThisThread::sleepForNs(kTightLoopNs)) {
            OXAD_LOG(kLogTrace,
                     "TimeSyncServer:wakeLockThread:wakeLockThread was interrupted while sleeping during tightloop; "
                     "waking up");
        }
        if (!mKeepRunning) break;
        auto lock = TrackedLock(mMutex, "TimeSyncServer", "wakeLockThread");
        if (mLastActivityTime == 0 || bootNowNs() - mLastActivityTime < kIdleBeforeSuspendNs) continue;
        mWakeLockThreadSuspended = true;
        lock.unlock();
        OXAD_LOG(kLogTrace, "TimeSyncServer:wakeLockThread:wakeLockThread entering suspend");
        ThisThread::suspendableWait();
        OXAD_LOG(kLogTrace, "TimeSyncServer:wakeLockThread:wakeLockThread was interrupted in suspend; waking up");
        lock.lock();
        mWakeLockThreadSuspended = false;
    }
    OXAD_LOG(kLogInfo, "TimeSyncServer:wakeLockThread:reason=exiting");
}

}  // namespace Oxad
