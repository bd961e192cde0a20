// Fuzz target: the matrix, vector and basic-type readers. The first byte
// picks the reader; the rest is the stream, its header probed as a Kaldi
// input would. A reader may refuse the data with its error, never crash,
// and never leave a half-filled object.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace {

void Quiet(const kaldi::LogEnvelope &, const std::string &) {}

template <class Object>
void ReadObject(std::istream &is, bool binary) {
  Object object;
  try {
    object.Read(is, binary);
  } catch (const std::runtime_error &) {
    if (object.Data() != nullptr) __builtin_trap();  // a failed read must leave it empty
  }
}

template <class T>
void ReadBasic(std::istream &is, bool binary) {
  T value;
  try {
    kaldi::ReadBasicType(is, binary, &value);
  } catch (const std::runtime_error &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kaldi::SetLogHandler(Quiet);
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::istringstream is(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
  bool binary = false;
  if (!kaldi::InitKaldiInputStream(is, &binary)) return 0;
  switch (selector % 8) {
    case 0: ReadObject<kaldi::Matrix<float>>(is, binary); break;
    case 1: ReadObject<kaldi::Matrix<double>>(is, binary); break;
    case 2: ReadObject<kaldi::Vector<float>>(is, binary); break;
    case 3: ReadObject<kaldi::Vector<double>>(is, binary); break;
    case 4: ReadBasic<int32_t>(is, binary); break;
    case 5: ReadBasic<float>(is, binary); break;
    case 6: ReadBasic<bool>(is, binary); break;
    default: {
      std::string token;
      try {
        kaldi::ReadToken(is, binary, &token);
      } catch (const std::runtime_error &) {
      }
    }
  }
  return 0;
}
