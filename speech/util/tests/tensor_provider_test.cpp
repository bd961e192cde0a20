/*
 * Exercises the tensor provider from its stores up to the network inputs it feeds. A lookup
 * resolves the name, prefers the tensors of the given utterance, and otherwise uses what the whole
 * recognition shares: runtime values, the model set or the client's callback. The fixture joins a
 * real model-set store with small fakes for the callback, the map provider, the network and the
 * logger. Client tensors and map names need a recognition context to be set first. The last tests
 * cover auxiliary inputs, which are looked up, defaulted to zeros and reshaped before they reach
 * the network.
 */
#include "ravix/util/tensor_provider.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "ravix/core/recognizer_callback.h"
#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Shape = std::vector<int32_t>;

// Returns the text of a thrown std::exception, or "no error" if the body finished. Other thrown
// types pass through and fail the test.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Gives n consecutive floats from start, so that reordered or mixed-up values are visible:
// counting(3, 10) is 10, 11, 12.
std::vector<float> counting(size_t n, float start = 1) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + i;
  return v;
}

// Keeps the warnings and drops other levels, so tests can count them without being disturbed by
// informational messages.
class WarnLog : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override {
    if (level == util::LOG_WARN) warnings.push_back(text);
  }
  // Mutable because logMessage is const in the interface but has to record. There is no lock, so
  // this logger suits tests that log from one thread.
  mutable std::vector<std::string> warnings;
};

// Ties the process-wide logger to a scope: registered on construction, unregistered on
// destruction, including when an ASSERT leaves the test early. A test reads the warnings through
// sink while the object is alive.
struct LogSink {
  LogSink() : sink(boost::make_shared<WarnLog>()) { util::registerLogger(sink, ""); }
  ~LogSink() { util::registerLogger(nullptr, ""); }
  boost::shared_ptr<WarnLog> sink;
};

// Plays a client that has exactly one tensor, two values at "client/bias". A null pointer for
// other locations means the client has nothing there.
struct StoredTensorCallback : EmptyRecognizerCallback {
  boost::shared_ptr<const TensorArtifactData> storedTensor(const std::string& location) override {
    if (location != "client/bias") return nullptr;
    auto data = boost::make_shared<TensorArtifactData>();
    data->values = {7, 8};
    data->shape = Shape{2};
    return data;
  }
};

// Knows a single map name, compared exactly, so "Slot" without its suffix is not found. The map is
// parsed from JSON rather than built by hand, and its only model points at the artifact "weights".
struct OneMap : DfmProvider {
  boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name) override {
    if (name != "Slot.DFM") return nullptr;
    const std::string json =
        R"({"object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "slot",)"
        R"( "models": {"a": {"fst_path": "weights"}}, "default_model_name": "a"})";
    // The parser takes raw bytes, hence the copy of the string into a vector.
    return DynamicFstMap::read(std::vector<unsigned char>(json.begin(), json.end()));
  }
};

// Stands in for the network and remembers the last tensor given for each input name. A tensor
// without a shape is recorded with an empty one, so it cannot be confused with a shaped tensor.
struct RecordingNetwork : NetworkInputSetter {
  void setInput(const std::string& name, const TensorArtifact::Data& tensor) override {
    inputs[name] = tensor.shape() ? *tensor.shape() : Shape();
    values[name] = tensor.values();
  }
  std::map<std::string, Shape> inputs;
  std::map<std::string, std::vector<float>> values;
};

