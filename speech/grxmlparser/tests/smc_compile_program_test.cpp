/*
 * Runs the compile program as a user would and inspects what it prints and writes. A test writes
 * grammars and a JSON request into its own temporary directory, runs the program through shell(),
 * and then examines the output, the archive and the metrics with tar, jq and the OpenFst command
 * line tools, which must be on the path. SmcCompileProgramTest covers a generic compile, failures
 * and the request callback. StaticCompileProgramTest adds a small static model set and goes on to
 * pronunciations, thresholds, specialisation and provider modes.
 */
#include <gtest/gtest.h>

#include <string>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "smc_test_support.h"

namespace {

using smc_testing::grammar;

using port::testing::runProgram;
using port::testing::TempRoot;

class SmcCompileProgramTest : public ::testing::Test {
 protected:
  // With set -e the first failing command ends the script and gives its exit code. In a pipeline
  // just the last command counts, so a failure before a | has to be noticed in the output. The
  // script starts in root_, so a file written as "/x" is called "x" there.
  port::testing::ProgramResult shell(const std::string& script) {
    return runProgram("/bin/bash", {"-c", "set -e; cd " + root_.path() + "; " + script}, "", true);
  }
  // gtest makes a new fixture object for each test, so no files carry over from one test to
  // another.
  TempRoot root_{"smc_compile"};
};

TEST_F(SmcCompileProgramTest, AGenericCompileWritesTheArchiveAndItsMetrics) {
  // Neither the files nor the words are in text order, and mango from a.grxml falls between the
  // two words of b.grxml. So apple 1, mango 2, zebra 3 cannot come from the order of reading.
  root_.writeFile("/b.grxml", grammar("<item>zebra</item><item>apple</item>"));
  root_.writeFile("/a.grxml", grammar("<item>mango</item>"));
  root_.writeFile("/request.json",
                  R"({"compilation_id": "cli-1", "model_set": "generic",
                      "grammars": [{"file": "b.grxml", "fst_name": "b.fst"}, {"file": "a.grxml", "fst_name": "a.fst"}],
                      "output": "model.tgz", "metrics": "metrics.json"})");
  const auto compiled = shell(std::string(SMC_COMPILE) + " request.json");
  ASSERT_EQ(compiled.code, 0) << compiled.output;
  EXPECT_NE(compiled.output.find("status: 0"), std::string::npos) << compiled.output;

  const auto listed = shell("tar -tzf model.tgz | sort");
  ASSERT_EQ(listed.code, 0) << listed.output;
  // Sorting makes the list independent of the order in the archive. A generic model holds one
  // common table and no pronunciation FSTs, unlike the static one further down.
  EXPECT_EQ(listed.output, "_meta.txt\na.fst\nb.fst\ncommon_symbols.txt\n");

  // The common symbols are numbered in text order, whatever the grammars'.
  const auto printed = shell(
      "mkdir x; tar -xzf model.tgz -C x; fstprint --acceptor --isymbols=x/common_symbols.txt x/b.fst | cut -f3 | "
      "grep -v '^$' | sort | tr '\\n' ' '; echo; grep -v '^<eps>' x/common_symbols.txt | tr '\\t\\n' ': '");
  ASSERT_EQ(printed.code, 0) << printed.output;
  // The third field is a label on arc lines only; a final state's line may leave a bare state
  // number, so the words are looked for within the output.
  EXPECT_NE(printed.output.find("apple zebra"), std::string::npos) << printed.output;
  EXPECT_NE(printed.output.find("apple:1 mango:2 zebra:3"), std::string::npos) << printed.output;

  // Prints three lines: the object type, the number of metrics whose name does not end in _msec,
  // and whether the total is there. A generic compile thus reports times and no counts.
  const auto metrics = shell(
      "jq -r '.object_type_name, (.compile_metrics | keys | map(select(endswith(\"_msec\") | not)) | length), "
      "(.compile_metrics | has(\"total_compile_and_assemble_time_msec\"))' metrics.json");
  ASSERT_EQ(metrics.code, 0) << metrics.output;
  EXPECT_EQ(metrics.output, "smc_metrics\n0\ntrue\n");
}

