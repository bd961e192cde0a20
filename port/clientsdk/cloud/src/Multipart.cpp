/*
 * Splits a multipart body into parts as its bytes come in, whatever the size of the chunks. feed()
 * adds to m_buffer and runs step() until the current state needs more bytes; the states lead from
 * the preamble through a delimiter's tail, headers and body to the next tail, and end in the
 * epilogue. Parts and framing errors are reported through the callbacks, from inside feed() and
 * finish(). After an error the search for the next delimiter goes on in the preamble state.
 */
#include "clientsdk/cloud/Multipart.h"

#include <algorithm>
#include <cctype>

namespace orlinClientSDK {
namespace acl {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kHeadersEnd = "\r\n\r\n";
// Blanks allowed after a delimiter before its line end.
constexpr size_t kMaxPadding = 64;

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone ends here, as npos must not enter the length below.
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
    // The unsigned char parameter matters: tolower() is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Builds a map from lower-case names to trimmed values: "Content-ID: <a>" is stored as
// "content-id" with "<a>". Lines without a colon are skipped, and of two lines with the same name
// the later one stays.
MultipartReader::Headers parseHeaders(const std::string& block) {
    MultipartReader::Headers headers;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find(kLineEnd, start);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        // After a last line without a line end this passes the block's size, which ends the loop.
        start = end + 2;
    }
    return headers;
}

}  // namespace

// A delimiter includes the line end before it, so boundary "abc" gives the 7 bytes "\r\n--abc".
// The buffer starts with a line end of its own so that a body opening directly with "--abc"
// matches too.
MultipartReader::MultipartReader(const std::string& boundary, Callbacks callbacks)
        : m_delimiter(std::string(kLineEnd) + "--" + boundary), m_callbacks(std::move(callbacks)), m_buffer(kLineEnd) {}