// Builds a provider over an empty static model set with two listed artifacts. modelSet_ is
// declared before provider_, whose initialiser uses it. The provider is held by shared_ptr because
// the input feeder takes it in that form.
class TensorProviderTest : public ::testing::Test {
 protected:
  std::shared_ptr<TensorDataStore> modelSet_ =
      std::make_shared<TensorDataStore>(std::vector<TensorArtifactSpec>(), TensorDataStore::STATIC_CLASS, "static");
  // Runs while the fixture is still being constructed, as part of the initialiser of provider_, so
  // it must not depend on members declared after modelSet_. One artifact is fetched through the
  // callback and the other has no values yet.
  std::vector<TensorArtifactSpec> specs() {
    TensorArtifactSpec bias;
    bias.name = "bias";
    bias.location = std::string("client/bias");
    bias.format = TensorArtifact::Format::IN_MEMORY;
    bias.protocol = TensorArtifact::Protocol::CALLBACK;
    // Listed by the model, its values come with the supplemental model.
    TensorArtifactSpec embedding;
    embedding.name = "embedding";
    embedding.location = std::string("sm/embedding.npy");
    embedding.format = TensorArtifact::Format::NUMPY;
    embedding.protocol = TensorArtifact::Protocol::SUPPLEMENTAL;
    embedding.shape = {4};
    return {bias, embedding};
  }
  // The last argument chooses a model from a map. This one ignores the map and the context choices
  // and answers "weights", so the tests of name resolution do not depend on selection rules.
  std::shared_ptr<TensorProvider> provider_ = std::make_shared<TensorProvider>(
      modelSet_, specs(), boost::make_shared<OneMap>(),
      [](const DynamicFstMap&, const DfmContextChoices&, DynamicFstMapStats&) { return std::string("weights"); });
};

TEST_F(TensorProviderTest, RuntimeStoreComesFirstAndShapesApply) {
  LogSink log;
  // The getter returns a pointer into the variant, null for another alternative; the
  // two-dimensional shape makes it a Matrix here.
  modelSet_->setTensor("weights", *boost::get<TensorArtifact::Data::Matrix>(&makeTensorData(counting(6), {2, 3})->tensor()),
                       {2, 3});
  EXPECT_EQ(provider_->getRank("weights"), 2);
  auto fromModelSet = provider_->getTensor("weights", 0, 2);
  ASSERT_TRUE(fromModelSet);
  EXPECT_EQ(*fromModelSet->shape(), (Shape{2, 3}));
  EXPECT_FALSE(provider_->getTensor("weights", 0, 1));  // no rank-1 tensor of that name

  // Same rank and same number of elements, 2 * 3 = 3 * 2, so the values are returned in their old
  // order under the new shape and without a warning.
  const auto reshaped = provider_->getTensor("weights", 0, 2, Shape{3, 2});
  ASSERT_TRUE(reshaped);
  EXPECT_EQ(*reshaped->shape(), (Shape{3, 2}));
  EXPECT_EQ(reshaped->values(), counting(6));
  EXPECT_TRUE(log.sink->warnings.empty());
  // The rank-1 query that found nothing above succeeds once it names a shape that holds all six
  // values. The difference in rank is reported as a warning instead.
  EXPECT_TRUE(provider_->getTensor("weights", 0, 1, Shape{6}));
  ASSERT_EQ(log.sink->warnings.size(), 1u);
  EXPECT_EQ(log.sink->warnings[0],
            "The expected rank of the tensor of name weights did not match the stored rank of the tensor in the store.");

  // Shadows the model set's tensor for utterance 4 alone; utterance 5 still reads 1 to 6.
  provider_->setRuntimeTensor(4, "weights", *makeTensorData(counting(6, 10), {2, 3}));
  EXPECT_EQ(provider_->getTensor("weights", 4, 2)->values(), counting(6, 10));
  EXPECT_EQ(provider_->getTensor("weights", 5, 2)->values(), counting(6));
  // Dropping the utterance removes the shadowing values, and the same query falls back to the
  // model set.
  provider_->dropUtterance(4);
  EXPECT_EQ(provider_->getTensor("weights", 4, 2)->values(), counting(6));
  EXPECT_EQ(errorOf([&]() { TensorProvider::getTensorOrThrow(provider_->getTensor("none", 0, 3), "none", 3); }),
            "Unable to find tensor artifact none with the specified dimension of 3");
}

