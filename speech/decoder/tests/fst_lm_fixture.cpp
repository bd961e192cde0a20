/*
 * Builds test FSTs and reference costs by writing text files to a temporary directory and running
 * the OpenFst command-line tools, plus a Python script, on them. A test usually writes symbol
 * tables, compiles an FST text with them, and then reads the result back or asks for the cost of
 * word sequences. The costs come from separate programs, so they can serve as an independent
 * check. The random generators at the end supply FST texts and sentences for such comparisons.
 */
#include "fst_lm_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "port/testing/child.h"

namespace ravix {
namespace test_support {

// The stream closes when the function returns, so the file is complete by the time a caller uses
// the path.
std::string FstTools::symbols(const std::string& name,
                              const std::vector<std::pair<std::string, int64_t>>& entries) const {
  const std::string path = dir() + "/" + name + ".syms";
  std::ofstream out(path);
  for (const auto& entry : entries) out << entry.first << "\t" << entry.second << "\n";
  return path;
}

std::shared_ptr<fst::SymbolTable> FstTools::readSymbols(const std::string& path) {
  return std::shared_ptr<fst::SymbolTable>(fst::SymbolTable::ReadText(path));
}

std::string FstTools::run(const std::string& program, const std::vector<std::string>& args) {
  const auto result = port::testing::runProgram(program, args, "", false);
  // A failed expectation does not stop the test, so callers go on with an empty string and must
  // cope with it.
  EXPECT_EQ(result.code, 0) << program << " failed";
  return result.code == 0 ? result.output : std::string();
}

std::string FstTools::compile(const std::string& name, const std::string& text, const std::string& isyms,
                              const std::string& osyms) const {
  const std::string base = dir() + "/" + name;
  // The temporary stream closes at the end of this statement, before fstcompile opens the file.
  std::ofstream(base + ".txt") << text;
  // Keeps the state numbers of the text; without the flag fstcompile renumbers states in order of
  // appearance, and tests could not refer to them by number.
  run("/usr/bin/fstcompile", {"--keep_state_numbering", base + ".txt", base + ".plain"});
  std::vector<std::string> attach;
  if (!isyms.empty()) attach.push_back("--isymbols=" + isyms);
  if (!osyms.empty()) attach.push_back("--osymbols=" + osyms);
  // With no tables to attach, the fstsymbols step is skipped and the sort reads the plain file.
  std::string sorted_in = base + ".plain";
  if (!attach.empty()) {
    attach.push_back(base + ".plain");
    attach.push_back(base + ".named");
    run("/usr/bin/fstsymbols", attach);
    sorted_in = base + ".named";
  }
  run("/usr/bin/fstarcsort", {"--sort_type=ilabel", sorted_in, base + ".fst"});
  return base + ".fst";
}

boost::shared_ptr<fst::StdVectorFst> FstTools::read(const std::string& path) {
  return boost::shared_ptr<fst::StdVectorFst>(fst::StdVectorFst::Read(path));
}

float FstTools::referenceCost(const std::string& path, const std::vector<int32_t>& words) const {
  // The counter gives each call its own file names, so repeated calls do not overwrite one
  // another.
  const std::string base = dir() + "/ref" + std::to_string(counter_++);
  std::ostringstream sentence;
  // Words 7 and 9 become "0 1 7 7" and "1 2 9 9", followed by the final state "2". An empty
  // sentence leaves the single final state 0.
  for (size_t i = 0; i < words.size(); ++i) sentence << i << " " << i + 1 << " " << words[i] << " " << words[i] << "\n";
  sentence << words.size() << "\n";
  std::ofstream(base + ".txt") << sentence.str();
  run("/usr/bin/fstcompile", {base + ".txt", base + ".s"});
  // Composition needs one side sorted on the labels being matched, which here are the sentence's
  // output labels.
  run("/usr/bin/fstarcsort", {"--sort_type=olabel", base + ".s", base + ".so"});
  run("/usr/bin/fstcompose", {base + ".so", path, base + ".c"});
  run("/usr/bin/fstshortestpath", {base + ".c", base + ".p"});
  std::istringstream lines(run("/usr/bin/fstprint", {base + ".p"}));
  float total = 0.0f;
  bool any = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    if (parts.empty()) continue;
    any = true;
    // Arcs: src dst in out [w]; finals: state [w].
    if (parts.size() == 5) total += std::stof(parts[4]);
    // fstprint leaves out a weight of zero, so shorter lines add nothing. "0 1 7 7 0.5" and "1
    // 0.25" together give 0.75.
    if (parts.size() == 2) total += std::stof(parts[1]);
  }
  // No printed line means that composition found no accepting path, which must not be confused
  // with a path of cost 0.
  return any ? total : std::numeric_limits<float>::infinity();
}

std::vector<float> FstTools::backoffWalk(const std::string& path, const std::string& mode, int32_t label,
                                         const std::vector<std::vector<int32_t>>& sentences) const {
  const std::string base = dir() + "/walk" + std::to_string(counter_++);
  std::ofstream(base + ".fst.txt") << run("/usr/bin/fstprint", {path});
  {
    // The inner block closes the sentence file before the script reads it. Each sentence is one
    // line, and an empty one is a blank line.
    std::ofstream out(base + ".sentences");
    for (const auto& sentence : sentences) {
      for (int32_t w : sentence) out << w << " ";
      out << "\n";
    }
  }
  std::istringstream lines(run("/usr/bin/python3", {std::string(DECODER_TEST_DIR) + "/fst_lm_walk.py",
                                                    base + ".fst.txt", mode, std::to_string(label),
                                                    base + ".sentences"}));
  std::vector<float> costs;
  for (std::string line; std::getline(lines, line);) {
    costs.push_back(line == "inf" ? std::numeric_limits<float>::infinity() : std::stof(line));
  }
  return costs;
}

std::string randomBackoffText(TestRandom& random, int32_t vocab, int32_t states, int32_t failureLabel) {
  std::ostringstream text;
  const auto stateArcs = [&](int32_t s) {
    for (int32_t w = 1; w <= vocab; ++w) {
      // State 0 keeps each word, while other states keep about one in three, so that many lookups
      // have to back off.
      if (s != 0 && random.below(3) != 0) continue;
      text << s << " " << random.below(states) << " " << w << " " << w << " " << random.cost() << "\n";
    }
    // The target lies in 0..s-1, so failure arcs strictly descend: they cannot form a cycle and
    // end at state 0, where each word has an arc.
    if (s != 0) text << s << " " << random.below(s) << " " << failureLabel << " " << failureLabel << " "
                     << random.cost() << "\n";
  };
  // fstcompile takes the source of the first line as the start state, so state 1 is written first
  // and skipped in the loop. Its failure arc guarantees that it writes at least one line.
  stateArcs(1);
  for (int32_t s = 0; s < states; ++s) {
    if (s != 1) stateArcs(s);
    if (random.below(2) == 0) text << s << " " << random.cost() << "\n";
  }
  return text.str();
}

std::vector<std::vector<int32_t>> randomSentences(TestRandom& random, int32_t vocab, int count, int maxLength) {
  std::vector<std::vector<int32_t>> sentences(static_cast<size_t>(count));
  for (auto& sentence : sentences) {
    // Lengths run from 1 to maxLength. Both maxLength and vocab must be positive, because below()
    // takes a remainder by them.
    const int length = 1 + random.below(maxLength);
    for (int i = 0; i < length; ++i) sentence.push_back(1 + random.below(vocab));
  }
  return sentences;
}

}  // namespace test_support
}  // namespace ravix
