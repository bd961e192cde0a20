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
  port::testing::ProgramResult shell(const std::string& script) {
    return runProgram("/bin/bash", {"-c", "set -e; cd " + root_.path() + "; " + script}, "", true);
  }
  TempRoot root_{"smc_compile"};
};

TEST_F(SmcCompileProgramTest, AGenericCompileWritesTheArchiveAndItsMetrics) {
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
  EXPECT_EQ(listed.output, "_meta.txt\na.fst\nb.fst\ncommon_symbols.txt\n");

  // The common symbols are numbered in text order, whatever the grammars'.
  const auto printed = shell(
      "mkdir x; tar -xzf model.tgz -C x; fstprint --acceptor --isymbols=x/common_symbols.txt x/b.fst | cut -f3 | "
      "grep -v '^$' | sort | tr '\\n' ' '; echo; grep -v '^<eps>' x/common_symbols.txt | tr '\\t\\n' ': '");
  ASSERT_EQ(printed.code, 0) << printed.output;
  EXPECT_NE(printed.output.find("apple zebra"), std::string::npos) << printed.output;
  EXPECT_NE(printed.output.find("apple:1 mango:2 zebra:3"), std::string::npos) << printed.output;

  const auto metrics = shell(
      "jq -r '.object_type_name, (.compile_metrics | keys | map(select(endswith(\"_msec\") | not)) | length), "
      "(.compile_metrics | has(\"total_compile_and_assemble_time_msec\"))' metrics.json");
  ASSERT_EQ(metrics.code, 0) << metrics.output;
  EXPECT_EQ(metrics.output, "smc_metrics\n0\ntrue\n");
}

TEST_F(SmcCompileProgramTest, FailuresPrintTheirStatusAndText) {
  root_.writeFile("/a.grxml", grammar("<item>mango</item>"));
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
  for (const char* answer : {"1", "0"}) {
    SCOPED_TRACE(answer);
    root_.writeFile("/request.json",
                    std::string(R"({"compilation_id": "cli-2", "model_set": "toy",
                        "model_sets": [{"id": "toy", "model_id": "asr", "manifest": "m/manifest.json"}],
                        "pron_provider_mode": "external", "request_pronunciations_result": )") +
                        answer + R"(, "grammars": [{"file": "g.grxml", "fst_name": "g.fst"}]})");
    const auto run = shell(std::string(SMC_COMPILE) + " request.json 2>err.txt || true; cat err.txt");
    EXPECT_NE(run.output.find("pronunciations requested for cli-2: zebra\n"), std::string::npos) << run.output;
    const bool refused =
        run.output.find("ERROR: requestPronunciationsCallback was unsuccessful for requestId: cli-2") !=
        std::string::npos;
    EXPECT_EQ(refused, std::string(answer) == "0") << run.output;
  }
}

}  // namespace