TEST_F(TensorProviderTest, RuntimeTensorsKeepTheirFirstValuesAndTakeLaterShapes) {
  // Adding values without a shape creates a spec for the name, but leaves the spec's shape empty
  // instead of deriving {2} from the values.
  provider_->addRuntimeTensor("bias2", {1, 2}, boost::none);
  auto spec = provider_->findArtifactSpec("bias2");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->format, TensorArtifact::Format::IN_MEMORY);
  EXPECT_EQ(spec->protocol, TensorArtifact::Protocol::RUNTIME);
  EXPECT_FALSE(spec->location);
  EXPECT_TRUE(spec->shape.empty());
  EXPECT_TRUE(spec->defaultFile.empty());

  // The second call is half effective: the values 5, 6 are discarded because the name already has
  // values, while the shape is taken into the spec.
  provider_->addRuntimeTensor("bias2", {5, 6}, Shape{1, 2});
  EXPECT_EQ(provider_->findArtifactSpec("bias2")->shape, (Shape{1, 2}));
  const auto kept = provider_->getTensor("bias2", 0, 2, Shape{1, 2});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->values(), (std::vector<float>{1, 2}));
  // A call without a shape does not erase the one recorded earlier.
  provider_->addRuntimeTensor("bias2", {7, 8}, boost::none);
  EXPECT_EQ(provider_->findArtifactSpec("bias2")->shape, (Shape{1, 2}));

  // Values that do not fit their shape are refused and nothing is listed.
  EXPECT_EQ(errorOf([&]() { provider_->addRuntimeTensor("odd", {1, 2, 3}, Shape{2, 2}); }),
            "Tensor of 3 values does not fit its shape");
  EXPECT_FALSE(provider_->findArtifactSpec("odd"));
  // Shape {3} would fit the three refused values, so the empty result shows that they were not
  // stored either.
  EXPECT_FALSE(provider_->getTensor("odd", 0, 1, Shape{3}));
}

TEST_F(TensorProviderTest, ListedArtifactKeepsItsRecordAndReadsRuntimeValues) {
  // Being listed is not enough: until values arrive the lookup comes back empty rather than
  // throwing.
  EXPECT_FALSE(provider_->getTensor("embedding", 0, 2));
  provider_->addRuntimeTensor("embedding", counting(4), Shape{2, 2});
  const auto spec = provider_->findArtifactSpec("embedding");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->format, TensorArtifact::Format::NUMPY);
  EXPECT_EQ(spec->protocol, TensorArtifact::Protocol::SUPPLEMENTAL);
  ASSERT_TRUE(spec->location);
  EXPECT_EQ(*spec->location, "sm/embedding.npy");
  // Shape is the one part of the record that changes, from the configured {4} to {2, 2}. Format,
  // protocol and location stay as the model listed them.
  EXPECT_EQ(spec->shape, (Shape{2, 2}));
  // No shape is passed here, so the rank-2 match relies on the shape that came with the runtime
  // values.
  const auto tensor = provider_->getTensor("embedding", 0, 2);
  ASSERT_TRUE(tensor);
  EXPECT_EQ(*tensor->shape(), (Shape{2, 2}));
  EXPECT_EQ(tensor->values(), counting(4));
}

