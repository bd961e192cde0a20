// Compiled-network runtimes over graphs from our writer and a real operator
// library: outputs, LSTM and ring-buffer discovery and numbering, the
// digital-silence warm-up and later resets, the configuration faults, paths
// that would run commands, and the pool of ready runtimes.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <sstream>
#include <thread>

#include "port/testing/temp_root.h"
#include "ravix/models/model_element_caches.h"
#include "ravix/scorer/tvm_rt_env.h"
#include "tvm/runtime/params.h"
#include "tvm_test_support.h"

namespace ravix {
namespace {

using namespace tvm_test;

class TvmRtEnvTest : public ::testing::Test {
 protected:
  // Numbers the graph files so that one test can hold several configurations without overwriting
  // an earlier graph. The count begins at 0 in each test, since gtest makes a new fixture object
  // for each.
  TvmScorerConfig Config(int ringVersion, const std::string& graph) {
    return ModelConfig(root_, "/graph" + std::to_string(files_++) + ".json", ringVersion, graph);
  }
  // Pairs a version with the graph written for it. Tests of a mismatch use the two-argument form,
  // for example version 1 with KeywordGraph(0), which has no ring buffers.
  TvmScorerConfig Config(int ringVersion) { return Config(ringVersion, KeywordGraph(ringVersion)); }

