// MD5 checksums of streams, files and whole model folders, as 32 lower-case
// hexadecimal characters.
#pragma once

#include <istream>
#include <string>

#include "ravix_export.h"

namespace ravix {
namespace util {

RAVIX_API std::string computeStreamMd5(std::istream& input);
RAVIX_API std::string computeFileMd5(const std::string& path);
// The MD5 of a manifest of "<md5> : <relative path>\n" lines, one per file
// in relative-path order, leaving out every file named excludedName.
RAVIX_API std::string computeDirectoryMd5(const std::string& path, const std::string& excludedName);

}  // namespace util
}  // namespace ravix
