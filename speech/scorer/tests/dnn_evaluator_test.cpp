// The network evaluator over a torch-made network: scaled log posteriors
// minus log priors beside numpy, raw outputs, the non-finite rule and the
// base interface's refusals.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <limits>
#include <type_traits>

#include "port/testing/script_output.h"
#include "ravix/config/recognizer_config.h"
#include "ravix/scorer/dnn_evaluator.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/tensor_provider.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Builds an evaluator over ff.onnx with a fixed scale of 0.7 and one mapped input, "feats"; tests
// vary only the output names, the softmax flag and the priors. The outer vector of the priors goes
// by output, the inner one by output column. An empty outer vector means no priors are applied.
boost::shared_ptr<DnnRtEvaluator> Evaluator(std::vector<std::string> outputs, bool softmax,
                                            std::vector<std::vector<float>> priors) {
  auto network = inference::loadNetwork(NetworkReferences() + "/ff.onnx");
  auto context = inference::mapRecurrentComponents(*network, "ff", false, {}, {}, 1, true);
  return boost::make_shared<DnnRtEvaluator>(priors, std::map<std::string, DnnInputComponent>{{"feats", {true, 0}}},
                                            std::move(outputs), 0.7f, network, context, softmax, "ff");
}

// One batch holding a single feature matrix, the reference features narrowed from double to float.
// A new matrix is allocated on each call, so a test can't see changes another evaluation made to
// its input. The tests pair it with results of 8 rows, one for each feature row.
FeatureMatrices Batch() {
  const kaldi::Matrix<double> x = NetRef("ff_x");
  auto m = boost::make_shared<kaldi::Matrix<float>>(x.NumRows(), x.NumCols());
  for (int32_t r = 0; r < x.NumRows(); ++r) {
    for (int32_t c = 0; c < x.NumCols(); ++c) (*m)(r, c) = static_cast<float>(x(r, c));
  }
  return {m};
}

TEST(DnnRtEvaluatorTest, ScaledLogPosteriorsMinusLogPriorsAsNumpy) {
  // The one priors row belongs to the one output, so it comes back as negLogPriors()[0].
  auto evaluator = Evaluator({"posteriors"}, true, {RowOf(NetRef("ff_prior"), 0)});
  EXPECT_EQ(evaluator->outputDims(), (std::vector<int32_t>{12}));
  const kaldi::Matrix<double> neg = NetRef("ff_neg_log_prior");
  for (int32_t c = 0; c < 12; ++c) EXPECT_NEAR(evaluator->negLogPriors()[0][static_cast<size_t>(c)], neg(0, c), 1e-4);
  EXPECT_FLOAT_EQ(evaluator->negLogPriors()[0][4], 99.0f);  // a zero prior floors at -99
  kaldi::Matrix<float> result(8, 12);
  // After evaluate the matrix still holds plain posteriors; log, scale and priors come only with
  // postProcess, which works in place. The raw values must therefore be compared before the second
  // call overwrites them.
  evaluator->evaluate(Batch(), result);
  const kaldi::Matrix<double> post = NetRef("ff_post");
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 12; ++c) EXPECT_NEAR(result(r, c), post(r, c), 1e-6);
  }
  evaluator->postProcess(result);
  const kaldi::Matrix<double> want = NetRef("ff_scores");
  for (int32_t r = 0; r < 8; ++r) {
    // The bound is relative here, where the raw posteriors above use an absolute one, since log
    // scores aren't confined to the range 0 to 1.
    for (int32_t c = 0; c < 12; ++c) EXPECT_LE(RelativeError(result(r, c), want(r, c)), 1e-4) << r << " " << c;
  }
}

