// Holders: how a table reads and writes one value of an archive entry.
// The archive has already consumed the entry's key and binary header.
#ifndef KALDI_UTIL_KALDI_HOLDER_H_
#define KALDI_UTIL_KALDI_HOLDER_H_

#include <istream>
#include <ostream>
#include <utility>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {

// Objects with Read(is, binary) and Write(os, binary): matrices, vectors.
template <class KaldiType>
class KaldiObjectHolder {
 public:
  typedef KaldiType T;

  static bool Write(std::ostream &os, bool binary, const T &t) {
    t.Write(os, binary);
    return os.good();
  }
  // Throws on bad data, leaving the held value as it was.
  void Read(std::istream &is, bool binary) { t_.Read(is, binary); }
  T &Value() { return t_; }
  const T &Value() const { return t_; }
  void Clear() { T().Swap(&t_); }

 private:
  T t_;
};

// Scalars: the basic-type form; a text entry ends with its line.
template <class BasicType>
class BasicHolder {
 public:
  typedef BasicType T;

  static bool Write(std::ostream &os, bool binary, const T &t) {
    WriteBasicType(os, binary, t);
    if (!binary) os << '\n';
    return os.good();
  }
  void Read(std::istream &is, bool binary) {
    T value;
    ReadBasicType(is, binary, &value);
    if (!binary) {
      for (int c = is.peek(); c != '\n'; c = is.peek()) {
        if (c == std::char_traits<char>::eof()) break;
        if (c != ' ' && c != '\t' && c != '\r')
          KALDI_ERR << "BasicHolder::Read, unexpected character after the value: " << c;
        is.get();
      }
      if (is.peek() == '\n') is.get();
    }
    t_ = value;
  }
  T &Value() { return t_; }
  const T &Value() const { return t_; }
  void Clear() { t_ = T(); }

 private:
  T t_ = T();
};

}  // namespace kaldi

#endif  // KALDI_UTIL_KALDI_HOLDER_H_
