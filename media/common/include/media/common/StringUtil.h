// String, number and URI helpers shared by the media library.
#ifndef MEDIA_COMMON_STRING_UTIL_H
#define MEDIA_COMMON_STRING_UTIL_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lyrant_media_export.h"

namespace Media {
namespace Common {

class LYRANT_MEDIA_EXPORT StringUtil {
public:
    static std::string toString(long value);
    static void stripWhiteSpaceCharacters(std::string &text);
    static bool isPrintableText(const std::string &text);
    static bool ignoreCaseCompare(const std::string &a, const std::string &b);
    static void toUpperCase(std::string &text);
    static std::string toLowerCase(const std::string &text);
    static bool startswith(const std::string &text, const std::string &prefix);
    static void replaceAll(std::string &text, const std::string &search, unsigned length,
                           const std::string &replacement);
    static void replaceCharacters(std::string &text, const std::map<std::string, std::string> &table);
    static void replaceCharacterEntities(std::string &text);
    static void replaceSpacesWithEncoding(std::string &text);
    static bool convertHexToByteArray(const std::string &hex, std::vector<unsigned char> *bytes);
    static std::string toPrintableString(const char *data, unsigned length, unsigned maxLength);
    static std::vector<int> splitToInteger(const std::string &text, char delimiter);
    static std::vector<std::string> splitToString(const std::string &text, char delimiter);

    // Reads a T from the start of the text with the standard stream rules;
    // the default when nothing (or nothing in range) can be read.
    template <typename T>
    static T convertString(const std::string &text, const T &defaultValue) {
        std::istringstream in(text);
        T value{};
        if (!(in >> value)) return defaultValue;
        return value;
    }

    template <typename T>
    static std::vector<T> split(const std::string &text, char delimiter) {
        std::vector<T> out;
        for (const auto &piece : splitToString(text, delimiter)) out.push_back(convertString<T>(piece, T{}));
        return out;
    }
};

class LYRANT_MEDIA_EXPORT Util {
public:
    // Masks dotted quads (IPv4 addresses) with "xxx".
    static std::string ipAddressFilter(const std::string &text);
    // "PT[hH][mM]s.fffS" to milliseconds; 0 for a text without ".".
    static long long convertToMilliSecFromString(const std::string &duration);
};

class LYRANT_MEDIA_EXPORT URIUtil {
public:
    static bool isURIAbsolute(const std::string &text);
    static bool getAbsoluteUrl(const std::string &baseUrl, const std::string &path, std::string &result);
    static int findEndLocation(const std::string &url);
    static std::string appendQueryString(const std::string &url, const std::string &query);
};

}  // namespace Common
}  // namespace Media

#endif