TEST(DnnRtEvaluatorTest, TwoOutputsRawAndLogValued) {
  // The log-softmax output needs no log; without priors only the scale applies.
  auto evaluator = Evaluator({"posteriors", "logposteriors"}, false, {});
  EXPECT_EQ(evaluator->numOutputs(), 2);
  kaldi::Matrix<float> post(8, 12);
  kaldi::Matrix<float> logpost(8, 12);
  evaluator->evaluate(Batch(), ResultMatrices{&post, &logpost});
  // One flag for each result, in the order of the output names: true leaves "posteriors" as the
  // network gave it, false sends "logposteriors" through the scaling. Hence the first is compared
  // with the unscaled reference and the second with 0.7 times its own.
  evaluator->postProcess(ResultMatrices{&post, &logpost}, {true, false});
  const kaldi::Matrix<double> rawWant = NetRef("ff_post");
  const kaldi::Matrix<double> logWant = NetRef("ff_logpost");
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 12; ++c) {
      EXPECT_NEAR(post(r, c), rawWant(r, c), 1e-6);
      EXPECT_LE(RelativeError(logpost(r, c), 0.7 * logWant(r, c)), 1e-4);
    }
  }
  // One matrix for two outputs: the count assertion is the one that answers, 1 against 2, although
  // the 3 rows don't fit the batch of 8 either.
  kaldi::Matrix<float> wrongRows(3, 12);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator->evaluate(Batch(), ResultMatrices{&wrongRows}); }),
                       "assertion \"results.size() == mOutputComponentNames.size()\" failed"));
  // No flags for one result, 0 against 1. The flag list has to be as long as the results; an empty
  // list is not taken as "all false".
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator->postProcess(ResultMatrices{&post}, {}); }),
                       "assertion \"useRawScoresForOutput.size() == results.size()\" failed"));
}

TEST(DnnRtEvaluatorTest, SessionEndPushRunsTheNetworkOverZeros) {
  auto evaluator = Evaluator({"posteriors"}, true, {});
  kaldi::Matrix<float> pushed(3, 12);
  // The call gets no features, so the number of frames comes from the result matrix: 3 rows here
  // stand for 3 frames of input.
  evaluator->pushSessionEnd(ResultMatrices{&pushed});
  kaldi::Matrix<float> overZeros(3, 12);
  // A Kaldi matrix is zeroed on construction, so this is an explicit batch of 3 zero frames of 40
  // values. Both runs give the network the same input, which is why the comparison below can be
  // exact.
  evaluator->evaluate(FeatureMatrices{boost::make_shared<kaldi::Matrix<float>>(3, 40)}, overZeros);
  for (int32_t r = 0; r < 3; ++r) {
    float sum = 0;
    for (int32_t c = 0; c < 12; ++c) {
      EXPECT_EQ(pushed(r, c), overZeros(r, c));
      sum += pushed(r, c);
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5);  // softmax rows: the network really ran
  }
  // A result without rows is accepted and stays empty.
  kaldi::Matrix<float> none(0, 12);
  evaluator->pushSessionEnd(ResultMatrices{&none});
  EXPECT_EQ(none.NumRows(), 0);
}

// Exposes the input and output operations the evaluators replace.
template <typename Base>
class Open : public Base {
 public:
  using Base::Base;
  using Base::getOutput;
  using Base::setInput;
};

TEST(TensilRtEvaluatorTest, ScoresAsTheNetworkEvaluatorAndLogsRuntimeErrors) {
  auto network = inference::loadNetwork(NetworkReferences() + "/ff.onnx");
  const std::vector<std::vector<float>> priors{RowOf(NetRef("ff_prior"), 0)};
  const std::map<std::string, DnnInputComponent> inputs{{"feats", {true, 0}}};
  // Same network, priors and scale as in the first test, so the same reference scores must come
  // out. The Open wrapper is needed only for the direct setInput and getOutput calls further down.
  Open<TensilRtEvaluator> tensil(priors, inputs, std::vector<std::string>{"posteriors"}, 0.7f, network,
                                 inference::mapRecurrentComponents(*network, "ff", false, {}, {}, 1, true), true, "ff");
  kaldi::Matrix<float> result(8, 12);
  tensil.evaluate(Batch(), result);
  tensil.postProcess(result);
  const kaldi::Matrix<double> want = NetRef("ff_scores");
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 12; ++c) EXPECT_LE(RelativeError(result(r, c), want(r, c)), 1e-4) << r << " " << c;
  }
  // The logger is registered just around the two failing calls and taken out again before its
  // lines are read. The EXPECT macros don't leave the test on failure, so the unregistering below
  // is still reached.
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  // A runtime error has to be both logged and passed on to the caller: the throw is checked here,
  // the log line below.
  EXPECT_THROW(tensil.setInput("nosuch", kaldi::Matrix<float>(2, 40)), std::exception);
  EXPECT_THROW(tensil.getOutput("nosuch"), std::exception);
  util::registerLogger(nullptr, "");
  // Only the start of each message, up to the colon, is compared; what follows is left open. The
  // flags are gathered over all lines, so neither order nor extra lines matter.
  bool setLogged = false;
  bool takeLogged = false;
  for (const auto& line : logger->lines()) {
    setLogged |= Contains(line.second, "Exception when calling TensilRt SetInput from nosuch: ");
    takeLogged |= Contains(line.second, "Exception when calling TensilRt TakeOutput from nosuch: ");
  }
  EXPECT_TRUE(setLogged);
  EXPECT_TRUE(takeLogged);

  Open<DnnRtEvaluator> plain(priors, inputs, std::vector<std::string>{"posteriors"}, 0.7f, network,
                             inference::mapRecurrentComponents(*network, "ff", false, {}, {}, 1, true), true, "ff");
  // "feats" is a real input of this network, so the refusal is about the tensor's rank and not
  // about an unknown name.
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { plain.setInput("feats", inference::Tensor3()); }),
            "Rank3 tensor is not supported as input type to DnnRtEvaluator.");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { plain.setInput("feats", std::vector<float>{1.0f}); }),
            "Rank1 tensor is not supported as input type to DnnRtEvaluator.");
}

