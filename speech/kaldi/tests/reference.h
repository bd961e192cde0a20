// Reference values computed by an independent checker (numpy, scipy,
// torchaudio under Debian's python): the script writes each named array
// as a Kaldi binary double matrix file into a folder.
//
// CTest runs every test case in its own process, so the folder is kept in
// the build tree and shared: the first case that needs it runs the script,
// the others (and later runs) reuse it until the script changes.
#ifndef KALDI_TESTS_REFERENCE_H_
#define KALDI_TESTS_REFERENCE_H_

#include <string>

#include "kaldi/matrix/kaldi-matrix.h"

namespace kaldi_test {

class Reference {
 public:
  // Uses or makes the output of tests/<script>; fails the test when the
  // script does not succeed.
  explicit Reference(const std::string &script);

  // The array the script wrote under `name` (vectors are 1-row matrices).
  kaldi::Matrix<double> Get(const std::string &name) const;
  bool Has(const std::string &name) const;
  const std::string &Dir() const { return dir_; }

 private:
  std::string dir_;
};

// One Reference per script for the whole test program.
const Reference &Shared(const std::string &script);

}  // namespace kaldi_test

#endif  // KALDI_TESTS_REFERENCE_H_
