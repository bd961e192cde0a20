/*
 * Follows the hooks through which a grammar source looks up labels, caches records and reports use
 * to the running recognition. The cache and the usage data live in the recognition context, not in
 * the hooks, so the tests also check what remains once that context is gone.
 */
#include "ravix/sm_store/supplemental_fst_hooks.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "ravix/core/pipeline.h"
#include "ravix/util/recognition_context.h"
#include "sm_test_support.h"

namespace ravix {
namespace {

// Each call makes a new model object, so equal pointers later mean the very same record came back.
SupplementalFstAndVersionTpl record(const std::string& version, uint64_t aux) {
  SupplementalFstAndVersionTpl r;
  r.version = version;
  r.model = boost::make_shared<fst::StdVectorFst>(srgs::testing::chain({1}));
  r.auxValue = aux;
  return r;
}

TEST(SupplementalFstSourceHooksTest, LabelsCacheAndUsageGoToTheRecognition) {
  auto overlay = boost::make_shared<fst::SymbolTable>("overlay");
  overlay->AddSymbol("newword", 40);
  auto context = makeDefaultRecognitionContext();
  // The overlay table knows "newword" and the function knows "base"; -1 is the answer when neither
  // has the word.
  const SupplementalFstSourceHooks hooks(overlay, context, [](const std::string& key) { return key == "base" ? 3 : -1; });
  EXPECT_EQ(hooks.findLabel("newword"), 40);
  EXPECT_EQ(hooks.findLabel("base"), 3);
  EXPECT_EQ(hooks.findLabel("neither"), -1);

  SupplementalFstAndVersionTpl out;
  EXPECT_FALSE(hooks.getCachedSupplementalSubfst("g", out));
  const auto stored = record("v2", 9);
  hooks.cacheSupplementalSubfst("g", stored);
  ASSERT_TRUE(hooks.getCachedSupplementalSubfst("g", out));
  EXPECT_EQ(out.version, "v2");
  EXPECT_EQ(out.model, stored.model);
  EXPECT_EQ(out.auxValue, 9u);  // the whole record travels
  // The cache is per thread.
  std::thread([&]() { EXPECT_FALSE(hooks.getCachedSupplementalSubfst("g", out)); }).join();

  hooks.addSupplementalSubfstInfo("g", record("v2", 9));
  hooks.addSupplementalSubfstInfo("h", record("v1", 4));
  // The largest value stays, although a smaller one was reported last.
  EXPECT_EQ(context->getMaxSubfstAuxValue(), 9u);

  // The hooks must not keep the context alive. Afterwards lookups find nothing, and caching or
  // reporting is quietly ignored instead of failing.
  context.reset();
  EXPECT_FALSE(hooks.getCachedSupplementalSubfst("g", out));
  hooks.cacheSupplementalSubfst("g", stored);
  hooks.addSupplementalSubfstInfo("g", stored);
}

TEST(SupplementalFstSourceHooksTest, UsageTellsWhetherAnFstWasFound) {
  auto infos = boost::make_shared<std::vector<SupplementalSubfstInfo>>();
  auto context = std::make_shared<RecognitionContext>(
      "s", makeDefaultFrameModel(), ChannelTypeList{{ChannelType{}}, -1}, boost::make_shared<EmptyRecognizerCallback>(),
      nullptr, RecognizerConfig(), boost::weak_ptr<Pipeline>(), false, nullptr, 500, infos, nullptr, nullptr, nullptr,
      true, nullptr);
  const SupplementalFstSourceHooks hooks(nullptr, context, nullptr);
  hooks.addSupplementalSubfstInfo("g", record("v2", 9));
  // A version alone is not enough: without a model the use is still listed, but as not found.
  SupplementalFstAndVersionTpl missing;
  missing.version = "v2";
  hooks.addSupplementalSubfstInfo("g", missing);
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_TRUE((*infos)[0].hasFst);
  EXPECT_FALSE((*infos)[1].hasFst);
  EXPECT_FALSE((*infos)[0].inRuntimeSymbols);
}

}  // namespace
}  // namespace ravix