TEST(TensilRtEvaluatorTest, StoredTensorInputComesFromTheTensorStore) {
  auto network = inference::loadNetwork(NetworkReferences() + "/ffbias.onnx");
  const std::map<std::string, DnnInputComponent> inputs{{"feats", {true, 0}}};
  // Builds either evaluator class with identical arguments. The pointer parameter only carries the
  // type: callers pass a typed null pointer, which is never dereferenced, and remove_pointer_t
  // recovers the class from it.
  const auto make = [&](auto* type) {
    using Evaluator = std::remove_pointer_t<decltype(type)>;
    return boost::make_shared<Evaluator>(std::vector<std::vector<float>>{}, inputs,
                                         std::vector<std::string>{"posteriors"}, 1.0f, network,
                                         inference::mapRecurrentComponents(*network, "ffbias", false, {}, {}, 1, true),
                                         true, "ffbias");
  };
  // The provider starts with an empty static store, so "bias" can't be found until the test adds
  // it.
  auto provider = std::make_shared<TensorProvider>(
      std::make_shared<TensorDataStore>(std::vector<TensorArtifactSpec>(), TensorDataStore::STATIC_CLASS, "static"),
      std::vector<TensorArtifactSpec>(), nullptr);
  auto tensil = make(static_cast<TensilRtEvaluator*>(nullptr));
  // Binding only records where the input comes from. A missing tensor shows up at evaluate, not
  // here.
  tensil->setStoredTensorInput("bias", provider);
  kaldi::Matrix<float> result(8, 12);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { tensil->evaluate(Batch(), result); }),
                       "assertion \"tensor\" failed"));
  // Another utterance's runtime store serves it.
  provider->setRuntimeTensor(7, "bias", *makeTensorData(RowOf(NetRef("ffbias_bias"), 0), {1, 2, 6}));
  // The same evaluator succeeds without being bound again, so the tensor is looked up at
  // evaluation and a failed attempt leaves the evaluator usable.
  tensil->evaluate(Batch(), result);
  const kaldi::Matrix<double> want = NetRef("ffbias_post");
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 12; ++c) EXPECT_NEAR(result(r, c), want(r, c), 1e-6) << r << " " << c;
  }
  // The plain network evaluator refuses tensor inputs.
  auto plain = make(static_cast<DnnRtEvaluator*>(nullptr));
  // Binding is accepted here too; the refusal comes once evaluate tries to set the tensor as an
  // input.
  plain->setStoredTensorInput("bias", provider);
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { plain->evaluate(Batch(), result); }),
            "Rank3 tensor is not supported as input type to DnnRtEvaluator.");
}

