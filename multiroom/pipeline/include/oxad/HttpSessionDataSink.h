// Serves one HTTP GET for a pipeline's audio: the last element of a sink
// chain, writing the chunks it receives to the requesting peer's connection
// in HTTP/1.1 chunked transfer coding, and telling the request handler, when
// the stream ends, how many bytes it delivered.
#ifndef OXAD_HTTPSESSIONDATASINK_H
#define OXAD_HTTPSESSIONDATASINK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Sink.h"
#include "oxaengine_export.h"

struct mg_connection;

namespace Oxad {

class OXA_EXPORT HttpSessionDataSink : public qzf::Sink<Chunk> {
public:
    static constexpr uint64_t kProgressLogBytes = 1048576;

    HttpSessionDataSink(std::shared_ptr<AudioPipeline::Fork> fork, mg_connection *connection,
                        const std::string &remote, const std::string &uri);
    ~HttpSessionDataSink() override;

    const void *typeId() const override;
    void play(std::chrono::microseconds, std::chrono::nanoseconds) override {}
    void pause(std::chrono::nanoseconds) override {}

    // Writes the response head from the fork's upstream status, then lets
    // the queued chunks through. The future gives the byte count (modulo
    // 2^32) once the stream ends; it fails with a broken promise when the
    // sink is destroyed first.
    std::future<uint32_t> startTransfer();

    bool writeData(const void *data, int length, const std::string &label);
    bool writeData(const std::string &text, const std::string &label);

    static std::string httpStatusMessage(long code);

protected:
    void process(Chunk chunk) override;
    void eos() override;
    void underrun() override {}

private:
    void classifyWriteFailure();
    void report(const std::string &type, std::shared_ptr<Device> device);
    std::string loggableRemote() const;
    void logProgress();

    std::shared_ptr<AudioPipeline::Fork> mFork;
    mg_connection *mConnection;
    std::atomic<bool> mConnectionGood{true};
    uint64_t mBytesWritten = 0;
    uint64_t mBytesAtLastProgressLog = 0;
    std::string mRemote;
    std::string mUri;
    std::chrono::steady_clock::time_point mLastProgressLogTime;
    std::atomic<bool> mStopping{false};
    std::chrono::steady_clock::time_point mLastWriteTime;
    std::promise<uint32_t> mBytesPromise;
};

}  // namespace Oxad

#endif
