#include "oxad/UDPDataSink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "oxad/CommonUtil.h"
#include "oxad/DeviceCluster.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kSlackNs = 300 * kNsPerMs;
constexpr int64_t kSendSlackNs = 301 * kNsPerMs;
constexpr int64_t kSlackMs = 300;
constexpr int64_t kNoExpiry = std::numeric_limits<int64_t>::min();
constexpr int kTosReliability = 0x04;
constexpr int kTosVideo = 0xA0;
constexpr int kLoggedBeforeSampling = 8;
constexpr int kLogEvery = 10;
// Immediate retries of a send that failed for another reason than a full
// socket, before the datagram is given up.
constexpr int kSendErrorRetries = 3;

// "UDPDataSink:<function>:" and the pieces, as one line.
class Composed {
public:
    explicit Composed(const char *function) { mText << "UDPDataSink:" << function << ":"; }
    template <typename T>
    Composed &operator<<(const T &piece) {
        mText << piece;
        return *this;
    }
    void log(int level) { OXAD_LOG(level, "%s", mText.str().c_str()); }

private:
    std::ostringstream mText;
};

bool sampled(int count) { return count < kLogEvery || count % kLogEvery == 0; }
}  // namespace

UDPDataSink::UDPDataSink(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &deviceId,
                         const std::string &host, const std::string &port, const ErrorCallback &onError,
                         const qzf::ProgressFunction &onProgress, const EosCallback &onEos)
    : qzf::Sink<Chunk>(false, onError, onProgress, onEos,
                       [this](qzf::MediaTime position) { return throttlePolicy(position); }, "UDPDataSink"),
      mDeviceId(deviceId),
      mHost(host),
      mPort(port),
      mMTU(fork ? fork->MTU() : AudioPipeline::kDefaultMTU),
      mPipelineFork(std::move(fork)) {
    if (!openSocket(host, port)) throw std::runtime_error("failed to open socket");
    if (std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm)) clusters->addNetworkStateObserver(this);
    mStopEvent = eventfd(0, 0);
    mLastSendTime = std::chrono::steady_clock::now() - kPacing;
    worker().enable(true, true, true);
    (Composed("UDPDataSink") << "created:" << static_cast<const void *>(this) << ": devId=" << mDeviceId
                             << " pipelineId=" << (mPipelineFork ? mPipelineFork->id() : 0))
        .log(kLogInfo);
}

UDPDataSink::~UDPDataSink() {
    if (std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm)) clusters->removeNetworkStateObserver(this);
    mShuttingDown = true;
    const uint64_t one = 1;
    if (mStopEvent >= 0 && write(mStopEvent, &one, sizeof one) != sizeof one) {
        // The counter cannot overflow with one write.
    }
    stop();
    if (mSocket >= 0) close(mSocket);
    emitMetrics();
    if (mStopEvent >= 0) close(mStopEvent);
    (Composed("~UDPDataSink") << "destructed:" << static_cast<const void *>(this) << ": devId=" << mDeviceId
                              << " pipelineId=" << (mPipelineFork ? mPipelineFork->id() : 0))
        .log(kLogInfo);
}

const void *UDPDataSink::typeId() const { return elementTypeId(); }

const void *UDPDataSink::elementTypeId() { return &constants::kKindHistoryUDPDataSink; }

void UDPDataSink::onNetworkConnectionChanged(bool connected) { mNetworkConnected = connected; }

bool UDPDataSink::openSocket(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo *found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0 || !found) {
        OXAD_LOG(kLogError, "UDPDataSink:openSocket:getaddrinfo failed: %s", gai_strerror(resolved));
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> result(found, freeaddrinfo);
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK, found->ai_protocol);
    if (fd < 0) {
        OXAD_LOG(kLogError, "UDPDataSink:openSocket:Can't create socket, errno=%d", errno);
        return false;
    }
    OXAD_LOG(kLogInfo, "UDPDataSink:openSocket:Set the socket in non-block mode.");
    const int bufferSize = kSendSocketBufferSize;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize) != 0) {
        OXAD_LOG(kLogError, "UDPDataSink:openSocket:Failed to configure the buffer size to %d", bufferSize);
    } else {
        OXAD_LOG(kLogInfo, "UDPDataSink:openSocket:Configured the send buffer size to %d", bufferSize);
    }
    if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        OXAD_LOG(kLogError, "UDPDataSink:openSocket:connect failed, errno=%d", errno);
        close(fd);
        return false;
    }
    const bool music = mPipelineFork && mPipelineFork->isOXASPForMusicTreatment();
    const int tos = music ? kTosReliability : kTosVideo;
    const bool tosSet = setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
    const char *reason = std::strerror(errno);
    if (music) {
        OXAD_LOG(tosSet ? kLogInfo : kLogWarning,
                 tosSet ? "UDPDataSink:addSubscriber:Successfully set tos_reliability bit for tx socket (%s)"
                        : "UDPDataSink:addSubscriber:Could not set tos_reliability bit for tx socket (%s)",
                 reason);
    } else {
        OXAD_LOG(tosSet ? kLogInfo : kLogWarning,
                 tosSet ? "UDPDataSink:addSubscriber:Successfully set QoS_VI bit for tx socket (%s)"
                        : "UDPDataSink:addSubscriber:Could not set QoS_VI bit for tx socket (%s)",
                 reason);
    }
    const int discover = IP_PMTUDISC_WANT;
    if (setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover) != 0) {
        OXAD_LOG(kLogWarning, "UDPDataSink:openSocket:Could not set MTU_DISCOVER for tx socket (%s)",
                 std::strerror(errno));
    }
    mSocket = fd;
    return true;
}

