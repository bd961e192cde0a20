/*
 * Streams one pipeline fork's audio to an HTTP client as a chunked response, written through
 * civetweb. startTransfer sends the status line and headers, enables the worker and returns a
 * future; process then frames the payload chunk by chunk, and eos ends the body and fulfils the
 * future with the payload bytes sent. A failed write clears mConnectionGood, after which chunks
 * are dropped and no terminator goes out. Hard write errors are sorted by classifyWriteFailure and
 * reported through the fork.
 */
#include "oxad/HttpSessionDataSink.h"

#include <civetweb.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "PipelineContext.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {

namespace {

const std::string kLineEnd = "\r\n";
const std::string kLastChunk = "0\r\n\r\n";
const std::string kFailWriteOnSlave = "FailWriteOnSlave";
const std::string kBadConnectionOnSlave = "BadConnectionOnSlave";
const std::string kUnspecifiedIpAddress = "UnspecifiedIpAddress";
const std::string kUnableToConnectWithSlave = "UnableToConnectWithSlave";
const std::string kFailWriteOnPlayer = "FailWriteOnPlayer";
// Every failure this sink reports has this reason and is not for the cloud.
const std::string kFailureReason = "1";

// The result is cut to whole milliseconds: 1999999 ns gives 1.
int64_t msSince(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - then).count() /
           1000000;
}

// Chunked framing wants the size in bare hex digits, so 1000 becomes 3e8. A uint32_t needs at most
// eight digits and the terminator, which 16 bytes hold.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

// The fork must not be null, since the methods below use it unchecked. The connection is borrowed:
// it is not closed here and has to outlive the sink. mLastWriteTime starts at construction, so a
// failure before the first successful write reports the time since then.
HttpSessionDataSink::HttpSessionDataSink(std::shared_ptr<AudioPipeline::Fork> fork, mg_connection *connection,
                                         const std::string &remote, const std::string &uri)
    : qzf::Sink<Chunk>(false, nullptr, nullptr, nullptr, nullptr, "HttpSessionDataSink"),
      mFork(std::move(fork)),
      mConnection(connection),
      mRemote(remote),
      mUri(uri),
      mLastWriteTime(std::chrono::steady_clock::now()) {}

HttpSessionDataSink::~HttpSessionDataSink() {
    // Set before stop(), so that a write loop still retrying sees it on its next pass and gives
    // up.
    mStopping = true;
    stop();
}

const void *HttpSessionDataSink::typeId() const { return &constants::kKindHttpSession; }

// A code outside the table gives an empty text. Status 206 would then produce a status line with a
// blank reason phrase, which HTTP permits.
std::string HttpSessionDataSink::httpStatusMessage(long code) {
    static const std::map<long, std::string> kMessages = {
        {200, "OK"},           {400, "Bad Request"},
        {401, "Unauthorized"}, {403, "Forbidden"},
        {404, "Not Found"},    {410, "Gone"},
        {416, "Request Range Not Satisfiable"},
        {418, "I'm a teapot"}, {500, "Internal Server Error"},
        {502, "Bad Gateway"},  {503, "Service Unavailable"},
        {504, "Gateway Timeout"}};
    const auto found = kMessages.find(code);
    return found == kMessages.end() ? std::string() : found->second;
}

std::string HttpSessionDataSink::loggableRemote() const { return Device::getLoggableId(mRemote); }