TEST(DnnRtEvaluatorTest, FeatureStreamsFeedEveryRowOfTheBatch) {
  auto network = inference::loadNetwork(NetworkReferences() + "/ffiv.onnx");
  auto context = inference::mapRecurrentComponents(*network, "ffiv", false, {}, {}, 1, true);
  // Starts with four zeros and gets its real vector only after the evaluator is built. An
  // evaluator that copied the values at construction would miss the reference.
  auto stream = boost::make_shared<LockableFeatureStream<NullMutex>>("ivector", std::vector<float>(4, 0.0f));
  // The 8 bounds the rows of a batch when streams are attached: 5 rows pass below and 9 are
  // refused.
  DnnRtEvaluator evaluator({}, {{"feats", {true, 0}}}, {"posteriors"}, 1.0f, {stream}, network, context, 8, true,
                           "ffiv");
  stream->setFeatures(RowOf(NetRef("ffiv_ivec"), 0));  // the vector of the time of the batch counts
  const kaldi::Matrix<double> x = NetRef("ff_x");
  // A batch shorter than the bound, made of the first 5 reference rows. The single stream vector
  // has to be paired with each of them.
  auto five = boost::make_shared<kaldi::Matrix<float>>(5, 40);
  for (int32_t r = 0; r < 5; ++r) {
    for (int32_t c = 0; c < 40; ++c) (*five)(r, c) = static_cast<float>(x(r, c));
  }
  kaldi::Matrix<float> result(5, 12);
  evaluator.evaluate(FeatureMatrices{five}, result);
  const kaldi::Matrix<double> want = NetRef("ffiv_post");
  for (int32_t r = 0; r < 5; ++r) {
    for (int32_t c = 0; c < 12; ++c) EXPECT_NEAR(result(r, c), want(r, c), 1e-6) << r << " " << c;
  }
  // One row more than the buffer of stream values holds: 9 <= 8 fails, and the batch is refused
  // instead of being cut.
  auto nine = boost::make_shared<kaldi::Matrix<float>>(9, 40);
  kaldi::Matrix<float> tooMany(9, 12);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator.evaluate(FeatureMatrices{nine}, tooMany); }),
                       "assertion \"rows <= buffer.NumRows()\" failed"));
}

// A dump whose collected rows the test can read.
class RecordingDump : public VectorDump {
 public:
  explicit RecordingDump(bool enabled) : VectorDump(enabled) {}
  // The rows appended under the name, in order.
  kaldi::Matrix<float> rows(const std::string& name) const {
    const auto found = entries_.find(name);
    // An unknown name gives an empty matrix instead of throwing, so a caller can detect it by the
    // row count.
    if (found == entries_.end()) return {};
    // The number of rows comes from rowsUsed_ and not from the stored matrix, so storage beyond
    // the filled rows is never returned. The name has to be in both maps, or at() throws.
    kaldi::Matrix<float> m(static_cast<int32_t>(rowsUsed_.at(name)), found->second.NumCols());
    for (int32_t r = 0; r < m.NumRows(); ++r) m.Row(r).CopyFromVec(found->second.Row(r));
    return m;
  }
  size_t names() const { return entries_.size(); }
};

// A recognition whose model set holds the stored bias of the network.
std::shared_ptr<RecognitionContext> RecognitionWithBias() {
  // Only the tensor provider at the end of the constructor call matters to the graph test; most
  // other arguments are empty or default values. The provider shares ownership of the model set,
  // so the bias outlives this function.
  auto modelSet = std::make_shared<TensorDataStore>(std::vector<TensorArtifactSpec>(), TensorDataStore::STATIC_CLASS, "");
  const auto bias = makeTensorData(RowOf(NetRef("ffbias_bias"), 0), {1, 2, 6});
  // The reference form of boost::get throws if the variant holds another rank. The shape 1 x 2 x 6
  // covers 12 values.
  modelSet->setTensor("bias", boost::get<TensorArtifact::Data::Rank3>(bias->tensor()), {1, 2, 6});
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  channels.beamformedChannelIndex = -1;
  return std::make_shared<RecognitionContext>(
      "r", makeDefaultFrameModel(), channels, boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 0, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), boost::shared_ptr<TaskGofer>(), boost::shared_ptr<ApiEventManager>(),
      true, std::unique_ptr<TensorProvider>(new TensorProvider(modelSet, {}, nullptr)));
}

