/*
 * Resolves and creates paths through std::filesystem, and builds stack traces from the platform's
 * unwinder and symbol lookup. The file system queries use the error_code overloads, so a candidate
 * that cannot be examined counts as missing instead of throwing. Failures surface as
 * std::runtime_error with the path in quotes.
 */
#include "ravix/util/small_utils.h"

#include <dlfcn.h>
#include <unwind.h>

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "ravix/util/clocks.h"
#include "ravix/util/logging.h"

namespace fs = std::filesystem;

namespace ravix {
namespace {

constexpr size_t kMaxStackFrames = 25;
// Compared with ">", so a gap of 1000000 ns, one millisecond, is the first to be logged as an
// error.
constexpr uint64_t kBackwardsErrorNs = 999999;

std::string quotedPath(const fs::path& path) {
  std::ostringstream text;
  // '&' is the escape character here, so a quote inside the path comes out as &".
  text << std::quoted(path.string(), '"', '&');
  return text.str();
}

struct UnwindState {
  uintptr_t pcs[kMaxStackFrames];
  size_t count = 0;
};

// Runs once per stack frame; the count check keeps writes inside pcs and ends the walk when it is
// full.
_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* arg) {
  auto* state = static_cast<UnwindState*>(arg);
  if (state->count >= kMaxStackFrames) return _URC_END_OF_STACK;
  const uintptr_t pc = _Unwind_GetIP(context);
  // Clearing the lowest bit removes the Thumb marker that 32-bit ARM code addresses may carry.
  if (pc > 1) state->pcs[state->count++] = pc & ~static_cast<uintptr_t>(1);
  return _URC_NO_REASON;
}

}  // namespace

std::string resolvePathRelativeTo(const std::string& base, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return (fs::path(base) / path).string();
}

namespace util {

std::string resolveExistingPath(const std::vector<std::string>& bases, const std::string& path) {
  const fs::path wanted(path);
  // A rooted path is returned without checking that it exists.
  if (wanted.has_root_directory()) return path;
  for (const auto& base : bases) {
    const fs::path candidate = fs::path(base) / wanted;
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate.string();
  }
  throw std::runtime_error("could not resolve " + quotedPath(wanted));
}

std::string parentDirectory(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

void createDirectories(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  fs::create_directories(path, ec);
  if (!ec) return;
  const std::string text = "Could not create folder " + quotedPath(fs::path(path));
  logMessage(LOG_ERROR, text);
  throw std::runtime_error(text);
}

std::string trimWhitespace(const std::string& text) {
  static const char* const kBlanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(kBlanks);
  // For " ab " first is 1 and last is 2, so two characters are kept.
  return text.substr(first, last - first + 1);
}

std::string getStackTrace() {
  UnwindState state;
  _Unwind_Backtrace(collectFrame, &state);
  std::ostringstream text;
  text << "stack trace: [";
  int written = 0;
  for (size_t i = 0; i < state.count; ++i) {
    Dl_info info{};
    // Frames without a symbol name are skipped; written, not i, numbers the lines, so the
    // numbering has no gaps.
    if (!dladdr(reinterpret_cast<void*>(state.pcs[i]), &info) || !info.dli_sname) continue;
    char* name = demangle(info.dli_sname);
    if (written > 0) text << '\n';
    text << written << ": " << (info.dli_fname ? info.dli_fname : "") << ": In function '" << name << "':";
    // The name comes from demangle as a malloc buffer that the caller must free.
    std::free(name);
    ++written;
  }
  text << "] end stack trace";
  return text.str();
}

void warnBackwardsTimestamps(uint64_t earlierNs, uint64_t laterNs) {
  // Unsigned subtraction: earlierNs must be the larger value, or the difference wraps around.
  const uint64_t difference = earlierNs - laterNs;
  std::ostringstream text;
  text << "Backwards timestamps of duration " << difference << " ns detected"
       << ". Timestamps are: " << earlierNs << " ns and " << laterNs << " ns";
  logMessage(difference > kBackwardsErrorNs ? LOG_ERROR : LOG_WARN, text.str());
}

}  // namespace util
}  // namespace ravix