TEST_F(SmcCompileProgramTest, FailuresPrintTheirStatusAndText) {
  root_.writeFile("/a.grxml", grammar("<item>mango</item>"));
  // Row by row: a model set that is neither generic nor allocated; a maximum without a minimum,
  // which is a user error and so status 1; and a manifest that does not exist, which already fails
  // at allocation.
  const struct {
    const char* request;
    int code;
    const char* printed;
  } cases[] = {
      {R"({"model_set": "nowhere", "grammars": [{"file": "a.grxml", "fst_name": "a.fst"}]})", 2,
       "status: 2\nerror: Modelset not found nowhere in smc_compile_and_assemble_supplemental_model\n"},
      {R"({"max_threshold": 5, "grammars": [{"file": "a.grxml", "fst_name": "a.fst"}]})", 1,
       "status: 1\nerror: PronFstMaxThreshold cannot be specified without a positive PronFstMinThreshold. in "
       "smc_compile_and_assemble_supplemental_model\n"},
      {R"({"model_sets": [{"id": "m", "model_id": "x", "manifest": "missing.json"}], "grammars": []})", 2,
       "allocate m status: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    root_.writeFile("/request.json", c.request);
    // Log lines on standard error are dropped so that the output starts with the status, and the
    // shell exits with the program's own code, which has to equal that status.
    const auto run = shell(std::string(SMC_COMPILE) + " request.json 2>/dev/null || exit $?");
    EXPECT_EQ(run.code, c.code) << run.output;
    EXPECT_EQ(run.output.rfind(c.printed, 0), 0u) << run.output;
  }
}

// The program allocates the request's model set and answers the request
// callback as scripted; the client's log lines go to standard error.
TEST_F(SmcCompileProgramTest, UnknownWordsReachTheScriptedRequestCallback) {
  smc_testing::writeToyModelSet(root_, "play\nmusic\n");
  root_.writeFile("/g.grxml", grammar("<item>play zebra</item><item>music</item>"));
  // With 1 the callback reports success and with 0 failure; the request itself is made in both
  // cases.
  for (const char* answer : {"1", "0"}) {
    SCOPED_TRACE(answer);
    root_.writeFile("/request.json",
                    std::string(R"({"compilation_id": "cli-2", "model_set": "toy",
                        "model_sets": [{"id": "toy", "model_id": "asr", "manifest": "m/manifest.json"}],
                        "pron_provider_mode": "external", "request_pronunciations_result": )") +
                        answer + R"(, "grammars": [{"file": "g.grxml", "fst_name": "g.fst"}]})");
    // The compile's status is not under test, so || true keeps set -e from ending the script
    // before err.txt is printed.
    const auto run = shell(std::string(SMC_COMPILE) + " request.json 2>err.txt || true; cat err.txt");
    // The text runs from the id to the end of the line, so zebra is the whole list: play and music
    // are in the vocabulary and are not asked for.
    EXPECT_NE(run.output.find("pronunciations requested for cli-2: zebra\n"), std::string::npos) << run.output;
    const bool refused =
        run.output.find("ERROR: requestPronunciationsCallback was unsuccessful for requestId: cli-2") !=
        std::string::npos;
    EXPECT_EQ(refused, std::string(answer) == "0") << run.output;
  }
}

// A static model set written the way a model's owner would: manifest and
// configuration by python, the G2P model (letters a and b to phones AH and
// B) by fstcompile; the vocabulary knows the phones, the output table the
// letters and the OOV markers.
constexpr const char* kStaticModelSet = R"SH(mkdir -p m
python3 - <<'PY'
import json
json.dump({"object_type_name": "ModelSetManifest", "object_type_version": 1, "default_model_name": "asr",
           "models": {"asr": {"config_file_path": "model.conf"}}}, open("m/manifest.json", "w"))
conf = {"search.vocabulary_filepath": '"words.txt"', "id2word.mapping_filepath": '"id2word.txt"',
        "supplemental_model_compiler.g2p_type": '"phonetisaurus"', "supplemental_model_compiler.g2p_model": '"g2p.fst"',
        "supplemental_model_compiler.g2p_nbest": "1", "supplemental_model_compiler.auto_add_word_boundary_markers": "0"}
open("m/model.conf", "w").write("".join("%s = %s\n" % item for item in conf.items()))
def table(path, symbols):
    open(path, "w").write("".join("%s %d\n" % (s, i) for i, s in enumerate(symbols)))
table("m/words.txt", ["<eps>", "play", "music", "AH[monophone]", "B[monophone]"])
table("m/id2word.txt", ["<eps>", "play", "music", "<oov>", "</oov>", "a", "b"])
table("m/letters.txt", ["<eps>", "|", "<s>", "</s>", "a", "b"])
table("m/phones.txt", ["<eps>", "|", "<s>", "</s>", "AH", "B"])
open("m/g2p.txt", "w").write("0 1 <s> <s>\n1 1 a AH 0.5\n1 1 b B 0.5\n1 2 </s> </s>\n2\n")
PY
fstcompile --isymbols=m/letters.txt --osymbols=m/phones.txt --keep_isymbols --keep_osymbols m/g2p.txt |
  fstarcsort --sort_type=ilabel > m/g2p.fst
)SH";