  port::testing::TempRoot root_{"tvmenv"};
  int files_ = 0;
};

TEST_F(TvmRtEnvTest, RunsTheGraphAndNumbersItsStateOutputs) {
  TvmRtEnv env(Config(3));
  // An ASSERT, because the following lines index element 0 of the list.
  ASSERT_EQ(env.lstmNodes().size(), 1u);
  EXPECT_EQ(env.lstmNodes()[0].name, "input_h_00");
  EXPECT_EQ(env.lstmNodes()[0].shape, (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(env.lstmNodes()[0].outputIndex, 2);  // after scores and keyword
  ASSERT_EQ(env.ringBufferNodes().size(), 1u);
  EXPECT_EQ(env.ringBufferNodes()[0].inputName, "buffer0");
  // Outputs are numbered in sequence: scores 0, keyword 1, the LSTM state 2 and then the ring
  // buffer 3.
  EXPECT_EQ(env.ringBufferNodes()[0].outputIndex, 3);
  EXPECT_TRUE(env.keywordOutputArray().defined());

  const std::vector<float> x{1.0f, 2.0f, -3.0f, 4.0f};
  env.setInputFunction()("data", Floats(x));
  // The value set here is the 0.5 added in the expected scores, so the check covers this state
  // input along with the data.
  env.setInputFunction()("input_h_00", Floats({0.5f, 0.5f, 0.5f, 0.5f}));
  env.runFunction()();
  std::vector<float> scores;
  std::vector<float> keyword;
  for (size_t i = 0; i < x.size(); ++i) {
    // Worked out in float like the network's own values, because the comparison below is exact.
    // The keyword output is twice the score.
    scores.push_back(x[i] * kWeights[i] + 0.5f);
    keyword.push_back(2.0f * scores.back());
  }
  EXPECT_EQ(ValuesOf(env.getOutputFunction()(0).AsNDArray()), scores);
  EXPECT_EQ(ValuesOf(env.getOutputFunction()(1).AsNDArray()), keyword);
  // Carries the ring buffer's output over to its input; buffer0 shows the result of the run only
  // after this call.
  env.advanceRingBuffers();
  EXPECT_EQ(ValuesOf(env.getInputFunction()("buffer0").AsNDArray()), Scaled(1.0f));
  // A reset zeros the LSTM and ring-buffer states.
  env.resetState();
  EXPECT_EQ(ValuesOf(env.getInputFunction()("input_h_00").AsNDArray()), std::vector<float>(4, 0.0f));
  // Zeros here because this runtime had no warm-up. With one, a reset brings back the saved state
  // instead, as the digital-silence test shows.
  EXPECT_EQ(ValuesOf(env.getInputFunction()("buffer0").AsNDArray()), std::vector<float>(4, 0.0f));

  // Without a keyword output the state outputs start at 1.
  TvmScorerConfig single = Config(3);
  // The graph is of the same kind as before; an empty keyword shape alone tells the runtime that
  // there is no keyword output, and the state indices move down by one.
  single.keywordShape.clear();
  TvmRtEnv one(single);
  EXPECT_FALSE(one.keywordOutputArray().defined());
  EXPECT_EQ(one.lstmNodes()[0].outputIndex, 1);
  EXPECT_EQ(one.ringBufferNodes()[0].outputIndex, 2);
}

TEST_F(TvmRtEnvTest, EveryRingBufferVersionPairsAndAdvancesItsState) {
  // Version 2 finds the ring buffer's output by name and takes the node just before it as the
  // input. The order of the nodes in the graph file therefore matters.
  TvmRtEnv v2(Config(2));
  ASSERT_EQ(v2.ringBufferNodes().size(), 1u);
  EXPECT_EQ(v2.ringBufferNodes()[0].inputName, "state_in");  // the node before the match
  EXPECT_EQ(v2.ringBufferNodes()[0].outputIndex, 3);
  TvmRtEnv v1(Config(1));
  ASSERT_EQ(v1.ringBufferNodes().size(), 1u);
  // Version 1 pairs by the number at the end of the name: buffer_2 is written and buffer_1 is
  // read.
  EXPECT_EQ(v1.ringBufferNodes()[0].outputName, "hybridsequential0_ringbufferblock0_buffer_2");
  EXPECT_EQ(v1.ringBufferNodes()[0].inputName, "hybridsequential0_ringbufferblock0_buffer_1");
  EXPECT_EQ(v1.ringBufferNodes()[0].outputIndex, 0);
  for (TvmRtEnv* env : {&v2, &v1}) {
    const std::string input = env->ringBufferNodes()[0].inputName;
    // Two steps, because one would not show that the state is fed back. Each run adds one to what
    // it read, so the second gives Scaled(2); without the advance it would start again from the
    // old input.
    for (int step = 1; step <= 2; ++step) {
      env->runFunction()();
      env->advanceRingBuffers();
      EXPECT_EQ(ValuesOf(env->getInputFunction()(input).AsNDArray()), Scaled(static_cast<float>(step))) << input;
    }
  }
  // A version-1 model without ring buffers builds.
  TvmRtEnv plain(Config(1, KeywordGraph(0)));
  // Versions 2 and 3 refuse a graph without ring buffers, as the fault cases below show; version 1
  // accepts it with an empty list.
  EXPECT_TRUE(plain.ringBufferNodes().empty());
}

TEST_F(TvmRtEnvTest, DigitalSilenceWarmUpRunsOnceAndLaterResetsRestoreIt) {
  TvmScorerConfig config = Config(3);
  config.preInitializeWithDigitalSilence = true;
  // The number of passes is the window divided by the frames per pass, rounded up: 10 / 4 gives 3.
  // Each pass adds one to the ring buffer, hence Scaled(3) after construction.
  config.windowSizeNumFrames = 10;
  config.initializeFrameCount = 4;  // three passes
  TvmRtEnv env(config);
  EXPECT_TRUE(env.ringBufferStateSaved());
  EXPECT_EQ(ValuesOf(env.getInputFunction()("buffer0").AsNDArray()), Scaled(3.0f));
  // The saved state has to be a copy of its own. The run below moves the live buffer on to 4, and
  // the reset can return to 3 only if the saved one did not move with it.
  EXPECT_EQ(ValuesOf(env.ringBufferNodes()[0].savedState), Scaled(3.0f));
  env.runFunction()();
  env.advanceRingBuffers();
  EXPECT_EQ(ValuesOf(env.getInputFunction()("buffer0").AsNDArray()), Scaled(4.0f));
  // The reset restores the saved state without running the network again.
  env.resetState();
  EXPECT_EQ(ValuesOf(env.getInputFunction()("buffer0").AsNDArray()), Scaled(3.0f));
  // The LSTM state is not restored from the warm-up; it goes back to zeros.
  EXPECT_EQ(ValuesOf(env.getInputFunction()("input_h_00").AsNDArray()), std::vector<float>(4, 0.0f));
}

// Searching backwards from position 0 tries that position alone, so this tests the beginning
// without scanning the rest.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(TvmRtEnvTest, ConfigurationAndGraphFaults) {
  struct Case {
    std::string what;
    // Turns a working version-3 configuration into a faulty one, so each case differs from a good
    // setup in the named point.
    std::function<void(TvmScorerConfig&)> change;
    std::string error;
  };
  // Stops at the colon before the source line number. That is why the errors are compared by their
  // beginning: they stay valid when lines move in the scorer's source.
  const std::string located = " at scorer/tvm_scorer_cache:";
  const std::vector<Case> cases{
      {"version 4", [](TvmScorerConfig& c) { c.ringBufferVersion = 4; },
       "TVM Ring Buffer Version 4 is currently not supported" + located},
      {"version 0", [](TvmScorerConfig& c) { c.ringBufferVersion = 0; },
       "TVM Ring Buffer Version 0 is currently not supported" + located},
      {"no LSTM node",
       [this](TvmScorerConfig& c) {
         // Node 3 takes nodes 0, 1 and 2 as its inputs and is the graph's output. The graph has no
         // ring buffer either, yet the LSTM error is the one expected, so the search for LSTM
         // nodes comes first.
         c.graphPath = root_.writeFile("/nolstm.json", GraphJson({{"data", "", {}}, {"w", "", {}}, {"b", "", {}},
                                                                   {"scores", "fused_multiply_add", {0, 1, 2}}},
                                                                  {3}));
       },
       "No LSTM nodes were parsed in the JSON Graph" + located},
      {"version 3 without ring buffers",
       [this](TvmScorerConfig& c) { c.graphPath = root_.writeFile("/v3none.json", KeywordGraph(0)); },
       "No Ring Buffer nodes were parsed in the JSON Graph" + located},
      {"version 2 without ring buffers",
       [this](TvmScorerConfig& c) {
         // Set together with the graph, since the starting configuration is for version 3; both
         // versions give the same message.
         c.ringBufferVersion = 2;
         c.graphPath = root_.writeFile("/v2none.json", KeywordGraph(0));
       },
       "No Ring Buffer nodes were parsed in the JSON Graph" + located},
      {"version 2 match on the first node",
       [this](TvmScorerConfig& c) {
         // The matching name is node 0, so there is no node before it that could be the input, and
         // the pairing stops at its index check.
         c.ringBufferVersion = 2;
         c.graphPath = root_.writeFile(
             "/v2first.json", GraphJson({{"fifo_buffer_in", "", {}}, {"w", "", {}}, {"input_h_00", "", {}},
                                         {"data", "", {}}, {"scores", "fused_multiply_add", {3, 1, 2}}},
                                        {4}));
       },
       "assertion \"i > 0\" failed" + located},
      {"warm-up without a frame count",
       [](TvmScorerConfig& c) {
         // The window is given and the frame count is left out, so this case reaches the
         // frame-count check; the next case does it the other way round.
         c.preInitializeWithDigitalSilence = true;
         c.windowSizeNumFrames = 10;
       },
       "assertion \"mInitializeFrameCount > 0\" failed at config/tvm_scorer_config:"},
      {"warm-up without a window",
       [](TvmScorerConfig& c) {
         c.preInitializeWithDigitalSilence = true;
         c.initializeFrameCount = 4;
       },
       "Expected window size to be configured to a non-zero value, given the scorer config option to initialize the "
       "model with digital silence." +
           located},
      {"missing graph", [this](TvmScorerConfig& c) { c.graphPath = root_.path() + "/absent.json"; },
       "failed to open file \"" + root_.path() + "/absent.json\""},
      {"broken graph", [this](TvmScorerConfig& c) { c.graphPath = root_.writeFile("/broken.json", "{\"nodes\": ["); },
       "graph JSON: not a JSON object"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no change carries over to the next.
    TvmScorerConfig config = Config(3);
    c.change(config);
    // The second construction, after the stream operator, runs only if the check fails; it is
    // there to print the text that was actually thrown.
    EXPECT_TRUE(StartsWith(ErrorOf([&] { TvmRtEnv env(config); }), c.error))
        << c.what << ": " << ErrorOf([&] { TvmRtEnv env(config); });
  }
}

TEST_F(TvmRtEnvTest, APathEndingInAPipeRunsNothing) {
  // The command in the path would create this file, so its absence at the end shows that nothing
  // was run. In Kaldi's file naming a trailing pipe means a command whose output is read.
  const std::string marker = root_.path() + "/ran";
  // Puts the command in the graph path first and then in the parameter path, as both files are
  // opened.
  for (const bool graph : {true, false}) {
    TvmScorerConfig config = Config(3);
    (graph ? config.graphPath : config.paramsPath) = "touch " + marker + " |";
    EXPECT_EQ(ErrorOf([&] { TvmRtEnv env(config); }), "Compiled network file path must name a file: touch " + marker + " |");
    config.inventoryStrategy = "fast";  // the loader reads the files itself
    EXPECT_EQ(ErrorOf([&] { loadTvmRtPool(config); }).rfind("Compiled network file path must name a file", 0), 0u);
  }
  // Checked once after all four attempts: two paths, each through the runtime's constructor and
  // through the pool loader.
  EXPECT_FALSE(boost::filesystem::exists(marker));
}

TEST_F(TvmRtEnvTest, LoaderBuildsThePoolOfEitherStrategy) {
  for (const std::string strategy : {"low_memory", "fast"}) {
    TvmScorerConfig config = Config(3);
    config.inventoryStrategy = strategy;
    config.inventorySizeMin = 2;
    config.inventorySizeMax = 3;
    const LoadedTvmRtPool loaded = loadTvmRtPool(config);
    // The reported size is that of the parameter file alone; the graph and the library are not
    // counted.
    EXPECT_EQ(loaded.sizeBytes, boost::filesystem::file_size(config.paramsPath)) << strategy;
    EXPECT_EQ(loaded.pool->idleCount(), 2u) << strategy;
    // Taking one leaves one idle and starts a replacement. collectPending() waits for it, which
    // brings the count back to 2, and the put() below then fills the pool to its maximum of 3.
    std::unique_ptr<TvmRtEnv> env = loaded.pool->take();
    ASSERT_TRUE(env);
    env->runFunction()();
    loaded.pool->collectPending();
    EXPECT_EQ(loaded.pool->idleCount(), 2u) << strategy;  // one taken, one made to keep the minimum
    loaded.pool->put(std::move(env));
    EXPECT_EQ(loaded.pool->idleCount(), 3u) << strategy;
  }
  TvmScorerConfig other = Config(3);
  other.inventoryStrategy = "eager";
  EXPECT_EQ(ErrorOf([&] { loadTvmRtPool(other); }), "Unsupported TVM runtime inventory caching strategy");
  // "low_memory" reads the files on the creating thread: the failure
  // reaches the pool's construction.
  TvmScorerConfig missing = Config(3);
  // A minimum of one makes the loader build a runtime at once, so the missing file is met while
  // loading.
  missing.inventorySizeMin = 1;
  missing.graphPath = root_.path() + "/gone.json";
  EXPECT_TRUE(StartsWith(ErrorOf([&] { loadTvmRtPool(missing); }), "failed to open file \"" + missing.graphPath + "\""));
}

TEST(TvmScorerConfigTest, ReadsTheRecordWithItsDefaults) {
  const TvmScorerConfig full = parseTvmScorerConfig(
      R"({"model_graph_filepath": "kw.json", "model_params_filepath": "sub/kw.params", "model_lib_filepath": "/lib/kw.so",
          "input_node_label": "data", "input_shape": [1, 1200], "output_shape": [1, 4],
          "keyword_indices_output_shape": [1, 2], "num_features_input": 40, "num_dnn_outputs": 4,
          "initialize_frame_count": 30, "window_size_num_frames": 30, "ringbuffer_version": 2,
          "pre_initialize_with_digital_silence": true,
          "inventory_config": {"inventory_size_min": 1, "inventory_size_max": 2, "inventory_strategy": "fast"},
          "lstm_management": {"lstm_decoders_count": 2}, "tvm_scorer_config_type": "crnn"})",
      "/models");
  // Relative names are joined to the directory given as the second argument, including those with
  // a subdirectory. The library's absolute path is kept as it stands.
  EXPECT_EQ(full.graphPath, "/models/kw.json");
  EXPECT_EQ(full.paramsPath, "/models/sub/kw.params");
  EXPECT_EQ(full.libraryPath, "/lib/kw.so");
  // The flat size agrees with the other fields: 30 frames of 40 features are 1200 values.
  EXPECT_EQ(full.inputShape, (std::vector<int64_t>{1, 1200}));
  EXPECT_EQ(full.keywordShape, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(full.numFeaturesInput, 40u);
  EXPECT_EQ(full.ringBufferVersion, 2);
  EXPECT_TRUE(full.preInitializeWithDigitalSilence);
  EXPECT_EQ(full.inventorySizeMin, 1u);
  EXPECT_EQ(full.inventorySizeMax, 2u);
  EXPECT_EQ(full.inventoryStrategy, "fast");
  EXPECT_EQ(full.lstmDecodersCount, 2u);
  EXPECT_EQ(full.scorerType, "crnn");

  // Written without the outer braces so that a case can add fields after it and close the object
  // itself.
  const std::string required =
      R"("model_graph_filepath": "g", "model_params_filepath": "p", "model_lib_filepath": "l", "input_node_label": "x",
         "input_shape": [1, 4], "output_shape": [1, 4], "num_features_input": 2, "num_dnn_outputs": 4,
         "initialize_frame_count": 2, "window_size_num_frames": 2)";
  const TvmScorerConfig plain = parseTvmScorerConfig("{" + required + "}", "");
  // An empty directory adds nothing, not even a slash that would turn "g" into an absolute path.
  EXPECT_EQ(plain.graphPath, "g");
  // From here on the values are defaults, since the record leaves these fields out. The minimum of
  // 0 means that no runtime is built ahead, and the maximum of 1 that one may be kept.
  EXPECT_TRUE(plain.keywordShape.empty());
  EXPECT_EQ(plain.ringBufferVersion, 1);
  EXPECT_FALSE(plain.preInitializeWithDigitalSilence);
  EXPECT_EQ(plain.inventorySizeMin, 0u);
  EXPECT_EQ(plain.inventorySizeMax, 1u);
  EXPECT_EQ(plain.inventoryStrategy, "low_memory");
  EXPECT_EQ(plain.lstmDecodersCount, 0u);
  EXPECT_EQ(plain.scorerType, "cnn");

  // Each pair is a record and its full error text. Two cases add a field that `required` already
  // holds, input_shape and num_dnn_outputs; the later value is the one that is read and refused.
  const std::pair<std::string, std::string> faults[] = {
      {R"({"input_node_label": "x"})", "TVM scorer configuration \"model_graph_filepath\": missing"},
      {"{" + required + R"(, "inventory_config": {"inventory_strategy": "eager"}})",
       "Unknown TVM inventory strategy: eager"},
      {"{" + required + R"(, "keyword_indices_output_shape": [1, 1, 1, 1]})",
       "TVM scorer configuration \"keyword_indices_output_shape\": at most 3 dimensions"},
      {"{" + required + R"(, "ringbuffer_version": 4})", "TVM scorer configuration \"ringbuffer_version\": 1 to 3"},
      {"{" + required + R"(, "input_shape": [1, -4]})",
       "TVM scorer configuration \"input_shape\": expected positive whole dimensions"},
      {"{" + required + R"(, "num_dnn_outputs": 4.5})",
       "TVM scorer configuration \"num_dnn_outputs\": expected a whole number from 0 to 4294967295"},
      {R"({"model_graph_filepath": "g", "model_params_filepath": "p", "model_lib_filepath": "l", "input_node_label": "x",
          "input_shape": [1, 4], "output_shape": [1, 4], "num_features_input": 2, "num_dnn_outputs": 4,
          "initialize_frame_count": 2, "window_size_num_frames": 0, "pre_initialize_with_digital_silence": true})",
       "TVM scorer configuration \"window_size_num_frames\": must be non-zero with pre_initialize_with_digital_silence"},
      {"[1]", "TVM scorer configuration: expected a JSON object"},
  };
  // Compared in full, unlike the graph faults, because these messages carry no source position.
  for (const auto& fault : faults) EXPECT_EQ(ErrorOf([&] { parseTvmScorerConfig(fault.first, ""); }), fault.second);
}

