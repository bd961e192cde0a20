// Supplemental models as a client hands them over, loaded in one request:
// good and failing blobs of both kinds side by side, namespaces, the
// client's answer checked, the vetting recogniser; the artifacts of a
// self-describing model.
#include "ravix/sm_store/supplemental_model_loading.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Blob = std::vector<uint8_t>;
using test_support::ScopedLogSink;
using test_support::ThrownText;

// Plays the client: it keeps what was asked and hands back whatever answer the test prepared,
// whether or not it fits the request. Leaving answerNamespaces empty means that no namespaces are
// provided.
class ModelClient : public EmptyRecognizerCallback {
 public:
  int supplementalModelRequest(const std::vector<std::string>& ids, const SupplementalModelCompatibilityInfo& info,
                               std::vector<std::string>& outIds, std::vector<std::string>& outNamespaces,
                               std::vector<Blob>& outBlobs) override {
    ++requests;
    asked = ids;
    told = info;
    outIds = answerIds;
    outNamespaces = answerNamespaces;
    outBlobs = answerBlobs;
    return 0;
  }
  int requests = 0;
  std::vector<std::string> asked;
  SupplementalModelCompatibilityInfo told;
  std::vector<std::string> answerIds;
  std::vector<std::string> answerNamespaces;
  std::vector<Blob> answerBlobs;
};

// An archive of the given meta record and files.
Blob archive(uint32_t ecid, const std::string& type, ModelCompatibilityInfo mcid,
             const std::map<std::string, std::string>& files = {}) {
  // The version and content type written to the archive come from the arguments, so the tests can
  // also produce archives that the loader has to refuse.
  VersionedModel<99, 0> model(mcid, EngineCompatibilityInfo{ecid, type});
  for (const auto& file : files) model.setBlob(file.first, std::vector<unsigned char>(file.second.begin(), file.second.end()));
  std::vector<unsigned char> out;
  model.write(out);
  return Blob(out.begin(), out.end());
}

// Only the first artifact has properties, so both the present and the absent case can be checked.
const std::string kManifest = R"({"schema-version": "1.0", "artifacts": [
  {"name": "bias", "type": "ContextualTensor", "format": "numpy", "location": "bias.npy",
   "properties": {"artifact_name": "contacts_bias"}},
  {"name": "list", "type": "Words", "format": "text", "location": "words.txt"}]})";

// An empty manifest text leaves the entry out altogether, which differs from an archive holding an
// empty manifest. The default id 1.1 equals the fixture's self-describing id.
Blob sdsm(const std::string& manifest, ModelCompatibilityInfo mcid = ModelCompatibilityInfo(1, 1)) {
  std::map<std::string, std::string> files = {{"bias.npy", "NPY"}, {"words.txt", "a\nb\n"}};
  if (!manifest.empty()) files["manifest.json"] = manifest;
  return archive(1, "interaction_context_sdsm", mcid, files);
}

class LoadingTest : public ::testing::Test {
 protected:
  std::unique_ptr<LoadedSupplementalModels> load(const std::vector<std::string>& ids) {
    return loadSupplementalModels(context, ids, compatibility);
  }
  // Returns the first matching line at level 2, or nothing. The id is matched as a prefix, so
  // asking for "sd" could also return the line about "sdMissing"; give the full id of a model
  // whose name starts no other.
  std::string errorsOf(const std::string& id) const {
    for (const auto& line : log.sink->lines()) {
      if (line.first == 2 && line.second.find("supplemental model " + id) != std::string::npos) return line.second;
    }
    return "";
  }

  // The client has to come before the context, which is made with it.
  const boost::shared_ptr<ModelClient> client = boost::make_shared<ModelClient>();
  std::shared_ptr<RecognitionContext> context = makeRecognitionContext("rec", client);
  // The first id, 2.1, is for ordinary models and the second, 1.1, for self-describing ones. The
  // two kinds are checked separately.
  const SupplementalModelCompatibility compatibility{ModelCompatibilityInfo(2, 1), ModelCompatibilityInfo(1, 1)};
  ScopedLogSink log;
};