TEST_F(TensorProviderTest, StoredTensorsAreSharedAndReplacedOnlyWhenAsked) {
  const auto first = makeTensorData(counting(3), {3});
  const auto second = makeTensorData(counting(3, 10), {3});
  constexpr int kThreads = 8;
  std::vector<TensorProvider::DataPtr> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // One thread offers 1, 2, 3 and the other seven offer 10, 11, 12, and whichever stores first
    // decides for all of them. The index is captured by value because the loop variable moves on,
    // and each thread writes its own element of got, so no lock is needed.
    threads.emplace_back([&, i]() { got[i] = provider_->getOrStoreTensor("shared", i == 0 ? *first : *second, false); });
  }
  for (auto& thread : threads) thread.join();
  // Compares pointers, not values: the callers must share one object.
  for (const auto& tensor : got) EXPECT_EQ(tensor, got[0]) << "one tensor for every caller";

  const auto held = got[0];
  const std::vector<float> before = held->values();
  // Which thread won is unknown, so the replacement is whichever tensor was not stored. If 1, 2, 3
  // won, 10, 11, 12 goes in, and the check for changed values holds either way.
  const auto replaced = provider_->getOrStoreTensor("shared", before == counting(3) ? *second : *first, true);
  EXPECT_NE(replaced, held);
  EXPECT_NE(replaced->values(), before);
  // Replacing swaps the stored pointer and does not write into the old tensor, so earlier holders
  // are unaffected.
  EXPECT_EQ(held->values(), before) << "a holder keeps the tensor it had";
  EXPECT_EQ(provider_->getOrStoreTensor("shared", *first, false), replaced);
}

TEST_F(TensorProviderTest, ClientTensorsAndDfmNames) {
  auto context = makeRecognitionContext("r", boost::make_shared<StoredTensorCallback>());
  // Resolving a map name needs the context's choices, so before setRecognitionContext this fails
  // instead of returning the name unchanged.
  EXPECT_EQ(errorOf([&]() { provider_->resolveTensorName("Slot.DFM"); }),
            "Unable to create tensor name resolver because the RecognitionContext is invalid");
  provider_->setRecognitionContext(context);
  const auto bias = provider_->getTensor("bias", 0, 1);
  ASSERT_TRUE(bias);
  EXPECT_EQ(bias->values(), (std::vector<float>{7, 8}));
  EXPECT_EQ(provider_->resolveTensorName("Slot.DFM"), "weights");
  // A name the map provider does not know is returned as it is, which lets ordinary artifact names
  // go through the same path.
  EXPECT_EQ(provider_->resolveTensorName("Slot"), "Slot");
  modelSet_->setTensor("weights", TensorArtifact::Data::Vector(3), {3});
  // The lookup itself resolves the name: nothing is stored under "Slot.DFM", and the three floats
  // come from "weights".
  EXPECT_EQ(provider_->getTensor("Slot.DFM", 0, 1)->values().size(), 3u);
  // Gives up the test's reference to the context. The provider does not keep it alive, so the
  // client's callback can no longer be asked and the fetch below is empty.
  context.reset();
  EXPECT_EQ(provider_->resolveTensorName("Slot.DFM"), "weights");  // the resolver stays
  EXPECT_FALSE(provider_->fetchStoredTensor(std::string("client/bias")));
}

