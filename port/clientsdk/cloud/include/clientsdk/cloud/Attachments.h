/* In-process attachments: the bytes of a directive's attachment, written by
 * the link as they arrive and read by the agent that handles the directive,
 * in the same process. Each attachment has one writer and at most one
 * reader, which may come first; it keeps every byte written, so its reader
 * may seek back. The manager forgets an attachment once both ends exist
 * (they share it), and keeps at most MAX_PENDING that wait for their second
 * end, dropping the oldest. */
#ifndef CLIENTSDK_CLOUD_ATTACHMENTS_H
#define CLIENTSDK_CLOUD_ATTACHMENTS_H

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/core/Attachment.h"
#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {
namespace attachment {

/* The shared bytes of one attachment; owned by a shared pointer. */
class CLIENTSDK_CLOUD_EXPORT InProcessAttachment : public std::enable_shared_from_this<InProcessAttachment> {
public:
    explicit InProcessAttachment(std::string id) : m_id(std::move(id)) {}
    const std::string& getId() const { return m_id; }
    // None when that end was handed out before.
    std::unique_ptr<AttachmentReader> createReader(AttachmentReader::Policy policy);
    std::unique_ptr<AttachmentWriter> createWriter(AttachmentWriter::Policy policy = AttachmentWriter::Policy::ALL_OR_NOTHING);
    bool hasReader() const;
    bool hasWriter() const;

private:
    friend class InProcessAttachmentReader;
    friend class InProcessAttachmentWriter;

    const std::string m_id;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_bytes;
    bool m_readerCreated = false;
    bool m_writerCreated = false;
    bool m_writerClosed = false;
    bool m_readerClosed = false;
};

class CLIENTSDK_CLOUD_EXPORT InProcessAttachmentReader : public AttachmentReader {
public:
    InProcessAttachmentReader(std::shared_ptr<InProcessAttachment> attachment, Policy policy)
            : m_attachment(std::move(attachment)), m_policy(policy) {}
    ~InProcessAttachmentReader() override { close(ClosePoint::IMMEDIATELY); }
    // A blocking reader waits up to `timeout` (0: without limit) for bytes.
    std::size_t read(void* buffer, std::size_t size, ReadStatus* status, std::chrono::milliseconds timeout) override;
    // An absolute position among the bytes written so far.
    bool seek(uint64_t offset) override;
    uint64_t getNumUnreadBytes() override;
    void close(ClosePoint closePoint) override;

private:
    std::shared_ptr<InProcessAttachment> m_attachment;
    const Policy m_policy;
    uint64_t m_offset = 0;
    // After a draining close: reads end here.
    uint64_t m_end = ~uint64_t{0};
};

class CLIENTSDK_CLOUD_EXPORT InProcessAttachmentWriter : public AttachmentWriter {
public:
    explicit InProcessAttachmentWriter(std::shared_ptr<InProcessAttachment> attachment)
            : m_attachment(std::move(attachment)) {}
    ~InProcessAttachmentWriter() override { close(); }
    // Never blocks: the bytes are kept until read.
    std::size_t write(const void* buffer, std::size_t size, WriteStatus* status, std::chrono::milliseconds timeout) override;
    void close() override;

private:
    std::shared_ptr<InProcessAttachment> m_attachment;
};

class CLIENTSDK_CLOUD_EXPORT AttachmentManager : public AttachmentManagerInterface {
public:
    static constexpr size_t MAX_PENDING = 100;

    static std::shared_ptr<AttachmentManagerInterface> createInProcessAttachmentManagerInterface();

    // "contextId:contentId"; "" (logged) when either is empty.
    std::string generateAttachmentId(const std::string& contextId, const std::string& contentId) const override;
    std::unique_ptr<AttachmentWriter> createWriter(const std::string& attachmentId,
                                                   AttachmentWriter::Policy policy) override;
    std::unique_ptr<AttachmentReader> createReader(const std::string& attachmentId,
                                                   AttachmentReader::Policy policy) override;

private:
    std::shared_ptr<InProcessAttachment> find(const std::string& id);
    void forgetIfComplete(const std::string& id);

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<InProcessAttachment>> m_attachments;
    std::list<std::string> m_order;  // oldest first
};

}  // namespace attachment
}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
