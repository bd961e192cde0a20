// The data-plane port of a receiving speaker: one source owns the listening
// socket and a receive thread, and hands every datagram as a chunk to the
// fetchers connected to it; each fetcher keeps the datagrams of its own
// stream (its SSRC, or the complement that parity packets carry).
#ifndef OXAD_UDPDATASOURCE_H
#define OXAD_UDPDATASOURCE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "oxad/AudioFetcher.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Stream.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT UDPDataSource : public qzf::Sender<Chunk> {
public:
    explicit UDPDataSource(unsigned short port);
    ~UDPDataSource() override;

    // Binds the port and starts the receive thread; true when running
    // (also when it already ran).
    bool start();
    // Ends the receive thread and closes the socket.
    void stop();
    // The port bound while running (the kernel's choice for port 0); 0 when
    // not running.
    unsigned short boundPort() const;
    // Takes over `data` (allocated with new[]) and hands it on as a chunk.
    void newPacket(unsigned char *data, unsigned length);

private:
    void listenLoop();

    mutable TrackedMutex mMutex;
    std::atomic<bool> mRunning{false};
    unsigned short mPort;
    std::atomic<unsigned short> mBoundPort{0};
    int mSocket = -1;
    int mStopPipe[2] = {-1, -1};
    std::thread mThread;
};

class OXA_EXPORT UDPDataFetcher : public qzf::Receiver<Chunk>, public AudioFetcher {
public:
    UDPDataFetcher(std::shared_ptr<UDPDataSource> source, unsigned ssrc, std::shared_ptr<AudioPipeline::Fork> fork,
                   const std::string &name);
    ~UDPDataFetcher() override;

    static bool supportsAudioSource(const AudioSource &source) { return source.kind == AudioSource::Udp; }

    const void *typeId() const override;
    void onData(Chunk chunk) override;
    void onEos() override {}
    void onError(std::exception_ptr error) override;

    void start(int64_t offset) override;
    int64_t seekCallback(int64_t offset, int whence) override;
    void stop() override;
    void activate() override {}
    void deactivate() override {}
    void trickle() override {}
    void rateMode(FetcherRateMode, const std::string &) override {}
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(0); }
    bool abortCurrentTransfer() override { return false; }
    int64_t contentLength() override { return -1; }
    bool isSeekHandler() const override { return false; }
    bool finished() const override { return mFinished; }

private:
    std::shared_ptr<UDPDataSource> mSource;
    uint32_t mSSRC;
    std::atomic<bool> mFinished{false};
};

}  // namespace Oxad

#endif
