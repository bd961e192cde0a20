/*
 * Drives the C compile entry points end to end on small in-memory grammars and checks the status,
 * the error text, the packed model and the metrics report. A fixture holds one request whose
 * pointers lead to its own buffers; a test changes some fields, makes the call, and then reads the
 * two buffers. The client callbacks are plain functions with no user pointer, so what they receive
 * lands in namespace-scope variables that the fixture or the test resets. Callbacks and hooks
 * belong to the process, so a test that sets one takes it away again before the next runs.
 */
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix/util/json.h"
#include "srgs/generic_compile.h"
#include "srgs/smc_api.h"
#include "srgs/smc_services.h"
#include "smc_test_support.h"

namespace {

using smc_testing::grammar;
using smc_testing::grammarRecord;
using smc_testing::writeToyModelSet;

struct Report {
  std::string id;
  std::string json;
};
std::vector<Report> gReports;

void recordMetrics(const char* id, const char* json) { gReports.push_back({id, json}); }
void throwingMetrics(const char*, const char*) { throw std::runtime_error("metrics broke"); }
// An int is no std::exception, so only a catch-all handler can stop it, and the expected message
// has no client text to add.
void throwingOtherMetrics(const char*, const char*) { throw 3; }

// Reads up to the terminating zero and ignores size, so it fits error texts but would cut a binary
// model at its first zero byte. A buffer without data gives an empty string.
std::string textOf(const SMC_Buffer& buffer) {
  return buffer.data ? std::string(reinterpret_cast<const char*>(buffer.data)) : std::string();
}

// Goes by size, so zero bytes inside a model are kept. Call it only once a compile has filled the
// buffer: model_ starts with size 7 and a null pointer, which would be read.
std::vector<unsigned char> bytesOf(const SMC_Buffer& buffer) {
  return std::vector<unsigned char>(buffer.data, buffer.data + buffer.size);
}

class SmcCompileTest : public ::testing::Test {
 protected:
  // Tests with several cases also call this by hand to get back the default request. It does not
  // release model_ or error_, so a case must do that first or the next call overwrites the
  // pointers.
  void SetUp() override {
    gReports.clear();
    srgs::smcSettings().metrics = recordMetrics;
    initialize_compilation_parameters(&request_);
    request_.compilationId = "request-1";
    request_.modelSetId = "generic";
    request_.grxmlsArr = grammars_.data();
    request_.grxmlsCount = static_cast<int32_t>(grammars_.size());
    request_.outputSupplementalModel = &model_;
    request_.errorMessage = &error_;
  }
  void TearDown() override {
    srgs::smcSettings().metrics = nullptr;
    smc_release(&model_);
    smc_release(&error_);
  }

