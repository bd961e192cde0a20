/*
 * Receives UDP datagrams on a thread of its own and pushes each non-empty one, copied into a block
 * of its exact size, to the attached fetchers, which keep the packets of one RTP stream. A
 * source's start() binds the socket and launches the loop; stop() wakes the loop through a pipe,
 * joins it and closes the socket, after which start() may be called again. Several fetchers can
 * share one source, so a fetcher's start() may find it already running, and its stop() detaches
 * the fetcher without stopping the source.
 */
#include "oxad/UDPDataSource.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/RTPPacket.h"

namespace Oxad {
namespace {
constexpr uint32_t kInverse = 0xFFFFFFFFu;
constexpr size_t kLargestDatagram = 65536;
}

UDPDataSource::UDPDataSource(unsigned short port) : mPort(port) {
    // Both ends become -1 on failure so that the destructor skips them.
    if (pipe2(mStopPipe, O_CLOEXEC) != 0) mStopPipe[0] = mStopPipe[1] = -1;
}

UDPDataSource::~UDPDataSource() {
    cancelPush();
    // The loop selects on the pipe, so the thread must be joined before the descriptors are closed
    // below.
    stop();
    for (int fd : mStopPipe) {
        if (fd >= 0) close(fd);
    }
}

bool UDPDataSource::start() {
    OXAD_LOG(kLogInfo, "UDPDataSource:start:Starting");
    auto lock = TrackedLock(mMutex, "UDPDataSource", "start");
    if (mRunning) {
        OXAD_LOG(kLogInfo, "UDPDataSource:start:Already running.");
        return true;
    }
    addrinfo hints{};
    // With a null host, AI_PASSIVE yields the wildcard address, so the socket is not tied to one
    // local interface.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo *found = nullptr;
    const int resolved = getaddrinfo(nullptr, std::to_string(mPort).c_str(), &hints, &found);
    if (resolved != 0 || !found) {
        OXAD_LOG(kLogError, "UDPDataSource:start:getaddrinfo failed: %s", gai_strerror(resolved));
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> result(found, freeaddrinfo);
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        OXAD_LOG(kLogError, "UDPDataSource:start:Can't create socket, errno=%d", errno);
        return false;
    }
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
        OXAD_LOG(kLogError, "UDPDataSource:start:Couldn't bind. errno=%d", errno);
        close(fd);
        return false;
    }
    // With mPort 0 the system picks a free port at bind, so the real number has to be read back
    // from the socket.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
    mBoundPort = ntohs(bound.sin_port);
    // The loop reads mSocket and mRunning, so both are set before the thread exists.
    mSocket = fd;
    mRunning = true;
    mThread = std::thread([this] { listenLoop(); });
    return true;
}

void UDPDataSource::stop() {
    auto lock = TrackedLock(mMutex, "UDPDataSource", "stop");
    if (!mRunning) return;
    // Cleared before the write, so the loop sees false once the byte wakes its select.
    mRunning = false;
    const char byte = 1;
    if (write(mStopPipe[1], &byte, 1) != 1) {
        // The pipe is empty here; a failed write leaves nothing to do.
    }
    // Join comes before close: a loop still running could otherwise use a closed descriptor, or
    // one the system has since given to another file.
    mThread.join();
    close(mSocket);
    mSocket = -1;
    mBoundPort = 0;
    // The wake-up byte is taken out again; left in the pipe, it would keep select returning at
    // once after a restart.
    char drained;
    while (read(mStopPipe[0], &drained, 1) < 0 && errno == EINTR) {
    }
}

unsigned short UDPDataSource::boundPort() const { return mBoundPort; }

void UDPDataSource::listenLoop() {
    OXAD_LOG(kLogInfo, "UDPDataSource:listenLoop:starting");
    std::vector<unsigned char> scratch(kLargestDatagram);
    while (mRunning) {
        // select overwrites the set, so it is rebuilt on each pass.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(mSocket, &readable);
        FD_SET(mStopPipe[0], &readable);
        const int highest = mSocket > mStopPipe[0] ? mSocket : mStopPipe[0];
        if (select(highest + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            OXAD_LOG(kLogError, "UDPDataSource:listenLoop:reason=selectFailed,error=%d", errno);
            continue;
        }
        if (!mRunning) break;
        if (!FD_ISSET(mSocket, &readable)) continue;
        // The datagram is received once, into a buffer that holds any
        // datagram, and handed on in a block of its own size.
        const ssize_t got = recvfrom(mSocket, scratch.data(), scratch.size(), MSG_DONTWAIT, nullptr, nullptr);
        if (got < 0) {
            // On Linux, select may report a datagram that is then dropped for a bad checksum;
            // MSG_DONTWAIT turns that into EAGAIN instead of a wait that stop() could not end.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                OXAD_LOG(kLogWarning, "UDPDataSource:listenLoop:recv() returned error=%d", errno);
            }
            continue;
        }
        if (got == 0) continue;  // an empty datagram: consumed, nothing to hand on
        unsigned char *buffer = new unsigned char[size_t(got)];
        std::memcpy(buffer, scratch.data(), size_t(got));
        newPacket(buffer, unsigned(got));
    }
}

void UDPDataSource::newPacket(unsigned char *data, unsigned length) {
    Chunk chunk(std::make_shared<Chunk::Data>(data, length, true), Chunk::kNoTimestamp, false, OutputAudioFormat(),
                false, nullptr);
    pushNonblocking(std::move(chunk));
}

UDPDataFetcher::UDPDataFetcher(std::shared_ptr<UDPDataSource> source, unsigned ssrc,
                               std::shared_ptr<AudioPipeline::Fork> fork, const std::string &name)
    : AudioFetcher(std::move(fork), name), mSource(std::move(source)), mSSRC(ssrc) {}

UDPDataFetcher::~UDPDataFetcher() {
    cancelPush();
    leaveSenders();
}

const void *UDPDataFetcher::typeId() const { return &constants::kKindUDPDataFetcher; }

void UDPDataFetcher::onData(Chunk chunk) {
    try {
        if (!chunk.data) return;
        const uint32_t ssrc = RTPPacket::ssrcIdentifier(chunk.data->buffer, chunk.data->size);
        // A packet passes with the stream's SSRC or its bitwise complement: for 0x11223344 that is
        // also 0xEEDDCCBB. Others are dropped untagged.
        if (ssrc != mSSRC && ssrc != (mSSRC ^ kInverse)) return;
        qzf::tagData(chunk, cid(), typeId());
        push(std::move(chunk));
    } catch (...) {
        pushError(std::current_exception());
    }
}

void UDPDataFetcher::onError(std::exception_ptr error) { pushError(error); }

void UDPDataFetcher::start(int64_t) {
    // The start position is ignored. A source already running counts as success, so a second
    // fetcher on it also reports 200.
    const bool running = mSource && mSource->start();
    if (!mFork) return;
    mFork->onInputMimeType("audio/wav");
    mFork->onHttpResponseHeaders(nullptr);
    mFork->onHttpStatusCode(running ? 200 : 500);
}

int64_t UDPDataFetcher::seekCallback(int64_t, int) {
    OXAD_LOG(kLogWarning, "UDPDataFetcher:%s:Unexpected call, reason=NotValidForUDPDataFetcher",
             "virtual int64_t Oxad::UDPDataFetcher::seekCallback(int64_t, int)");
    return -1;
}

void UDPDataFetcher::stop() {
    mFinished = true;
    cancelPush();
    leaveSenders();
    pushEosNonblocking();
}

}  // namespace Oxad