std::future<uint32_t> HttpSessionDataSink::startTransfer() {
    const long status = mFork->httpStatusCode();
    const std::string mime = mFork->outputMimeType();
    OXAD_LOG(kLogInfo, "HttpSessionDataSink:handleGet:mime type=%s", mime.c_str());
    // Without a status there is nothing to relay: the client gets a bare 500, the future is ready
    // at once with 0, and the worker is not enabled.
    if (status == 0) {
        OXAD_LOG(kLogError, "HttpSessionDataSink:handleGet:reason=noStatusCode");
        mg_printf(mConnection, "%s", "HTTP/1.1 500 Internal Server Error\r\n");
        mg_printf(mConnection, "%s", "Connection: close\r\n");
        mg_printf(mConnection, "%s", "\r\n");
        mBytesPromise.set_value(0);
        return mBytesPromise.get_future();
    }
    // The second line end after the bitrate is the blank line that closes the header block. The
    // body length is not known yet, hence chunked encoding and no Content-Length.
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + httpStatusMessage(status) + kLineEnd +
                             "Transfer-Encoding: chunked" + kLineEnd + "Content-Type: " + mime + kLineEnd +
                             "x-qrn-bitrate: " + std::to_string(mFork->bitrate()) + kLineEnd + kLineEnd;
    // A failure here does not return early. The worker is still enabled, process drops the chunks
    // because mConnectionGood is false, and eos still fulfils the future, with 0.
    if (!writeData(head, "headers")) {
        OXAD_LOG(kLogError, "HttpSessionDataSink:httpStatusCode:reason=failedToWriteHeaders,remote=%s,id=%u",
                 loggableRemote().c_str(), mFork->id());
        mConnectionGood = false;
    }
    mLastProgressLogTime = std::chrono::steady_clock::now();
    std::future<uint32_t> bytes = mBytesPromise.get_future();
    // Enabled only after the headers are written, so that no chunk can reach the client ahead of
    // them.
    worker().enable(true, true, true);
    return bytes;
}

void HttpSessionDataSink::process(Chunk chunk) {
    if (!mConnectionGood) return;
    if (!chunk.data) {
        const std::string text = "HttpSessionDataSink:process:pipelineId=" + std::to_string(mFork->id()) +
                                 ",forkId=" + std::to_string(mFork->forkId()) + ",discarding dummy chunk";
        OXAD_LOG(kLogError, "%s", text.c_str());
        return;
    }
    // A zero-size chunk would frame as the last chunk and end the body.
    const uint32_t size = chunk.data->size;
    if (size == 0) return;
    // One frame is size, payload and line end: 1000 bytes go out as 3e8, a line end, the bytes,
    // and a line end. The && chain stops at the first part that fails.
    const bool written = writeData(hex(size) + kLineEnd, "chunkSize") &&
                         writeData(chunk.data->buffer, int(size), "chunkData") && writeData(kLineEnd, "chunkEnd");
    // Part of a frame may already be on the wire, so the client could no longer find the next
    // chunk boundary. Nothing more may be written on this connection.
    if (!written) {
        mConnectionGood = false;
        return;
    }
    // Counts payload alone, without headers or chunk framing; this is the total that eos delivers.
    mBytesWritten += size;
    if (mBytesWritten - mBytesAtLastProgressLog > kProgressLogBytes) logProgress();
}

void HttpSessionDataSink::logProgress() {
    const auto now = std::chrono::steady_clock::now();
    const float elapsed = float(std::chrono::duration_cast<std::chrono::nanoseconds>(now - mLastProgressLogTime).count());
    // The rate is a fixed 8388608 bits over the time since the last log, so 2 s gives about 4.19.
    const float mbps = 8388608.0f / (elapsed / 1e9f) / 1000000.0f;
    const std::string text = "HttpSessionDataSink:process:reason=requestProgress,remote=" + loggableRemote() +
                             ",id=" + std::to_string(mFork->id()) + ",fork=" + std::to_string(mFork->forkId()) +
                             ",uri=" + mUri + ",bytes=" + std::to_string(mBytesWritten) +
                             ",requestProgressMbps=" + std::to_string(mbps);
    OXAD_LOG(kLogInfo, "%s", text.c_str());
    mBytesAtLastProgressLog = mBytesWritten;
    mLastProgressLogTime = now;
}

void HttpSessionDataSink::eos() {
    // Skipped on a bad connection, so that a body cut short does not look complete to the client.
    if (mConnectionGood) writeData(kLastChunk, "zeroChunk");
    // A promise takes one value; setting it a second time throws std::future_error.
    mBytesPromise.set_value(uint32_t(mBytesWritten));
}