// Adds a static model set under m/ and one grammar to the base fixture, which supplies shell() and
// root_.
class StaticCompileProgramTest : public SmcCompileProgramTest {
 protected:
  // An ASSERT that fails here makes gtest skip the test body, so a model set that could not be
  // built is not mistaken for a failing compile.
  void SetUp() override {
    const auto made = shell(kStaticModelSet);
    ASSERT_EQ(made.code, 0) << made.output;
    root_.writeFile("/g.grxml", grammar("<item>play music</item><item>ab</item><item>ba</item>"));
    // "ab" gets AH B from this file, while "ba" is left to the G2P, which goes letter by letter
    // and gives B AH.
    root_.writeFile("/g.prons", "ab AH B\n");
  }
  // Compiles g.grxml ("ab" with a custom pronunciation, "ba" unknown) into
  // x/ with the thresholds given as request members.
  port::testing::ProgramResult compile(const std::string& thresholds) {
    // `thresholds` goes in right after the last member, so it must be empty or begin with a comma,
    // like , "min_threshold": 2.
    root_.writeFile("/request.json",
                    R"({"compilation_id": "static-cli", "model_set": "toy",
                        "model_sets": [{"id": "toy", "model_id": "asr", "manifest": "m/manifest.json"}],
                        "grammars": [{"file": "g.grxml", "fst_name": "g.fst", "custom_prons": "g.prons"}],
                        "output": "model.tgz", "metrics": "metrics.json")" +
                        thresholds + "}");
    // x/ is made anew so that no files of an earlier compile stay in it. If the program fails, set
    // -e stops the script before that, and the result carries the program's exit code.
    return shell(std::string(SMC_COMPILE) + " request.json 2>/dev/null; rm -rf x; mkdir x; tar -xzf model.tgz -C x");
  }
};