TEST_F(TvmRtEnvTest, TheCacheSharesOnePoolPerParameterFileWhileHeld) {
  TvmScorerCache cache;
  const TvmScorerConfig config = Config(3);
  auto first = cache.get(config);
  EXPECT_EQ(cache.get(config), first);
  // Counted once although get() ran twice, since both calls led to the same pool.
  EXPECT_EQ(cache.getSizeBytes(), boost::filesystem::file_size(config.paramsPath));
  // Gives up the test's hold on the pool; the pointer returned by the second get() was a temporary
  // and is already gone.
  first.reset();
  EXPECT_NE(cache.get(config), nullptr);  // built again once nobody held it
}

// A pooled object that records where it was made; creation number `failAt`
// throws.
struct Made {
  // Atomic because the pool creates objects on other threads while the test reads the count.
  static std::atomic<int> count;
  // Numbers start at 1, so -1 lets every creation through.
  static std::atomic<int> failAt;
  // The count goes up before the check, so a failed creation uses up its number and the one after
  // it can succeed. The thread recorded is the one that runs the constructor, which tells building
  // ahead from building on the caller's thread.
  explicit Made(int tag) : tag(tag), thread(std::this_thread::get_id()), number(++count) {
    if (number == failAt) throw std::runtime_error("creation " + std::to_string(number) + " failed");
  }
  int tag;
  std::thread::id thread;
  int number;
};
std::atomic<int> Made::count{0};
std::atomic<int> Made::failAt{-1};

