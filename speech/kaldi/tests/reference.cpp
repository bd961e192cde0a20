#include "reference.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "kaldi/base/io-funcs.h"
#include "port/testing/child.h"

namespace kaldi_test {
namespace {

const char kStampName[] = "/stamp";

std::string ReadAll(const std::string &path) {
  std::ifstream is(path, std::ios::binary);
  std::ostringstream ss;
  ss << is.rdbuf();
  return ss.str();
}

// What the output depends on: the script and the shared writer module.
std::string Fingerprint(const std::string &script) {
  const std::string dir = KALDI_TEST_DIR;
  const size_t h = std::hash<std::string>()(ReadAll(dir + "/" + script) + ReadAll(dir + "/kaldi_ref.py"));
  return std::to_string(h);
}

void RemoveTree(const std::string &path) {
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
}

}  // namespace

Reference::Reference(const std::string &script) {
  const std::string cache = std::string(KALDI_REF_CACHE) + "/" + script + ".out";
  const std::string fingerprint = Fingerprint(script);
  dir_ = cache;
  if (ReadAll(cache + kStampName) == fingerprint) return;

  std::string pattern_text = std::string(KALDI_REF_CACHE) + "/" + script + ".XXXXXX";
  std::unique_ptr<char[]> pattern(new char[pattern_text.size() + 1]);
  pattern_text.copy(pattern.get(), pattern_text.size());
  pattern[pattern_text.size()] = '\0';
  if (mkdtemp(pattern.get()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern_text;
    return;
  }
  const std::string fresh = pattern.get();
  port::testing::ProgramResult result =
      port::testing::runProgram(KALDI_PYTHON, {std::string(KALDI_TEST_DIR) + "/" + script, fresh}, "", true);
  if (result.code != 0) {
    ADD_FAILURE() << script << " failed (" << result.code << "):\n" << result.output;
    RemoveTree(fresh);
    return;
  }
  std::ofstream(fresh + kStampName) << fingerprint;
  // Another test process may have finished first; either result will do.
  if (ReadAll(cache + kStampName) != fingerprint) RemoveTree(cache);
  if (rename(fresh.c_str(), cache.c_str()) != 0) RemoveTree(fresh);
}

bool Reference::Has(const std::string &name) const {
  return access((dir_ + "/" + name + ".mat").c_str(), R_OK) == 0;
}

kaldi::Matrix<double> Reference::Get(const std::string &name) const {
  kaldi::Matrix<double> m;
  std::ifstream is(dir_ + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  if (!is || !kaldi::InitKaldiInputStream(is, &binary) || !binary) {
    ADD_FAILURE() << "no reference named " << name << " in " << dir_;
    return m;
  }
  m.Read(is, binary);
  return m;
}

const Reference &Shared(const std::string &script) {
  static std::map<std::string, std::unique_ptr<Reference>> made;
  std::unique_ptr<Reference> &ref = made[script];
  if (!ref) ref.reset(new Reference(script));
  return *ref;
}

}  // namespace kaldi_test