  // Declared before grammars_, because members are initialised in that order and the record points
  // at this string's characters.
  std::string text_ = grammar("<item>turn on</item><item>lights</item>");
  std::vector<SMC_Grxml> grammars_{grammarRecord(text_, "lights.fst")};
  SMC_CompilationParameters request_{};
  // The odd start size shows whether the call resets its output: the time-out test wants size 0
  // afterwards, not 7.
  SMC_Buffer model_{7, nullptr};
  SMC_Buffer error_{};
};

TEST_F(SmcCompileTest, AGenericCompileHandsBackTheModelAndReportsItsMetrics) {
  ASSERT_EQ(smc_compile_and_assemble_supplemental_model(&request_), SMC_STATUS_SUCCESS) << textOf(error_);
  const ravix::SupplementalModel model(bytesOf(model_));
  std::map<std::string, std::vector<unsigned char>> artifacts(model.blobsBegin(), model.blobsEnd());
  EXPECT_EQ(artifacts.count("lights.fst"), 1u);
  const auto& common = artifacts.at("common_symbols.txt");
  const std::string symbols(common.begin(), common.end());
  EXPECT_NE(symbols.find("lights"), std::string::npos) << symbols;
  EXPECT_EQ(error_.data, nullptr);

  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].id, "request-1");
  const auto json = ravix::Json::parse(gReports[0].json);
  ASSERT_TRUE(json) << gReports[0].json;
  EXPECT_EQ(json->getMember("object_type_name")->getString(), "smc_metrics");
  EXPECT_EQ(json->getMember("object_type_version")->asInt(), 1);
  const auto metrics = json->getMember("compile_metrics");
  ASSERT_TRUE(metrics && metrics->isObject()) << gReports[0].json;
  EXPECT_TRUE(metrics->hasMember("total_compile_and_assemble_time_msec")) << gReports[0].json;
  EXPECT_TRUE(metrics->hasMember("time_to_parse_msec")) << "the compile's own metrics: " << gReports[0].json;
  EXPECT_EQ(metrics->getMember("time_to_validate_msec")->asInt(), 0);

  // The positional forms build the same request over the defaults; the
  // model does not depend on the call's form.
  SMC_Buffer again{};
  // -1 means no time-out and keeps the compile on this thread; the 5000 in the next call puts it
  // on a worker.
  ASSERT_EQ(smc_compile_and_assemble("request-2", 1, grammars_.data(), "generic", 0, 0, &again, 0, nullptr, -1),
            SMC_STATUS_SUCCESS);
  EXPECT_EQ(bytesOf(again), bytesOf(model_));
  smc_release(&again);
  ASSERT_EQ(smc_compile_and_assemble_with_external_fsts_and_slms("request-3", 1, grammars_.data(), "generic", 0,
                                                                  &again, 0, nullptr, 5000, nullptr, 0, nullptr, 0,
                                                                  0),
            SMC_STATUS_SUCCESS);
  EXPECT_EQ(bytesOf(again), bytesOf(model_)) << "a time-out that is not reached changes nothing";
  smc_release(&again);
  EXPECT_EQ(gReports.size(), 3u);
}

TEST_F(SmcCompileTest, RefusedRequestsGiveTheirStatusAndText) {
  const std::string suffix = " in smc_compile_and_assemble_supplemental_model";
  const std::string external =
      "<?xml version=\"1.0\"?>\n<grammar root=\"r\" xmlns=\"http://www.w3.org/2001/06/grammar\" version=\"1.0\">"
      "<rule id=\"r\"><ruleref uri=\"file:other.grxml\"/></rule></grammar>";
  const SMC_Grxml externalRecord = grammarRecord(external, "ext.fst");
  struct Case {
    const char* what;
    // A plain function pointer, which only lambdas without captures convert to; that is why the
    // external grammar comes in as an argument.
    void (*change)(SMC_CompilationParameters&, const SMC_Grxml&);
    int32_t status;
    std::string text;  // the start of the error text
  } cases[] = {
      {"max without min", [](SMC_CompilationParameters& r, const SMC_Grxml&) { r.pronFstMaxThreshold = 5; },
       SMC_STATUS_USER_ERROR,
       "PronFstMaxThreshold cannot be specified without a positive PronFstMinThreshold." + suffix},
      {"min above max",
       [](SMC_CompilationParameters& r, const SMC_Grxml&) {
         r.pronFstMinThreshold = 6;
         r.pronFstMaxThreshold = 5;
       },
       SMC_STATUS_USER_ERROR,
       "PronFstMinThreshold cannot be greater than PronFstMaxThreshold for OOV determinization. MinThreshold is 6. "
       "MaxThreshold is 5." + suffix},
      {"empty id", [](SMC_CompilationParameters& r, const SMC_Grxml&) { r.compilationId = ""; },
       SMC_STATUS_FAILURE, "null or empty SMC_String" + suffix},
      {"null model set", [](SMC_CompilationParameters& r, const SMC_Grxml&) { r.modelSetId = nullptr; },
       SMC_STATUS_FAILURE, "null or empty SMC_String" + suffix},
      {"unknown model set", [](SMC_CompilationParameters& r, const SMC_Grxml&) { r.modelSetId = "nowhere"; },
       SMC_STATUS_FAILURE, "Modelset not found nowhere" + suffix},
      {"no output", [](SMC_CompilationParameters& r, const SMC_Grxml&) { r.outputSupplementalModel = nullptr; },
       SMC_STATUS_FAILURE, "assertion \"outputSupplementalModel\" failed"},
      {"grammar file from disk",
       [](SMC_CompilationParameters& r, const SMC_Grxml& g) {
         r.grxmlsArr = const_cast<SMC_Grxml*>(&g);
         r.grxmlsCount = 1;
       },
       SMC_STATUS_USER_ERROR, "GrxmlParserExceptionNotSupported: Reading external file references from disk are "
                              "disabled, could not load "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous case: without it the threshold of 5 from the first row would still be in
    // later requests.
    SetUp();
    c.change(request_, externalRecord);
    EXPECT_EQ(smc_compile_and_assemble_supplemental_model(&request_), c.status);
    const std::string text = textOf(error_);
    // rfind from position 0 is a prefix test. Two rows leave out how the text goes on, such as the
    // part after "could not load".
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    // An error buffer's size counts the terminating zero.
    EXPECT_EQ(text.size() + 1, error_.size);
    EXPECT_EQ(model_.data, nullptr);
    EXPECT_TRUE(gReports.empty()) << "a failed compile reports no metrics";
    smc_release(&error_);
  }
  // Both thresholds at 0 are accepted.
  SetUp();
  // A maximum of 5 without a positive minimum is refused above, but a maximum of 0 does not count
  // as one.
  request_.pronFstMinThreshold = 0;
  request_.pronFstMaxThreshold = 0;
  EXPECT_EQ(smc_compile_and_assemble_supplemental_model(&request_), SMC_STATUS_SUCCESS) << textOf(error_);
}

TEST_F(SmcCompileTest, AThrowingMetricsCallbackLeavesTheCompileSuccessful) {
  const struct {
    SMC_MetricsCallback callback;
    std::string printed;
  } cases[] = {
      {throwingMetrics,
       "Caught exception from client metrics callback function.\n  Client exception: metrics broke\n"},
      {throwingOtherMetrics, "Caught exception from client metrics callback function.\n"},
  };
  // No SetUp between the cases, as it would put recordMetrics back in place of the throwing
  // callback.
  for (const auto& c : cases) {
    srgs::smcSettings().metrics = c.callback;
    // The failure shows in neither the status nor the model, so standard output is where the test
    // sees that it was caught and reported.
    testing::internal::CaptureStdout();
    const int32_t status = smc_compile_and_assemble_supplemental_model(&request_);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, SMC_STATUS_SUCCESS);
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    EXPECT_NE(model_.data, nullptr);
    smc_release(&model_);
  }
}