using Pool = util::MinMaxPool<Made, std::tuple<int>>;

// The counters are static and would carry over from test to test, so they are set back before each
// one.
class MinMaxPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Made::count = 0;
    Made::failAt = -1;
  }
};

TEST_F(MinMaxPoolTest, MinimumBuiltAheadOnOtherThreadsAndMaximumKeptIdle) {
  // The constructor returns only when the minimum is ready, which is why 2 idle and 0 pending can
  // be checked at once.
  Pool pool(2, 3, std::make_tuple(7));
  EXPECT_EQ(pool.idleCount(), 2u);
  EXPECT_EQ(pool.pendingCount(), 0u);
  std::unique_ptr<Made> a = pool.take();
  EXPECT_EQ(a->tag, 7);
  EXPECT_NE(a->thread, std::this_thread::get_id());
  // Only the sum is certain: the replacement may still be running, 1 + 1, or may have finished, 2
  // + 0. After collectPending() the idle count alone can be checked.
  EXPECT_EQ(pool.idleCount() + pool.pendingCount(), 2u);  // a replacement under way
  pool.collectPending();
  EXPECT_EQ(pool.idleCount(), 2u);
  // Two takes empty the idle list, and their replacements fill it to 2 again. Objects in use do
  // not count toward the minimum or the maximum.
  std::unique_ptr<Made> b = pool.take();
  std::unique_ptr<Made> c = pool.take();
  pool.collectPending();
  EXPECT_EQ(pool.idleCount(), 2u);
  // put() takes ownership away from `a`, so the address is noted first for the comparison at the
  // end.
  Made* const idled = a.get();
  pool.put(std::move(a));
  EXPECT_EQ(pool.idleCount(), 3u);
  // The pool is full at 3, so put() leaves the pointer untouched. The caller still owns the
  // object, which the checks on b and c confirm.
  pool.put(std::move(b));  // a fourth stays with the caller
  pool.putSync(std::move(c));
  EXPECT_TRUE(b);
  EXPECT_TRUE(c);
  EXPECT_EQ(pool.idleCount(), 3u);
  // The most recently idled one comes back first.
  EXPECT_EQ(pool.takeSync().get(), idled);
}

