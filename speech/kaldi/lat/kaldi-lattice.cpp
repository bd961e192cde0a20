#include "kaldi/lat/kaldi-lattice.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

void WriteText(std::ostream &os, const CompactLattice &clat) {
  os << '\n';
  for (fst::StateIterator<CompactLattice> siter(clat); !siter.Done(); siter.Next()) {
    const int32_t s = siter.Value();
    for (fst::ArcIterator<CompactLattice> aiter(clat, s); !aiter.Done(); aiter.Next()) {
      const CompactLatticeArc &arc = aiter.Value();
      os << s << '\t' << arc.nextstate << '\t' << arc.ilabel << '\t' << arc.weight << '\n';
    }
    const CompactLatticeWeight final = clat.Final(s);
    if (final != CompactLatticeWeight::Zero()) os << s << '\t' << final << '\n';
  }
  os << '\n';
}

int32_t ParseState(const std::string &field, int32_t max_state) {
  std::istringstream is(field);
  long long v = -1;
  if (!(is >> v) || !is.eof() || v < 0 || v > max_state) KALDI_ERR << "Bad state \"" << field << "\" in lattice";
  return static_cast<int32_t>(v);
}

CompactLatticeWeight ParseWeight(const std::string &field) {
  std::istringstream is(field);
  CompactLatticeWeight w;
  if (!(is >> w) || !w.Member()) KALDI_ERR << "Bad weight \"" << field << "\" in lattice";
  return w;
}

// Far above any real lattice; larger state numbers in a file are lies.
constexpr int32_t kMaxTextState = 1 << 24;

void ReadText(std::istream &is, CompactLattice *clat) {
  CompactLattice read;
  std::string line;
  std::getline(is, line);  // the newline after the key or header
  if (!line.empty()) KALDI_ERR << "Lattice text form should start with a newline, got \"" << line << "\"";
  auto ensure = [&](int32_t s) {
    while (read.NumStates() <= s) read.AddState();
  };
  while (std::getline(is, line)) {
    std::istringstream ls(line);
    std::vector<std::string> fields;
    for (std::string f; ls >> f;) fields.push_back(f);
    if (fields.empty()) break;
    const int32_t s = ParseState(fields[0], kMaxTextState);
    ensure(s);
    if (read.Start() == fst::kNoStateId) read.SetStart(s);
    if (fields.size() <= 2) {
      read.SetFinal(s, fields.size() == 1 ? CompactLatticeWeight::One() : ParseWeight(fields[1]));
    } else if (fields.size() == 3 || fields.size() == 4) {
      const int32_t d = ParseState(fields[1], kMaxTextState);
      ensure(d);
      const int32_t label = ParseState(fields[2], INT32_MAX);
      const CompactLatticeWeight w = fields.size() == 4 ? ParseWeight(fields[3]) : CompactLatticeWeight::One();
      read.AddArc(s, CompactLatticeArc(label, label, w, d));
    } else {
      KALDI_ERR << "Bad line in lattice text form: \"" << line << "\"";
    }
  }
  *clat = read;
}

}  // namespace

void WriteCompactLattice(std::ostream &os, bool binary, const CompactLattice &clat) {
  if (binary) {
    if (!clat.Write(os, fst::FstWriteOptions("<unknown>"))) KALDI_ERR << "Error writing compact lattice";
  } else {
    WriteText(os, clat);
  }
  if (os.fail()) KALDI_ERR << "Error writing compact lattice";
}

void ReadCompactLattice(std::istream &is, bool binary, CompactLattice *clat) {
  if (!binary) {
    ReadText(is, clat);
    return;
  }
  std::unique_ptr<CompactLattice> read;
  try {
    read.reset(CompactLattice::Read(is, fst::FstReadOptions("<unknown>")));
  } catch (const std::bad_alloc &) {
    KALDI_ERR << "Compact lattice too large to read";
  }
  if (!read) KALDI_ERR << "Error reading compact lattice";
  *clat = *read;
}

bool CompactLatticeHolder::Write(std::ostream &os, bool binary, const T &t) {
  WriteCompactLattice(os, binary, t);
  return os.good();
}

void CompactLatticeHolder::Read(std::istream &is, bool binary) { ReadCompactLattice(is, binary, &t_); }

}  // namespace kaldi