// A worker held at its first interruption point, in a wait only its
// interruption ends, makes the time-out certain whatever the machine's
// speed.
TEST_F(SmcCompileTest, AWorkerStoppedByItsTimeOutGivesStatusThree) {
  // Boost's sleep is itself an interruption point and ends by throwing when the worker is
  // interrupted; a std sleep would hold the worker for the full hour.
  srgs::setInterruptionPointHookForTesting([] { boost::this_thread::sleep_for(boost::chrono::hours(1)); });
  // 0 is a real time-out that is over at once, unlike -1, which asks for none.
  for (const int32_t timeoutMs : {0, 20}) {
    SCOPED_TRACE(timeoutMs);
    SetUp();
    request_.timeoutMs = timeoutMs;
    EXPECT_EQ(smc_compile_and_assemble_supplemental_model(&request_), SMC_STATUS_TIMEOUT);
    EXPECT_EQ(textOf(error_),
              "GrxmlParserTimeoutException: Supplemental model compile request timed out. Stopped compilation. in "
              "smc_compile_and_assemble_supplemental_model");
    EXPECT_EQ(model_.data, nullptr);
    EXPECT_EQ(model_.size, 0u);
    EXPECT_TRUE(gReports.empty());
    smc_release(&error_);
  }
  // An empty function takes the hook away; left in place, it would hold later compiles for an
  // hour.
  srgs::setInterruptionPointHookForTesting({});
}

// Compiles on several threads at once, on the calling threads and on
// time-out workers, while another model set is allocated and released
// again and again: every compile gets the model a lone compile gets, and
// the client's callbacks are called from all of them.
std::mutex gLinesLock;
size_t gLineCount = 0;
void countLine(int32_t, const char*, const char*) {
  std::lock_guard<std::mutex> hold(gLinesLock);
  ++gLineCount;
}
std::atomic<int> gMetricsCalls{0};
void countMetrics(const char*, const char*) { ++gMetricsCalls; }

