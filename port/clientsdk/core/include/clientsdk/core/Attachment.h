/* Attachments: binary parts that travel beside a message or a directive.
 * The core library declares the interfaces; the connection library
 * implements them. */
#ifndef CLIENTSDK_CORE_ATTACHMENT_H
#define CLIENTSDK_CORE_ATTACHMENT_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {
namespace attachment {

class AttachmentReader {
public:
    enum class Policy : int { NON_BLOCKING = 0, BLOCKING = 1 };
    // 4 and above: closed or failed; nothing more will come.
    enum class ReadStatus : int {
        OK = 0,
        OK_WOULDBLOCK = 1,
        OK_TIMEDOUT = 2,
        OK_OVERRUN_RESET = 3,
        CLOSED = 4,
        ERROR_OVERRUN = 5,
        ERROR_BYTES_LESS_THAN_WORD_SIZE = 6,
        ERROR_INTERNAL = 7,
    };
    enum class ClosePoint : int { IMMEDIATELY = 0, AFTER_DRAINING_CURRENT_BUFFER = 1 };

    virtual ~AttachmentReader() = default;
    virtual std::size_t read(void* buffer, std::size_t size, ReadStatus* status,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) = 0;
    virtual bool seek(uint64_t offset) = 0;
    virtual uint64_t getNumUnreadBytes() = 0;
    virtual void close(ClosePoint closePoint = ClosePoint::AFTER_DRAINING_CURRENT_BUFFER) = 0;
};

class AttachmentWriter {
public:
    enum class Policy : int { NON_BLOCKABLE = 0, ALL_OR_NOTHING = 1 };
    enum class WriteStatus : int {
        OK = 0,
        CLOSED = 1,
        OK_BUFFER_FULL = 2,
        ERROR_BYTES_LESS_THAN_WORD_SIZE = 3,
        ERROR_INTERNAL = 4,
        TIMEDOUT = 5,
    };

    virtual ~AttachmentWriter() = default;
    // A zero time-out never blocks.
    virtual std::size_t write(const void* buffer, std::size_t size, WriteStatus* status,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) = 0;
    virtual void close() = 0;
};

class AttachmentManagerInterface {
public:
    virtual ~AttachmentManagerInterface() = default;
    virtual std::string generateAttachmentId(const std::string& contextId, const std::string& contentId) const = 0;
    virtual std::unique_ptr<AttachmentWriter> createWriter(const std::string& attachmentId,
                                                           AttachmentWriter::Policy policy) = 0;
    // None when the attachment cannot be read (unknown, or its reader taken).
    virtual std::unique_ptr<AttachmentReader> createReader(const std::string& attachmentId,
                                                           AttachmentReader::Policy policy) = 0;
};

}  // namespace attachment
}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