TEST_F(StaticCompileProgramTest, TheArchiveHoldsTheTablesAndPronunciationFsts) {
  const auto compiled = compile("");
  ASSERT_EQ(compiled.code, 0) << compiled.output;
  EXPECT_NE(compiled.output.find("status: 0"), std::string::npos) << compiled.output;
  const auto listed = shell("tar -tzf model.tgz | sort");
  // The custom pronunciation came with g.grxml, and its FST is named after word and grammar; the
  // one made by the G2P is named after the word alone.
  EXPECT_EQ(listed.output,
            "_meta.txt\ncommon_symbols.txt\ncustom_prons/ab_g.fst\ng.fst\ngraphemes.txt\nisymbols.txt\noov/ba.fst\n"
            "osymbols.txt\nphonemes.txt\n");

  // The unknown word spelt by the G2P, its letters between the markers.
  const std::string arcs = " | awk 'NF >= 4 { printf \"%s:%s \", $3, $4 }'";
  const auto oov = shell("fstprint --isymbols=x/phonemes.txt --osymbols=x/graphemes.txt x/oov/ba.fst" + arcs);
  ASSERT_EQ(oov.code, 0) << oov.output;
  // Input labels are phones and output labels are letters, so B:b followed by AH:a spells "ba".
  // The markers stand on the letter side, against epsilon on the phone side.
  EXPECT_EQ(oov.output, "<eps>:<oov> B[monophone]:b AH[monophone]:a <eps>:</oov> ");
  const auto custom =
      shell("fstprint --isymbols=x/phonemes.txt --osymbols=x/graphemes.txt x/custom_prons/ab_g.fst" + arcs);
  ASSERT_EQ(custom.code, 0) << custom.output;
  // fstprint lists arcs state by state, not along the path, so the place of </oov> in this text
  // depends on the state numbers and not just on the spelling.
  EXPECT_EQ(custom.output, "<eps>:<oov> AH[monophone]:a <eps>:</oov> B[monophone]:b ");

  // The grammar equals a reference compiled over words of its own and
  // relabelled onto the archive's labels: the known words' keys in the
  // common table, the custom pronunciation's and the unknown word's
  // nonterminal labels.
  const auto equal = shell(R"SH(
    printf '<eps> 0\nplay 1\nmusic 2\nab 3\nba 4\n' > ref.syms
    printf '0 1 play\n1 2 music\n0 2 ab\n0 2 ba\n2\n' | fstcompile --acceptor --isymbols=ref.syms > ref.fst
    key() { awk -v s="$2" '$1 == s { print $2 }' "$1"; }
    printf '1 %s\n2 %s\n3 %s\n4 %s\n' "$(key x/common_symbols.txt play)" "$(key x/common_symbols.txt music)" \
      "$(key x/common_symbols.txt custom_prons/ab_g.fst)" "$(key x/isymbols.txt ba)" > pairs.txt
    fstrelabel --allow_negative_labels --relabel_ipairs=pairs.txt --relabel_opairs=pairs.txt ref.fst | fstrmepsilon | fstdeterminize > a.fst
    fstrmepsilon x/g.fst | fstdeterminize > b.fst
    fstequivalent a.fst b.fst && echo equivalent)SH");
  // fstequivalent wants epsilon-free deterministic acceptors, hence fstrmepsilon and
  // fstdeterminize on both sides. Nonterminal labels are negative, hence the flag on fstrelabel.
  // The word is printed only when the two FSTs match.
  EXPECT_NE(equal.output.find("equivalent"), std::string::npos) << equal.output;

  // One total per name: as many names as the text holds members (but the
  // three of the envelope), the compile's phases and OOV counts among them.
  const auto metrics = shell(
      "jq -r '.compile_metrics | keys | length' metrics.json; echo $(( $(grep -o '\"[a-z_0-9]*\":' metrics.json | "
      "wc -l) - 3 )); jq -r '.compile_metrics | [.total_number_of_oov, "
      ".total_num_of_oov_fsts_generated, .max_num_of_pron_fsts_referenced, (has(\"time_to_reconcile_msec\") | "
      "tostring), (has(\"time_to_compile_grxmls_msec\") | tostring)] | join(\" \")' metrics.json");
  ASSERT_EQ(metrics.code, 0) << metrics.output;
  const auto lines = metrics.output.find('\n');
  ASSERT_NE(lines, std::string::npos);
  // The number of names is not fixed here; the two ways of counting just have to agree. jq merges
  // a repeated name while grep counts it twice, so a duplicate makes the second number larger. The
  // last line stands for one unknown word, one FST made for it and two pronunciation FSTs
  // referenced.
  const std::string count = metrics.output.substr(0, lines);
  EXPECT_EQ(metrics.output, count + "\n" + count + "\n1 1 2 true true\n");
}