qzf::MediaTime UDPDataSink::throttlePolicy(qzf::MediaTime) {
    const auto since = std::chrono::steady_clock::now() - mLastSendTime.load();
    const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return qzf::MediaTime((kPacing.count() - elapsedMs) * 1000);
}

bool UDPDataSink::expiry(const Chunk &chunk, int64_t *nanoseconds) {
    *nanoseconds = mPipelineFork ? mPipelineFork->timeToExpiry(uint64_t(chunk.timestamp)) : kNoExpiry;
    if (*nanoseconds != kNoExpiry) return true;
    (Composed("process") << "Unable to obtain expiry time, dropping packet"
                         << ",pipelineId=" << (mPipelineFork ? mPipelineFork->id() : 0)
                         << ",forlId=" << (mPipelineFork ? mPipelineFork->forkId() : 0))
        .log(kLogWarning);
    return false;
}

bool UDPDataSink::waitForStop(int timeoutMs) {
    pollfd stopEvent{mStopEvent, POLLIN, 0};
    poll(&stopEvent, 1, timeoutMs < 0 ? 0 : timeoutMs);
    return mShuttingDown || (stopEvent.revents & POLLIN);
}

void UDPDataSink::countBlocked() {
    ++mConsecutiveBlocked;
    ++mTotalBlocked;
    if (mConsecutiveBlocked > mMaxConsecutiveBlocked) mMaxConsecutiveBlocked = mConsecutiveBlocked;
}