TEST_F(SmcCompileTest, CompilesAtOnceWhileAnotherSetComesAndGoes) {
  port::testing::TempRoot root("smc_concurrent");
  const std::string manifest = writeToyModelSet(root);
  SMC_Buffer allocation{};
  ASSERT_EQ(SMC_AllocateResources("spell", "asr", smc_testing::writeSpellingModelSet(root).c_str(), &allocation),
            SMC_STATUS_SUCCESS)
      << textOf(allocation);
  // A generic compile, and one against a static set whose words are all
  // unknown to it (each gets a pronunciation FST).
  for (const char* modelSet : {"generic", "spell"}) {
    SCOPED_TRACE(modelSet);
    request_.modelSetId = modelSet;
    ASSERT_EQ(smc_compile_and_assemble_supplemental_model(&request_), SMC_STATUS_SUCCESS) << textOf(error_);
    // The model of a lone compile, made before the counting callbacks are set, so its report is
    // not among those counted.
    const auto expected = bytesOf(model_);
    gMetricsCalls = 0;
    gLineCount = 0;
    SMCApi_SetLoggingCallback(countLine);
    SMCApi_SetMetricsCallback(countMetrics);

    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::atomic<bool> compiling{true};
    // One slot per thread, all made before the threads start; each thread appends only to its own,
    // so no lock is needed.
    std::vector<std::vector<std::vector<unsigned char>>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          // The copy still shares the grammars with the other threads, but it needs its own output
          // buffers or they would all write to model_ and error_.
          SMC_CompilationParameters request = request_;
          SMC_Buffer model{};
          SMC_Buffer error{};
          request.outputSupplementalModel = &model;
          request.errorMessage = &error;
          // Odd threads run on a worker under a time-out far beyond any
          // compile; even ones on their own thread.
          request.timeoutMs = t % 2 ? 600000 : -1;
          if (smc_compile_and_assemble_supplemental_model(&request) == SMC_STATUS_SUCCESS) {
            results[t].push_back(bytesOf(model));
          } else {
            // A failure keeps its error text as the result, so the count of rounds still holds and
            // the comparison on the main thread fails.
            results[t].push_back(std::vector<unsigned char>(error.data, error.data + error.size));
          }
          smc_release(&model);
          smc_release(&error);
        }
      });
    }
    std::thread churn([&] {
      // The body runs before the flag is looked at, so the set comes and goes at least once
      // however quick the compiles are.
      do {
        SMC_Buffer error{};
        EXPECT_EQ(SMC_AllocateResources("churn", "asr", manifest.c_str(), &error), SMC_STATUS_SUCCESS)
            << textOf(error);
        smc_release(&error);
        EXPECT_EQ(SMC_DeallocateResources("churn"), SMC_STATUS_SUCCESS);
      } while (compiling);
    });
    // The order matters: the flag drops only after the compiles end, so the churn goes on beside
    // them, and before churn.join(), which would otherwise wait for ever.
    for (auto& thread : threads) thread.join();
    compiling = false;
    churn.join();
    SMCApi_SetLoggingCallback(nullptr);

    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(results[t].size(), static_cast<size_t>(kRounds));
      for (const auto& bytes : results[t]) EXPECT_TRUE(bytes == expected) << "thread " << t;
    }
    EXPECT_EQ(gMetricsCalls.load(), kThreads * kRounds);
    std::lock_guard<std::mutex> hold(gLinesLock);
    EXPECT_GE(gLineCount, static_cast<size_t>(2 * kThreads * kRounds)) << "two info lines per compile at least";
    smc_release(&model_);
    // Puts recordMetrics and the default request back for the next model set.
    SetUp();
  }
  EXPECT_EQ(SMC_DeallocateResources("spell"), SMC_STATUS_SUCCESS);
}

