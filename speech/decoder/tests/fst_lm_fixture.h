// Test FSTs of the finite-state language models: compiled from text by the
// FST library's command-line tools with symbol tables attached, and the
// reference costs those tools give for word sequences.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fst/adapt/openfst.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace test_support {

class FstTools {
 public:
  FstTools() = default;

  const std::string& dir() const { return root_.path(); }
  // Writes a symbol table of (text, key) lines; returns its path.
  std::string symbols(const std::string& name, const std::vector<std::pair<std::string, int64_t>>& entries) const;
  // The table's file read back.
  static std::shared_ptr<fst::SymbolTable> readSymbols(const std::string& path);
  // fstcompile of `text` (numeric labels) then fstsymbols attaching the
  // tables given (empty: none), then fstarcsort on input labels; the path.
  std::string compile(const std::string& name, const std::string& text, const std::string& isyms = "",
                      const std::string& osyms = "") const;
  static boost::shared_ptr<fst::StdVectorFst> read(const std::string& path);
  // Runs a tool; fails the test (and returns "") when it does not succeed.
  static std::string run(const std::string& program, const std::vector<std::string>& args);
  // The cost of `words` through the FST at `path` as fstcompose with a
  // linear acceptor and fstshortestpath give it; +infinity without a path.
  float referenceCost(const std::string& path, const std::vector<int32_t>& words) const;
  // The costs of the python back-off walk over the fstprint of the FST at
  // `path` ("phi", "rho" or "none" failure arcs with `label`).
  std::vector<float> backoffWalk(const std::string& path, const std::string& mode, int32_t label,
                                 const std::vector<std::vector<int32_t>>& sentences) const;

 private:
  port::testing::TempRoot root_{"fstlm"};
  mutable int counter_ = 0;
};

// Deterministic pseudo-random numbers for the test sequences.
class TestRandom {
 public:
  explicit TestRandom(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
  float cost() { return static_cast<float>(below(1000)) / 256.0f; }

 private:
  uint32_t state_;
};

// A random back-off FST over words 1..vocab: state 0 has every word, every
// other state some words and a failure arc (`failureLabel`) to a smaller
// state; some states are final. The start state is 1 (its arcs first).
std::string randomBackoffText(TestRandom& random, int32_t vocab, int32_t states, int32_t failureLabel);
// Random sentences of 1..maxLength words from 1..vocab.
std::vector<std::vector<int32_t>> randomSentences(TestRandom& random, int32_t vocab, int count, int maxLength);

}  // namespace test_support
}  // namespace ravix