void UDPDataSink::process(Chunk chunk) {
    if (!chunk.data) {
        OXAD_LOG(kLogError, "UDPDataSink:process:Null chunk");
        return;
    }
    if (mSocket < 0) {
        OXAD_LOG(kLogWarning, "UDPDataSink:process:invalid socket");
        return;
    }
    if (!mNetworkConnected) {
        OXAD_LOG(kLogDetail, "UDPDataSink:process:Dropping the packet due to disconnected network");
        return;
    }
    if (mShuttingDown) {
        OXAD_LOG(kLogInfo, "UDPDataSink:process:Sink shutting down, dropping packet");
        return;
    }
    mBytesProcessed += chunk.data->size;
    if (mBytesProcessed - mBytesLogged > kLogBytesProcessedThreshold) {
        OXAD_LOG(kLogInfo,
                 "UDPDataSink:process:progressReport:deviceId:%s, pipelineId=%u,forkId=%u,bytesProcessed=%u, "
                 "timestamp = %llu",
                 mDeviceId.c_str(), mPipelineFork ? mPipelineFork->id() : 0,
                 mPipelineFork ? mPipelineFork->forkId() : 0, mBytesProcessed, (unsigned long long)chunk.timestamp);
        mBytesLogged = mBytesProcessed;
    }
    int64_t expiryNs = 0;
    if (!expiry(chunk, &expiryNs)) return;
    if (expiryNs < kSlackNs) {
        const int before = mLatePackets++;
        if (before <= kLoggedBeforeSampling || mLatePackets % kLogEvery == 0) {
            (Composed("process") << "Packet is late by " << (kSlackMs - expiryNs / kNsPerMs)
                                 << " ms, timestamp = " << chunk.timestamp << ", total late = " << mLatePackets
                                 << ", pipelineId = " << (mPipelineFork ? mPipelineFork->id() : 0)
                                 << ", mPipelineFork = " << (mPipelineFork ? mPipelineFork->forkId() : 0))
                .log(kLogWarning);
        }
        return;
    }
    const int timeoutMs = int(expiryNs / kNsPerMs - kSlackMs);
    pollfd fds[2] = {{mStopEvent, POLLIN, 0}, {mSocket, POLLOUT | POLLWRBAND, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
        (Composed("process") << "Polling the socket returned an error. errno = " << errno).log(kLogError);
        ++mPollFailed;
        return;
    }
    if (mShuttingDown || (fds[0].revents & POLLIN)) {
        OXAD_LOG(kLogInfo, "UDPDataSink:process:Sink shutting down, dropping packet");
        return;
    }
    if (ready == 0) {
        countBlocked();
        if (sampled(mConsecutiveBlocked)) {
            (Composed("process") << "Socket buffer is full. Timed out. Count = " << mConsecutiveBlocked
                                 << ", Timeout was = " << timeoutMs << "ms, Total Blocked = " << mTotalBlocked)
                .log(kLogWarning);
        }
        return;
    }
    sendWithinSlack(chunk, expiryNs);
}

void UDPDataSink::sendWithinSlack(const Chunk &chunk, int64_t expiryNs) {
    const size_t length = chunk.data->size;
    ssize_t sent = -1;
    bool gaveUp = expiryNs < kSendSlackNs;
    int errorRetries = 0;
    while (!gaveUp) {
        sent = send(mSocket, chunk.data->buffer, length, MSG_DONTWAIT);
        const int error = errno;
        if (mShuttingDown) {
            OXAD_LOG(kLogInfo, "UDPDataSink:process:Sink shutting down");
            return;
        }
        if (sent != -1) {
            mConsecutiveBlocked = 0;
            break;
        }
        if (error != EAGAIN) {
            mConsecutiveBlocked = 0;
            gaveUp = ++errorRetries > kSendErrorRetries;
            continue;
        }
        countBlocked();
        if (sampled(mConsecutiveBlocked)) {
            (Composed("process") << "More bytes than socket buffer was ready for. Count = " << mConsecutiveBlocked
                                 << ", Total blocked = " << mTotalBlocked << ", packet timestamp = " << chunk.timestamp
                                 << ", timeout = " << (expiryNs / kNsPerMs - kSlackMs))
                .log(kLogWarning);
        }
        if (!expiry(chunk, &expiryNs)) return;
        if (expiryNs < kSlackNs) return;
        if (waitForStop(int((expiryNs / kNsPerMs - kSlackMs) / 2))) {
            OXAD_LOG(kLogInfo, "UDPDataSink:process:Sink shutting down, dropping packet");
            return;
        }
        gaveUp = expiryNs < kSendSlackNs;
    }
    if (gaveUp) {
        OXAD_LOG(kLogWarning, "UDPDataSink:process:send() returned error %d for deviceId: %s", errno,
                 mDeviceId.c_str());
    } else if (size_t(sent) == length) {
        mLastSendTime = std::chrono::steady_clock::now();
        reportProgress(qzf::kPush, chunk);
    } else {
        OXAD_LOG(kLogWarning,
                 "UDPDataSink:process:send() sent too few bytes %zd instead of %zu to deviceId: %s, pipelineId=%u,"
                 "forkId=%u",
                 sent, length, mDeviceId.c_str(), mPipelineFork ? mPipelineFork->id() : 0,
                 mPipelineFork ? mPipelineFork->forkId() : 0);
    }
    checkPathMtu();
}

void UDPDataSink::checkPathMtu() {
    if (mShuttingDown) {
        OXAD_LOG(kLogInfo, "UDPDataSink:process:Sink shutting down");
        return;
    }
    int mtu = 0;
    socklen_t size = sizeof mtu;
    if (getsockopt(mSocket, IPPROTO_IP, IP_MTU, &mtu, &size) != 0) {
        OXAD_LOG(kLogError, "UDPDataSink:process:Couldn't get MTU, errno=%d", errno);
        return;
    }
    if (mtu >= 1 && unsigned(mtu) < mMTU) {
        OXAD_LOG(kLogInfo, "UDPDataSink:process:MTU changed %d -> %d", int(mMTU), mtu);
        mMTU = unsigned(mtu);
        if (mPipelineFork) mPipelineFork->MTU(mMTU);
    }
}

void UDPDataSink::emitMetrics() {
    if (mMaxConsecutiveBlocked == 0 && mLatePackets == 0 && mPollFailed == 0) return;
    OSInterface *osi = Vp::mosi;
    if (!osi || !mPipelineFork) return;
    std::shared_ptr<DeviceCluster> cluster = mPipelineFork->cluster();
    const std::string mime = mPipelineFork->outputMimeType();
    const std::map<std::string, std::string> dimensions = {
        {"ClientId", CommonUtil::toString(mPipelineFork->clientId())},
        {"ClusterSize", cluster ? std::to_string(cluster->devices().size()) : "1"},
        {"streamId", std::to_string(mPipelineFork->oxaspStreamId())},
        {"MaxConsecutiveBlocked", std::to_string(mMaxConsecutiveBlocked)},
        {"PollFailed", std::to_string(mPollFailed)},
        {"LatePackets", std::to_string(mLatePackets)},
        {"MimeType", mime.empty() ? "unknown" : mime},
    };
    osi->recordCounterMetric("oxad", "ClusterTrackDownload", "SocketBufferBlocked", mTotalBlocked, dimensions,
                             metrics::kEmptyTaviraMetricId);
}

}  // namespace Oxad
