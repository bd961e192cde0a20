// What the input-context tests share: a model with the parts the
// interpreters read, the static model's tables, a pronunciation source for
// out-of-vocabulary words, the pass-through values of the pronunciation FST
// creator, and the checks of built FSTs against Debian's OpenFST tools.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/config/config_set.h"
#include "ravix/fstext/prons.h"
#include "ravix/input_context/context_literals_to_fst.h"
#include "ravix/models/model.h"

namespace context_test {

// Labels of the static model: output (word) labels, and input labels that
// differ from them so tests see which table a label came from.
enum : int { PLAY = 1, MUSIC = 2, SET = 3, A = 4, TIMER = 5, FOR = 6, X = 7, Y = 8, UNK = 9 };
constexpr int kInputOffset = 100;
constexpr int kOrphanInput = 150;  // a word of the input table only

inline void addWords(fst::SymbolTable& table, int offset) {
  table.AddSymbol("<eps>", 0);
  const std::vector<std::string> words{"play", "music", "set", "a", "timer", "for", "x", "y", "<unk>"};
  for (size_t i = 0; i < words.size(); ++i) table.AddSymbol(words[i], static_cast<int64_t>(i) + 1 + offset);
}

// The output table: words, the graphemes of the OOV word "zork" and the
// OOV markers. The input table: the same words shifted, "orphan", phones.
inline std::unique_ptr<fst::SymbolTable> outputTable() {
  auto table = std::make_unique<fst::SymbolTable>();
  addWords(*table, 0);
  int64_t key = 20;
  for (const char* grapheme : {"z", "o", "r", "k"}) table->AddSymbol(grapheme, key++);
  table->AddSymbol("<oov>", 30);
  table->AddSymbol("</oov>", 31);
  return table;
}

inline std::unique_ptr<fst::SymbolTable> inputTable() {
  auto table = std::make_unique<fst::SymbolTable>();
  addWords(*table, kInputOffset);
  table->AddSymbol("orphan", kOrphanInput);
  table->AddSymbol("k[monophone]", 200);
  table->AddSymbol("t[monophone]", 201);
  return table;
}

// "zork" has two pronunciations; every other word none.
class ZorkProvider : public srgs::PronProvider {
 public:
  std::vector<srgs::Pronunciation> getPronunciations(const std::string&) override { return {}; }
  std::vector<std::string> provide(const std::string& token) override {
    if (token == "zork") return {"k", "k t"};
    return {};
  }
};

// The decoding graph's per-request pronunciation entries: nonterminal
// labels from -4 down.
struct PassThroughValues {
  PassThroughValues() {
    assigner.symbols = &nonterminals;
    assigner.nextNonterminal = &next;
  }
  fst::SymbolTable nonterminals;
  int64_t next = -4;
  fst::NonterminalKeyAssigner assigner;
  ravix::PronsFstCache cache;
  std::shared_ptr<ravix::WordPronOlabelsMap> words = std::make_shared<ravix::WordPronOlabelsMap>();
  ravix::PronsFstPassThrough values{assigner, cache, words};
};

// A model with a configuration set (front-end schema, the given settings),
// a pronunciation provider, a word table and a model-set directory.
class TestModel : public ravix::Model {
 public:
  TestModel(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& directory)
      : Model("test", "set", ravix::ModelAttributesConfig(), nullptr) {
    auto config = boost::make_shared<ravix::ConfigSet>(directory);
    config->registerSchema();
    for (auto setting : settings) config->setParamFromText(setting.first, setting.second, false, "");
    configSet_ = config;
    pronProvider_ = boost::make_shared<ZorkProvider>();
    wordSymbolTable_ = boost::shared_ptr<const fst::SymbolTable>(outputTable().release());
    modelSetDirectory_ = directory;
  }
};

// Whether `ours` and the FST that `makeReference` (a shell command run in
// the root) writes to reference.fst are equivalent, as weighted acceptors
// over label pairs: both are encoded with one codebook, freed of epsilons
// and determinised by Debian's tools first.
inline bool equivalentFsts(const port::testing::TempRoot& root, const fst::StdVectorFst& ours,
                           const std::string& makeReference) {
  const std::string dir = root.path();
  EXPECT_TRUE(ours.Write(dir + "/ours.fst"));
  const std::string prepare = " | fstrmepsilon | fstdeterminize > ";
  const std::string script =
      "set -e; cd " + dir + "; " + makeReference + ";"
      " fstunion ours.fst reference.fst | fstencode --encode_labels - codes /dev/null;"
      " fstencode --encode_labels --encode_reuse ours.fst codes -" + prepare + "ours.det;"
      " fstencode --encode_labels --encode_reuse reference.fst codes -" + prepare + "reference.det;"
      " fstequivalent ours.det reference.det";
  const auto run = port::testing::runProgram("/bin/bash", {"-c", script}, "", true);
  if (run.code != 0) ADD_FAILURE() << run.output;
  return run.code == 0;
}

// The same against the FST that fstcompile makes of `reference` (text,
// negative labels allowed).
inline bool equivalentToReference(const port::testing::TempRoot& root, const fst::StdVectorFst& ours,
                                  const std::string& reference) {
  root.writeFile("/reference.txt", reference);
  return equivalentFsts(root, ours, "fstcompile --allow_negative_labels reference.txt reference.fst");
}

}  // namespace context_test

namespace context_test {

// Writes a JSON file the test made, checked by jq first.
inline std::string writeCheckedJson(const port::testing::TempRoot& root, const std::string& name,
                                    const std::string& text) {
  const std::string path = root.writeFile("/" + name, text);
  const auto run = port::testing::runProgram("/usr/bin/jq", {"-e", ".", path}, "", true);
  EXPECT_EQ(run.code, 0) << name << ": " << run.output;
  return path;
}

// An interpreter file with the given components (a JSON array's content).
inline std::string interpreterFile(const std::string& components) {
  return R"({"object_type_name": "context_interpreter", "object_type_version": 1, "components": [)" + components +
         "]}";
}

}  // namespace context_test