TEST(DnnRtEvaluatorTest, GraphOfNetworksSetsTheInputsFromTheFirstChannel) {
  // The graph feeds the features and the stored bias; the component map
  // (an input the network lacks) and the channel count are not used.
  auto network = inference::loadNetwork(NetworkReferences() + "/ffbias.onnx");
  auto context = inference::mapRecurrentComponents(*network, "ffbias", false, {}, {}, 1, true);
  auto graph = std::make_shared<MultiModelConfig>();
  graph->modelNames = {"encoder"};
  // The key must equal the model name given to the evaluator, as its inputs are found under it.
  // The second input names its tensor in the store, "bias", which RecognitionWithBias supplied.
  graph->specs["encoder"].inputs = {{"feats", GraphInputConfig::PLAIN, "", "", ""},
                                    {"bias", GraphInputConfig::TENSOR_STORE, "bias", "", ""}};
  const auto recognition = RecognitionWithBias();
  auto dump = boost::make_shared<RecordingDump>(true);
  // The map names only "absent", so the evaluation below could not succeed if the map were used.
  // The dump is switched on, so its staying empty says something about the graph's inputs and not
  // about the switch.
  DnnRtEvaluator evaluator({}, {{"absent", {true, 5}}}, {"posteriors"}, 1.0f, {}, network, context, 8, true, dump,
                           nullptr, MultiModelSources{graph, recognition}, "encoder");
  kaldi::Matrix<float> result(8, 12);
  evaluator.evaluate(Batch(), result);
  const kaldi::Matrix<double> want = NetRef("ffbias_post");
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 12; ++c) EXPECT_NEAR(result(r, c), want(r, c), 1e-6) << r << " " << c;
  }
  // The evaluation leaves a timing entry on the recognition, keyed by the model name after a fixed
  // prefix.
  EXPECT_EQ(recognition->getNodeTimesMsec().count("EncoderTimeReduction_encoder"), 1u);
  EXPECT_EQ(dump->names(), 0u);  // the graph's inputs are not the component map's
  // A model name outside the graph fails at construction.
  EXPECT_THROW(DnnRtEvaluator({}, {}, {"posteriors"}, 1.0f, {}, network, context, 8, true, nullptr, nullptr,
                              MultiModelSources{graph, recognition}, "decoder"),
               std::out_of_range);
}

TEST(DnnRtEvaluatorTest, DumpsTakeEveryInputOutputAndExtraComponentOfEachBatch) {
  auto network = inference::loadNetwork(NetworkReferences() + "/ff.onnx");
  auto context = inference::mapRecurrentComponents(*network, "ff", false, {}, {}, 1, true);
  auto inputs = boost::make_shared<RecordingDump>(true);
  auto outputs = boost::make_shared<RecordingDump>(true);
  // The failing name stands first on purpose of order: "logposteriors" must still be collected
  // after "nosuch" has failed. Neither is among the evaluator's own outputs, so both are fetched
  // for the dump alone.
  outputs->setExtraComponentNames({"nosuch", "logposteriors"});
  DnnRtEvaluator evaluator({}, {{"feats", {true, 0}}}, {"posteriors"}, 1.0f, {}, network, context, 8, true, inputs,
                           outputs, "ff");
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  kaldi::Matrix<float> result(8, 12);
  for (int batch = 0; batch < 2; ++batch) {
    evaluator.evaluate(Batch(), result);
    evaluator.postProcess(result);  // the dump keeps what the network gave
  }
  // Unregistered before the ASSERT lines, which leave the test at once on failure and would
  // otherwise keep the logger registered for later tests.
  util::registerLogger(nullptr, "");
  const kaldi::Matrix<double> x = NetRef("ff_x");
  const kaldi::Matrix<double> post = NetRef("ff_post");
  const kaldi::Matrix<double> logpost = NetRef("ff_logpost");
  const kaldi::Matrix<float> feats = inputs->rows("feats");
  const kaldi::Matrix<float> dumpedPost = outputs->rows("posteriors");
  const kaldi::Matrix<float> dumpedLog = outputs->rows("logposteriors");
  // Two batches of 8 rows are appended, not overwritten, which makes 16. ASSERT is needed because
  // the loops below index all 16 rows.
  ASSERT_EQ(feats.NumRows(), 16);
  ASSERT_EQ(dumpedPost.NumRows(), 16);
  ASSERT_EQ(dumpedLog.NumRows(), 16);
  EXPECT_EQ(inputs->names(), 1u);
  EXPECT_EQ(outputs->names(), 2u);  // the failed extra component adds nothing
  // The same batch ran twice, so dump row r matches reference row r % 8: row 11, for instance, is
  // row 3 of the second batch. Features must agree exactly, being the same narrowed floats;
  // network outputs get a tolerance.
  for (int32_t r = 0; r < 16; ++r) {
    for (int32_t c = 0; c < 40; ++c) EXPECT_EQ(feats(r, c), static_cast<float>(x(r % 8, c)));
    for (int32_t c = 0; c < 12; ++c) {
      EXPECT_NEAR(dumpedPost(r, c), post(r % 8, c), 1e-6);
      EXPECT_NEAR(dumpedLog(r, c), logpost(r % 8, c), 1e-5);
    }
  }
  int failures = 0;
  const std::string failure = "Failed to get additional inference output for component \"nosuch\", exception was: ";
  for (const auto& line : logger->lines()) {
    // rfind with position 0 can match only at the start, so this tests for a prefix. The failure
    // is logged anew for each batch, hence 2 in total.
    if (line.first == util::LOG_ERROR && line.second.rfind(failure, 0) == 0) ++failures;
  }
  EXPECT_EQ(failures, 2);
  // A switched-off dump collects nothing.
  auto off = boost::make_shared<RecordingDump>(false);
  DnnRtEvaluator quiet({}, {{"feats", {true, 0}}}, {"posteriors"}, 1.0f, {}, network, context, 8, true, off, off, "ff");
  quiet.evaluate(Batch(), result);
  EXPECT_EQ(off->names(), 0u);
}

