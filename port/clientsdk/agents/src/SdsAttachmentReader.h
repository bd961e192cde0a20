/* A reader of the microphone stream seen as an attachment reader: bytes of
 * whole words from the reader's position on, never waiting. Closing "after
 * draining" ends the attachment at the stream's present end; closing at once
 * ends it where the reader stands. */
#ifndef CLIENTSDK_AGENTS_SDS_ATTACHMENT_READER_H
#define CLIENTSDK_AGENTS_SDS_ATTACHMENT_READER_H

#include <atomic>
#include <memory>

#include "clientsdk/SharedDataStream.h"
#include "clientsdk/core/Attachment.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace aip {

class SdsAttachmentReader : public qvxCommon::qvx::attachment::AttachmentReader {
public:
    using Stream = qvxCommon::utils::sds::SharedDataStream<qvx_core::sds::InterProcessSDSTraits>;

    explicit SdsAttachmentReader(std::unique_ptr<Stream::Reader> reader)
            : m_reader(std::move(reader)), m_begin(m_reader->tell()) {}

    std::size_t read(void* buffer, std::size_t size, ReadStatus* status, std::chrono::milliseconds timeout) override {
        ReadStatus ignored;
        if (!status) status = &ignored;
        const size_t wordSize = m_reader->getWordSize();
        if (!buffer || size < wordSize) {
            *status = ReadStatus::ERROR_BYTES_LESS_THAN_WORD_SIZE;
            return 0;
        }
        const ssize_t words = m_reader->read(buffer, size / wordSize, timeout);
        if (words > 0) {
            *status = ReadStatus::OK;
            return static_cast<size_t>(words) * wordSize;
        }
        switch (words) {
            case Stream::Reader::CLOSED:
                *status = ReadStatus::CLOSED;
                break;
            case Stream::Reader::OVERRUN:
                *status = ReadStatus::ERROR_OVERRUN;
                break;
            case Stream::Reader::WOULDBLOCK:
                *status = ReadStatus::OK_WOULDBLOCK;
                break;
            case Stream::Reader::TIMEDOUT:
                *status = ReadStatus::OK_TIMEDOUT;
                break;
            default:
                *status = ReadStatus::ERROR_INTERNAL;
        }
        return 0;
    }
    // From the attachment's first byte.
    bool seek(uint64_t offset) override {
        return m_reader->seek(m_begin + offset / m_reader->getWordSize(), Stream::Reference::ABSOLUTE);
    }
    uint64_t getNumUnreadBytes() override {
        return m_reader->tell(Stream::Reference::BEFORE_WRITER) * m_reader->getWordSize();
    }
    void close(ClosePoint closePoint) override {
        if (closePoint == ClosePoint::IMMEDIATELY) {
            m_reader->close(0, Stream::Reference::AFTER_READER);
        } else {
            m_reader->close(0, Stream::Reference::BEFORE_WRITER);
        }
    }
    uint64_t position() const { return m_reader->tell(); }

private:
    std::unique_ptr<Stream::Reader> m_reader;
    const uint64_t m_begin;
};

}  // namespace aip
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
