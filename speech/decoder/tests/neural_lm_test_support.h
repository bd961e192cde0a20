// What the neural language-model tests share: the reference folder of
// neural_lm_ref.py, its matrices, and symbol tables from word lists.
#pragma once

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"

namespace ravix {
namespace neural_lm_test {

inline const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      NEURAL_LM_TEST_PYTHON, std::string(NEURAL_LM_TEST_DIR) + "/neural_lm_ref.py",
      {std::string(NEURAL_LM_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, NEURAL_LM_REF_CACHE);
  return dir;
}

inline std::string RefPath(const std::string& name) { return References() + "/" + name + ".mat"; }

inline kaldi::Matrix<double> RefMatrix(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(RefPath(name), std::ios::binary);
  bool binary = false;
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return m;
  }
  m.Read(in, binary);
  return m;
}

// Word i of the list gets id i.
inline std::shared_ptr<fst::SymbolTable> Table(const std::vector<std::string>& words) {
  auto table = std::make_shared<fst::SymbolTable>();
  for (size_t i = 0; i < words.size(); ++i) table->AddSymbol(words[i], static_cast<int64_t>(i));
  return table;
}

}  // namespace neural_lm_test
}  // namespace ravix