// Both words name one pronunciation FST each (2 referenced): the unknown
// word's FST is spliced into the grammar only when 2 is above the minimum
// and below the maximum.
TEST_F(StaticCompileProgramTest, PronunciationsAreSplicedInOnlyBetweenTheThresholds) {
  // In order: without a minimum nothing is replaced; 2 is not above 2; 2 is above 1; 2 lies
  // between 1 and 3; and with a maximum of 2 the count has reached it, so nothing is replaced and
  // the overrun is reported.
  const struct {
    const char* thresholds;
    const char* metrics;  // replaced_prons, over_pron_fst_max_threshold
  } cases[] = {
      {"", "0 0"},
      {R"(, "min_threshold": 2)", "0 0"},
      {R"(, "min_threshold": 1)", "1 0"},
      {R"(, "min_threshold": 1, "max_threshold": 3)", "1 0"},
      {R"(, "min_threshold": 1, "max_threshold": 2)", "0 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thresholds);
    const auto compiled = compile(c.thresholds);
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    const auto metrics = shell(
        "jq -r '.compile_metrics | \"\\(.replaced_prons) \\(.over_pron_fst_max_threshold) "
        "\\(.max_num_of_pron_fsts_referenced)\"' metrics.json");
    // The trailing 2 is the number of references, the same in each row whether or not the FST was
    // spliced in.
    EXPECT_EQ(metrics.output, std::string(c.metrics) + " 2\n");
    // Spliced in, the unknown word's label gives way to its phones.
    const auto labels = shell(
        "ba=$(awk '$1 == \"ba\" { print $2 }' x/isymbols.txt); b=$(awk '$1 == \"B[monophone]\" { print $2 }' "
        "x/phonemes.txt); fstprint x/g.fst | awk -v ba=$ba -v b=$b '$3 == ba { n++ } $3 == b { p++ } "
        "END { print (n ? \"label\" : \"\") (p ? \"phones\" : \"\") }'");
    // A grammar holding both the label and the phones would print "labelphones" and match neither
    // text, so no arc with the word's label may remain after splicing.
    EXPECT_EQ(labels.output, std::string(c.metrics)[0] == '1' ? "phones\n" : "label\n");
  }
}

// A generic model's FSTs are put into the static model's labels, its
// unknown words given pronunciation FSTs; a model compiled against a static
// model set is no generic one and is refused.
TEST_F(StaticCompileProgramTest, AGenericModelIsSpecialisedAndAStaticOneRefused) {
  root_.writeFile("/gen.grxml", grammar("<item>play music</item><item>ba</item>"));
  // The request names no model set and yields a generic model, which is what specialise() needs as
  // its input.
  root_.writeFile("/generic.json", R"({"grammars": [{"file": "gen.grxml", "fst_name": "gen.fst"}],
                                      "output": "generic.tgz"})");
  ASSERT_EQ(shell(std::string(SMC_COMPILE) + " generic.json 2>/dev/null").code, 0);
  // || true lets the refused cases return their output too; the status is read from the text, not
  // from the exit code. The grammar list is empty because the grammars come out of the archive.
  const auto specialise = [&](const std::string& model) {
    root_.writeFile("/special.json", R"({"model_set": "toy", "specialize": ")" + model + R"(",
        "model_sets": [{"id": "toy", "model_id": "asr", "manifest": "m/manifest.json"}],
        "grammars": [], "output": "special.tgz", "metrics": "special_metrics.json"})");
    return shell(std::string(SMC_COMPILE) + " special.json 2>/dev/null || true");
  };
  const auto specialised = specialise("generic.tgz");
  // The progress lines and the status are matched as one block, which also fixes their order.
  EXPECT_NE(specialised.output.find(
                "Starting specialization\nSpecializing generic model starts\nSpecialization successful!\nstatus: 0\n"),
            std::string::npos)
      << specialised.output;
  // test -e exits with 1 when the file does not exist. The request does name a metrics path, so
  // the absence is the program's doing.
  EXPECT_EQ(shell("test -e special_metrics.json").code, 1) << "a specialisation reports no metrics";
  const auto listed = shell("tar -tzf special.tgz | sort");
  // These are the tables of a static compile, and ba now has an FST under oov/. There is no
  // custom_prons/, as gen.grxml brought no pronunciations of its own.
  EXPECT_EQ(listed.output,
            "_meta.txt\ncommon_symbols.txt\ngen.fst\ngraphemes.txt\nisymbols.txt\noov/ba.fst\nosymbols.txt\n"
            "phonemes.txt\n");
  // The reference already has play as 1 and music as 2, their keys in words.txt, so just ba needs
  // a new label. Numbered in text order, the generic model would have ba 1, music 2 and play 3;
  // the match therefore shows that play was moved to the static model's key.
  const auto equal = shell(R"SH(
    rm -rf y; mkdir y; tar -xzf special.tgz -C y
    printf '<eps> 0\nplay 1\nmusic 2\nba 3\n' > ref.syms
    printf '0 1 play\n1 2 music\n0 2 ba\n2\n' | fstcompile --acceptor --isymbols=ref.syms > ref.fst
    printf '3 %s\n' "$(awk '$1 == "ba" { print $2 }' y/isymbols.txt)" > pairs.txt
    fstrelabel --allow_negative_labels --relabel_ipairs=pairs.txt --relabel_opairs=pairs.txt ref.fst |
      fstrmepsilon | fstdeterminize > a.fst
    fstrmepsilon y/gen.fst | fstdeterminize > b.fst
    fstequivalent a.fst b.fst && echo equivalent; awk '$1 == "play" || $1 == "music"' y/common_symbols.txt | sort)SH");
  EXPECT_EQ(equal.output, "equivalent\nmusic\t2\nplay\t1\n") << "the static model's own keys";

  // compile() leaves model.tgz, built against the toy model set. It holds oov/ba.fst as well, but
  // the message is expected to name the custom pronunciation.
  ASSERT_EQ(compile("").code, 0);
  const auto refused = specialise("model.tgz");
  EXPECT_NE(refused.output.find("status: 1\nerror: Supplemental model contains a static model specific artifact "
                                "\"custom_prons/ab_g.fst\", can only specialize generic models in "
                                "smc_specialize_supplemental_model\n"),
            std::string::npos)
      << refused.output;
  // A file that cannot be opened does not count as a user error: it gives status 2, where the
  // wrong kind of model gives 1.
  const auto missing = specialise("nowhere.tgz");
  EXPECT_NE(missing.output.find("status: 2\nerror: Could not open file nowhere.tgz in smc_specialize_supplemental_model"),
            std::string::npos)
      << missing.output;
}

