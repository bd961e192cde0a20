/*
 * Carries attachment bytes from one writer to one reader through a growing string in memory, and
 * lets the two ends find each other by id. Whichever side asks the manager first makes the entry;
 * when the other side has come too, the manager forgets the id and the reader and writer go on
 * with the attachment they share. Bytes, closed flags and the reader's position are guarded by the
 * attachment's mutex, and its condition variable wakes a waiting reader on a write or a close.
 * Entries that stay half-paired are bounded by MAX_PENDING.
 */
#include "clientsdk/cloud/Attachments.h"

#include <algorithm>
#include <cstring>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {
namespace attachment {

using utils::logger::LogEntry;

namespace {
const char* const kTag = "AttachmentManager";
}  // namespace

std::unique_ptr<AttachmentReader> InProcessAttachment::createReader(AttachmentReader::Policy policy) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is not reset when the reader closes, so an attachment has one reader in its
        // whole life; a second request gets null.
        if (m_readerCreated) return nullptr;
        m_readerCreated = true;
    }
    return std::unique_ptr<AttachmentReader>(new InProcessAttachmentReader(shared_from_this(), policy));
}

std::unique_ptr<AttachmentWriter> InProcessAttachment::createWriter(AttachmentWriter::Policy) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_writerCreated) return nullptr;
        m_writerCreated = true;
    }
    return std::unique_ptr<AttachmentWriter>(new InProcessAttachmentWriter(shared_from_this()));
}

bool InProcessAttachment::hasReader() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readerCreated;
}

bool InProcessAttachment::hasWriter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writerCreated;
}

// Copies what is there, up to size, and may return fewer bytes than asked. A return of 0 is
// explained only by the status: closed, timed out, would block or bad arguments.
std::size_t InProcessAttachmentReader::read(void* buffer, std::size_t size, ReadStatus* status,
                                            std::chrono::milliseconds timeout) {
    ReadStatus ignored;
    if (!status) status = &ignored;
    if (!buffer || size == 0) {
        *status = ReadStatus::ERROR_INTERNAL;
        return 0;
    }
    InProcessAttachment& a = *m_attachment;
    std::unique_lock<std::mutex> lock(a.m_mutex);
    // Closing counts as ready too; otherwise a blocked read would sleep on after the last write.
    auto ready = [&] {
        return a.m_readerClosed || a.m_writerClosed || m_offset >= m_end || m_offset < a.m_bytes.size();
    };
    if (!ready() && m_policy == Policy::BLOCKING) {
        // A zero timeout means waiting without limit, not returning at once.
        if (timeout.count() == 0) {
            a.m_changed.wait(lock, ready);
        } else if (!a.m_changed.wait_for(lock, timeout, ready)) {
            *status = ReadStatus::OK_TIMEDOUT;
            return 0;
        }
    }
    // With 10 bytes written, m_end cut to 6 and m_offset at 4, available is 6: a read of 8 returns
    // 2 bytes, and the next one finds m_offset at m_end and reports CLOSED.
    const uint64_t available = std::min<uint64_t>(a.m_bytes.size(), m_end);
    // A closed reader stops at once, unread bytes or not, while a closed writer ends the stream
    // only after the remaining bytes have been read.
    if (a.m_readerClosed || m_offset >= m_end || (m_offset >= available && a.m_writerClosed)) {
        *status = ReadStatus::CLOSED;
        return 0;
    }
    // Reached only under a policy other than BLOCKING, as the wait above ends with data, a close
    // or a time-out.
    if (m_offset >= available) {
        *status = ReadStatus::OK_WOULDBLOCK;
        return 0;
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(size, available - m_offset));
    std::memcpy(buffer, a.m_bytes.data() + m_offset, count);
    m_offset += count;
    *status = ReadStatus::OK;
    return count;
}

// Bytes already read stay in the string, so seeking back works. An offset equal to the written
// size is allowed and waits for the next write; one past it is refused.
bool InProcessAttachmentReader::seek(uint64_t offset) {
    std::lock_guard<std::mutex> lock(m_attachment->m_mutex);
    if (m_attachment->m_readerClosed || offset > m_attachment->m_bytes.size() || offset > m_end) return false;
    m_offset = offset;
    return true;
}

uint64_t InProcessAttachmentReader::getNumUnreadBytes() {
    std::lock_guard<std::mutex> lock(m_attachment->m_mutex);
    const uint64_t available = std::min<uint64_t>(m_attachment->m_bytes.size(), m_end);
    return available > m_offset ? available - m_offset : 0;
}

void InProcessAttachmentReader::close(ClosePoint closePoint) {
    std::lock_guard<std::mutex> lock(m_attachment->m_mutex);
    if (closePoint == ClosePoint::AFTER_DRAINING_CURRENT_BUFFER) {
        // Freezes the end at what is written now: with 10 bytes written and 4 read, 6 more can be
        // read. The writer is not stopped, but its later bytes stay out of this reader's reach.
        // The min keeps a repeated close from moving the end outwards.
        m_end = std::min<uint64_t>(m_end, m_attachment->m_bytes.size());
    } else {
        m_attachment->m_readerClosed = true;
    }
    m_attachment->m_changed.notify_all();
}