// The name is looked for in a lower-case copy, but the value is cut from the original because a
// boundary is case-sensitive; both have the same length, so positions carry over. Both
// boundary=abc; and boundary="abc" give abc, and only the quoted form may contain blanks or
// semicolons.
std::string MultipartReader::boundaryFromContentType(const std::string& contentType) {
    const std::string lowered = lower(contentType);
    size_t at = 0;
    while ((at = lowered.find("boundary", at)) != std::string::npos) {
        size_t i = at + 8;
        while (i < lowered.size() && (lowered[i] == ' ' || lowered[i] == '\t')) ++i;
        if (i < lowered.size() && lowered[i] == '=') {
            ++i;
            while (i < contentType.size() && (contentType[i] == ' ' || contentType[i] == '\t')) ++i;
            if (i < contentType.size() && contentType[i] == '"') {
                const auto close = contentType.find('"', i + 1);
                // A quote that is never closed counts as no boundary at all.
                return close == std::string::npos ? "" : contentType.substr(i + 1, close - i - 1);
            }
            const auto end = contentType.find_first_of("; \t", i);
            return contentType.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        // The word was not followed by an equals sign, so the search goes on behind it.
        at = i;
    }
    return "";
}

void MultipartReader::feed(const char* bytes, size_t size) {
    if (!bytes || size == 0) return;
    m_received += size;
    m_buffer.append(bytes, size);
    // True from step() means the state moved on and the rest of the buffer may hold more; false
    // means it waits for bytes or the body is over.
    while (step()) {
    }
}

void MultipartReader::finish() {
    switch (m_state) {
        case State::HEADERS:
        case State::BODY:
            malformed("unterminatedPart", m_buffer);
            break;
        case State::PREAMBLE:
            // Without a single delimiter the whole body is reported, put together from the
            // preamble already dropped from the buffer and what is still in it, minus the line end
            // added by the constructor.
            if (m_delimiters == 0 && m_received > 0) {
                const size_t skip = std::min(m_injected, m_buffer.size());
                malformed("noParts", m_preamble + m_buffer.substr(skip));
            }
            break;
        default:
            break;
    }
    m_buffer.clear();
    // Bytes fed after this are discarded by the epilogue state.
    m_state = State::EPILOGUE;
}

bool MultipartReader::step() {
    switch (m_state) {
        case State::PREAMBLE:
            return stepPreamble();
        case State::DELIMITER_TAIL:
            return stepDelimiterTail();
        case State::HEADERS:
            return stepHeaders();
        case State::BODY:
            return stepBody();
        case State::EPILOGUE:
            m_buffer.clear();
            return false;
    }
    return false;
}

bool MultipartReader::stepPreamble() {
    const auto at = m_buffer.find(m_delimiter);
    // One byte less than a delimiter is the longest piece that can still grow into one. With a
    // 7-byte delimiter and 20 bytes without a match, 14 are dropped and 6 stay.
    const size_t keep = m_delimiter.size() - 1;
    if (at == std::string::npos) {
        // Only the tail could still start a delimiter.
        if (m_buffer.size() > keep) {
            const size_t drop = m_buffer.size() - keep;
            // The line end put in front of the body is not the body's.
            const size_t skip = std::min(m_injected, drop);
            // The preamble is kept only for the report in finish(), which needs it while no
            // delimiter has been seen, so its size is capped.
            if (m_delimiters == 0 && m_preamble.size() < MAX_MALFORMED_TEXT) {
                m_preamble.append(m_buffer, skip, std::min(drop - skip, MAX_MALFORMED_TEXT - m_preamble.size()));
            }
            m_injected -= skip;
            m_buffer.erase(0, drop);
        }
        return false;
    }
    ++m_delimiters;
    m_injected = 0;
    m_buffer.erase(0, at + m_delimiter.size());
    m_state = State::DELIMITER_TAIL;
    return true;
}

bool MultipartReader::stepDelimiterTail() {
    size_t i = 0;
    while (i < m_buffer.size() && i < kMaxPadding && (m_buffer[i] == ' ' || m_buffer[i] == '\t')) ++i;
    // Two bytes after the blanks decide what the delimiter was; until they are here the state
    // waits, unless the padding limit is used up.
    if (i + 2 > m_buffer.size()) {
        if (i >= kMaxPadding) {
            malformed("badDelimiter", m_buffer.substr(0, i));
            m_state = State::PREAMBLE;
            return true;
        }
        return false;
    }
    if (m_buffer.compare(i, 2, "--") == 0) {
        m_state = State::EPILOGUE;
        m_buffer.clear();
        return false;
    }
    if (m_buffer.compare(i, 2, kLineEnd) == 0) {
        m_buffer.erase(0, i + 2);
        m_state = State::HEADERS;
        return true;
    }
    // A boundary string that goes on is no delimiter: look for the next.
    malformed("badDelimiter", m_buffer.substr(0, i + 2));
    // The bytes just reported stay in the buffer, since they may contain the start of the next
    // delimiter: in "x\r\n--abc" the first two are "x\r", and without that "\r" the match would be
    // lost.
    m_state = State::PREAMBLE;
    return true;
}

bool MultipartReader::stepHeaders() {
    // A part with no header lines starts with its blank line.
    size_t end = 0, skip = 0;
    if (m_buffer.compare(0, 2, kLineEnd) == 0) {
        skip = 2;
    } else {
        end = m_buffer.find(kHeadersEnd);
        skip = end == std::string::npos ? 0 : end + 4;
    }
    const auto nextDelimiter = m_buffer.find(m_delimiter);
    // A delimiter ahead of the blank line means these headers never ended. For a part without
    // headers end is still 0, so the second test cannot hold.
    if (skip == 0 || (nextDelimiter != std::string::npos && nextDelimiter < end)) {
        if (nextDelimiter != std::string::npos) {
            // The next part began before these headers ended.
            malformed("noHeaderEnd", m_buffer.substr(0, nextDelimiter));
            // The delimiter itself stays at the front, where stepPreamble() finds it at once.
            m_buffer.erase(0, nextDelimiter);
            m_state = State::PREAMBLE;
            return true;
        }
        if (m_buffer.size() > MAX_HEADERS_SIZE) {
            malformed("headersTooLong", m_buffer.substr(0, MAX_HEADERS_SIZE));
            // The tail is kept for the same reason as in stepPreamble(): it may be the start of a
            // delimiter.
            m_buffer.erase(0, m_buffer.size() - (m_delimiter.size() - 1));
            m_state = State::PREAMBLE;
            return true;
        }
        return false;
    }
    const Headers headers = parseHeaders(m_buffer.substr(0, skip == 2 ? 0 : end));
    m_buffer.erase(0, skip);
    ++m_parts;
    m_state = State::BODY;
    if (m_callbacks.onPartBegin) m_callbacks.onPartBegin(headers);
    return true;
}

bool MultipartReader::stepBody() {
    const auto at = m_buffer.find(m_delimiter);
    if (at == std::string::npos) {
        const size_t keep = m_delimiter.size() - 1;
        if (m_buffer.size() > keep) {
            const size_t ready = m_buffer.size() - keep;
            // The pointer is good only during the call, as the bytes are erased next. With a
            // 7-byte delimiter, "hello\r\n--a" sends "hell" and keeps the last 6 bytes.
            if (m_callbacks.onPartData) m_callbacks.onPartData(m_buffer.data(), ready);
            m_buffer.erase(0, ready);
        }
        return false;
    }
    // The line end before the delimiter belongs to the delimiter, so it never reaches the part's
    // data.
    if (at > 0 && m_callbacks.onPartData) m_callbacks.onPartData(m_buffer.data(), at);
    if (m_callbacks.onPartEnd) m_callbacks.onPartEnd();
    m_buffer.erase(0, at + m_delimiter.size());
    m_state = State::DELIMITER_TAIL;
    return true;
}

void MultipartReader::malformed(const char* reason, const std::string& text) {
    // The cut applies to every reason, so a receiver may get only the beginning of a long text.
    if (m_callbacks.onMalformed) m_callbacks.onMalformed(reason, text.substr(0, MAX_MALFORMED_TEXT));
}

}  // namespace acl
}  // namespace orlinClientSDK
