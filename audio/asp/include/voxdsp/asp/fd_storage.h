// Capture and injection of pipeline streams through handed-over descriptors:
// audio threads only copy and queue; one worker does every write.
#ifndef VOXDSP_ASP_FD_STORAGE_H
#define VOXDSP_ASP_FD_STORAGE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "voxdsp/asp/asp_types.h"
#include "voxdsp_export.h"

namespace asp {

enum FdStream : int32_t { FD_INPUT = 0, FD_REFERENCE = 1, FD_OUTPUT = 2, FD_AEC_OUTPUT = 3, FD_STREAM_COUNT = 4 };

// One stream of a capture write.
struct CaptureData {
    asp_audio_format_t format = ASP_AUDIO_FORMAT_INVALID;
    const void *data = nullptr;
    uint32_t bytes = 0;
};

class VOXDSP_API FileDescriptorStorage {
public:
    static FileDescriptorStorage &instance();
    FileDescriptorStorage();
    ~FileDescriptorStorage();  // stops the worker, closes every descriptor it owns
    FileDescriptorStorage(const FileDescriptorStorage &) = delete;
    FileDescriptorStorage &operator=(const FileDescriptorStorage &) = delete;

    int32_t startCapture(asp_pipeline_type_t type, int input, int reference, int output, int aecOutput);
    int32_t startInjection(asp_pipeline_type_t type, int32_t bypass, int input, int reference, int output,
                           int aecOutput);
    void captureWrite(asp_pipeline_type_t type, const CaptureData streams[FD_STREAM_COUNT]);
    void injectInputs(asp_pipeline_type_t type, void *input, uint32_t inputBytes, void *reference,
                      uint32_t referenceBytes);
    void injectOutputs(asp_pipeline_type_t type, void *output, uint32_t outputBytes, void *aecOutput,
                       uint32_t aecBytes);
    int32_t bypass(asp_pipeline_type_t type) const;
    bool captureActive(asp_pipeline_type_t type);
    bool injectionActive(asp_pipeline_type_t type);

    // Waits until the worker has run everything queued so far (tests, shutdown).
    void drain();
    // Packs 8.24 words into 24-bit samples: n bytes become n / 4 * 3.
    static std::vector<uint8_t> packTo24(const uint8_t *data, uint32_t bytes);

private:
    struct WriteCommand {
        int fd;
        std::vector<uint8_t> bytes;
    };
    using Table = int[ASP_PIPELINE_TABLE_SIZE][FD_STREAM_COUNT];

    void setDescriptorLocked(int *slot, int value);
    void purge(int fd);
    void queue(std::unique_ptr<WriteCommand> command);
    void workerLoop();
    void runWrite(const WriteCommand &command);
    void readInto(int fd, void *buffer, uint32_t bytes);

    std::mutex captureMutex_;
    std::mutex injectionMutex_;
    Table capture_;
    Table injection_;
    std::atomic<int32_t> bypass_[ASP_PIPELINE_TABLE_SIZE];
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<std::unique_ptr<WriteCommand>> queue_;
    int runningFd_ = -1;  // the descriptor the worker is writing, under queueMutex_
    bool stopping_ = false;
    uint32_t writeFailures_ = 0;
    std::atomic<uint32_t> readFailures_{0};
    std::thread worker_;
};

}  // namespace asp

#endif
