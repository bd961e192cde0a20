#include "media/network/HttpHeaderUtil.h"

#include <sstream>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Network {
namespace HttpHeaderUtil {

using Common::LogEntry;
using Common::StringUtil;

namespace {
const char *const kTag = "HttpHeaderUtil";
const char *const kContentType = "content-type";
const char *const kBlanks = " \t";
const char *const kSeparators = " \t;";
const char *const kLineEnds = "\r\n";
const char *const kCustomPrefix = "x-";
const char *const kAuthorization = "AUTHORIZATION";
const char *const kRangeRequest = "Range: bytes=";
const char *const kIcyPrefix = "icy-";
const char *const kIcyMetaInt = "icy-metaint";
const char *const kStreamTitle = "streamtitle";
const char *const kTitle = "title";
constexpr size_t kMinCustomNameLength = 3;
constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxValueLength = 4096;
constexpr size_t kMinQuotedValueLength = 2;

bool isZeroPadding(const std::string &item) { return item.find_first_not_of('\0') == std::string::npos; }
}  // namespace

bool parseHeader(const std::string &line, GenericHeader &header) {
    header.name.clear();
    header.value.clear();
    header.type = HEADER_OTHER;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    header.name = line.substr(0, colon);
    const size_t start = line.find_first_not_of(kBlanks, colon + 1);
    const size_t end = line.find_first_of(kLineEnds, colon + 1);
    if (start != std::string::npos && (end == std::string::npos || start < end)) {
        header.value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    if (StringUtil::ignoreCaseCompare(header.name, kContentType)) header.type = HEADER_CONTENT_TYPE;
    return true;
}

bool parseContentType(const GenericHeader &header, ContentTypeHeader &result) {
    if (header.type != HEADER_CONTENT_TYPE) return false;
    const std::string &value = header.value;
    const size_t slash = value.find('/');
    size_t subtypeStart = 0;
    size_t searchFrom = 1;
    if (slash != std::string::npos) {
        result.type = value.substr(0, slash);
        subtypeStart = slash + 1;
        searchFrom = slash + 1;
    } else {
        Common::log(Common::LOG_INFO,
                    LogEntry(kTag, "parseContentType").addText("ContentTypeHasNoType").add("contentType", value));
    }
    const size_t subtypeEnd = searchFrom < value.size() ? value.find_first_of(kSeparators, searchFrom) : std::string::npos;
    result.subtype = value.substr(subtypeStart, subtypeEnd == std::string::npos ? std::string::npos
                                                                                  : subtypeEnd - subtypeStart);
    if (subtypeEnd == std::string::npos) return true;
    size_t semicolon = value.find(';', subtypeEnd);
    while (semicolon != std::string::npos) {
        const size_t start = value.find_first_not_of(" \t;", semicolon + 1);
        if (start == std::string::npos) break;
        semicolon = value.find(';', start);
        result.parameters.push_back(value.substr(start, semicolon == std::string::npos ? std::string::npos
                                                                                        : semicolon - start));
    }
    return true;
}

bool isValidHeader(const GenericHeader &header) {
    if (header.value.size() > kMaxValueLength) return false;
    if (header.name == kAuthorization) return true;
    return header.name.compare(0, 2, kCustomPrefix) == 0 && header.name.size() >= kMinCustomNameLength &&
           header.name.size() <= kMaxNameLength;
}

std::vector<std::string> getHeadersFromConfig(const std::map<std::string, std::string> &headers) {
    std::vector<std::string> lines;
    for (const auto &entry : headers) lines.push_back(entry.first + ": " + entry.second);
    return lines;
}

bool hasRangeRequestHeader(const std::vector<std::string> &headers) {
    for (const auto &line : headers) {
        if (line.find(kRangeRequest) != std::string::npos) return true;
    }
    return false;
}

bool isIcyHeader(const std::string &name) { return StringUtil::startswith(StringUtil::toLowerCase(name), kIcyPrefix); }

bool isIcyMetaIntHeader(const std::string &name) { return StringUtil::toLowerCase(name) == kIcyMetaInt; }

std::vector<std::string> splitByNonEscapedDelimiter(const std::string &text, char delimiter, unsigned maxParts) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string token;
    std::string held;
    while (std::getline(in, token, delimiter)) {
        if (maxParts != 0 && parts.size() == maxParts) {
            parts.back() += delimiter + token;
            continue;
        }
        if (token.size() > 2 && token[token.size() - 1] == '\\' && token[token.size() - 2] == '\\') {
            held = token + delimiter;
            continue;
        }
        parts.push_back(held + token);
        held.clear();
    }
    return parts;
}

IcyMetadata parseIcyMetadata(const std::string &metadata) {
    Common::log(Common::LOG_TRACE, LogEntry(kTag, "parseIcyMetadata").add("reason", "begin").add("metadata", metadata));
    IcyMetadata result;
    for (const auto &item : splitByNonEscapedDelimiter(metadata, ';', 0)) {
        if (item.empty() || isZeroPadding(item)) continue;
        const auto pair = splitByNonEscapedDelimiter(item, '=', 2);
        if (pair.size() != 2) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "parseIcyMetadata")
                                               .add("reason", "unexpectedSplitSize")
                                               .add("size", static_cast<unsigned>(pair.size()))
                                               .add("unsplitPair", item));
            return IcyMetadata();
        }
        const std::string &value = pair[1];
        if (value.size() < kMinQuotedValueLength) {
            Common::log(Common::LOG_INFO, LogEntry(kTag, "parseIcyMetadata")
                                              .add("reason", "unexpectedValueLength")
                                              .add("value", value));
            continue;
        }
        result[pair[0]] = value.substr(1, value.size() - 2);
    }
    duplicateStreamTitleToTitle(result);
    return result;
}

void duplicateStreamTitleToTitle(IcyMetadata &metadata) {
    std::string streamTitle;
    std::string title;
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        const std::string key = StringUtil::toLowerCase(it->first);
        if (key == kStreamTitle) {
            streamTitle = it->second;
        } else if (key == kTitle) {
            title = it->second;
        }
        if (!streamTitle.empty() && title.empty()) metadata[kTitle] = streamTitle;
    }
}

}  // namespace HttpHeaderUtil
}  // namespace Network
}  // namespace Media
