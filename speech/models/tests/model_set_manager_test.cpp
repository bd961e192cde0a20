/*
 * Loads, looks up, shares and deletes model sets through a manager, using real files in a
 * temporary directory. The fixture writes Kaldi vectors and configuration files that list them,
 * wraps the configurations in a manifest, and supplies a builder that turns each configuration
 * into an ElementModel. Those models fetch their vectors through the manager's caches and bump a
 * common counter only when a file is really read, so the tests can tell a cache hit from a read.
 * Pointer equality shows what is shared, and weak pointers show when it is freed.
 */
#include "ravix/models/model_set_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "kaldi/util/kaldi-io.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace {

// Turns the outcome of a call into text that can be compared. Only std::exception is caught, so
// any other thrown type escapes and fails the test.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Records the persistence hooks in the order they run.
class RecordingFactory : public DecoderFactory {
 public:
  // The call list is borrowed, not owned. It must outlive the model set, because the hooks write
  // to it while the set is being deleted.
  RecordingFactory(std::string name, std::vector<std::string>* calls) : name_(std::move(name)), calls_(calls) {}
  boost::shared_ptr<DecoderInterface> createDecoder(const DecoderCreationArgs&) override { return {}; }
  void serializePrecomputeData() override { calls_->push_back("save " + name_); }
  void dumpComposeCache() override { calls_->push_back("dump " + name_); }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

// A model whose configuration file lists element files, one per line; each
// element is a Kaldi vector shared through the bundle's vector cache.
class ElementModel : public Model {
 public:
  // Throwing from this constructor is how a model fails to load: an unreadable configuration or
  // element file makes the build of its whole set fail.
  ElementModel(const std::string& name, const std::string& configFile, const std::shared_ptr<ModelElementCaches>& caches,
               const std::string& setId, std::atomic<int>* reads, ModelAttributesConfig attributes,
               std::vector<std::string>* hookCalls)
      : Model(name, setId, std::move(attributes), caches) {
    std::ifstream config(configFile);
    if (!config) throw std::runtime_error("Cannot open model configuration " + configFile);
    std::string path;
    // An empty configuration is valid and gives a model without elements, which the tests use when
    // only names or attributes matter.
    while (std::getline(config, path)) {
      // The lambda runs only when the cache has no live vector for this path. The counter goes up
      // before the read, so a read that fails is counted too.
      elements.push_back(caches->kaldiVectors->get(path, [&] {
        ++*reads;
        auto vector = boost::make_shared<kaldi::Vector<float>>();
        kaldi::ReadKaldiObject(path, vector.get());
        return vector;
      }));
    }
    // Without a call list the model gets no decoder factory of its own here, so only the hook test
    // records anything.
    if (hookCalls) decoderFactory_ = boost::make_shared<RecordingFactory>(name, hookCalls);
    // Remembers the thread that built the model, which lets a test see that the models of one set
    // are loaded on different threads.
    threadId = std::this_thread::get_id();
  }
  std::vector<boost::shared_ptr<kaldi::Vector<float>>> elements;
  std::thread::id threadId;
};

class ModelSetManagerTest : public ::testing::Test {
 protected:
  // Writes a binary vector of four equal floats and returns its path. The output object is
  // destroyed on return, which closes the file before any model opens it.
  std::string element(const std::string& name, float value) {
    kaldi::Vector<float> v(4);
    v.Set(value);
    const std::string path = root.at(name);
    kaldi::Output out(path, true);
    v.Write(out.Stream(), true);
    return path;
  }
  // Puts each path on a line of its own, the form that the ElementModel constructor reads back
  // with getline.
  std::string config(const std::string& name, const std::vector<std::string>& elements) {
    std::string text;
    for (const auto& e : elements) text += e + "\n";
    return root.writeFile(name, text);
  }
  // The lambda captures the fixture, not a copy of its attributes. A test may therefore change the
  // attributes up to the moment the set is built, and changes made later do not reach models
  // already built.
  ModelBuilder builder(std::vector<std::string>* hookCalls = nullptr) {
    return [this, hookCalls](const ModelSetManifest&, const std::string& name, const std::string& file,
                             const std::shared_ptr<ModelElementCaches>& caches, const std::string& setId) {
      return std::make_shared<ElementModel>(name, file, caches, setId, &reads, attributes, hookCalls);
    };
  }
  boost::shared_ptr<const ModelSetManifest> manifest(std::vector<std::pair<std::string, std::string>> files,
                                                     const std::string& defaultModel) {
    return boost::make_shared<const ModelSetManifest>(std::move(files), defaultModel, "sum-1");
  }
  // Casting to a reference makes a model of another type throw std::bad_cast. The pointer itself
  // must not be null, as it is dereferenced first.
  static const ElementModel& elements(const std::shared_ptr<Model>& model) {
    return dynamic_cast<const ElementModel&>(*model);
  }

