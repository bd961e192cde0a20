#include "reference.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "kaldi/base/io-funcs.h"
#include "port/testing/child.h"

namespace kaldi_test {

Reference::Reference(const std::string &script, const std::vector<std::string> &args) {
  char pattern[] = "/tmp/kaldiref.XXXXXX";
  const char *made = mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  dir_ = made;
  std::vector<std::string> argv{std::string(KALDI_TEST_DIR) + "/" + script, dir_};
  argv.insert(argv.end(), args.begin(), args.end());
  port::testing::ProgramResult result = port::testing::runProgram(KALDI_PYTHON, argv, "", true);
  if (result.code != 0) ADD_FAILURE() << script << " failed (" << result.code << "):\n" << result.output;
}

Reference::~Reference() {
  if (dir_.empty()) return;
  std::string command = "rm -rf '" + dir_ + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
}

bool Reference::Has(const std::string &name) const {
  return access((dir_ + "/" + name + ".mat").c_str(), R_OK) == 0;
}

kaldi::Matrix<double> Reference::Get(const std::string &name) const {
  kaldi::Matrix<double> m;
  std::ifstream is(dir_ + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  if (!is || !kaldi::InitKaldiInputStream(is, &binary) || !binary) {
    ADD_FAILURE() << "no reference named " << name;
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

void WriteMatrixFile(const std::string &path, const kaldi::MatrixBase<double> &m) {
  std::ofstream os(path, std::ios::binary);
  kaldi::InitKaldiOutputStream(os, true);
  m.Write(os, true);
  ASSERT_TRUE(os.good()) << path;
}

}  // namespace kaldi_test