TEST_F(LoadingTest, MixedBlobsLoadWhatTheyCan) {
  // Ids and blobs are paired by position, so both lists must keep the same order and length.
  client->answerIds = {"good", "v6", "profile", "sd", "sdMissing", "sdNoManifest", "sdNoFormat", "major3", "garbage",
                       "empty"};
  client->answerBlobs = {
      archive(5, "supplemental_model", ModelCompatibilityInfo(2, 3), {{"g.fst", "x"}}),
      archive(6, "supplemental_model", ModelCompatibilityInfo(2, 1)),
      archive(2, "enrollment_profile", ModelCompatibilityInfo(2, 1)),
      sdsm(kManifest),
      sdsm(R"({"schema-version": "1", "artifacts": [{"name": "n", "type": "t", "format": "f", "location": "nope.bin"}]})"),
      sdsm(""),
      sdsm(R"({"schema-version": "1", "artifacts": [{"name": "n", "type": "t", "location": "bias.npy"}]})"),
      archive(5, "supplemental_model", ModelCompatibilityInfo(3, 0)),
      Blob{0x1f, 0x8b, 1, 2, 3},
      Blob{}};
  // The request names three ids while the answer has ten. The loader works through the answer and
  // reports "absent" as requested but not delivered.
  const auto loaded = load({"good", "v6", "absent"});
  EXPECT_EQ(client->requests, 1);
  EXPECT_EQ(client->asked, (std::vector<std::string>{"good", "v6", "absent"}));
  // The client is told the ordinary model id, 2.1.
  EXPECT_EQ(client->told.major, 2);
  EXPECT_EQ(client->told.minor, 1);

  ASSERT_EQ(loaded->supplementalModels.size(), 1u);
  const SupplementalModel& good = *loaded->supplementalModels[0];
  EXPECT_EQ(good.getId(), "good");
  EXPECT_TRUE(good.has("g.fst"));
  ASSERT_EQ(loaded->selfDescSupplementalModels.size(), 1u);
  EXPECT_EQ(loaded->selfDescSupplementalModels[0]->getArtifacts().size(), 2u);
  // The six are v6, sdMissing, sdNoManifest, sdNoFormat, major3 and garbage. A missing or empty
  // blob only gets a log line, and the profile is left out without counting.
  EXPECT_EQ(context->getSupplementalLoadFailures(), 6u);

  EXPECT_TRUE(log.sink->has("Client returned no supplemental model for ID absent"));
  EXPECT_TRUE(log.sink->has("Client returned no supplemental model for ID empty"));
  EXPECT_TRUE(log.sink->has("Received supplemental model good of "));
  EXPECT_TRUE(log.sink->has("Received self-describing supplemental model sd of "));
  // A newer minor version is only logged, and the model still loads; a different major version, as
  // in major3, is a failure.
  EXPECT_TRUE(log.sink->has("Dynamic model MCID minor version 3 > static model MCID minor version 1"));
  EXPECT_EQ(errorsOf("v6"), "Error during loading of supplemental model v6: Unsupported engine version. Expected "
                            "version between 2 and 5, but got 6");
  EXPECT_EQ(errorsOf("sdMissing"),
            "Error during loading of supplemental model sdMissing: Manifest lists missing artifact location: nope.bin");
  EXPECT_NE(errorsOf("sdNoManifest").find("Missing blob name 'manifest.json'"), std::string::npos);
  EXPECT_EQ(errorsOf("sdNoFormat"),
            "Error during loading of supplemental model sdNoFormat: JSON Object does not contain item named 'format'");
  EXPECT_EQ(errorsOf("major3"), "Error during loading of supplemental model major3: incompatible MCID values: static "
                                "model version 2.1 dynamic model version 3.0");
  // Only the presence of an error is checked for the unreadable bytes, not its wording.
  EXPECT_NE(errorsOf("garbage"), "");
  EXPECT_EQ(errorsOf("profile"), "") << "another content type is dropped silently";
}

