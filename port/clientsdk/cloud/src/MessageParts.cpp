/*
 * Sorts the body of an answer into messages and attachment bytes as it arrives. The content type
 * decides the route, so setContentType() has to come before the first feed(): with a boundary the
 * bytes go through a MultipartReader, whose callbacks come back into the onPart methods, and
 * without one they gather in m_text until finish(). Between those callbacks m_part says where the
 * data of the current part goes.
 */
#include "MessageParts.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace acl {

using qvxCommon::qvx::attachment::AttachmentWriter;
using qvxCommon::utils::logger::LogEntry;

namespace {

const char* const kTag = "MessageParts";

bool contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// "<id>" or "id".
std::string contentIdOf(const std::string& value) {
    // The size test also keeps front() and back() off an empty string. "<a1>" becomes "a1", and
    // "<a1" stays as it is.
    if (value.size() >= 2 && value.front() == '<' && value.back() == '>') return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

MessageParts::MessageParts(std::string contextId, std::shared_ptr<MessageConsumerInterface> consumer,
                           std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager)
        : m_contextId(std::move(contextId)),
          m_consumer(std::move(consumer)),
          m_attachmentManager(std::move(attachmentManager)) {}

void MessageParts::setContentType(const std::string& contentType) {
    const std::string boundary = MultipartReader::boundaryFromContentType(contentType);
    // The first boundary wins, since a second reader would lose the bytes and the state held by
    // the first.
    if (boundary.empty() || m_reader) return;
    MultipartReader::Callbacks callbacks;
    // The callbacks hold a plain this; the reader belongs to this object and is destroyed with it.
    callbacks.onPartBegin = [this](const MultipartReader::Headers& headers) { onPartBegin(headers); };
    callbacks.onPartData = [this](const char* bytes, size_t size) { onPartData(bytes, size); };
    callbacks.onPartEnd = [this] { onPartEnd(); };
    callbacks.onMalformed = [this](const std::string& reason, const std::string& text) { onMalformed(reason, text); };
    m_reader.reset(new MultipartReader(boundary, std::move(callbacks)));
}

void MessageParts::feed(const char* bytes, size_t size) {
    if (m_reader) {
        m_reader->feed(bytes, size);
        return;
    }
    // A refused chunk leaves a hole, so m_tooLong stays set even if a later, smaller chunk fits
    // again: with 1048000 bytes held, 1000 more are refused and a following 500 are appended, yet
    // finish() drops the whole text.
    if (m_text.size() + size > MAX_MESSAGE_SIZE) {
        m_tooLong = true;
        return;
    }
    m_text.append(bytes, size);
}

void MessageParts::finish() {
    if (m_reader) {
        // The reader may still call onMalformed() from here for a part without an end, so it is
        // let go only afterwards.
        m_reader->finish();
        m_reader.reset();
        return;
    }
    if (m_tooLong) {
        qvxCommon::utils::logger::ocsdkError(LogEntry(kTag, "messageDropped").d("reason", "tooLong").d("contextId", m_contextId));
    } else if (!m_text.empty()) {
        deliver(m_text);
    }
    m_text.clear();
}

void MessageParts::onPartBegin(const MultipartReader::Headers& headers) {
    m_text.clear();
    m_tooLong = false;
    m_writer.reset();
    const auto type = headers.find("content-type");
    const auto contentId = headers.find("content-id");
    // The parser stores header names in lower case, hence these keys. JSON is tested first, so a
    // JSON part that also has a Content-ID goes to the consumer.
    if (type != headers.end() && contains(type->second, "json")) {
        m_part = Part::JSON;
    } else if (contentId != headers.end() && m_attachmentManager) {
        const std::string id = m_attachmentManager->generateAttachmentId(m_contextId, contentIdOf(contentId->second));
        m_writer = id.empty() ? nullptr
                              : m_attachmentManager->createWriter(id, AttachmentWriter::Policy::ALL_OR_NOTHING);
        // ATTACHMENT is set only with a writer in hand; onPartData() relies on this and uses
        // m_writer unchecked.
        m_part = m_writer ? Part::ATTACHMENT : Part::IGNORED;
    } else {
        m_part = Part::IGNORED;
    }
}

void MessageParts::onPartData(const char* bytes, size_t size) {
    if (m_part == Part::JSON) {
        if (m_text.size() + size > MAX_MESSAGE_SIZE) {
            m_tooLong = true;
        } else {
            m_text.append(bytes, size);
        }
    } else if (m_part == Part::ATTACHMENT) {
        AttachmentWriter::WriteStatus status;
        m_writer->write(bytes, size, &status, std::chrono::milliseconds(0));
        if (status != AttachmentWriter::WriteStatus::OK) m_part = Part::IGNORED;  // its reader went away
    }
}

void MessageParts::onPartEnd() {
    if (m_part == Part::JSON) {
        if (m_tooLong) {
            qvxCommon::utils::logger::ocsdkError(LogEntry(kTag, "directiveDropped").d("reason", "tooLong"));
        } else {
            deliver(m_text);
        }
    }
    if (m_writer) m_writer->close();
    m_writer.reset();
    m_text.clear();
    m_part = Part::NONE;
}

void MessageParts::onMalformed(const std::string& reason, const std::string& text) {
    qvxCommon::utils::logger::ocsdkWarn(LogEntry(kTag, "malformedPart").d("reason", reason).d("contextId", m_contextId));
    // A message cut short is handed on as far as it came; an attachment cut
    // short just ends.
    const bool attachment = m_part == Part::ATTACHMENT;
    // The reader holds back the last bytes of a part in case they begin a delimiter, and passes
    // them as text here. Joined to m_text they restore the JSON as far as it was received.
    const std::string whole = m_part == Part::JSON ? m_text + text : text;
    if (m_writer) m_writer->close();
    m_writer.reset();
    m_part = Part::NONE;
    m_text.clear();
    if (!attachment && !whole.empty()) deliver(whole);
}

void MessageParts::deliver(const std::string& message) {
    if (m_consumer) m_consumer->consumeMessage(m_contextId, message);
}

}  // namespace acl
}  // namespace orlinClientSDK
