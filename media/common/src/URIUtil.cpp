/*
 * Joins a base URL with a path, and adds query text to a URL. Joining works on string positions,
 * with findEndLocation marking the last character before a query or fragment. Appending lets
 * uriparser pick out the old query and fragment, then rebuilds the text around that same position.
 * On failure both write a log entry; getAbsoluteUrl then returns false and leaves result as it
 * was, while appendQueryString returns the URL unchanged.
 */
#include <uriparser/Uri.h>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Common {

namespace {
const char *const kTag = "URIUtil";
const char *const kSchemeSeparator = "://";
constexpr size_t kSchemeSeparatorLength = 3;
const char *const kEndWhiteSpace = " \t\f\v\n\r";

std::string rangeText(const UriTextRangeA &range) {
    // An absent component has null ends. The range points into the parsed string, so the text is
    // copied out.
    if (!range.first || !range.afterLast) return "";
    return std::string(range.first, range.afterLast);
}

// Frees the parser's members whatever way the caller leaves.
struct ParsedUri {
    UriUriA uri{};
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
};
}  // namespace

bool URIUtil::isURIAbsolute(const std::string &text) { return text.find(kSchemeSeparator) != std::string::npos; }

int URIUtil::findEndLocation(const std::string &url) {
    if (url.empty()) return 0;
    const size_t query = url.find('?');
    if (query != std::string::npos) return static_cast<int>(query) - 1;
    const size_t fragment = url.find('#');
    if (fragment != std::string::npos) return static_cast<int>(fragment) - 1;
    const size_t last = url.find_last_not_of(kEndWhiteSpace);
    return last == std::string::npos ? -1 : static_cast<int>(last);
}

bool URIUtil::getAbsoluteUrl(const std::string &baseUrl, const std::string &path, std::string &result) {
    const size_t scheme = baseUrl.find(kSchemeSeparator);
    if (scheme == std::string::npos) {
        log(LOG_ERROR, LogEntry(kTag, "getAbsoluteUrl").add("reason", "schemeNotFound"));
        return false;
    }
    const size_t authority = scheme + kSchemeSeparatorLength;
    if (path.empty()) {
        result = baseUrl;
        return true;
    }
    if (isURIAbsolute(path)) {
        log(LOG_STATS, LogEntry(kTag, "getAbsoluteUrl").add("reason", "pathIsAbsoluteURL"));
        result = path;
        return true;
    }
    if (path[0] == '/') {
        const size_t slash = baseUrl.find('/', authority);
        if (slash == std::string::npos) {
            log(LOG_ERROR, LogEntry(kTag, "getAbsoluteUrl").add("reason", "firstSlashAfterSchemeNotFound"));
            return false;
        }
        result = baseUrl.substr(0, slash) + path;
        return true;
    }
    const int end = findEndLocation(baseUrl);
    const size_t searchFrom =
        (end < 0 || static_cast<size_t>(end) >= baseUrl.size()) ? std::string::npos : static_cast<size_t>(end);
    const size_t lastSlash = baseUrl.rfind('/', searchFrom);
    if (lastSlash == std::string::npos) {
        result = path;
        return true;
    }
    if (lastSlash < authority) {
        log(LOG_ERROR, LogEntry(kTag, "getAbsoluteUrl").add("reason", "lastSlashAfterSchemeNotFound"));
        return false;
    }
    result = baseUrl.substr(0, lastSlash + 1) + path;
    return true;
}

std::string URIUtil::appendQueryString(const std::string &url, const std::string &query) {
    if (query.empty()) return url;
    ParsedUri parsed;
    const char *errorPos = nullptr;
    const int status = uriParseSingleUriA(&parsed.uri, url.c_str(), &errorPos);
    if (status != URI_SUCCESS) {
        log(LOG_WARN,
            LogEntry(kTag, "appendQueryString").add("reason", "unableToParseURLandAppendQuery").add("status", status));
        return url;
    }
    const std::string q = query[0] == '?' ? query.substr(1) : query;
    const std::string existing = rangeText(parsed.uri.query);
    std::string newQuery = q;
    if (!existing.empty()) {
        newQuery = existing;
        if (newQuery.back() != '&') newQuery += '&';
        newQuery += q;
    }
    const int end = findEndLocation(url);
    std::string out = url.substr(0, static_cast<size_t>(end + 1)) + "?" + newQuery;
    const std::string fragment = rangeText(parsed.uri.fragment);
    if (!fragment.empty()) out += "#" + fragment;
    return out;
}

}  // namespace Common
}  // namespace Media
