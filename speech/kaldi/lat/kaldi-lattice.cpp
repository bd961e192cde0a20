/*
 * Writes and reads compact lattices in a text form and in OpenFST's binary form, and adapts both
 * to the table Holder interface. WriteCompactLattice and ReadCompactLattice choose the form from
 * the binary flag. Either reader builds a local lattice, checks it, and assigns it to the caller's
 * as the last step, so an error leaves the caller's lattice as it was.
 */
#include "kaldi/lat/kaldi-lattice.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

// The leading newline ends the key's line and the blank line at the end marks where the lattice
// stops. An empty lattice is therefore just two newlines. One label is written per arc and
// ReadText uses it for both sides, so input and output labels must be equal.
void WriteText(std::ostream &os, const CompactLattice &clat) {
  os << '\n';
  for (fst::StateIterator<CompactLattice> siter(clat); !siter.Done(); siter.Next()) {
    const int32_t s = siter.Value();
    for (fst::ArcIterator<CompactLattice> aiter(clat, s); !aiter.Done(); aiter.Next()) {
      const CompactLatticeArc &arc = aiter.Value();
      os << s << '\t' << arc.nextstate << '\t' << arc.ilabel << '\t' << arc.weight << '\n';
    }
    const CompactLatticeWeight final = clat.Final(s);
    // A state without a final weight gets no line of its own here.
    if (final != CompactLatticeWeight::Zero()) os << s << '\t' << final << '\n';
  }
  os << '\n';
}

// Accepts a whole field holding a number from 0 to max_state. The eof test rejects trailing
// characters, so "12" passes and "12x" fails. Parsing as long long lets values too large for
// int32_t reach the range check.
int32_t ParseState(const std::string &field, int32_t max_state) {
  std::istringstream is(field);
  long long v = -1;
  if (!(is >> v) || !is.eof() || v < 0 || v > max_state) KALDI_ERR << "Bad state \"" << field << "\" in lattice";
  return static_cast<int32_t>(v);
}

CompactLatticeWeight ParseWeight(const std::string &field) {
  std::istringstream is(field);
  CompactLatticeWeight w;
  // Member() rejects values that parse but are not valid weights, such as NaN.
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
  // The lattice's lines first: each names at most two states, so a state
  // number beyond twice their count is a lie, refused before any state is
  // made for it.
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;
  while (std::getline(is, line)) {
    std::istringstream ls(line);
    std::vector<std::string> fields;
    for (std::string f; ls >> f;) fields.push_back(f);
    // Stopping at the blank line leaves the stream at the next archive entry. The end of the
    // stream ends the lattice too.
    if (fields.empty()) break;
    lines.emplace_back(line, std::move(fields));
  }
  // With three lines the highest state accepted is 6. The product is taken in 64 bits and capped
  // before the cast.
  const int32_t maxState =
      static_cast<int32_t>(std::min<int64_t>(kMaxTextState, 2 * static_cast<int64_t>(lines.size())));
  for (const auto &[text, fields] : lines) {
    const int32_t s = ParseState(fields[0], maxState);
    // States are numbered densely, so naming state 5 first creates 0 to 5.
    ensure(s);
    // The text has no start marker: the state on the first line becomes the start.
    if (read.Start() == fst::kNoStateId) read.SetStart(s);
    // The field count decides the kind of line: one or two fields make a final state, three or
    // four an arc. A missing weight means One.
    if (fields.size() <= 2) {
      read.SetFinal(s, fields.size() == 1 ? CompactLatticeWeight::One() : ParseWeight(fields[1]));
    } else if (fields.size() == 3 || fields.size() == 4) {
      const int32_t d = ParseState(fields[1], maxState);
      ensure(d);
      // Labels share the state parser for its digit and sign checks, but with the full int32_t
      // range.
      const int32_t label = ParseState(fields[2], INT32_MAX);
      const CompactLatticeWeight w = fields.size() == 4 ? ParseWeight(fields[3]) : CompactLatticeWeight::One();
      read.AddArc(s, CompactLatticeArc(label, label, w, d));
    } else {
      KALDI_ERR << "Bad line in lattice text form: \"" << text << "\"";
    }
  }
  *clat = read;
}

