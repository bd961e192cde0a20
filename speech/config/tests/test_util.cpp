#include "test_util.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace ravixtest {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ravixconf-XXXXXX";
  char* made = mkdtemp(&pattern[0]);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string full = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full;
}

bool EndsWithCodeLocation(const std::string& text) {
  static const std::regex pattern(R"([\s\S]* \[[^\]]+\.(cpp|h):[0-9]+\]$)");
  return std::regex_match(text, pattern);
}

}  // namespace ravixtest
