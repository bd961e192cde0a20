/* Text conversions, trimming, splitting and joining of the framework. Every
 * helper is stateless; failures are a false or an empty result and one log
 * line. */
#ifndef DREML_STRING_UTILS_H
#define DREML_STRING_UTILS_H

#include <cstdint>
#include <string>
#include <vector>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

class DREMLUTIL_EXPORT StringUtils {
public:
    // Decimal, leading white space and a sign accepted, trailing white
    // space only.
    static bool stringToInt64(const char* text, int64_t* result);
    static bool stringToInt64(const std::string& text, int64_t* result);
    static bool stringToInt(const char* text, int32_t* result);
    static bool stringToInt(const std::string& text, int32_t* result);

    static std::string trim(const std::string& text);
    // Cut at every delimiter; a trailing one adds no empty last part.
    static std::vector<std::string> split(const std::string& text, char delimiter);
    // At most maxParts: the last is the rest of the text up to a line feed.
    static std::vector<std::string> split(const std::string& text, char delimiter, int maxParts);
    // Cut at every occurrence; the part after the last is always added.
    static std::vector<std::string> split(const std::string& text, const std::string& delimiter);
    // Joined with the separator between them (directly for a null one).
    static std::string concatenate(const std::vector<const char*>& texts, const char* separator);
    static bool startsWith(const std::string& text, const std::string& prefix);
    static std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);
};

}  // namespace dreml
}  // namespace devicefw

#endif
