// Lists of regular expressions kept in model-set files, one per line,
// compiled once and shared while any user holds them.
#pragma once

#include <boost/regex.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

using RegexArray = std::vector<boost::regex>;

class RAVIX_API RegexCache {
 public:
  // Never null; throws when the file cannot be read or a line does not compile.
  static std::shared_ptr<const RegexArray> getRegexArray(const std::string& path);
  static void forEach(const RegexArray& list, const std::function<void(const boost::regex&)>& callback);
};

}  // namespace ravix