TEST_F(MinMaxPoolTest, MinimumZeroBuildsOnTheCallingThreadAndMaximumZeroKeepsNothing) {
  Pool lazy(0, 1, std::make_tuple(1));
  // With a minimum of zero nothing is built ahead; the first take() builds the object itself, on
  // its own thread, and starts no replacement.
  EXPECT_EQ(Made::count, 0);
  std::unique_ptr<Made> made = lazy.take();
  EXPECT_EQ(made->thread, std::this_thread::get_id());
  EXPECT_EQ(lazy.pendingCount(), 0u);
  Pool none(0, 0, std::make_tuple(1));
  std::unique_ptr<Made> kept = none.takeSync();
  none.put(std::move(kept));
  EXPECT_TRUE(kept);  // handed back
  // Unlike put(), this gives the object up for good. With a minimum and maximum of zero, neither
  // this nor replenish() may start a new one.
  none.discard(std::move(kept));
  none.replenish();
  EXPECT_EQ(none.idleCount() + none.pendingCount(), 0u);
  // Equal bounds are allowed; only a minimum above the maximum is refused, and by the constructor.
  Pool equal(1, 1, std::make_tuple(1));
  EXPECT_EQ(equal.idleCount(), 1u);
  EXPECT_EQ(ErrorOf([] { Pool bad(2, 1, std::make_tuple(1)); }),
            "Cannot create MinMaxPool with minimum size '2' and maximum size '1'");
}

