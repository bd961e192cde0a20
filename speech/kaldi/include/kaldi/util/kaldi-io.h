// Opening Kaldi inputs and outputs by name.
//
// A name is a file path, or "-" (or "") for standard input/output. Command
// pipes ("cmd |", "| cmd") and byte offsets ("file:123") are refused: no
// caller needs them and a name must never run a command.
#ifndef KALDI_UTIL_KALDI_IO_H_
#define KALDI_UTIL_KALDI_IO_H_

#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "kaldi_export.h"

namespace kaldi {

class KALDI_API Input {
 public:
  Input() = default;
  // Opens or fails with "Error opening input stream NAME". With
  // `contents_binary` the stream's header decides binary or text and is
  // consumed; without it nothing is probed (for files of other formats).
  explicit Input(const std::string &rxfilename, bool *contents_binary = nullptr);
  ~Input();
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  // As the constructor, but returns false (after a warning) on failure.
  bool Open(const std::string &rxfilename, bool *contents_binary = nullptr);
  bool OpenTextMode(const std::string &rxfilename);
  bool IsOpen() const;
  std::istream &Stream();
  // Returns 0 (the status Kaldi's callers expect from a closed input).
  int Close();

 private:
  std::unique_ptr<std::ifstream> file_;
  std::istream *stream_ = nullptr;
};

class KALDI_API Output {
 public:
  Output() = default;
  // Opens (truncating) or fails with "Failed to open output NAME"; a binary
  // output starts with the header "\0B" when `write_header`.
  Output(const std::string &wxfilename, bool binary, bool write_header = true);
  ~Output();
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  bool Open(const std::string &wxfilename, bool binary, bool write_header = true);
  bool IsOpen() const;
  std::ostream &Stream();
  // Flushes and closes; false when anything failed to be written.
  bool Close();

 private:
  std::unique_ptr<std::ofstream> file_;
  std::ostream *stream_ = nullptr;
};

// Whether a name is one this library opens (see above).
KALDI_API bool IsPlainIoName(const std::string &name);

// Reads a whole object (Matrix, Vector...) from a file, either form.
template <class C>
void ReadKaldiObject(const std::string &rxfilename, C *c) {
  bool binary = false;
  Input ki(rxfilename, &binary);
  c->Read(ki.Stream(), binary);
}

template <class C>
void WriteKaldiObject(const C &c, const std::string &wxfilename, bool binary);

}  // namespace kaldi

#include "kaldi/base/kaldi-error.h"

namespace kaldi {

template <class C>
void WriteKaldiObject(const C &c, const std::string &wxfilename, bool binary) {
  Output ko(wxfilename, binary);
  c.Write(ko.Stream(), binary);
  if (!ko.Close()) KALDI_ERR << "Error writing object to " << wxfilename;
}

}  // namespace kaldi

#endif  // KALDI_UTIL_KALDI_IO_H_
