// The engine's small shared toolbox: error helpers, formatting, string
// tests, boolean parsing, float comparison in ULPs, thread names, peak
// memory and a whitespace line parser.
#pragma once

#include <cstdint>
#include <istream>
#include <set>
#include <string>
#include <vector>

#include "ravix/util/located_error.h"
#include "ravix_export.h"

namespace ravix {

[[noreturn]] RAVIX_API void throwRuntimeErrorAtCStr(const char* message, const char* file, int line);
[[noreturn]] RAVIX_API void throw_runtime_from_errno(const std::string& what, int errorNumber);

RAVIX_API std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
RAVIX_API bool startswith(const std::string& s, const std::string& prefix);
RAVIX_API bool endswith(const std::string& s, const std::string& suffix);
RAVIX_API bool iendswith(const std::string& s, const std::string& suffix);
RAVIX_API std::string stripBeginning(const std::string& s, const std::string& prefix);
RAVIX_API std::string stripEnding(const std::string& s, const std::string& suffix);
RAVIX_API std::string istripEnding(const std::string& s, const std::string& suffix);
RAVIX_API bool atob(const char* text);
RAVIX_API bool atob(const std::string& text);
RAVIX_API std::set<std::string> commaDelimitedListToSet(const std::string& list);
RAVIX_API std::string samplesToMSecString(uint64_t samples, uint64_t sampleRate);

namespace Color {
enum Color { RED = 0, GREEN = 1, YELLOW = 2 };
}
RAVIX_API std::string getStringInColor(const std::string& text, Color::Color color);

RAVIX_API bool isAlmostEqual(float a, float b, int maxUlps, bool verbose);
RAVIX_API bool isAlmostEqual(double a, double b, int64_t maxUlps, bool verbose);
RAVIX_API bool isAlmostEqualNdim(const std::vector<float>& vf1, const std::vector<float>& vf2, float epsilon,
                                 bool verbose);
RAVIX_API bool isAlmostEqualNdim(const std::vector<double>& vf1, const std::vector<double>& vf2, double epsilon,
                                 bool verbose);

namespace util {
RAVIX_API long getPeakResidentSetKb();
RAVIX_API void setCurrentThreadName(const std::string& name);
}  // namespace util

// Reads a text stream one non-empty line at a time, split at blanks.
class RAVIX_API SimpleLineParser {
 public:
  explicit SimpleLineParser(std::istream& in);
  void next();
  bool done() const { return done_; }
  size_t size() const { return wordStarts_.size(); }
  const char* operator[](size_t i) const { return chars_.data() + wordStarts_[i]; }
  uint64_t lineCount() const { return lines_; }

 private:
  int getChar();

  std::istream& in_;
  std::vector<char> readBuffer_;
  size_t readPos_ = 0;
  size_t readEnd_ = 0;
  bool inputOver_ = false;
  std::vector<char> chars_;
  std::vector<size_t> wordStarts_;
  uint64_t lines_ = 0;
  bool done_ = false;
};

}  // namespace ravix
