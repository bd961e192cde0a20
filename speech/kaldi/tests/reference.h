// Reference values computed by an independent checker (numpy, scipy,
// torchaudio under Debian's python) in one run per test program: the
// script writes each named array as a Kaldi binary double matrix file.
#ifndef KALDI_TESTS_REFERENCE_H_
#define KALDI_TESTS_REFERENCE_H_

#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"

namespace kaldi_test {

class Reference {
 public:
  // Runs tests/<script> with an output folder (and `args`); fails the
  // test when it does not succeed.
  Reference(const std::string &script, const std::vector<std::string> &args = {});
  ~Reference();
  Reference(const Reference &) = delete;
  Reference &operator=(const Reference &) = delete;

  // The array the script wrote under `name` (vectors are 1-row matrices).
  kaldi::Matrix<double> Get(const std::string &name) const;
  bool Has(const std::string &name) const;
  const std::string &Dir() const { return dir_; }

 private:
  std::string dir_;
};

// One Reference per script for the whole test program, made on first use,
// so that the checker starts once however many suites read it.
const Reference &Shared(const std::string &script);

// Writes `m` where a script can read it (Kaldi binary double matrix).
void WriteMatrixFile(const std::string &path, const kaldi::MatrixBase<double> &m);

}  // namespace kaldi_test

#endif  // KALDI_TESTS_REFERENCE_H_