// Takes the whole buffer or nothing and does not wait for the reader, so the timeout is unused and
// the string grows with each write.
std::size_t InProcessAttachmentWriter::write(const void* buffer, std::size_t size, WriteStatus* status,
                                             std::chrono::milliseconds) {
    WriteStatus ignored;
    if (!status) status = &ignored;
    if (!buffer || size == 0) {
        *status = WriteStatus::ERROR_INTERNAL;
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_attachment->m_mutex);
    if (m_attachment->m_writerClosed || m_attachment->m_readerClosed) {
        *status = WriteStatus::CLOSED;
        return 0;
    }
    m_attachment->m_bytes.append(static_cast<const char*>(buffer), size);
    m_attachment->m_changed.notify_all();
    *status = WriteStatus::OK;
    return size;
}

void InProcessAttachmentWriter::close() {
    std::lock_guard<std::mutex> lock(m_attachment->m_mutex);
    m_attachment->m_writerClosed = true;
    m_attachment->m_changed.notify_all();
}

std::shared_ptr<AttachmentManagerInterface> AttachmentManager::createInProcessAttachmentManagerInterface() {
    return std::make_shared<AttachmentManager>();
}

// Both parts are needed: "ctx" and "audio" give "ctx:audio". The empty result on failure is
// refused by createWriter and createReader.
std::string AttachmentManager::generateAttachmentId(const std::string& contextId, const std::string& contentId) const {
    if (contextId.empty() || contentId.empty()) {
        utils::logger::ocsdkError(LogEntry(kTag, "generateAttachmentIdFailed")
                                      .d("reason", contextId.empty() ? "emptyContextId" : "emptyContentId"));
        return "";
    }
    return contextId + ":" + contentId;
}

// Finds or makes the entry; the caller holds m_mutex. m_attachments and m_order must hold the same
// ids, or the eviction below would drop the wrong entry.
std::shared_ptr<InProcessAttachment> AttachmentManager::find(const std::string& id) {
    auto it = m_attachments.find(id);
    if (it != m_attachments.end()) return it->second;
    if (m_attachments.size() >= MAX_PENDING) {
        // A copy, because pop_front destroys the string that the erase and the log still need. An
        // end already handed out for this id keeps its old attachment; the other side, coming
        // later, gets a new one and is not paired with it.
        const std::string oldest = m_order.front();
        m_order.pop_front();
        m_attachments.erase(oldest);
        utils::logger::ocsdkWarn(LogEntry(kTag, "attachmentDropped").d("reason", "tooManyPending").d("id", oldest));
    }
    auto attachment = std::make_shared<InProcessAttachment>(id);
    m_attachments[id] = attachment;
    m_order.push_back(id);
    return attachment;
}

// After this the same id starts a fresh attachment, so an id can be used again once both ends have
// been handed out.
void AttachmentManager::forgetIfComplete(const std::string& id) {
    auto it = m_attachments.find(id);
    if (it == m_attachments.end() || !it->second->hasReader() || !it->second->hasWriter()) return;
    m_attachments.erase(it);
    m_order.remove(id);
}

std::unique_ptr<AttachmentWriter> AttachmentManager::createWriter(const std::string& attachmentId,
                                                                  AttachmentWriter::Policy policy) {
    if (attachmentId.empty()) {
        utils::logger::ocsdkError(LogEntry(kTag, "createWriterFailed").d("reason", "emptyAttachmentId"));
        return nullptr;
    }
    // Held over lookup, creation and forgetting, so that a reader and a writer asking at the same
    // time meet in one attachment. The attachment's own mutex is taken inside this one; keep that
    // order.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto writer = find(attachmentId)->createWriter(policy);
    if (!writer) {
        utils::logger::ocsdkError(LogEntry(kTag, "createWriterFailed").d("reason", "writerExists").d("id", attachmentId));
        return nullptr;
    }
    forgetIfComplete(attachmentId);
    return writer;
}

std::unique_ptr<AttachmentReader> AttachmentManager::createReader(const std::string& attachmentId,
                                                                  AttachmentReader::Policy policy) {
    if (attachmentId.empty()) {
        utils::logger::ocsdkError(LogEntry(kTag, "createReaderFailed").d("reason", "emptyAttachmentId"));
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto reader = find(attachmentId)->createReader(policy);
    // Happens while an earlier reader of this id still waits for its writer.
    if (!reader) {
        utils::logger::ocsdkError(LogEntry(kTag, "createReaderFailed").d("reason", "readerExists").d("id", attachmentId));
        return nullptr;
    }
    forgetIfComplete(attachmentId);
    return reader;
}

}  // namespace attachment
}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK
