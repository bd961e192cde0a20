#include "kaldi/util/kaldi-table.h"

#include <cctype>
#include <sstream>
#include <vector>

#include "kaldi/base/io-funcs.h"

namespace kaldi {
namespace {

std::vector<std::string> SplitCommas(const std::string &text) {
  std::vector<std::string> parts;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) parts.push_back(part);
  if (!text.empty() && text.back() == ',') parts.push_back("");
  return parts;
}

bool HasOuterSpace(const std::string &text) {
  return !text.empty() &&
         (std::isspace(static_cast<unsigned char>(text.front())) || std::isspace(static_cast<unsigned char>(text.back())));
}

}  // namespace

WspecifierType ClassifyWspecifier(const std::string &wspecifier, std::string *archive_wxfilename,
                                  std::string *script_wxfilename, WspecifierOptions *opts) {
  WspecifierOptions parsed;
  std::string archive, script;
  const size_t colon = wspecifier.find(':');
  if (colon == std::string::npos || HasOuterSpace(wspecifier)) return kNoWspecifier;
  bool ark = false, scp = false;
  for (const std::string &opt : SplitCommas(wspecifier.substr(0, colon))) {
    if (opt == "ark" && !ark) ark = true;
    else if (opt == "scp" && !scp) scp = true;
    else if (opt == "b") parsed.binary = true;
    else if (opt == "t") parsed.binary = false;
    else if (opt == "f") parsed.flush = true;
    else if (opt == "nf") parsed.flush = false;
    else if (opt == "p") parsed.permissive = true;
    else return kNoWspecifier;
  }
  const std::string names = wspecifier.substr(colon + 1);
  WspecifierType type;
  if (ark && scp) {
    const std::vector<std::string> both = SplitCommas(names);
    if (both.size() != 2) return kNoWspecifier;
    archive = both[0];
    script = both[1];
    type = kBothWspecifier;
  } else if (ark) {
    archive = names;
    type = kArchiveWspecifier;
  } else if (scp) {
    script = names;
    type = kScriptWspecifier;
  } else {
    return kNoWspecifier;
  }
  if (archive_wxfilename) *archive_wxfilename = archive;
  if (script_wxfilename) *script_wxfilename = script;
  if (opts) *opts = parsed;
  return type;
}

RspecifierType ClassifyRspecifier(const std::string &rspecifier, std::string *rxfilename, RspecifierOptions *opts) {
  RspecifierOptions parsed;
  const size_t colon = rspecifier.find(':');
  if (colon == std::string::npos || HasOuterSpace(rspecifier)) return kNoRspecifier;
  bool ark = false, scp = false;
  for (const std::string &opt : SplitCommas(rspecifier.substr(0, colon))) {
    if (opt == "ark" && !ark && !scp) ark = true;
    else if (opt == "scp" && !ark && !scp) scp = true;
    else if (opt == "b" || opt == "t") continue;
    else if (opt == "o") parsed.once = true;
    else if (opt == "no") parsed.once = false;
    else if (opt == "s") parsed.sorted = true;
    else if (opt == "ns") parsed.sorted = false;
    else if (opt == "cs") parsed.called_sorted = true;
    else if (opt == "ncs") parsed.called_sorted = false;
    else if (opt == "p") parsed.permissive = true;
    else if (opt == "np") parsed.permissive = false;
    else if (opt == "bg") parsed.background = true;
    else return kNoRspecifier;
  }
  if (!ark && !scp) return kNoRspecifier;
  if (rxfilename) *rxfilename = rspecifier.substr(colon + 1);
  if (opts) *opts = parsed;
  return ark ? kArchiveRspecifier : kScriptRspecifier;
}

namespace internal {

bool ArchiveOutput::Open(const std::string &wspecifier) {
  Close();
  std::string archive;
  WspecifierOptions opts;
  switch (ClassifyWspecifier(wspecifier, &archive, nullptr, &opts)) {
    case kNoWspecifier:
      KALDI_ERR << "ClassifyWspecifier: invalid wspecifier " << wspecifier;
    case kScriptWspecifier:
    case kBothWspecifier:
      KALDI_WARN << "Script tables are not supported: " << wspecifier;
      return false;
    case kArchiveWspecifier:
      break;
  }
  // Entries carry their own binary headers; the archive itself has none.
  if (!output_.Open(archive, opts.binary, false)) return false;
  wspecifier_ = wspecifier;
  opts_ = opts;
  return true;
}

std::ostream &ArchiveOutput::BeginEntry(const std::string &key) {
  std::ostream &os = output_.Stream();
  os << key << ' ';
  InitKaldiOutputStream(os, opts_.binary);
  return os;
}

bool ArchiveOutput::EndEntry() {
  std::ostream &os = output_.Stream();
  if (opts_.flush) os.flush();
  if (!os.good()) {
    KALDI_WARN << "Write failure to " << wspecifier_;
    return false;
  }
  return true;
}

bool ArchiveOutput::Flush() {
  if (!output_.IsOpen()) return true;
  output_.Stream().flush();
  return output_.Stream().good();
}

bool ArchiveOutput::Close() { return output_.Close(); }

bool ArchiveInput::Open(const std::string &rspecifier) {
  Close();
  std::string rxfilename;
  RspecifierOptions opts;
  const RspecifierType type = ClassifyRspecifier(rspecifier, &rxfilename, &opts);
  if (type == kNoRspecifier) {
    KALDI_WARN << "Invalid rspecifier " << rspecifier;
    return false;
  }
  if (type == kScriptRspecifier) {
    KALDI_WARN << "Script tables are not supported: " << rspecifier;
    return false;
  }
  if (!input_.Open(rxfilename)) return false;
  name_ = rxfilename;
  opts_ = opts;
  stream_ = &input_.Stream();
  return true;
}

void ArchiveInput::Attach(std::istream &stream) {
  Close();
  name_ = "(stream)";
  stream_ = &stream;
}

bool ArchiveInput::NextKey(std::string *key, bool *binary) {
  std::istream &is = *stream_;
  is >> std::ws;
  if (is.peek() == std::char_traits<char>::eof()) return false;
  std::string read;
  is >> read;
  if (is.fail()) KALDI_ERR << "Error reading archive " << name_;
  if (is.peek() != ' ')
    KALDI_ERR << "Invalid archive file format: expected space after key " << read << ", got character "
              << is.peek() << ", reading " << name_;
  is.get();
  if (!InitKaldiInputStream(is, binary))
    KALDI_ERR << "Invalid archive file format: bad binary header after key " << read << ", reading " << name_;
  *key = read;
  return true;
}

void ArchiveInput::Close() {
  input_.Close();
  stream_ = nullptr;
}

}  // namespace internal
}  // namespace kaldi
