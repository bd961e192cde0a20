/*
 * Holds what is needed to fetch one media entry (URL, headers, markers and encryption data) and
 * turns an entry into a line of text and back. serialize() writes initialization marker,
 * discontinuity marker, headers and URL in that order, and deserialize() with
 * deserializeHeadersAndURL() depends on it. Equality compares this text, so what it leaves out,
 * such as the duration, does not count. The encryption part checks key data and converts 16-byte
 * IVs from hex text.
 */
#include "media/playlists/PlaylistEntry.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace EntryMarkers {
const std::string kHeader = "| HEAD |";
const std::string kUrl = "| URL |";
const std::string kMediaInitSection = "| MIS |";
const std::string kRangePrefix = "Range: bytes=";
}  // namespace EntryMarkers

namespace {
const char *const kEntryTag = "PlaylistEntry";
const char *const kInfoTag = "EncryptionInfo";
const std::string kDiscontinuity = "| DISCONT |";
constexpr size_t kIvBytes = 16;
constexpr size_t kIvTextLength = 34;  // "0x" and 32 hex digits

void logIvFailure(const LogEntry &entry) { Common::log(Common::LOG_ERROR, entry); }
}  // namespace

EncryptionInfo::EncryptionInfo() = default;

EncryptionInfo::EncryptionInfo(Type type) : iv(kIvBytes, 0), type(type) {}

EncryptionInfo::EncryptionInfo(std::string url, const std::string &ivText, Type type)
    : url(std::move(url)), iv(kIvBytes, 0), type(type) {
    convertHexToByteArray(ivText, &iv);
}

EncryptionInfo::EncryptionInfo(std::string url, Type type, std::string keyFormat, std::string keyFormatVersions,
                               std::string keyId)
    : url(std::move(url)), type(type), keyFormat(std::move(keyFormat)),
      keyFormatVersions(std::move(keyFormatVersions)), keyId(std::move(keyId)) {}

// What counts as complete depends on the type: the AES types need a key URL and an IV, the key
// system types just a URL, and NONE needs no key data.
bool EncryptionInfo::isValid() const {
    switch (type) {
    case NONE: return true;
    case AES_128:
    case SAMPLE_AES: return !url.empty() && !iv.empty();
    case KEY_SYSTEM_A:
    case KEY_SYSTEM_B: return !url.empty();
    default: return false;
    }
}

std::string EncryptionInfo::typeToString(Type type) {
    switch (type) {
    case NONE: return "NONE";
    case AES_128: return "AES-128";
    case SAMPLE_AES: return "SAMPLE-AES";
    case UNSUPPORTED: return "UNSUPPORTED";
    // KEY_SYSTEM_A and KEY_SYSTEM_B end here too and have no text of their own.
    default: return "";
    }
}

bool EncryptionInfo::convertHexToByteArray(const std::string &text, std::vector<unsigned char> *out) {
    const char *const event = "convertHexToByteArray";
    if (out == nullptr) {
        logIvFailure(LogEntry(kInfoTag, event).add("reason", "nullIVByteArray"));
        return false;
    }
    if (text.size() != kIvTextLength) {
        logIvFailure(LogEntry(kInfoTag, event).add("reason", "incorrectLength").add("length", text.size()));
        return false;
    }
    if (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0) {
        logIvFailure(LogEntry(kInfoTag, event).add("reason", "ivStringNotStartWith0x"));
        return false;
    }
    // Decoding goes into a local buffer first, so a failure leaves the caller's bytes unchanged.
    std::vector<unsigned char> bytes(kIvBytes, 0);
    if (!Common::StringUtil::convertHexToByteArray(text.substr(2), &bytes)) return false;
    *out = bytes;
    return true;
}

// Forms the IV from a sequence number as a 128-bit big-endian value: 16 zero digits for the upper
// half, then 16 digits for the number. Sequence 26 gives a text that ends in 1A. With "0x" in
// front this makes 34 characters, the length convertHexToByteArray() insists on.
bool EncryptionInfo::getIVFromSequenceId(uint64_t sequenceId, std::vector<unsigned char> *out) {
    char text[kIvTextLength + 1];
    std::snprintf(text, sizeof text, "0x%016" PRIX64 "%016" PRIX64, static_cast<uint64_t>(0), sequenceId);
    return convertHexToByteArray(text, out);
}

std::ostream &operator<<(std::ostream &out, const EncryptionInfo &info) {
    return out << "{type:" << EncryptionInfo::typeToString(info.type) << ",url:" << info.url << "}";
}

