/*
 * Gets a folder of reference matrices from a script and loads them by name. A Reference keeps just
 * the folder's path, so each Get opens and parses its file again.
 */
#include "reference.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>

#include "kaldi/base/io-funcs.h"
#include "port/testing/script_output.h"

namespace kaldi_test {

Reference::Reference(const std::string &script)
    : dir_(port::testing::scriptOutput(KALDI_PYTHON, std::string(KALDI_TEST_DIR) + "/" + script,
                                       {std::string(KALDI_TEST_DIR) + "/kaldi_ref.py"}, KALDI_REF_CACHE)) {}

bool Reference::Has(const std::string &name) const {
  return access((dir_ + "/" + name + ".mat").c_str(), R_OK) == 0;
}

kaldi::Matrix<double> Reference::Get(const std::string &name) const {
  kaldi::Matrix<double> m;
  std::ifstream is(dir_ + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  if (!is || !kaldi::InitKaldiInputStream(is, &binary) || !binary) {
    ADD_FAILURE() << "no reference named " << name << " in " << dir_;
    // ADD_FAILURE marks the test as failed without stopping it, so the caller carries on with an
    // empty matrix.
    return m;
  }
  m.Read(is, binary);
  return m;
}

const Reference &Shared(const std::string &script) {
  static std::map<std::string, std::unique_ptr<Reference>> made;
  // A new script gets a null pointer here, which the next line fills through the reference.
  std::unique_ptr<Reference> &ref = made[script];
  if (!ref) ref.reset(new Reference(script));
  return *ref;
}

}  // namespace kaldi_test
