// Collects Kaldi's error and warning lines for the length of a test.
#ifndef KALDI_TESTS_LOG_CAPTURE_H_
#define KALDI_TESTS_LOG_CAPTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kaldi/base/kaldi-error.h"

namespace kaldi_test {

class KaldiLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Lines().clear();
    previous_ = kaldi::SetLogHandler(&KaldiLogTest::Capture);
  }
  void TearDown() override { kaldi::SetLogHandler(previous_); }

  static std::vector<std::string> &Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static bool Logged(const std::string &text) {
    for (const std::string &line : Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void Capture(const kaldi::LogEnvelope &, const std::string &line) { Lines().push_back(line); }
  kaldi::LogHandler previous_ = nullptr;
};

// Runs `body` and returns the text of the std::runtime_error it throws
// ("" when it throws nothing).
template <class Body>
std::string ErrorOf(Body body) {
  try {
    body();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "";
}

// The thrown text is the logged line; its message is what follows the
// location.
inline bool EndsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace kaldi_test

#endif  // KALDI_TESTS_LOG_CAPTURE_H_
