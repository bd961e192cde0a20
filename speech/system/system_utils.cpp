#include "ravix/system/system_utils.h"

#include <pthread.h>
#include <sys/resource.h>

#include <boost/math/special_functions/next.hpp>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace ravix {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr size_t kInitialChars = 1024;
constexpr size_t kInitialWords = 256;
constexpr size_t kMaxThreadName = 15;

template <typename T>
bool ndimEqual(const std::vector<T>& vf1, const std::vector<T>& vf2, T epsilon, bool verbose) {
  RAVIX_ASSERT(vf1.size() == vf2.size());
  T sum = 0;
  for (size_t i = 0; i < vf1.size(); ++i) {
    const T x = vf1[i];
    const T y = vf2[i];
    if (std::isnan(x) || std::isnan(y)) return false;
    if (std::isinf(x) || std::isinf(y)) {
      if (x != y) return false;
      continue;
    }
    sum += (y - x) * (y - x);
  }
  const T d = std::sqrt(sum);
  if (d <= epsilon) return true;
  if (verbose) std::cerr << "Found difference ( " << d << ")" << " with epsilon set to " << epsilon << std::endl;
  return false;
}

template <typename T, typename I>
bool ulpEqual(T a, T b, I maxUlps, bool verbose) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (std::isinf(a) || std::isinf(b)) return a == b;
  const I d = std::abs(static_cast<I>(boost::math::float_distance(a, b)));
  if (d <= maxUlps) return true;
  if (verbose) {
    std::cerr << "Found difference ( " << d << ") between " << a << " and " << b << " with maxUlps set to " << maxUlps
              << std::endl;
  }
  return false;
}

}  // namespace

void throwRuntimeErrorAtCStr(const char* message, const char* file, int line) {
  throwRuntimeErrorAt(message ? message : "", file, line);
}

void throw_runtime_from_errno(const std::string& what, int errorNumber) {
  char buffer[4096];
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  throw std::runtime_error(what + " : (" + std::to_string(errorNumber) + ") '" + text + "'");
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char* out = nullptr;
  const int n = vasprintf(&out, fmt, args);
  va_end(args);
  if (n < 0) throw std::runtime_error(std::string("vasprintf error: ") + std::strerror(errno));
  std::string text(out, static_cast<size_t>(n));
  std::free(out);
  return text;
}

bool startswith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool endswith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool iendswith(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  const size_t offset = s.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[offset + i])) != std::toupper(static_cast<unsigned char>(suffix[i])))
      return false;
  }
  return true;
}

std::string stripBeginning(const std::string& s, const std::string& prefix) {
  return startswith(s, prefix) ? s.substr(prefix.size()) : s;
}

std::string stripEnding(const std::string& s, const std::string& suffix) {
  return endswith(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

std::string istripEnding(const std::string& s, const std::string& suffix) {
  return iendswith(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

bool atob(const std::string& text) {
  if (text == "no" || text == "false" || text == "0") return false;
  if (text == "yes" || text == "true" || text == "1") return true;
  throw std::logic_error("not a boolean value \"" + text + "\"");
}

bool atob(const char* text) { return atob(std::string(text ? text : "")); }

std::set<std::string> commaDelimitedListToSet(const std::string& list) {
  std::set<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    pieces.insert(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return pieces;
    start = comma + 1;
  }
}

std::string samplesToMSecString(uint64_t samples, uint64_t sampleRate) {
  if (sampleRate == 0) throw std::invalid_argument("sample rate must not be zero");
  const auto seconds = static_cast<uint32_t>(samples / sampleRate);
  const auto msec = static_cast<uint32_t>(((samples % sampleRate) * 1000 + 500) / sampleRate);
  return format("%u.%03u", seconds, msec);
}

std::string getStringInColor(const std::string& text, Color::Color color) {
  static const char* const kCodes[] = {"[1;31m", "[1;32m", "[1;33m"};
  const int index = color >= Color::RED && color <= Color::YELLOW ? color : Color::RED;
  return std::string("\x1b") + kCodes[index] + text + "\x1b[0m";
}

bool isAlmostEqual(float a, float b, int maxUlps, bool verbose) { return ulpEqual<float, int>(a, b, maxUlps, verbose); }

bool isAlmostEqual(double a, double b, int64_t maxUlps, bool verbose) {
  return ulpEqual<double, int64_t>(a, b, maxUlps, verbose);
}

bool isAlmostEqualNdim(const std::vector<float>& vf1, const std::vector<float>& vf2, float epsilon, bool verbose) {
  return ndimEqual(vf1, vf2, epsilon, verbose);
}

bool isAlmostEqualNdim(const std::vector<double>& vf1, const std::vector<double>& vf2, double epsilon, bool verbose) {
  return ndimEqual(vf1, vf2, epsilon, verbose);
}

namespace util {

long getPeakResidentSetKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void setCurrentThreadName(const std::string& name) {
  if (pthread_setname_np(pthread_self(), name.c_str()) == 0) return;
  pthread_setname_np(pthread_self(), name.substr(0, kMaxThreadName).c_str());
}

}  // namespace util

SimpleLineParser::SimpleLineParser(std::istream& in) : in_(in), readBuffer_(kReadChunk) {
  chars_.reserve(kInitialChars);
  wordStarts_.reserve(kInitialWords);
  getChar();
  if (readPos_ > 0) --readPos_;  // the first chunk is read at once; nothing consumed yet
}

int SimpleLineParser::getChar() {
  if (readPos_ < readEnd_) return static_cast<unsigned char>(readBuffer_[readPos_++]);
  if (inputOver_ || !in_.good()) {
    inputOver_ = true;
    return -1;
  }
  in_.read(readBuffer_.data(), static_cast<std::streamsize>(readBuffer_.size()));
  const auto got = static_cast<size_t>(in_.gcount());
  if (got == 0) {
    inputOver_ = true;
    return -1;
  }
  readPos_ = 0;
  readEnd_ = got;
  return static_cast<unsigned char>(readBuffer_[readPos_++]);
}

void SimpleLineParser::next() {
  chars_.clear();
  wordStarts_.clear();
  for (;;) {
    ++lines_;
    bool inWord = false;
    bool lineOver = false;
    while (!lineOver) {
      const int c = getChar();
      const bool blank = c == ' ' || (c >= 9 && c <= 13);
      if (c < 0 || blank) {
        if (inWord) {
          chars_.push_back('\0');
          inWord = false;
        }
        lineOver = c < 0 || c == '\n';
        continue;
      }
      if (!inWord) {
        wordStarts_.push_back(chars_.size());
        inWord = true;
      }
      chars_.push_back(static_cast<char>(c));
    }
    if (!wordStarts_.empty() || inputOver_) break;
  }
  done_ = wordStarts_.empty();
}

}  // namespace ravix

// Boost code compiled into the engine reports its assertion failures as
// engine errors (the library is built with BOOST_ENABLE_ASSERT_HANDLER).
namespace boost {
void assertion_failed(const char* expr, const char*, const char* file, long line) {
  ravix::throwRuntimeErrorAtCStr(expr, file, static_cast<int>(line));
}
void assertion_failed_msg(const char* expr, const char*, const char*, const char* file, long line) {
  ravix::throwRuntimeErrorAtCStr(expr, file, static_cast<int>(line));
}
}  // namespace boost
