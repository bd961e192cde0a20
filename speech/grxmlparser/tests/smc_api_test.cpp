/*
 * Tests the C interface of the compiler and the services behind it: how exceptions become status
 * codes and error buffers, the defaults of the parameter structs, the log sink, the client's
 * pronunciations and the choice of labels. The client is played by plain functions that work on
 * globals, since the C callbacks carry no user data pointer. Callbacks and settings are
 * process-wide and last from one test to the next. The fixture resets just the recorded lines and
 * the logging callback; other settings stay as the last call left them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"
#include "smc_status.h"
#include "srgs/compiler_errors.h"
#include "srgs/smc_api.h"
#include "srgs/smc_services.h"

namespace {

using Line = std::tuple<int, std::string, std::string>;
// Holds level, name and message of the lines recordLine gets. Tests clear it between steps because
// they compare the whole vector.
std::vector<Line> gLines;

void recordLine(int32_t level, const char* name, const char* message) { gLines.emplace_back(level, name, message); }
void throwingLine(int32_t, const char*, const char*) { throw std::runtime_error("client broke"); }
void throwingOther(int32_t, const char*, const char*) { throw 7; }

// Leaves the process-wide logging callback as it found it (none).
class SmcApiTest : public ::testing::Test {
 protected:
  void SetUp() override { gLines.clear(); }
  void TearDown() override { srgs::smcSettings().logging = nullptr; }
};

// Reads up to the NUL, so it depends on the buffer being terminated; a null data pointer reads as
// empty text.
std::string textOf(const SMC_Buffer& buffer) {
  return buffer.data ? std::string(reinterpret_cast<const char*>(buffer.data)) : std::string();
}

TEST_F(SmcApiTest, FailureKindsGiveTheirStatusAndText) {
  struct Case {
    // A function, not an exception object, since the rows throw unrelated types, one of them a
    // plain int.
    std::function<void()> raise;
    int32_t status;
    std::string text;
  };
  // User errors, callback errors and syntax errors give 1, a timeout 3 and the other rows 2. The
  // three GrxmlParser exceptions put their class name before the text; the other std exceptions
  // give their text as it is.
  const std::vector<Case> cases = {
      {[] { throw srgs::UserErrorException("bad threshold"); }, 1, "bad threshold"},
      {[] { throw srgs::GrxmlParserTimeoutException("Stopped."); }, 3, "GrxmlParserTimeoutException: Stopped."},
      {[] { throw srgs::GrxmlParserCallbackException("not set"); }, 1, "GrxmlParserCallbackException: not set"},
      {[] { throw srgs::GrxmlParserExceptionSyntaxError("line 3"); }, 1, "GrxmlParserExceptionSyntaxError: line 3"},
      {[] { throw std::runtime_error("Modelset not found x"); }, 2, "Modelset not found x"},
      {[] { throw std::invalid_argument("Unknown PronProviderMode: External"); }, 2,
       "Unknown PronProviderMode: External"},
      {[] { throw 42; }, 2, "unhandled and unknown C++ exception"},
  };
  SMCApi_SetLoggingCallback(recordLine);
  for (const auto& c : cases) {
    gLines.clear();
    SMC_Buffer error{0, nullptr};
    const int32_t status = srgs::detail::guarded("smc_compile_and_assemble_supplemental_model", &error, [&] {
      c.raise();
      // Not reached, since raise() throws on each row; it gives the lambda the int result that
      // guarded hands back on success.
      return 0;
    });
    const std::string expected = c.text + " in smc_compile_and_assemble_supplemental_model";
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_EQ(textOf(error), expected);
    EXPECT_EQ(error.size, expected.size() + 1) << "the size counts the terminating NUL";
    ASSERT_EQ(gLines.size(), 1u);
    // The same text goes to the error buffer and to the log, at level 2.
    EXPECT_EQ(gLines[0], Line(2, "ERROR", expected));
    // The buffer is released in each round because the next one starts with a new, empty
    // SMC_Buffer. Releasing also nulls the data pointer.
    smc_release(&error);
    EXPECT_EQ(error.data, nullptr);
    // Without an error buffer the status is the same.
    EXPECT_EQ(srgs::detail::guarded("f", nullptr, [&] { c.raise(); return 0; }), c.status);
  }
  EXPECT_EQ(srgs::detail::guarded("f", nullptr, [] { return 0; }), 0);
}

TEST_F(SmcApiTest, CompilationDefaultsLeaveTheRequiredFields) {
  SMC_Grxml grammar{};
  SMC_Buffer output{};
  SMC_CompilationParameters p;
  // Filling the struct with 0x5A makes a field that the initializer skips stand out. The five
  // fields below are set before the call, since it has to leave them as they are.
  std::memset(&p, 0x5A, sizeof(p));
  p.compilationId = "id";
  p.grxmlsArr = &grammar;
  p.grxmlsCount = 1;
  p.modelSetId = "set";
  p.outputSupplementalModel = &output;
  initialize_compilation_parameters(&p);
  EXPECT_STREQ(p.compilationId, "id");
  EXPECT_EQ(p.grxmlsArr, &grammar);
  EXPECT_EQ(p.grxmlsCount, 1);
  EXPECT_STREQ(p.modelSetId, "set");
  EXPECT_EQ(p.outputSupplementalModel, &output);
  EXPECT_EQ(p.dfmsArr, nullptr);
  EXPECT_EQ(p.dfmsCount, 0);
  EXPECT_EQ(p.externalFstsArr, nullptr);
  EXPECT_EQ(p.externalFstsCount, 0);
  EXPECT_EQ(p.slmModelSetId, nullptr);
  EXPECT_EQ(p.errorMessage, nullptr);
  EXPECT_EQ(p.parserFlag, 0);
  EXPECT_EQ(p.reserved, 0xDEADu);
  EXPECT_EQ(p.pronFstMinThreshold, -1);
  EXPECT_EQ(p.pronFstMaxThreshold, -1);
  EXPECT_EQ(p.timeoutMs, -1);
  EXPECT_EQ(p.pronProviderMode, nullptr);

  SMC_SpecializationParameters s;
  std::memset(&s, 0x5A, sizeof(s));
  // This initializer nulls the id, path and output fields too, unlike the one for compilation, so
  // a caller must fill them in after the call.
  initialize_specialization_parameters(&s);
  EXPECT_EQ(s.compilationId, nullptr);
  EXPECT_EQ(s.genericModelPath, nullptr);
  EXPECT_EQ(s.modelSetId, nullptr);
  EXPECT_EQ(s.outputSupplementalModel, nullptr);
  EXPECT_EQ(s.errorMessage, nullptr);
  EXPECT_EQ(std::make_tuple(s.pronFstMinThreshold, s.pronFstMaxThreshold, s.timeoutMs), std::make_tuple(-1, -1, -1));

  SMC_Buffer cleared{0, nullptr};
  // Releasing a buffer that holds nothing, or no buffer at all, has to be harmless.
  smc_release(&cleared);
  smc_release(nullptr);
  EXPECT_EQ(cleared.data, nullptr);
}

TEST_F(SmcApiTest, LogSinkWithAndWithoutTheClientsCallback) {
  testing::internal::CaptureStdout();
  // No callback is set yet, so the level decides: of the six lines, 1 and 2 are printed.
  for (int level = 1; level <= 6; ++level) srgs::smcLog(level, "line " + std::to_string(level));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FATAL: line 1\nERROR: line 2\n")
      << "without a callback only FATAL and ERROR reach standard output";

  SMCApi_SetLoggingCallback(recordLine);
  // With a callback that filter is gone: level 5 reaches the client, though it would not have been
  // printed.
  srgs::smcLog(5, "debug line");
  EXPECT_EQ(gLines, (std::vector<Line>{Line(5, "DEBUG", "debug line")}));

  // The sink catches what the client's callback throws, so it does not reach the code that logs,
  // and prints the level, the message and the exception's text instead.
  SMCApi_SetLoggingCallback(throwingLine);
  testing::internal::CaptureStdout();
  srgs::smcLog(3, "warned");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Caught exception from client logging callback function.\n  Log level: 3\n  Log message: warned\n"
            "  Client exception: client broke\n");
  // An exception not derived from std::exception has no text to print, hence "unknown".
  SMCApi_SetLoggingCallback(throwingOther);
  testing::internal::CaptureStdout();
  srgs::smcLog(4, "info");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Caught exception from client logging callback function.\n  Log level: 4\n  Log message: info\n"
            "  Client exception: unknown\n");
}

// Secure mode can only be turned off, so this one test sees both states.
TEST_F(SmcApiTest, EngineLinesReachTheClientRedactedUntilSecureModeIsOff) {
  // Stops here if secure mode is already off, as the redaction checked below could not be seen
  // then.
  ASSERT_TRUE(srgs::smcSettings().secureMode) << "on from load";
  SMCApi_SetLoggingCallback(recordLine);
  ravix::util::logMessage(4, "plain line");
  ravix::util::logRedactedMessage(4, "word hello is unknown", "a word is unknown");
  // With secure mode on, an empty redacted text drops the line: three calls, two lines.
  ravix::util::logRedactedMessage(4, "word secret", "");
  // The engine names the thread's logging context before a plain line.
  EXPECT_EQ(gLines, (std::vector<Line>{Line(4, "INFO", "{SMC} plain line"), Line(4, "INFO", "a word is unknown")}));
  gLines.clear();
  EXPECT_EQ(SmcApi_TurnOffSecureMode(), 0);
  ravix::util::logRedactedMessage(4, "word hello is unknown", "a word is unknown");
  // With secure mode off the plain text is used even when it is empty, so this call does deliver a
  // line, unlike the one with an empty redacted text above.
  ravix::util::logRedactedMessage(4, "", "redacted only");
  EXPECT_EQ(gLines, (std::vector<Line>{Line(4, "INFO", "word hello is unknown"), Line(4, "INFO", "")}));
}

// The response points into gWords, whose entries point into gProns and gOther. They are globals so
// that these pointers stay valid after the callback has returned.
std::vector<const char*> gProns = {"h eh l ow", "h ah l ow"};
std::vector<const char*> gOther = {"x"};
std::vector<SMC_WordPronunciations> gWords;
SMC_GetPronunciationsResponse gResponse;
std::string gAskedFor;

// Hands out the address of gResponse, so a test changes the client's answer by editing that
// global.
SMC_GetPronunciationsResponse* answer(const char* id) {
  gAskedFor = id;
  return &gResponse;
}
SMC_GetPronunciationsResponse* noAnswer(const char*) { return nullptr; }

TEST_F(SmcApiTest, ExternalPronunciationsFromTheClient) {
  // Returns the text of the error, or an empty string when the fetch succeeds.
  const auto errorOf = [](const std::string& id) {
    try {
      srgs::fetchExternalPronunciations(id);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  SMCApi_SetGetPronunciationsCallback(nullptr);
  EXPECT_EQ(errorOf("r"), "GetPronunciationsCallback is not set");
  SMCApi_SetGetPronunciationsCallback(noAnswer);
  EXPECT_EQ(errorOf("r"), "SMC_GetPronunciationsResponse was null");

  // The first "hello" has two pronunciations and the second one, so the map shows which was kept.
  // A word without pronunciations still gets an entry, with an empty list.
  gWords = {{"hello", gProns.data(), 2}, {"hello", gOther.data(), 1}, {"none", nullptr, 0}};
  // Has to follow the assignment to gWords, which may move the vector's storage and leave an older
  // data() pointer dangling.
  gResponse = {gWords.data(), 3, 0};
  SMCApi_SetGetPronunciationsCallback(answer);
  // The request id is bound here and reaches the client when fetch() runs.
  const auto fetch = srgs::makeExternalPronunciationsFetcher("request-7");
  const auto map = fetch();
  EXPECT_EQ(gAskedFor, "request-7");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("hello"), (std::vector<std::string>{"h eh l ow", "h ah l ow"})) << "the first entry wins";
  EXPECT_TRUE(map.at("none").empty());

  // The words are still in place, but a nonzero error code makes the fetch fail regardless.
  gResponse.errorCode = 5;
  EXPECT_EQ(errorOf("r"), "Error while getting external pronunciations");
  // TearDown does not reset this callback, so the test does.
  SMCApi_SetGetPronunciationsCallback(nullptr);
}

int gAsked = 0;
SMC_GetPronunciationsResponse* countedAnswer(const char* id) {
  ++gAsked;
  return answer(id);
}

TEST_F(SmcApiTest, TheLazyProviderAsksTheClientOnceOnItsFirstLookup) {
  gWords = {{"hello", gProns.data(), 2}};
  gResponse = {gWords.data(), 1, 0};
  gAsked = 0;
  SMCApi_SetGetPronunciationsCallback(countedAnswer);
  const auto provider = srgs::makeLazyBatchPronProvider(srgs::makeExternalPronunciationsFetcher("req"));
  EXPECT_EQ(gAsked, 0) << "nothing asked before a lookup";
  EXPECT_EQ(provider->provide("hello"), (std::vector<std::string>{"h eh l ow", "h ah l ow"}));
  // The first lookup fetched the whole batch, so a word that is not in it gives an empty list
  // without asking again.
  EXPECT_TRUE(provider->provide("other").empty());
  EXPECT_EQ(gAsked, 1);

  gResponse.errorCode = 1;
  const auto failing = srgs::makeLazyBatchPronProvider(srgs::makeExternalPronunciationsFetcher("req"));
  // The first lookup raises the fetch error and takes the count from 1 to 2. The second finds no
  // words and does not ask; otherwise the count would be 3.
  EXPECT_THROW(failing->provide("hello"), std::runtime_error);
  EXPECT_TRUE(failing->provide("hello").empty()) << "a failed fetch is not repeated";
  EXPECT_EQ(gAsked, 2);
  SMCApi_SetGetPronunciationsCallback(nullptr);
}

std::string treatmentT1(const std::string&, int32_t, const std::string&) { return "T1"; }

TEST_F(SmcApiTest, TheLabelChoiceFollowsTheSplitbenchTreatment) {
  SMCApi_SetLoggingCallback(recordLine);
  // Applies both settings, clears the log and returns the choice with the last line logged, so one
  // comparison can cover the decision and its message.
  const auto choice = [](int32_t type, const std::string& definitions) {
    SmcApi_SetSplitbenchCallbackCacheType(type);
    SmcApi_SetSplitbenchDefinitionsFile(definitions.c_str());
    gLines.clear();
    const bool self = srgs::useSelfGeneratedLabels("compile-1");
    return std::make_pair(self, gLines.empty() ? std::string() : std::get<2>(gLines.back()));
  };
  const std::string self = "Building supplemental model with self generated labels.";
  const std::string fromModel = "Building supplemental model with labels from static model.";
  EXPECT_EQ(choice(1, ""), std::make_pair(true, self)) << "the initial settings";

  const port::testing::TempRoot root("smclabels");
  // Lists an experiment of another name, so the lookup fails even with the client's callback in
  // place; listed.json names the one that is looked up.
  const std::string other =
      root.writeFile("/other.json", R"({"splitbench_definitions":[{"name":"E","seed_type":"customerId"}]})");
  const std::string listed = root.writeFile(
      "/listed.json",
      R"({"splitbench_definitions":[{"name":"ORLIN_ZARNFST_RELABEL_WITH_SELF_GENERATED_LABEL_219964","seed_type":"customerId"}]})");
  // From here the client answers T1, which selects self generated labels; the fallback C selects
  // the static model's.
  SmcApi_SetSplitbenchValueCallback(treatmentT1);
  EXPECT_EQ(choice(0, other).first, false) << "an experiment the definitions lack answers C";
  EXPECT_EQ(choice(0, other).second, fromModel);
  EXPECT_EQ(choice(0, listed), std::make_pair(true, self)) << "the client's treatment";
  SmcApi_SetSplitbenchValueCallback(nullptr);
  EXPECT_EQ(choice(0, listed).first, false) << "no value callback: C";
  SmcApi_SetSplitbenchCallbackCacheType(7);
  // The inner catch checks the text and rethrows, so that EXPECT_THROW can check the type; if
  // nothing is thrown, EXPECT_THROW fails.
  EXPECT_THROW(
      {
        try {
          srgs::useSelfGeneratedLabels("compile-2");
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Unsupported splitbench callback cache type.");
          throw;
        }
      },
      std::runtime_error);
  // These settings outlive the test, so the initial cache type 1 and the empty path are put back.
  SmcApi_SetSplitbenchCallbackCacheType(1);
  SmcApi_SetSplitbenchDefinitionsFile("");
}

TEST_F(SmcApiTest, SettingsAndModelSetNames) {
  EXPECT_EQ(SmcApi_SetSplitbenchDefinitionsFile(nullptr), 2) << "a null path is refused";
  EXPECT_EQ(SmcApi_SetSplitbenchDefinitionsFile("/tmp/defs.json"), 0);
  EXPECT_EQ(SmcApi_SetSplitbenchCallbackCacheType(0), 0);
  EXPECT_EQ(srgs::smcSettings().splitbenchDefinitionsFile, "/tmp/defs.json");
  EXPECT_EQ(srgs::smcSettings().splitbenchCacheType, 0);
  EXPECT_EQ(SmcApi_SetSplitbenchCallbackCacheType(1), 0);
  for (const char* id : {"generic", "generic-transducer"}) EXPECT_TRUE(srgs::isGenericModelSet(id)) << id;
  // Names must match exactly: another case, a trailing blank or a longer name makes it no generic
  // model set.
  for (const char* id : {"Generic", "generic ", "generic-", "", "generic-transducers"})
    EXPECT_FALSE(srgs::isGenericModelSet(id)) << id;
  // An accepted type comes back as an unsigned number; 3 is already out of range.
  EXPECT_EQ(srgs::checkNormalizationType(2), 2u);
  try {
    srgs::checkNormalizationType(3);
    ADD_FAILURE() << "type 3 accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Unknown SMC_Normalization_Type provided: 3");
  }
}

}  // namespace
