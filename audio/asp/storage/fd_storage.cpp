#include "voxdsp/asp/fd_storage.h"

#include <android/log.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cassert>
#include <csignal>
#include <cerrno>
#include <cstring>

#include "voxdsp/asp/asp_utils.h"

#define FDS_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/FDS", __VA_ARGS__)

namespace asp {
namespace {

constexpr uint32_t kLogEveryFailures = 500;

bool validType(asp_pipeline_type_t type) { return static_cast<uint32_t>(type) < ASP_PIPELINE_TABLE_SIZE; }

bool isSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Started when the library is loaded, so the first capture finds it running.
struct StartAtLoad {
    StartAtLoad() { FileDescriptorStorage::instance(); }
} startAtLoad;

}  // namespace

FileDescriptorStorage &FileDescriptorStorage::instance() {
    static FileDescriptorStorage *storage = new FileDescriptorStorage;  // lives until the process ends
    return *storage;
}

FileDescriptorStorage::FileDescriptorStorage() {
    for (int t = 0; t < ASP_PIPELINE_TABLE_SIZE; ++t) {
        bypass_[t] = 0;
        for (int s = 0; s < FD_STREAM_COUNT; ++s) capture_[t][s] = injection_[t][s] = -1;
    }
    worker_ = std::thread([this] { workerLoop(); });
}

FileDescriptorStorage::~FileDescriptorStorage() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
    }
    queueCv_.notify_all();
    worker_.join();
    for (int t = 0; t < ASP_PIPELINE_TABLE_SIZE; ++t)
        for (int s = 0; s < FD_STREAM_COUNT; ++s) {
            if (capture_[t][s] >= 0) close(capture_[t][s]);
            if (injection_[t][s] >= 0) close(injection_[t][s]);
        }
}

std::vector<uint8_t> FileDescriptorStorage::packTo24(const uint8_t *data, uint32_t bytes) {
    std::vector<uint8_t> packed(bytes / 4 * 3);
    for (uint32_t i = 0; i < bytes / 4; ++i) std::memcpy(&packed[i * 3], data + i * 4, 3);
    return packed;
}

void FileDescriptorStorage::purge(int fd) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (auto it = queue_.begin(); it != queue_.end();) it = (*it)->fd == fd ? queue_.erase(it) : it + 1;
    // A write already taken must end before the descriptor is closed.
    queueCv_.wait(lock, [&] { return runningFd_ != fd; });
}

void FileDescriptorStorage::setDescriptorLocked(int *slot, int value) {
    const int old = *slot;
    if (old == value) return;
    if (old != -1) {
        purge(old);
        if (isSocket(old) && shutdown(old, SHUT_RDWR) != 0)
            FDS_ERR("%s(): Shutdown failed on socket %d. error: %s", "SetFileDescriptorLocked", old,
                    std::strerror(errno));
        close(old);
    }
    *slot = value;
}

int32_t FileDescriptorStorage::startCapture(asp_pipeline_type_t type, int input, int reference, int output,
                                            int aecOutput) {
    if (!isDebugBuildAllowed()) {
        FDS_ERR("ASP capture is disabled for ship build");
        return ASP_STATUS_NOT_HANDLED;
    }
    if (!validType(type)) {
        FDS_ERR("Invalid pipeline type: %d", type);
        return ASP_STATUS_INVALID;
    }
    std::lock_guard<std::mutex> lock(captureMutex_);
    const int values[FD_STREAM_COUNT] = {input, reference, output, aecOutput};
    for (int s = 0; s < FD_STREAM_COUNT; ++s) setDescriptorLocked(&capture_[type][s], values[s]);
    return ASP_STATUS_OK;
}

int32_t FileDescriptorStorage::startInjection(asp_pipeline_type_t type, int32_t bypass, int input, int reference,
                                              int output, int aecOutput) {
    if (!isDebugBuildAllowed()) {
        FDS_ERR("ASP injection is disabled for ship build");
        return ASP_STATUS_NOT_HANDLED;
    }
    if (!validType(type)) {
        FDS_ERR("Invalid pipeline type: %d", type);
        return ASP_STATUS_INVALID;
    }
    {
        std::lock_guard<std::mutex> lock(injectionMutex_);
        const int values[FD_STREAM_COUNT] = {input, reference, output, aecOutput};
        for (int s = 0; s < FD_STREAM_COUNT; ++s) setDescriptorLocked(&injection_[type][s], values[s]);
    }
    bypass_[type] = bypass;
    return ASP_STATUS_OK;
}

