#ifndef VANTORUTIL_STRINGS_H
#define VANTORUTIL_STRINGS_H

#include "vantorutil_base_export.h"

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {
namespace util {
namespace strings {

class VANTORUTIL_BASE_EXPORT Strings {
public:
    // Without leading and trailing white space.
    static std::string trim(const std::string& text);
    // Trimmed, non-empty pieces between occurrences of `delimiter`.
    static std::vector<std::string> split(const std::string& text, const std::string& delimiter);
    // At most `maximumLength` characters of `text`.
    static std::string validateAndTruncate(const std::string& text, size_t maximumLength);
};

}  // namespace strings
}  // namespace util
}  // namespace corvane

#endif