TEST_F(MinMaxPoolTest, DiscardAsksForAReplacementAndAFailedCreationSurfacesInTake) {
  Pool pool(1, 2, std::make_tuple(3));
  std::unique_ptr<Made> taken = pool.take();
  pool.collectPending();
  EXPECT_EQ(pool.idleCount(), 1u);
  // The take has already been replaced, so this asks for one more. The idle count reaches 2, above
  // the minimum of 1 but within the maximum.
  pool.discard(std::move(taken));
  pool.collectPending();
  EXPECT_EQ(pool.idleCount(), 2u);

  // The replacement started by a take fails; the next take reports it
  // once and then builds afresh.
  Pool failing(1, 1, std::make_tuple(3));
  // Set after the pool has built its first object, so the number aimed at is that of the
  // replacement which the next take() starts. The pool above has nothing pending, so no other
  // creation can use up that number.
  Made::failAt = Made::count + 1;
  std::unique_ptr<Made> first = failing.take();
  ASSERT_TRUE(first);
  // The idle object went to `first` and its replacement failed on another thread; the error is
  // kept and thrown here, to the caller who needed it.
  EXPECT_EQ(ErrorOf([&] { failing.take(); }), "creation " + std::to_string(Made::failAt) + " failed");
  // Cleared before the retry, which builds a new object now that the failure has been reported.
  Made::failAt = -1;
  EXPECT_TRUE(failing.take());
}

}  // namespace
}  // namespace ravix
