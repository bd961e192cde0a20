#include "kaldi/util/kaldi-io.h"

#include <cctype>
#include <iostream>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

bool IsStandardStream(const std::string &name) { return name.empty() || name == "-"; }

bool EndsWithDigitsAfterColon(const std::string &name) {
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos || colon + 1 == name.size()) return false;
  for (size_t i = colon + 1; i < name.size(); i++)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

bool IsPlainIoName(const std::string &name) {
  if (IsStandardStream(name)) return true;
  if (name.front() == '|' || name.back() == '|') return false;
  if (std::isspace(static_cast<unsigned char>(name.front())) || std::isspace(static_cast<unsigned char>(name.back())))
    return false;
  return !EndsWithDigitsAfterColon(name);
}

Input::Input(const std::string &rxfilename, bool *contents_binary) {
  if (!Open(rxfilename, contents_binary)) KALDI_ERR << "Error opening input stream " << rxfilename;
}

Input::~Input() { Close(); }

bool Input::Open(const std::string &rxfilename, bool *contents_binary) {
  Close();
  if (!IsPlainIoName(rxfilename)) {
    KALDI_WARN << "Unsupported input name (pipes and offsets are not opened): " << rxfilename;
    return false;
  }
  if (IsStandardStream(rxfilename)) {
    stream_ = &std::cin;
  } else {
    file_.reset(new std::ifstream(rxfilename, std::ios::in | std::ios::binary));
    if (!file_->is_open()) {
      KALDI_WARN << "Failed to open input " << rxfilename;
      file_.reset();
      return false;
    }
    stream_ = file_.get();
  }
  if (contents_binary != nullptr && !InitKaldiInputStream(*stream_, contents_binary)) {
    KALDI_WARN << "Input " << rxfilename << " starts with '\\0' but no binary header";
    Close();
    return false;
  }
  return true;
}

bool Input::OpenTextMode(const std::string &rxfilename) { return Open(rxfilename, nullptr); }

bool Input::IsOpen() const { return stream_ != nullptr; }

std::istream &Input::Stream() {
  if (stream_ == nullptr) KALDI_ERR << "Input::Stream() called on an input that is not open";
  return *stream_;
}

int Input::Close() {
  file_.reset();
  stream_ = nullptr;
  return 0;
}

Output::Output(const std::string &wxfilename, bool binary, bool write_header) {
  if (!Open(wxfilename, binary, write_header)) KALDI_ERR << "Failed to open output " << wxfilename;
}

Output::~Output() {
  if (IsOpen() && !Close()) KALDI_WARN << "Error closing output";
}

bool Output::Open(const std::string &wxfilename, bool binary, bool write_header) {
  if (IsOpen()) Close();
  if (!IsPlainIoName(wxfilename)) {
    KALDI_WARN << "Unsupported output name (pipes and offsets are not opened): " << wxfilename;
    return false;
  }
  if (IsStandardStream(wxfilename)) {
    stream_ = &std::cout;
  } else {
    file_.reset(new std::ofstream(wxfilename, std::ios::out | std::ios::binary | std::ios::trunc));
    if (!file_->is_open()) {
      KALDI_WARN << "Failed to open output " << wxfilename;
      file_.reset();
      return false;
    }
    stream_ = file_.get();
  }
  if (write_header) InitKaldiOutputStream(*stream_, binary);
  return stream_->good();
}

bool Output::IsOpen() const { return stream_ != nullptr; }

std::ostream &Output::Stream() {
  if (stream_ == nullptr) KALDI_ERR << "Output::Stream() called on an output that is not open";
  return *stream_;
}

bool Output::Close() {
  if (stream_ == nullptr) return true;
  stream_->flush();
  bool ok = stream_->good();
  if (file_) {
    file_->close();
    ok = ok && !file_->fail();
  }
  file_.reset();
  stream_ = nullptr;
  return ok;
}

}  // namespace kaldi