void FileDescriptorStorage::captureWrite(asp_pipeline_type_t type, const CaptureData streams[FD_STREAM_COUNT]) {
    if (!validType(type)) {
        FDS_ERR("Invalid pipeline type: %d", type);
        return;
    }
    std::lock_guard<std::mutex> lock(captureMutex_);
    for (int s = 0; s < FD_STREAM_COUNT; ++s) {
        const CaptureData &stream = streams[s];
        const int fd = capture_[type][s];
        if (!stream.data || stream.bytes == 0 || fd == -1) continue;
        const uint8_t *bytes = static_cast<const uint8_t *>(stream.data);
        auto command = std::make_unique<WriteCommand>();
        command->fd = fd;
        command->bytes = stream.format == ASP_AUDIO_FORMAT_PCM_8_24_BIT
                             ? packTo24(bytes, stream.bytes)
                             : std::vector<uint8_t>(bytes, bytes + stream.bytes);
        if (command->bytes.empty()) continue;  // fewer than one 8.24 sample
        queue(std::move(command));
    }
}

void FileDescriptorStorage::readInto(int fd, void *buffer, uint32_t bytes) {
    const ssize_t got = read(fd, buffer, bytes);
    if (got == static_cast<ssize_t>(bytes)) return;
    const uint32_t failures = readFailures_++;
    if (failures % kLogEveryFailures == 0)
        FDS_ERR("fd %d read %d bytes return %d errno %d", fd, static_cast<int>(bytes), static_cast<int>(got), errno);
}

// Reads run on the caller's thread under the injection lock: the node uses
// the data right after asking, and the lock keeps the descriptor open.
void FileDescriptorStorage::injectInputs(asp_pipeline_type_t type, void *input, uint32_t inputBytes,
                                         void *reference, uint32_t referenceBytes) {
    if (!validType(type)) {
        FDS_ERR("Invalid pipeline type: %d", type);
        return;
    }
    std::lock_guard<std::mutex> lock(injectionMutex_);
    if (input && inputBytes && injection_[type][FD_INPUT] != -1) readInto(injection_[type][FD_INPUT], input, inputBytes);
    if (reference && referenceBytes && injection_[type][FD_REFERENCE] != -1)
        readInto(injection_[type][FD_REFERENCE], reference, referenceBytes);
}

void FileDescriptorStorage::injectOutputs(asp_pipeline_type_t type, void *output, uint32_t outputBytes,
                                          void *aecOutput, uint32_t aecBytes) {
    if (!validType(type)) {
        FDS_ERR("Invalid pipeline type: %d", type);
        return;
    }
    std::lock_guard<std::mutex> lock(injectionMutex_);
    if (output && outputBytes && injection_[type][FD_OUTPUT] != -1)
        readInto(injection_[type][FD_OUTPUT], output, outputBytes);
    if (aecOutput && aecBytes && injection_[type][FD_AEC_OUTPUT] != -1)
        readInto(injection_[type][FD_AEC_OUTPUT], aecOutput, aecBytes);
}

int32_t FileDescriptorStorage::bypass(asp_pipeline_type_t type) const {
    return validType(type) ? bypass_[type].load() : 0;
}

bool FileDescriptorStorage::captureActive(asp_pipeline_type_t type) {
    if (!validType(type)) return false;
    std::lock_guard<std::mutex> lock(captureMutex_);
    for (int fd : capture_[type])
        if (fd != -1) return true;
    return false;
}

bool FileDescriptorStorage::injectionActive(asp_pipeline_type_t type) {
    if (!validType(type)) return false;
    std::lock_guard<std::mutex> lock(injectionMutex_);
    for (int fd : injection_[type])
        if (fd != -1) return true;
    return false;
}

void FileDescriptorStorage::queue(std::unique_ptr<WriteCommand> command) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(std::move(command));
    }
    queueCv_.notify_all();
}

void FileDescriptorStorage::drain() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    queueCv_.wait(lock, [&] { return queue_.empty() && runningFd_ == -1; });
}

void FileDescriptorStorage::runWrite(const WriteCommand &command) {
    const ssize_t written = write(command.fd, command.bytes.data(), command.bytes.size());
    if (written == static_cast<ssize_t>(command.bytes.size())) return;
    if (writeFailures_ % kLogEveryFailures == 0)
        FDS_ERR("fd %d write %d bytes return %d errno %d", command.fd, static_cast<int>(command.bytes.size()),
                static_cast<int>(written), errno);
    ++writeFailures_;
}

void FileDescriptorStorage::workerLoop() {
    // A reader that went away must fail the write, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping with nothing left
        std::unique_ptr<WriteCommand> command = std::move(queue_.front());
        queue_.pop_front();
        runningFd_ = command->fd;
        lock.unlock();
        runWrite(*command);
        command.reset();
        lock.lock();
        runningFd_ = -1;
        queueCv_.notify_all();
    }
}

}  // namespace asp