bool HttpSessionDataSink::writeData(const std::string &text, const std::string &label) {
    return writeData(text.data(), int(text.size()), label);
}

// Loops until the whole buffer is written, since mg_write may take only part of it. True means
// everything went out; false means stopping or a failure that has been logged.
bool HttpSessionDataSink::writeData(const void *data, int length, const std::string &label) {
    // Nothing to send counts as success, so an empty piece does not mark the connection bad.
    if (length < 1) return true;
    const int originalLength = length;
    const char *next = static_cast<const char *>(data);
    for (;;) {
        if (mStopping) {
            OXAD_LOG(kLogInfo, "HttpSessionDataSink:writeData:stopping,remote=%s,id=%u", loggableRemote().c_str(),
                     mFork->id());
            return false;
        }
        // Cleared so that a write which fails without setting errno is not judged by an older
        // error.
        errno = 0;
        const int n = mg_write(mConnection, next, size_t(length));
        // With 1000 bytes to send and 600 taken, next moves on by 600 and the following pass
        // offers the remaining 400.
        if (n > 0) {
            mLastWriteTime = std::chrono::steady_clock::now();
            next += n;
            length -= n;
            if (length == 0) return true;
            continue;
        }
        // Saved at once, because the calls that follow may change errno.
        const int error = errno;
        const int64_t ms = msSince(mLastWriteTime);
        // The socket cannot take data just now, so the same remaining bytes are offered again. The
        // mStopping check at the top of the loop lets the destructor break off these retries.
        if (error == EAGAIN && mConnectionGood) {
            mLastWriteTime = std::chrono::steady_clock::now();
            continue;
        }
        if (error == EAGAIN) {
            const std::string text = "HttpSessionDataSink:writeData:reason=connectionMarkedBad,label=" + label +
                                     ",remote=" + loggableRemote() + ",id=" + std::to_string(mFork->id()) +
                                     ",last chunk sent ms=" + std::to_string(ms);
            OXAD_LOG(kLogError, "%s", text.c_str());
            report(kBadConnectionOnSlave, nullptr);
            return false;
        }
        const std::string text = "HttpSessionDataSink:writeData:reason=failedWrite,label=" + label +
                                 ",originalLen=" + std::to_string(originalLength) + ",len=" + std::to_string(length) +
                                 ",remote=" + loggableRemote() + ",id=" + std::to_string(mFork->id()) +
                                 ",fork=" + std::to_string(mFork->forkId()) + ",res=" + std::to_string(n) +
                                 ",errno=" + std::to_string(error) + ", last chunk sent ms=" + std::to_string(ms);
        OXAD_LOG(kLogError, "%s", text.c_str());
        classifyWriteFailure();
        return false;
    }
}

void HttpSessionDataSink::report(const std::string &type, std::shared_ptr<Device> device) {
    mFork->reportDownloadTrackFailureWithMetadata(type, kFailureReason, false, std::move(device));
}

// This speaker without an address, its own player, or a peer that is gone
// or going: each is told apart in the report.
void HttpSessionDataSink::classifyWriteFailure() {
    // Without a cluster manager the peer stays null, and the reports go out with a null device.
    std::shared_ptr<DeviceClusterManager> manager = clusterManager();
    std::shared_ptr<Device> peer = manager ? manager->device(mRemote) : nullptr;
    std::shared_ptr<Device> self = localDevice();
    // This case sends two reports, the bad connection first and then its cause.
    if (!self || self->address() == 0) {
        report(kBadConnectionOnSlave, peer);
        report(kUnspecifiedIpAddress, peer);
        return;
    }
    // Tested before the general case, because a local URL means the reader is this speaker's own
    // player and no slave is involved.
    if (AudioPipelineManager::isLocalUrl(mUri)) {
        report(kFailWriteOnPlayer, peer);
        return;
    }
    report(kFailWriteOnSlave, peer);
}

}  // namespace Oxad
