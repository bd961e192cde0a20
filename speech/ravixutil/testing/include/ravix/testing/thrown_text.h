// The text of what a call throws, for tests that check error messages.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace ravix {
namespace test_support {

// The what() text of an E the call throws; a marker when it throws another
// exception or nothing.
template <typename E>
std::string ThrownText(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "nothing thrown";
}

inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace test_support
}  // namespace ravix
