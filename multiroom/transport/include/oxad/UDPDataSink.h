// The last element of a chain that sends a stream to another speaker (or a
// multicast group): every chunk is one datagram, sent on a connected
// non-blocking socket only while it can still arrive in time (300 ms before
// it is due), at least 10 ms after the previous one, following the path MTU.
#ifndef OXAD_UDPDATASINK_H
#define OXAD_UDPDATASINK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/NetworkState.h"
#include "oxad/qzf/Sink.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT UDPDataSink : public qzf::Sink<Chunk>, public NetworkStateObserverInterface {
public:
    static constexpr int kSendSocketBufferSize = 16384;
    static constexpr uint32_t kLogBytesProcessedThreshold = 524288;
    static constexpr std::chrono::milliseconds kPacing{10};

    // Throws std::runtime_error "failed to open socket" when the socket
    // cannot be opened towards host:port.
    UDPDataSink(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &deviceId, const std::string &host,
                const std::string &port, const ErrorCallback &onError, const qzf::ProgressFunction &onProgress,
                const EosCallback &onEos);
    ~UDPDataSink() override;

    void play(std::chrono::microseconds, std::chrono::nanoseconds) override {}
    void pause(std::chrono::nanoseconds) override {}
    const void *typeId() const override;
    static const void *elementTypeId();
    void onNetworkConnectionChanged(bool connected) override;

    const std::string &host() const { return mHost; }
    const std::string &port() const { return mPort; }
    unsigned mtu() const { return mMTU; }

    // The wait before the next datagram; the argument is not used.
    qzf::MediaTime throttlePolicy(qzf::MediaTime position);

protected:
    void process(Chunk chunk) override;
    void eos() override {}
    void underrun() override {}

private:
    bool openSocket(const std::string &host, const std::string &port);
    // Gives up (false) once the packet no longer has its slack; logs the
    // step-6 line when the expiry cannot be known.
    bool expiry(const Chunk &chunk, int64_t *nanoseconds);
    void sendWithinSlack(const Chunk &chunk, int64_t expiryNs);
    void checkPathMtu();
    void countBlocked();
    void emitMetrics();
    bool waitForStop(int timeoutMs);

    std::string mDeviceId;
    std::string mHost;
    std::string mPort;
    unsigned mMTU;
    int mSocket = -1;
    int mConsecutiveBlocked = 0;
    int mMaxConsecutiveBlocked = 0;
    int mTotalBlocked = 0;
    int mPollFailed = 0;
    int mLatePackets = 0;
    std::atomic<bool> mNetworkConnected{true};
    std::shared_ptr<AudioPipeline::Fork> mPipelineFork;
    uint32_t mBytesProcessed = 0;
    uint32_t mBytesLogged = 0;
    std::atomic<bool> mShuttingDown{false};
    int mStopEvent = -1;
    std::atomic<std::chrono::steady_clock::time_point> mLastSendTime;
};

// Builds a UDP sink; one already behind the sender towards the same host
// and port is reused.
struct UDPSink {
    using Element = UDPDataSink;
    std::shared_ptr<AudioPipeline::Fork> fork;
    std::string deviceId;
    std::string host;
    std::string port;
    ClientId clientId = ClientId::Uninitialized;
    qzf::ProgressFunction progress;

    static const void *elementTypeId() { return UDPDataSink::elementTypeId(); }
    static bool reusable() { return true; }
    bool matches(const Element &sink) const { return sink.host() == host && sink.port() == port; }
    std::shared_ptr<Element> make() const {
        return std::make_shared<Element>(fork, deviceId, host, port, nullptr, progress, nullptr);
    }
};

}  // namespace Oxad

#endif