TEST_F(LoadingTest, SelfDescribingArtifacts) {
  client->answerIds = {"sd"};
  // This model has id 1.1 and loads, although ordinary models are held to 2.1.
  client->answerBlobs = {sdsm(kManifest)};
  const auto loaded = load({"sd"});
  ASSERT_EQ(loaded->selfDescSupplementalModels.size(), 1u);
  const auto& artifacts = loaded->selfDescSupplementalModels[0]->getArtifacts();
  ASSERT_EQ(artifacts.size(), 2u);
  EXPECT_EQ(artifacts[0]->name(), "bias");
  EXPECT_EQ(artifacts[0]->type(), "ContextualTensor");
  EXPECT_EQ(artifacts[0]->format(), "numpy");
  EXPECT_EQ(artifacts[0]->location(), "bias.npy");
  EXPECT_EQ(artifacts[0]->contents(), "NPY");
  // Checked with ASSERT because the next line dereferences it.
  ASSERT_TRUE(artifacts[0]->properties());
  EXPECT_EQ(artifacts[0]->properties()->getMember("artifact_name")->getString(), "contacts_bias");
  EXPECT_EQ(artifacts[1]->contents(), "a\nb\n");
  EXPECT_FALSE(artifacts[1]->properties());
  EXPECT_EQ(context->getSupplementalLoadFailures(), 0u);

  // Major version 4 does not match the self-describing 1.1. The failure counter belongs to the
  // context shared by both loads, so it goes from 0 to 1.
  client->answerBlobs = {sdsm(kManifest, ModelCompatibilityInfo(4, 0))};
  EXPECT_TRUE(load({"sd"})->selfDescSupplementalModels.empty()) << "checked against the self-describing id";
  EXPECT_EQ(context->getSupplementalLoadFailures(), 1u);
}

TEST_F(LoadingTest, NamespacesAreCleanedAndLabelMessages) {
  client->answerIds = {"contacts", "bad"};
  // Both ":" and "/" are replaced by "|", giving "user|one|two"; "ns" has neither and stays as it
  // is.
  client->answerNamespaces = {"user:one/two", "ns"};
  // An archive with id 0.0 is accepted against the static 2.1, whereas 3.0 is refused in the mixed
  // test. The second blob is unreadable, to show that the namespace also appears in error
  // messages.
  client->answerBlobs = {archive(5, "supplemental_model", ModelCompatibilityInfo(0, 0)), Blob{1, 2, 3}};
  const auto loaded = load({"contacts", "bad"});
  ASSERT_EQ(loaded->supplementalModels.size(), 1u);
  EXPECT_EQ(loaded->supplementalModels[0]->getNamespace(), "user|one|two");
  EXPECT_TRUE(log.sink->has("Found a restricted delimiter in the supplemental model namespace \"user:one/two\" "
                            "provided for \"contacts\", the namespace has been replaced with \"user|one|two\""));
  EXPECT_TRUE(log.sink->has("Received supplemental model contacts (namespace user|one|two) of "));
  // Searching backwards from position 0 tests for a prefix, since the rest of the message depends
  // on how the bytes fail.
  EXPECT_EQ(errorsOf("bad").rfind("Error during loading of supplemental model bad (namespace ns): ", 0), 0u)
      << errorsOf("bad");
}

TEST_F(LoadingTest, InconsistentAnswersThrow) {
  // Two ids with one blob cannot be paired up. Unlike a single bad blob, which costs only that
  // model, this rejects the whole answer.
  client->answerIds = {"a", "b"};
  client->answerBlobs = {Blob{}};
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { load({"a", "b"}); }),
            "Each supplemental blob must have a corresponding ID. 2 != 1");
  // The counts of ids and blobs now agree, so the first check passes and the single namespace for
  // two blobs is what fails.
  client->answerIds = {"a", "b"};
  client->answerBlobs = {Blob{}, Blob{}};
  client->answerNamespaces = {"x"};
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { load({"a", "b"}); }),
            "Each supplemental blob must have a corresponding namespace (if provided). 1 != 2");
}

TEST_F(LoadingTest, VettingRecognizerAsksNobody) {
  // The context's name alone triggers the special case. The prepared archive would load in the
  // other tests' context, so the empty result and the zero requests show that the client was never
  // asked.
  context = makeRecognitionContext("dummy_for_vetting_Recognizer", client);
  client->answerIds = {"a"};
  client->answerBlobs = {archive(5, "supplemental_model", ModelCompatibilityInfo(2, 1))};
  const auto loaded = load({"a"});
  EXPECT_EQ(client->requests, 0);
  EXPECT_TRUE(loaded->supplementalModels.empty());
  EXPECT_EQ(context->getSupplementalLoadFailures(), 0u);
}

}  // namespace
}  // namespace ravix
