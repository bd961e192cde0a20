// Supplemental models as a recognition receives them: loaded from what the
// client's callback returns, the model's identity, artifacts and FST blobs.
#include "ravix/sm_store/supplemental_model.h"

#include <fst/equal.h>
#include <gtest/gtest.h>

#include "ravix/sm_store/supplemental_model_loading.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"
#include "sm_test_support.h"

namespace ravix {
namespace {

using srgs::testing::Bytes;
using srgs::testing::SmBlob;

// A client that answers every request with what the test put in.
class ModelClient : public EmptyRecognizerCallback {
 public:
  // Ignores which ids are asked for: the arguments are recorded and the three answer vectors are
  // copied out as they stand, so a test must fill them in matching order. Returning 0 means
  // failures in these tests come from the blobs, not from the request itself.
  int supplementalModelRequest(const std::vector<std::string>& ids, const SupplementalModelCompatibilityInfo& info,
                               std::vector<std::string>& outIds, std::vector<std::string>& outNamespaces,
                               std::vector<std::vector<uint8_t>>& outBlobs) override {
    requests.push_back(ids);
    told = info;
    outIds = answerIds;
    outNamespaces = answerNamespaces;
    outBlobs = answerBlobs;
    return 0;
  }
  // One element per call, so a comparison with the whole vector also checks how many requests were
  // made.
  std::vector<std::vector<std::string>> requests;
  SupplementalModelCompatibilityInfo told;
  // The answers are parallel by position: answerBlobs[i] is the data for answerIds[i], and an
  // empty blob stands for a model the client doesn't have.
  std::vector<std::string> answerIds;
  std::vector<std::string> answerNamespaces;
  std::vector<std::vector<uint8_t>> answerBlobs;
};

class LoadTest : public ::testing::Test {
 protected:
  // Must be declared before context_: members are initialized in declaration order, and context_
  // is built from client_.
  const boost::shared_ptr<ModelClient> client_ = boost::make_shared<ModelClient>();
  const std::shared_ptr<RecognitionContext> context_ = makeRecognitionContext("r", client_);
  test_support::ScopedLogSink log_;
};

// Three ids are asked for and two models come back. The middle one has an empty blob, which is
// logged by id but is not a load failure, so the counter stays at 0.
TEST_F(LoadTest, ModelsArriveWithTheirIdsNamespacesAndVersion) {
  client_->answerIds = {"contacts", "empty", "apps"};
  client_->answerNamespaces = {"user", "", ""};
  client_->answerBlobs = {SmBlob().add("a.fst", "x").bytes(), {}, SmBlob().bytes()};
  SupplementalModelCompatibility compatibility;
  compatibility.supplementalModel = ModelCompatibilityInfo(3, 4);
  const auto loaded = loadSupplementalModels(context_, {"contacts", "empty", "apps"}, compatibility);
  // The ids go out in one request, in the caller's order, not one request per id.
  EXPECT_EQ(client_->requests, (std::vector<std::vector<std::string>>{{"contacts", "empty", "apps"}}));
  // The version the caller passes for supplemental models, 3.4 here, must reach the client
  // unchanged.
  EXPECT_EQ(client_->told.major, 3);
  EXPECT_EQ(client_->told.minor, 4);
  ASSERT_EQ(loaded->supplementalModels.size(), 2u) << "a model without data is left out";
  EXPECT_TRUE(loaded->selfDescSupplementalModels.empty());
  EXPECT_EQ(context_->getSupplementalLoadFailures(), 0u);
  const SupplementalModel& contacts = *loaded->supplementalModels[0];
  EXPECT_EQ(contacts.getId(), "contacts");
  EXPECT_EQ(contacts.getNamespace(), "user");
  EXPECT_EQ(contacts.getVersion().version, 5u);
  EXPECT_EQ(contacts.getVersion().contentType, "supplemental_model");
  EXPECT_TRUE(contacts.hasBlob("a.fst"));
  // Index 1 is "apps", the third answer: the skipped "empty" leaves no gap, and the other models
  // keep their relative order.
  EXPECT_EQ(loaded->supplementalModels[1]->getId(), "apps");
  EXPECT_EQ(loaded->supplementalModels[1]->getNamespace(), "");
  EXPECT_TRUE(log_.sink->has("Client returned no supplemental model for ID empty"));
}

// Two of three answers fail in different ways: three bytes that can't be parsed, and a well-formed
// model whose major version is 2 where 1.0 is expected. Neither may stop the load from reaching
// the third.
TEST_F(LoadTest, UnreadableOrIncompatibleModelsAreCountedAndTheRestKept) {
  ravix::VersionedModel<5, 2> majorTwo(ModelCompatibilityInfo(2, 0), SmBlob::engine(5));
  Bytes majorTwoBytes;
  majorTwo.write(majorTwoBytes);
  client_->answerIds = {"garbage", "major2", "fine"};
  // answerNamespaces stays empty here, so the good model also has to load when the client returns
  // no namespaces.
  client_->answerBlobs = {{1, 2, 3}, majorTwoBytes, SmBlob().bytes()};
  SupplementalModelCompatibility compatibility;
  compatibility.supplementalModel = ModelCompatibilityInfo(1, 0);
  const auto loaded = loadSupplementalModels(context_, {"garbage", "major2", "fine"}, compatibility);
  ASSERT_EQ(loaded->supplementalModels.size(), 1u);
  EXPECT_EQ(loaded->supplementalModels[0]->getId(), "fine");
  // One failure each for "garbage" and "major2"; the log lines checked below tell the two apart by
  // id.
  EXPECT_EQ(context_->getSupplementalLoadFailures(), 2u);
  EXPECT_TRUE(log_.sink->has("Error during loading of supplemental model garbage: "));
  EXPECT_TRUE(log_.sink->has("Error during loading of supplemental model major2: incompatible MCID values"));
}

TEST(SupplementalArtifactsTest, FilteredByExactTypeInOrder) {
  SupplementalModel model{SmBlob().bytes()};
  const auto a = boost::make_shared<SupplementalArtifact>("a", "ContextualTensor", "numpy", "1");
  const auto b = boost::make_shared<SupplementalArtifact>("b", "ContextLiterals", "json", "2");
  const auto c = boost::make_shared<SupplementalArtifact>("c", "ContextualTensor", "json", "3");
  // Differs from the type of a and c in letter case alone, so it shows that the match is case
  // sensitive.
  const auto d = boost::make_shared<SupplementalArtifact>("d", "contextualtensor", "json", "4");
  for (const auto& artifact : {a, b, c, d}) model.addArtifact(artifact);
  // Comparing shared pointers compares addresses: the filter must hand back the same artifact
  // objects, a before c, and not equal copies.
  EXPECT_EQ(filterArtifactsByType(model.getArtifacts(), "ContextualTensor"),
            (std::vector<boost::shared_ptr<SupplementalArtifact>>{a, c}));
  EXPECT_TRUE(filterArtifactsByType(model.getArtifacts(), "Other").empty());
  EXPECT_EQ(c->format(), "json");
  EXPECT_EQ(c->contents(), "3");
  // Artifacts built without properties report none.
  EXPECT_FALSE(c->properties());
}

TEST(SupplementalFstTest, FstBlobsAreReadAndOtherBytesRefused) {
  const auto chain = srgs::testing::chain({1, 2});
  SupplementalModel model{SmBlob().add("a.fst", srgs::testing::fstBytes(chain)).add("b.fst", "not an fst").bytes()};
  const auto read = readSupplementalFst(model, "a.fst");
  ASSERT_TRUE(read);
  EXPECT_TRUE(fst::Equal(*read, chain));
  // Done after the comparison with chain, since the added state would make the two differ.
  read->AddState();  // the copy is the caller's to change
  // This blob exists but its bytes are no FST, so any exception type will do. The next call names
  // a blob that was never added, which must give a runtime_error.
  EXPECT_THROW(readSupplementalFst(model, "b.fst"), std::exception);
  EXPECT_THROW(readSupplementalFst(model, "c.fst"), std::runtime_error);
}

}  // namespace
}  // namespace ravix