// Who spells the unknown word: the model's G2P (internal), the client's
// answer (external), or the G2P while the client is asked too (shadow).
TEST_F(StaticCompileProgramTest, TheProviderModeChoosesWhoSpellsUnknownWords) {
  // The client spells "ba" as AH B, the reverse of the G2P's B AH, so the arcs show whose answer
  // was used. With shadow they are the G2P's, even though the client was asked.
  const struct {
    const char* mode;
    const char* arcs;
  } cases[] = {
      {"internal", "<eps>:<oov> B[monophone]:b AH[monophone]:a <eps>:</oov> "},
      {"external", "<eps>:<oov> AH[monophone]:b B[monophone]:a <eps>:</oov> "},
      {"shadow", "<eps>:<oov> B[monophone]:b AH[monophone]:a <eps>:</oov> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The raw string ends inside the quotes of the mode's value; the mode and the closing quote
    // are appended, and compile() adds the final brace.
    const auto compiled = compile(std::string(R"(, "request_pronunciations_result": 1, "pronunciations": {"ba": ["AH B"]},
                                                  "pron_provider_mode": ")") + c.mode + "\"");
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    // Compares two truth values, so the test fails both when external or shadow does not ask the
    // client and when internal does.
    EXPECT_EQ(compiled.output.find("pronunciations requested for static-cli: ") != std::string::npos,
              std::string(c.mode) != "internal")
        << compiled.output;
    const auto arcs = shell("fstprint --isymbols=x/phonemes.txt --osymbols=x/graphemes.txt x/oov/ba.fst | "
                            "awk 'NF >= 4 { printf \"%s:%s \", $3, $4 }'");
    EXPECT_EQ(arcs.output, c.arcs);
  }
}

}  // namespace