  port::testing::TempRoot root;
  // Atomic because models that load on several threads at once increment it.
  std::atomic<int> reads{0};
  ModelAttributesConfig attributes;
  // Declared last and so destroyed first, while the files, the counter and the attributes that the
  // builders refer to still exist.
  ModelSetManagerImpl manager;
};

TEST_F(ModelSetManagerTest, SetsSharingFilesLoadEachOnceAndFreeWithTheLastSet) {
  const std::string shared = element("shared.vec", 1), onlyA = element("a.vec", 2), onlyB = element("b.vec", 3);
  const std::string c1 = config("c1.cfg", {shared, onlyA}), c2 = config("c2.cfg", {shared});
  const std::string c3 = config("c3.cfg", {shared, onlyB});
  auto setA = newModelSet(manager, "A", manifest({{"m1", c1}, {"m2", c2}, {"alias", c1}}, "m1"), builder());
  auto setB = newModelSet(manager, "B", manifest({{"n1", c2}, {"n2", c3}}, "n2"), builder());
  // Set A reads shared.vec and a.vec, set B finds shared.vec in the cache and reads only b.vec: 2
  // + 1 = 3.
  EXPECT_EQ(reads, 3) << "every distinct element file is read once for both sets";
  EXPECT_EQ(setA->findModel("alias"), setA->findModel("m1")) << "one model per configuration file";
  EXPECT_NE(elements(setA->findModel("m1")).threadId, elements(setA->findModel("m2")).threadId);
  const auto& a1 = elements(setA->findModel("m1")).elements;
  const auto& b2 = elements(setB->findModel("n2")).elements;
  EXPECT_EQ(a1[0].get(), b2[0].get());
  EXPECT_EQ(a1[0].get(), elements(setB->findModel("n1")).elements[0].get());

  // Weak pointers watch the vectors without keeping them alive. They are taken now because a1 and
  // b2 refer to members of models that are freed below.
  boost::weak_ptr<kaldi::Vector<float>> sharedElement(a1[0]), aElement(a1[1]), bElement(b2[1]);
  auto heldModel = manager.getModel("A", "m2");
  // The manager still holds both sets. The local references must go first, or deleting a set by
  // its id would free nothing.
  setA.reset();
  setB.reset();
  manager.deleteModelSet("A");
  // Two owners remain for the shared vector: set B and the model held from set A.
  EXPECT_FALSE(sharedElement.expired());
  EXPECT_TRUE(aElement.expired()) << "an element only set A used goes with it";
  EXPECT_EQ(elements(heldModel).elements[0].get(), sharedElement.lock().get()) << "held models stay usable";
  heldModel.reset();
  manager.deleteModelSet("B");
  EXPECT_TRUE(sharedElement.expired());
  EXPECT_TRUE(bElement.expired());
  EXPECT_TRUE(manager.isEmpty());

  // Loading again after the purge reads the files again.
  newModelSet(manager, "C", manifest({{"m", c2}}, "m"), builder());
  // c2.cfg lists only shared.vec, so the count rises by one, from 3 to 4.
  EXPECT_EQ(reads, 4);
}

TEST_F(ModelSetManagerTest, AFailingModelFailsOnlyItsSet) {
  const std::string good = element("good.vec", 1);
  // The length is given explicitly because the text starts with a zero byte, where a plain C
  // string would end.
  const std::string corrupt = root.writeFile("corrupt.vec", std::string("\0BFV \4\x10\0\0\0", 10));
  auto kept = newModelSet(manager, "kept", manifest({{"m", config("ok.cfg", {good})}}, "m"), builder());
  const auto before = elements(kept->findModel("m")).elements[0].get();

  // The readable element comes first, so the failing model has already taken a vector that the
  // kept set uses. The last check shows that the kept set still has the same one.
  const std::string bad = config("bad.cfg", {good, corrupt});
  const std::string error =
      errorOf([&] { newModelSet(manager, "broken", manifest({{"x", bad}, {"y", config("ok2.cfg", {good})}}, "x"),
                                builder()); });
  EXPECT_NE(error, "no error");
  EXPECT_EQ(errorOf([&] { manager.getModelSet("broken"); }), "Unable to find model set 'broken'");
  const std::string missing = config("missing.cfg", {root.at("absent.vec")});
  EXPECT_NE(errorOf([&] { newModelSet(manager, "broken", manifest({{"x", missing}}, "x"), builder()); }), "no error");
  EXPECT_EQ(manager.getNumModelSets(), 1u);
  EXPECT_EQ(manager.getModel("kept", "m").get(), kept->findModel("m").get());
  EXPECT_EQ(elements(kept->findModel("m")).elements[0].get(), before);
}

TEST_F(ModelSetManagerTest, RegistryStates) {
  manager.reserveModelSetId("r");
  EXPECT_EQ(errorOf([&] { manager.reserveModelSetId("r"); }), "ModelSetId already in use: r");
  // A reserved id is known but has no set yet: the lookup gives null instead of throwing, and the
  // id already counts as a set.
  EXPECT_EQ(manager.getModelSet("r"), nullptr);
  EXPECT_EQ(manager.getNumModelSets(), 1u);
  const std::string c = config("c.cfg", {element("e.vec", 1)});
  // Building does not register anything; the set becomes visible only through addModelSet, which
  // fills the reservation once and refuses a second time.
  auto built = buildModelSet("r", manifest({{"main", c}, {"other", config("o.cfg", {})}}, "main"),
                             manager.getModelElementCaches(), builder());
  manager.addModelSet("r", built);
  EXPECT_EQ(errorOf([&] { manager.addModelSet("r", built); }), "Cannot overwrite model set 'r'");
  // An id needs no reservation, and one set may be registered under two ids, which gives a count
  // of 2.
  manager.addModelSet("direct", built);
  EXPECT_EQ(manager.getNumModelSets(), 2u);

  // An unknown model name falls back to the default model, and the returned name is that of the
  // model found, not the one asked for.
  const NamedModel unknown = manager.getNamedModel("r", "nope");
  EXPECT_EQ(unknown.name, "main");
  EXPECT_EQ(manager.getNamedModel("r", "other").name, "other");
  EXPECT_EQ(manager.getDefaultModel("r"), built->findModel("main"));
  EXPECT_EQ(errorOf([&] { manager.deleteModelSet("zzz"); }), "Unable to find model set 'zzz'");
  EXPECT_EQ(manager.getNumModelSets(), 2u);

  // A default name missing from the manifest does not stop the build. The error comes only when
  // the default model is asked for.
  auto noDefault = buildModelSet("n", manifest({{"a", c}}, "b"), manager.getModelElementCaches(), builder());
  EXPECT_NE(errorOf([&] { noDefault->getDefaultModel(); }).find("Default model not present in the model set."),
            std::string::npos);

  EXPECT_TRUE(manager.isSecureMode());
  manager.turnOffSecureMode();
  EXPECT_FALSE(manager.isSecureMode());
  manager.deleteAllModelSets();
  EXPECT_TRUE(manager.isEmpty());
}

TEST_F(ModelSetManagerTest, DeletionRunsPersistenceHooksInTwoPasses) {
  std::vector<std::string> calls;
  const std::string e = element("e.vec", 1);
  // The manifest lists b before a, yet the hooks run in name order, and every save comes before
  // the first dump.
  newModelSet(manager, "s", manifest({{"b", config("b.cfg", {e})}, {"a", config("a.cfg", {})}}, "a"),
              builder(&calls));
  manager.deleteModelSet("s");
  const std::vector<std::string> expected = {"save a", "save b", "dump a", "dump b"};
  EXPECT_EQ(calls, expected);
}

TEST_F(ModelSetManagerTest, AttributesDocumentReadsBackWithJq) {
  attributes.supplementalModelList = {"contacts", "interaction-context-sdsm"};
  attributes.multipleFrontEndFlags = {MutableModelFlags{}, MutableModelFlags{false, true, false, false}};
  attributes.versioning.mutableModel = {7, -2};
  attributes.sampleRateHz = 8000;
  attributes.keywords = std::vector<std::string>{"alexa", "computer"};
  attributes.turnTakingModes = std::vector<int>{0, 3};
  attributes.overrideBehaviors[1] = {"fast"};
  // Appears as 13 in the document, so the beam is rounded to a whole number and not cut down to
  // 12.
  attributes.beam = 12.6f;
  attributes.maxResultDepth = 5;
  attributes.decoderType = "kaldi-key-phrase";
  const std::string c = config("c.cfg", {});
  newModelSet(manager, "set-1", manifest({{"main", c}}, "main"), builder());
  const std::string document = root.writeFile("attributes.json", manager.getModelSetAttributes("set-1"));
  // The filter joins five fields of the set and fourteen of its first model into one line, turning
  // each into text first, so a single comparison covers them all. The last field checks that
  // phoneme_type is absent, not merely null.
  const auto jq = port::testing::runProgram(
      "/usr/bin/jq",
      {"-r",
       "[.object_type_name, .object_type_version, .model_set_id, .default_model_name, .model_set_checksum] + "
       "(.model_attributes[0] | [.model_id, .model_config_file, .use_supplemental_model, .use_mutable_model, "
       ".use_interaction_context_sdsm, .mutable_model_mcid, .sample_rate_hz, (.keyword[\"supported-keyword-list\"] "
       "| join(\"+\")), (.ntt.supported_modes | join(\"+\")), .override_behavior_list_by_type.ENDPOINTING[0], "
       ".informational_attributes.beam_width, .informational_attributes.max_result_depth, "
       ".informational_attributes.result_is_enumerated, (has(\"phoneme_type\"))]) | map(tostring) | join(\" \")",
       document},
      "", true);
  // Stops here if jq rejected the document, since its output would then be an error text.
  ASSERT_EQ(jq.code, 0) << jq.output;
  EXPECT_EQ(jq.output, "ModelSetAttributes 2 set-1 main sum-1 main " + c +
                           " true true true 7.-2 8000 alexa+computer DISABLED+VISUAL_ATTENTION fast 13 -1 true "
                           "false\n");
}

}  // namespace
}  // namespace ravix
