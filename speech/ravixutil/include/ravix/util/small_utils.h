// Path handling, folder creation, trimming, stack traces and the backwards
// time stamp warning shared by the whole engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// The path unchanged when empty or absolute, else base/path.
RAVIX_API std::string resolvePathRelativeTo(const std::string& base, const std::string& path);

namespace util {

// First base/path that exists; throws "could not resolve \"path\"" otherwise.
RAVIX_API std::string resolveExistingPath(const std::vector<std::string>& bases, const std::string& path);
RAVIX_API std::string parentDirectory(const std::string& path);
RAVIX_API void createDirectories(const std::string& path);
RAVIX_API std::string trimWhitespace(const std::string& text);
RAVIX_API std::string getStackTrace();
RAVIX_API void warnBackwardsTimestamps(uint64_t earlierNs, uint64_t laterNs);

}  // namespace util
}  // namespace ravix