// The words of the grammars the static model lacks (outside its core
// vocabulary: "music" too) go to the client before the compile in the
// external and shadow provider modes.
std::vector<std::string> gRequested;
std::vector<std::string> gLogged;
int32_t answerOne(const char* id, const char** tokens, int32_t count, int32_t reserved) {
  // The tokens are copied, sorted, and only then joined by the id line, so that line stays last:
  // music, zebra, id=request-1 reserved=0.
  gRequested.assign(tokens, tokens + count);
  std::sort(gRequested.begin(), gRequested.end());  // the order is the set's
  gRequested.push_back(std::string("id=") + id + " reserved=" + std::to_string(reserved));
  return 1;
}
int32_t answerZero(const char*, const char**, int32_t, int32_t) { return 0; }
// The text starts with a colon because it is expected directly after the word Exception in the
// logged line.
int32_t answerThrow(const char*, const char**, int32_t, int32_t) { throw std::runtime_error(": no service"); }
int32_t answerThrowOther(const char*, const char**, int32_t, int32_t) { throw 5; }
void keepLine(int32_t, const char*, const char* message) { gLogged.emplace_back(message); }

TEST_F(SmcCompileTest, UnknownWordsAreRequestedFromTheClientInTheExternalModes) {
  port::testing::TempRoot root("smc_oov");
  const std::string manifest = writeToyModelSet(root);
  SMC_Buffer allocation{};
  ASSERT_EQ(SMC_AllocateResources("toy", "asr", manifest.c_str(), &allocation), SMC_STATUS_SUCCESS)
      << textOf(allocation);
  // play is core vocabulary, music is known but not core, and zebra is in neither table; so music
  // and zebra are the words to ask for.
  const std::string text = grammar("<item>play zebra</item><item>music</item>");
  std::vector<SMC_Grxml> grammars{grammarRecord(text, "g.fst")};
  SMCApi_SetLoggingCallback(keepLine);
  const std::string suffix = " in smc_compile_and_assemble_supplemental_model";
  // An empty requested list also fits the callbacks that throw or return 0, as they record
  // nothing; their logged line shows they were called. A null mode acts like internal, and modes
  // are case-sensitive: External is refused.
  const struct {
    const char* mode;
    SMC_RequestPronunciationsCallback callback;
    std::vector<std::string> requested;
    std::string logged;  // a line of the compile, or its error text when it starts with "!"
  } cases[] = {
      {"external", answerOne, {"music", "zebra", "id=request-1 reserved=0"}, ""},
      {"shadow", answerOne, {"music", "zebra", "id=request-1 reserved=0"}, ""},
      {nullptr, answerOne, {}, ""},
      {"internal", answerOne, {}, ""},
      {"shadow", answerZero, {}, "requestPronunciationsCallback was unsuccessful for requestId: request-1"},
      {"external", answerThrow, {},
       "Caught exception from request pronunciations callback function. Exception: no service"},
      {"external", answerThrowOther, {}, "Caught exception from request pronunciations callback function."},
      {"external", nullptr, {}, "!GrxmlParserCallbackException: RequestPronunciationsCallback is not set" + suffix},
      {"bogus", answerOne, {}, "!Unknown PronProviderMode: bogus" + suffix},
      {"External", answerOne, {}, "!Unknown PronProviderMode: External" + suffix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "null");
    // SetUp points the request back at the fixture's grammars and the generic set, so the
    // assignments below must follow it in each round.
    SetUp();
    gRequested.clear();
    gLogged.clear();
    request_.modelSetId = "toy";
    request_.grxmlsArr = grammars.data();
    request_.pronProviderMode = c.mode;
    SMCApi_SetRequestPronunciationsCallback(c.callback);
    const int32_t status = smc_compile_and_assemble_supplemental_model(&request_);
    EXPECT_EQ(gRequested, c.requested);
    const bool refused = !c.logged.empty() && c.logged[0] == '!';
    EXPECT_EQ(status == SMC_STATUS_SUCCESS, !refused) << "only a missing callback or mode fails the compile";
    if (refused) {
      EXPECT_EQ(textOf(error_), c.logged.substr(1));
    } else if (!c.logged.empty()) {
      EXPECT_NE(std::find(gLogged.begin(), gLogged.end(), c.logged), gLogged.end());
    }
    smc_release(&model_);
    smc_release(&error_);
  }
  SMCApi_SetRequestPronunciationsCallback(nullptr);
  SMCApi_SetLoggingCallback(nullptr);
  EXPECT_EQ(SMC_DeallocateResources("toy"), SMC_STATUS_SUCCESS);
}

}  // namespace