TEST_F(TensorProviderTest, AuxiliaryInputsAreDefaultedAndReshaped) {
  auto network = std::make_shared<RecordingNetwork>();
  modelSet_->setTensor("matrix", *boost::get<TensorArtifact::Data::Matrix>(&makeTensorData(counting(80), {2, 40})->tensor()),
                       {2, 40});
  modelSet_->setTensor("stack", TensorArtifact::Data::Rank3(1, 2, 3), {1, 2, 3});
  // Each entry gives the input name, the artifact, an optional shape for a zero default, the
  // dimensions the network expects, where -1 leaves a size open, and when the input is set.
  const std::vector<AuxiliaryInput> inputs = {
      {"state", "missing", Shape{1, 4}, {}, "initialization_only"},
      {"features", "matrix", boost::none, {1, -1, 40}, "every_forward_prop"},
      {"flat", "stack", boost::none, {-1, 3}, "every_forward_prop"},
      {"same", "matrix", boost::none, {}, "every_forward_prop"},
  };
  AuxiliaryInputFeeder feeder(provider_, network, inputs);
  // Sets just the inputs whose last field matches, hence a single recorded input. Its artifact
  // does not exist, so the shape {1, 4} is used to create four zeros.
  feeder.setAll("initialization_only", 0);
  EXPECT_EQ(network->inputs.size(), 1u);
  EXPECT_EQ(network->inputs["state"], (Shape{1, 4}));
  EXPECT_EQ(network->values["state"], std::vector<float>(4, 0.0f));
  feeder.setAll("every_forward_prop", 0);
  // The 2 by 40 matrix becomes {1, 2, 40}: the open dimension takes 80 / (1 * 40) = 2, and the 80
  // values keep their order.
  EXPECT_EQ(network->inputs["features"], (Shape{1, 2, 40}));
  EXPECT_EQ(network->values["features"], counting(80));
  // The stack of shape {1, 2, 3} loses its leading 1 and becomes {2, 3}. An entry without expected
  // dimensions, as in "same", is passed on in its stored shape.
  EXPECT_EQ(network->inputs["flat"], (Shape{2, 3}));
  EXPECT_EQ(network->inputs["same"], (Shape{2, 40}));

  struct Case {
    AuxiliaryInput input;
    std::string error;
  };
  // Every case stops at a different point: two open leading dimensions, an unsupported change of
  // rank, too many expected dimensions, an artifact that is neither stored nor given a shape, and
  // a default shape of rank 5.
  const Case cases[] = {
      {{"x", "matrix", boost::none, {-1, -1, 40}, ""},
       "The ability to reshape a rank 2 tensor to a rank 3 tensor, using ShapeAdapter is undefined because the first "
       "two dimensions of the target are not constant"},
      {{"x", "matrix", boost::none, {1, 2, 3, 4}, ""},
       "There is currently no support for a tensor with rank 2, when a network expects this to be of rank 4"},
      {{"x", "matrix", boost::none, {1, 1, 1, 1, 1}, ""}, "Unsupported network input rank: 5, while setting input x"},
      {{"x", "nowhere", boost::none, {}, ""}, "Tensor store does not have information about nowhere"},
      {{"x", "m", Shape{1, 1, 1, 1, 1}, {}, ""},
       "Input x depends on an artifact named m in the tensor store, but, it is being accessed with an invalid rank of 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&]() { feeder.setOne(c.input, 0); }), c.error);
  // An utterance's runtime tensor is found, with its rank, for that utterance only.
  provider_->setRuntimeTensor(3, "runtime", *makeTensorData(counting(4), {4}));
  // Rank 1 is not stated in the query; it is taken from the tensor stored for utterance 3. For
  // utterance 2 the name is unknown, and with no shape there is no zero default to fall back on.
  feeder.setOne({"rt", "runtime", boost::none, {4}, ""}, 3);
  EXPECT_EQ(network->values["rt"], counting(4));
  EXPECT_EQ(errorOf([&]() { feeder.setOne({"rt", "runtime", boost::none, {4}, ""}, 2); }),
            "Tensor store does not have information about runtime");
  EXPECT_EQ(errorOf([&]() { provider_->createDefaultTensor("y", boost::none); }),
            "NLM auxiliary inputs didn't provide tensor shape to create default with.");
}

TEST(ShapeAdapterTest, Rank3ToRank2) {
  // A dimension of size 1 can be dropped without moving values: {2, 1, 3} and {2, 3} both hold
  // six. In {2, 2, 3} no dimension is 1, so the reduction is refused instead of merging two
  // dimensions.
  EXPECT_EQ(*reshapeRank3To2(*makeTensorData(counting(6), {2, 1, 3}))->shape(), (Shape{2, 3}));
  EXPECT_EQ(errorOf([]() { reshapeRank3To2(*makeTensorData(counting(12), {2, 2, 3})); }),
            "The ability to reshape a rank 3 tensor to a rank 2 tensor, using ShapeAdapter is undefined because none "
            "of the dimensions of the source are constant");
}

}  // namespace
}  // namespace ravix