TEST(DnnRtEvaluatorTest, PriorsMustNotSumToZero) {
  // A single zero prior is accepted and floored, as the first test shows; twelve zeros sum to 0
  // and are refused while the evaluator is being built.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] { Evaluator({"posteriors"}, true, {std::vector<float>(12, 0.0f)}); }),
                       "assertion \"sum != 0.0\" failed"));
}

TEST(DnnEvaluatorTest, NonFiniteScoresBecomeDoubledBounds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  kaldi::Matrix<float> m(3, 3);
  m(0, 0) = inf, m(0, 1) = -inf, m(0, 2) = 5.0f;
  m(1, 0) = inf, m(1, 1) = 150.0f, m(1, 2) = -300.0f;
  m(2, 0) = inf, m(2, 1) = big, m(2, 2) = -inf;
  // Each row is handled by itself, in place. The upper bound is the larger of 99 and the row's
  // greatest finite score, the lower one the smaller of -99 and its least finite score; infinities
  // become twice their bound. Row 0 has only 5 as a finite score, so 99 and -99 win and give 198
  // and -198. The 150 of row 1 doesn't reach it.
  replaceNonFiniteScores(m);
  EXPECT_EQ(m(0, 0), 198.0f);
  EXPECT_EQ(m(0, 1), -198.0f);
  // 150 exceeds 99, so the infinity becomes 2 * 150 = 300. The finite -300 beside it stays as it
  // is.
  EXPECT_EQ(m(1, 0), 300.0f);
  EXPECT_EQ(m(1, 2), -300.0f);
  EXPECT_EQ(m(2, 0), big);  // doubling overflows: the undoubled value
  // The only finite score of the row is the huge positive one, so the lower bound stays at -99 and
  // doubles to -198.
  EXPECT_EQ(m(2, 2), -198.0f);
}

// The smallest evaluator: just the two single-matrix methods, so everything else exercised is the
// base class. The using lines are needed because overriding one overload hides the others of that
// name. Set(1) and Scale(2) make the calls countable: 1 after evaluate, 2 after one
// post-processing, 4 after two.
class Minimal : public DnnEvaluatorAbc {
 public:
  using DnnEvaluatorAbc::evaluate;
  using DnnEvaluatorAbc::postProcess;
  void evaluate(const FeatureMatrices&, kaldi::Matrix<float>& result) override { result.Set(1.0f); }
  void postProcess(kaldi::Matrix<float>& result) override { result.Scale(2.0f); }
};

TEST(DnnEvaluatorTest, BaseBodies) {
  Minimal evaluator;
  EXPECT_EQ(evaluator.numOutputs(), 1);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { evaluator.outputDims(); }), "Unsupported operation.");
  kaldi::Matrix<float> a(2, 2);
  kaldi::Matrix<float> b(2, 2);
  // The list forms in the base class hand a single result on to the overridden single-matrix
  // methods.
  evaluator.evaluate(FeatureMatrices(), ResultMatrices{&a});
  evaluator.postProcess(ResultMatrices{&a}, {false});
  EXPECT_EQ(a(1, 1), 2.0f);
  // A raw flag skips the post-processing, so the value stays 2 and doesn't become 4.
  evaluator.postProcess(ResultMatrices{&a}, {true});
  EXPECT_EQ(a(1, 1), 2.0f);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator.evaluate(FeatureMatrices(), ResultMatrices{&a, &b}); }),
                       "assertion \"results.size() == 1\" failed"));
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  // Unlike outputDims, the base version doesn't throw; it logs that an override is needed and
  // returns.
  evaluator.pushSessionEnd(ResultMatrices{&a});
  util::registerLogger(nullptr, "");
  EXPECT_TRUE(logger->has("There is no implementation of pushSessionEnd() for DnnEvaluator used. Override is needed "
                          "if there is such a use case."));
  EXPECT_EQ(evaluator.totalCost(), 0);
  EXPECT_TRUE(evaluator.componentCosts().empty());
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