PlaylistEntry::PlaylistEntry(const std::string &url, double duration, bool isMediaInitSection,
                             std::vector<std::string> headers, bool discontinuity)
    : url(url), duration(duration), isMediaInitSection(isMediaInitSection), headers(std::move(headers)),
      discontinuity(discontinuity) {
    // Has to run after the members are set, because it reads isMediaInitSection and headers.
    // Changing those later does not update the size.
    initSegmentSize = getInitSegmentSize();
    // Entities all start with "&"; most URLs hold none.
    if (this->url.find('&') != std::string::npos) Common::StringUtil::replaceCharacterEntities(this->url);
}

bool PlaylistEntry::isEncrypted() const {
    // The range test relies on the order of the enum, so a new encryption type has to be placed
    // between AES_128 and UNSUPPORTED to pass it.
    return encryptionInfo && encryptionInfo->type >= EncryptionInfo::AES_128 &&
           encryptionInfo->type <= EncryptionInfo::UNSUPPORTED && encryptionInfo->isValid();
}

// Takes the size from the first header if that is a byte range: "Range: bytes=0-719" gives 719 - 0
// + 1 = 720. An open range such as "Range: bytes=100-" names no last byte, so strtol yields 0 and
// the size is reported as 0.
int PlaylistEntry::getInitSegmentSize() const {
    if (!isMediaInitSection || headers.empty()) return 0;
    const std::string &range = headers.front();
    if (range.compare(0, EntryMarkers::kRangePrefix.size(), EntryMarkers::kRangePrefix) != 0) return 0;
    const size_t dash = range.find('-', EntryMarkers::kRangePrefix.size());
    if (dash == std::string::npos) return 0;
    const std::string firstText = range.substr(EntryMarkers::kRangePrefix.size(), dash - EntryMarkers::kRangePrefix.size());
    const long first = std::strtol(firstText.c_str(), nullptr, 10);
    const long last = std::strtol(range.c_str() + dash + 1, nullptr, 10);
    return last == 0 ? 0 : static_cast<int>(last - first + 1);
}

// An entry without markers and headers is written as its bare URL. Otherwise the URL gets a marker
// too, to show where the last header ends, as in "| MIS || HEAD |Range: bytes=0-719| URL |a.mp4".
std::string PlaylistEntry::serialize(const PlaylistEntry &entry) {
    std::string text;
    if (entry.isMediaInitSection) text += EntryMarkers::kMediaInitSection;
    if (entry.discontinuity) text += kDiscontinuity;
    for (const auto &header : entry.headers) text += EntryMarkers::kHeader + header;
    if (text.empty()) return entry.url;
    return text + EntryMarkers::kUrl + entry.url;
}

PlaylistEntry PlaylistEntry::deserialize(const std::string &line) {
    Common::log(Common::LOG_STATS, LogEntry(kEntryTag, "deserialize").add("reason", "begin"));
    PlaylistEntry entry;
    entry.isMediaInitSection = line.find(EntryMarkers::kMediaInitSection) != std::string::npos;
    entry.discontinuity = line.find(kDiscontinuity) != std::string::npos;
    // The leading markers are skipped by their lengths, which works because serialize() puts them
    // in front of headers and URL.
    size_t skip = 0;
    if (entry.isMediaInitSection) skip += EntryMarkers::kMediaInitSection.size();
    if (entry.discontinuity) skip += kDiscontinuity.size();
    deserializeHeadersAndURL(skip < line.size() ? line.substr(skip) : std::string(), entry);
    return entry;
}

// Splits the text at its markers: "| HEAD |A| HEAD |B| URL |u" gives the headers A and B and the
// URL u. Without a header marker the whole text is the URL, with or without its own marker in
// front.
void deserializeHeadersAndURL(const std::string &text, PlaylistEntry &entry) {
    using EntryMarkers::kHeader;
    using EntryMarkers::kUrl;
    if (text.find(kHeader) == std::string::npos) {
        entry.headers.clear();
        entry.url = text.compare(0, kUrl.size(), kUrl) == 0 ? text.substr(kUrl.size()) : text;
        return;
    }
    size_t position = kHeader.size();
    for (;;) {
        const size_t next = text.find(kHeader, position);
        if (next == std::string::npos) break;
        entry.headers.push_back(text.substr(position, next - position));
        position = next + kHeader.size();
    }
    // The loop stores a header when it finds the next one, so the last header is still pending
    // here and ends at the URL marker.
    const size_t urlAt = text.find(kUrl, position);
    if (urlAt == std::string::npos) {
        Common::log(Common::LOG_ERROR, LogEntry(kEntryTag, "deserializeHeadersAndURL").add("reason", "urlPrefixNotFound"));
        return;
    }
    entry.headers.push_back(text.substr(position, urlAt - position));
    entry.url = text.substr(urlAt + kUrl.size());
}

bool PlaylistEntry::operator==(const PlaylistEntry &other) const { return serialize(*this) == serialize(other); }

}  // namespace Sourcer
}  // namespace Media
