#include "ravix/system/kaldi_files.h"

#include <fstream>
#include <stdexcept>

#include "kaldi/base/io-funcs.h"

namespace ravix {
namespace {

template <typename T>
T ReadKaldiFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Could not open file: " + path);
  bool binary = false;
  if (!kaldi::InitKaldiInputStream(in, &binary)) throw std::runtime_error("Could not read a Kaldi header from " + path);
  T object;
  object.Read(in, binary);
  return object;
}

}  // namespace

kaldi::Matrix<float> readKaldiMatrixFile(const std::string& path) { return ReadKaldiFile<kaldi::Matrix<float>>(path); }
kaldi::Vector<float> readKaldiVectorFile(const std::string& path) { return ReadKaldiFile<kaldi::Vector<float>>(path); }

}  // namespace ravix
