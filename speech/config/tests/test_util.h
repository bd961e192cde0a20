// Helpers shared by the configuration library tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "port/testing/temp_root.h"
#include "ravixconf/ConfigData.h"

namespace ravixtest {

// Values without a source position.
inline ravix::config::ConfigData Int(long long v) { return ravix::config::ConfigData(v, -1, -1); }
inline ravix::config::ConfigData Dbl(double v) { return ravix::config::ConfigData(v, -1, -1); }
inline ravix::config::ConfigData Str(const std::string& v) { return ravix::config::ConfigData(v, -1, -1); }

// A message without its raising-code location.
inline std::string Bare(const std::string& message) { return message.substr(0, message.rfind(" [")); }

// A fresh private folder (PORT_ROOT while it lives), removed with everything
// in it at the end.
class TempDir : public port::testing::TempRoot {
 public:
  TempDir() : TempRoot("ravixconf") {}
  // Writes a file below the folder and returns its full path.
  std::string Write(const std::string& name, const std::string& content) const {
    return writeFile("/" + name, content);
  }
};

// Runs fn, expects an exception of type E and returns its message.
template <typename E, typename F>
std::string MessageOf(F&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception type: " << e.what();
    return std::string();
  }
  ADD_FAILURE() << "no exception thrown";
  return std::string();
}

// True when text ends with a raising-code location " [<file>.cpp:<line>]".
bool EndsWithCodeLocation(const std::string& text);

}  // namespace ravixtest