// OpenFST's vector-FST body, parsed here rather than by VectorFst::Read so
// that lying counts meet the end of the stream instead of reserving
// memory: per state its final weight, its arc count (int64) and the arcs
// (input label, output label, weight, next state).
void ReadBinary(std::istream &is, CompactLattice *clat) {
  fst::FstHeader hdr;
  if (!hdr.Read(is, "<unknown>")) KALDI_ERR << "Error reading compact lattice: bad FST header";
  if (hdr.FstType() != "vector" || hdr.ArcType() != CompactLatticeArc::Type())
    KALDI_ERR << "Error reading compact lattice: FST of type " << hdr.FstType() << " over " << hdr.ArcType();
  // Word symbol tables written with the lattice come before its body.
  std::unique_ptr<fst::SymbolTable> isymbols, osymbols;
  if (hdr.GetFlags() & fst::FstHeader::HAS_ISYMBOLS) {
    isymbols.reset(fst::SymbolTable::Read(is, "<unknown>"));
    if (!isymbols) KALDI_ERR << "Error reading compact lattice: bad input symbol table";
  }
  if (hdr.GetFlags() & fst::FstHeader::HAS_OSYMBOLS) {
    osymbols.reset(fst::SymbolTable::Read(is, "<unknown>"));
    if (!osymbols) KALDI_ERR << "Error reading compact lattice: bad output symbol table";
  }
  const int64_t num_states = hdr.NumStates();
  CompactLattice read;
  // A header count of kNoStateId means that the number of states is unknown. The loop then runs to
  // the end of the stream, so nothing else may follow such a lattice.
  for (int64_t s = 0; num_states == fst::kNoStateId || s < num_states; ++s) {
    CompactLatticeWeight final;
    if (!final.Read(is)) {
      if (num_states == fst::kNoStateId && is.eof()) break;
      KALDI_ERR << "Error reading compact lattice: truncated at state " << s;
    }
    // States are added in file order, so the new state's id equals s.
    read.AddState();
    read.SetFinal(static_cast<int32_t>(s), final);
    int64_t num_arcs = 0;
    fst::ReadType(is, &num_arcs);
    if (!is || num_arcs < 0) KALDI_ERR << "Error reading compact lattice: bad arc count at state " << s;
    for (int64_t a = 0; a < num_arcs; ++a) {
      CompactLatticeArc arc;
      fst::ReadType(is, &arc.ilabel);
      fst::ReadType(is, &arc.olabel);
      arc.weight.Read(is);
      fst::ReadType(is, &arc.nextstate);
      if (!is) KALDI_ERR << "Error reading compact lattice: truncated at state " << s;
      // With a known count a bad target is refused at once. With an unknown count the upper bound
      // has to wait for the pass after the loop.
      if (arc.nextstate < 0 || (num_states != fst::kNoStateId && arc.nextstate >= num_states))
        KALDI_ERR << "Error reading compact lattice: arc to state " << arc.nextstate;
      read.AddArc(static_cast<int32_t>(s), arc);
    }
  }
  const int64_t start = hdr.Start();
  if (start != fst::kNoStateId && (start < 0 || start >= read.NumStates()))
    KALDI_ERR << "Error reading compact lattice: bad start state " << start;
  // Now that all states are present, every arc target can be checked, which covers the case of an
  // unknown count.
  for (fst::StateIterator<CompactLattice> siter(read); !siter.Done(); siter.Next())
    for (fst::ArcIterator<CompactLattice> aiter(read, siter.Value()); !aiter.Done(); aiter.Next())
      if (aiter.Value().nextstate >= read.NumStates())
        KALDI_ERR << "Error reading compact lattice: arc to state " << aiter.Value().nextstate;
  if (start != fst::kNoStateId) read.SetStart(static_cast<int32_t>(start));
  // The pointer is null when the header announced no table, and the lattice then has none.
  read.SetInputSymbols(isymbols.get());
  read.SetOutputSymbols(osymbols.get());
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
  ReadBinary(is, clat);
}

bool CompactLatticeHolder::Write(std::ostream &os, bool binary, const T &t) {
  WriteCompactLattice(os, binary, t);
  return os.good();
}

// A failed read throws before t_ is assigned, so the holder keeps its previous lattice.
void CompactLatticeHolder::Read(std::istream &is, bool binary) { ReadCompactLattice(is, binary, &t_); }

}  // namespace kaldi
