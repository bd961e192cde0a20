/*
 * Compiles small grammars in process with compileGenericSupplementalModel and checks the model
 * that comes out. compile() fills the parameter record, runs the compiler and reads the written
 * bytes back into a map of blobs by name, so the tests see what a reader of the model would see.
 * equivalent() then puts a stored FST and the stored symbols on disk and lets the OpenFst command
 * line tools compare it with a reference written as text. The interruption test calls the compiler
 * directly, because it looks at the outputs left behind after an exception. The test with a
 * statistical LM has to allocate its LM set before compiling and releases it at the end.
 */
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/sm_store/supplemental_model.h"
#include "srgs/generic_compile.h"
#include "smc_test_support.h"

namespace {

using smc_testing::grammar;
using smc_testing::grammarRecord;

using port::testing::runProgram;
using port::testing::TempRoot;

// The outcome of one compile; artifacts is unpacked from bytes and holds each stored blob under
// its name.
struct Compiled {
  std::vector<uint8_t> bytes;
  std::vector<srgs::CompileMetric> metrics;
  std::map<std::string, std::vector<unsigned char>> artifacts;
};

// The parameters only point into the two vectors and the texts behind their records, so all of
// these must live until the call returns. Exceptions of the compiler pass through to the test,
// which is how the failure cases are checked.
Compiled compile(const std::vector<SMC_Grxml>& grammars, const std::vector<SMC_Dfm>& dfms = {},
                 const char* slmSet = nullptr) {
  srgs::Generic_SM_Compilation_Parameters p;
  p.slmModelSetName = slmSet;
  p.grxmls = grammars.data();
  p.grxmlsCount = static_cast<int32_t>(grammars.size());
  p.dfms = dfms.data();
  p.dfmsCount = static_cast<int32_t>(dfms.size());
  Compiled out;
  srgs::compileGenericSupplementalModel(p, out.bytes, out.metrics);
  // Reading the model back from a copy of the bytes makes each successful compile a round trip
  // through serialization as well.
  const ravix::SupplementalModel model(std::vector<unsigned char>(out.bytes.begin(), out.bytes.end()));
  for (auto it = model.blobsBegin(); it != model.blobsEnd(); ++it) out.artifacts[it->first] = it->second;
  return out;
}

// Holds the temporary directory shared by the helpers. File names there are fixed, so each call of
// equivalent() overwrites the files of the call before.
class GenericCompileTest : public ::testing::Test {
 protected:
  std::string save(const std::string& name, const std::vector<unsigned char>& bytes) {
    return root_.writeFile("/" + name, std::string(bytes.begin(), bytes.end()));
  }
  // The stored FST, epsilons removed and determinised, beside a reference
  // compiled by fstcompile over the stored common symbols.
  bool equivalent(const Compiled& compiled, const std::string& name, const std::string& referenceText) {
    // A blob missing from the model makes at() throw std::out_of_range, which fails the test
    // before any tool runs.
    const std::string symbols = save("common.txt", compiled.artifacts.at("common_symbols.txt"));
    const std::string ours = save("ours.fst", compiled.artifacts.at(name));
    const std::string reference = root_.writeFile("/reference.txt", referenceText);
    // fstequivalent works on deterministic acceptors without epsilons, so both sides go through
    // fstrmepsilon and fstdeterminize first. The reference words are looked up in the model's own
    // symbols, which gives both FSTs the same numbering.
    const std::string script = "set -e; cd " + root_.path() + "; fstcompile --acceptor --isymbols=" + symbols +
                               " reference.txt | fstrmepsilon | fstdeterminize > reference.fst;" +
                               " fstrmepsilon " + ours + " | fstdeterminize > ours.det.fst;" +
                               " fstequivalent ours.det.fst reference.fst";
    const auto run = runProgram("/bin/bash", {"-c", script}, "", true);
    // The tools' output is reported here, since the caller's EXPECT_TRUE would show only a bare
    // false.
    if (run.code != 0) ADD_FAILURE() << run.output;
    return run.code == 0;
  }
  TempRoot root_{"generic"};
};

TEST_F(GenericCompileTest, SymbolsAreNumberedInTextOrderWhateverTheGrammarOrder) {
  const std::string first = grammar("<item>stop</item><item>play music</item>");
  const std::string second = grammar("<item>music</item><item>alarm</item>");
  const auto forward = compile({grammarRecord(first, "first.fst"), grammarRecord(second, "second.fst")});
  const auto backward = compile({grammarRecord(second, "second.fst"), grammarRecord(first, "first.fst")});
  const std::string symbols(forward.artifacts.at("common_symbols.txt").begin(),
                            forward.artifacts.at("common_symbols.txt").end());
  // Numbers follow the sorted words of both grammars together: alarm 1, music 2, play 3, stop 4.
  // In order of first appearance, stop would have been 1. The word music occurs in both grammars
  // and gets one number.
  EXPECT_EQ(symbols, "<eps>\t0\nalarm\t1\nmusic\t2\nplay\t3\nstop\t4\n");
  EXPECT_EQ(forward.artifacts, backward.artifacts) << "the same model whichever grammar comes first";
  // In the reference text a line with one field is a final state, so this accepts "stop" (0 to 1)
  // and "play music" (0 to 2 to 1).
  EXPECT_TRUE(equivalent(forward, "first.fst", "0 1 stop\n0 2 play\n2 1 music\n1\n"));
  EXPECT_TRUE(equivalent(forward, "second.fst", "0 1 music\n0 1 alarm\n1\n"));

  // Two grammars were compiled, so a metric reported once per grammar instead of summed would be
  // counted twice here.
  std::map<std::string, int> perName;
  for (const auto& metric : forward.metrics) ++perName[metric.name];
  EXPECT_EQ(perName.count("time_to_serialize_msec"), 1u);
  for (const auto& entry : perName) EXPECT_EQ(entry.second, 1) << "one total per name: " << entry.first;
  EXPECT_TRUE(std::is_sorted(forward.metrics.begin(), forward.metrics.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST_F(GenericCompileTest, DfmTargetsTakeNonterminalKeysAndNamesWithoutFstSuffixAreKeptAsWritten) {
  const std::string dfm =
      R"({"object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "device",)"
      R"( "models": {"tv": {"fst_path": "tv.fst"}, "car": {"fst_path": "car.fst"}}, "default_model_name": "car"})";
  // SMC_Buffer holds a size and a non-const pointer, hence the cast; the entry borrows the text of
  // dfm, which must outlive the compile.
  SMC_Dfm entry{{dfm.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(dfm.data()))}, "device.dfm"};
  const std::string words = grammar("<item>zebra</item><item>apple</item>");
  const auto compiled = compile({grammarRecord(words, "raw-grammar")}, {entry});
  const std::string symbols(compiled.artifacts.at("common_symbols.txt").begin(),
                            compiled.artifacts.at("common_symbols.txt").end());
  for (const char* line : {"<eps>\t0\n", "apple\t1\n", "zebra\t2\n"}) EXPECT_NE(symbols.find(line), std::string::npos) << line;
  // The DFM names two FSTs, tv.fst and car.fst, and two nonterminal keys are expected for them, -4
  // and -5. Which of them gets which key is left open.
  EXPECT_NE(symbols.find("\t-4\n"), std::string::npos);
  EXPECT_NE(symbols.find("\t-5\n"), std::string::npos);
  EXPECT_EQ(compiled.artifacts.at("device.dfm"), std::vector<unsigned char>(dfm.begin(), dfm.end()));
  // Written before renumbering: the parser's first keys (zebra before apple).
  std::unique_ptr<fst::StdFst> raw(ravix::SupplementalModel(std::vector<unsigned char>(compiled.bytes.begin(),
                                                                                        compiled.bytes.end()))
                                       .loadFst("raw-grammar"));
  ASSERT_TRUE(raw);
  // Gathers the input labels over every arc of every state. Only the presence of 1 and 2 is asked
  // for, so epsilon arcs with label 0 do no harm.
  std::set<int> labels;
  for (fst::StateIterator<fst::StdFst> s(*raw); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::StdFst> a(*raw, s.Value()); !a.Done(); a.Next()) labels.insert(a.Value().ilabel);
  }
  EXPECT_TRUE(labels.count(1) && labels.count(2));

  // A buffer of three bytes that is not JSON; the error text must name the DFM by the name given
  // in its record.
  SMC_Dfm bad{{3, reinterpret_cast<uint8_t*>(const_cast<char*>("xyz"))}, "broken.dfm"};
  try {
    compile({}, {bad});
    ADD_FAILURE() << "a DFM that is no DFM";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Couldn't process DFM 'broken.dfm'!");
  }
}

TEST_F(GenericCompileTest, AnInterruptionEndsTheCompileAsATimeOut) {
  const std::string first = grammar("<item>one</item>");
  const std::string second = grammar("<item>two</item>");
  const std::vector<SMC_Grxml> grammars = {grammarRecord(first, "a.fst"), grammarRecord(second, "b.fst")};
  // A std::future is used for the wait because it is no Boost interruption point. Waiting on a
  // Boost primitive would throw inside the worker before the try block is reached.
  std::promise<void> interrupted;
  std::string error;
  std::vector<uint8_t> bytes;
  std::vector<srgs::CompileMetric> metrics;
  // The worker holds until its interruption is pending, so it stops at the
  // first interruption point: after parsing the first grammar.
  boost::thread worker([&] {
    interrupted.get_future().wait();
    srgs::Generic_SM_Compilation_Parameters p;
    p.grxmls = grammars.data();
    p.grxmlsCount = 2;
    try {
      srgs::compileGenericSupplementalModel(p, bytes, metrics);
    } catch (const srgs::GrxmlParserTimeoutException& e) {
      error = e.what();
    }
  });
  // The interruption must be requested before the promise is set. In the other order the worker
  // could run through both short grammars before the request arrives.
  worker.interrupt();
  interrupted.set_value();
  // The worker writes error, bytes and metrics through references, so they may be read only after
  // the join.
  worker.join();
  EXPECT_EQ(error, "GrxmlParserTimeoutException: Supplemental model compile request timed out. Stopped compilation.");
  EXPECT_TRUE(bytes.empty()) << "no model is written";
  EXPECT_FALSE(metrics.empty()) << "the first grammar's parser metrics";
}

// A grammar weighted by a statistical LM, beside Debian's fstcompose of the
// same LM and grammar.
TEST_F(GenericCompileTest, GrammarsComposedWithAStatisticalLm) {
  const std::string lmSymbols = root_.writeFile("/lm.syms", "<eps> 0\n<unk> 1\nplay 2\nmusic 3\nstop 4\n");
  // Four fields are an arc and two are a final state with its cost. Costs add along a path: "play
  // music" is 0.5 + 0.25 + 0 = 0.75, "stop" is 1.5 plus the final cost 2 of state 1 = 3.5, and
  // "play jazz" is 0.5 + 3 by way of <unk> = 3.5.
  root_.writeFile("/lm.txt", "0 1 play 0.5\n0 1 stop 1.5\n0 1 <unk> 4\n1 2 music 0.25\n1 2 <unk> 3\n2 0\n1 2\n");
  const std::string script = "set -e; cd " + root_.path() +
                             "; fstcompile --acceptor --isymbols=lm.syms --osymbols=lm.syms --keep_isymbols"
                             " --keep_osymbols lm.txt | fstarcsort --sort_type=olabel > lm.fst";
  ASSERT_EQ(runProgram("/bin/bash", {"-c", script}, "", true).code, 0);
  root_.writeFile("/slms.json",
                  R"({"slm_models": [{"model_name": "media", "model_file_path": "lm.fst", "fst_type": "open-fst"}]})");
  // Registers the LM set under the id "lms", which the compiles below name as their set.
  ASSERT_EQ(SMC_AllocateSLMResources("lms", root_.at("/slms.json").c_str(), nullptr), 0);

  const std::string text = grammar("<item>play music</item><item>stop</item><item>play jazz</item>");
  SMC_Grxml record = grammarRecord(text, "media.fst");
  record.slmModelName = "media";
  // The reference applies no scaling, so both scales have to be 1 for the costs to agree.
  record.grammarScale = 1.0;
  record.slmScale = 1.0;
  const auto compiled = compile({record}, {}, "lms");
  // The reference: the grammar reads the LM's words (jazz as <unk>) and
  // writes its own, composed and projected onto what it writes.
  root_.writeFile("/g.syms", "<eps> 0\n<unk> 1\nplay 2\nmusic 3\nstop 4\njazz 5\n");
  // Each line gives the word read and the word written. "play jazz" has its own path through state
  // 3, so that the <unk> arc writing jazz can follow only its own play.
  root_.writeFile("/g.txt", "0 1 play play\n1 2 music music\n0 2 stop stop\n0 3 play play\n3 2 <unk> jazz\n2\n");
  // The result is printed as words rather than numbers, because g.syms numbers them differently
  // from the compiled model; equivalent() compiles the words again with the model's symbols.
  const std::string reference = "set -e; cd " + root_.path() +
                                "; fstcompile --isymbols=lm.syms --osymbols=g.syms g.txt | fstarcsort > g.fst;"
                                " fstcompose lm.fst g.fst | fstproject --project_type=output | fstrmepsilon |"
                                " fstdeterminize | fstprint --acceptor --isymbols=g.syms";
  const auto printed = runProgram("/bin/bash", {"-c", reference}, "", true);
  ASSERT_EQ(printed.code, 0) << printed.output;
  EXPECT_TRUE(equivalent(compiled, "media.fst", printed.output));
  std::map<std::string, int64_t> metrics;
  for (const auto& metric : compiled.metrics) metrics[metric.name] = metric.value;
  EXPECT_TRUE(metrics.count("time_to_compose_with_slm_msec"));

  record.grammarScale = 0;
  try {
    compile({record}, {}, "lms");
    ADD_FAILURE() << "a grammar scale of 0";
  } catch (const srgs::UserErrorException& error) {
    EXPECT_STREQ(error.what(), "Invalid input SLM. When doing SLM composition, grammar scale can't be 0.");
  }
  // The scale is made valid again, so that the missing model "news" is what makes the next compile
  // throw.
  record.grammarScale = 1;
  record.slmModelName = "news";
  EXPECT_THROW(compile({record}, {}, "lms"), std::runtime_error) << "an LM the set lacks";
  SMC_DeallocateSLMResources("lms");
}

TEST_F(GenericCompileTest, ParserFailuresKeepTheirText) {
  // The item is never closed, so the XML is malformed.
  const std::string broken = "<grammar root=\"r\"><rule id=\"r\"><item>a</rule></grammar>";
  try {
    compile({grammarRecord(broken, "x.fst")});
    ADD_FAILURE() << "a grammar that does not parse";
  } catch (const srgs::GrxmlParserException& error) {
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(std::string(error.what()).rfind("GrxmlParserException", 0), 0u) << error.what();
  }
  const std::string words = grammar("<item>a</item>");
  // A record without an FST name is a runtime_error, while an unsupported normalization type below
  // is an invalid_argument.
  SMC_Grxml unnamed = grammarRecord(words, nullptr);
  EXPECT_THROW(compile({unnamed}), std::runtime_error);
  SMC_Grxml badType = grammarRecord(words, "n.fst");
  badType.normalizationType = 3;
  EXPECT_THROW(compile({badType}), std::invalid_argument);
}

}  // namespace
