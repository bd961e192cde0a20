#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>

#include "ravix/decoder/supplemental_fst_unpacking.h"
#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes fstBytes() {
  fst::StdVectorFst f;
  f.AddState();
  f.SetStart(0);
  f.SetFinal(0, fst::TropicalWeight::One());
  std::ostringstream out;
  f.Write(out, fst::FstWriteOptions("test"));
  return bytesOf(out.str());
}

TEST(CollectSupplementalFstEntriesTest, BlobsAreClassifiedByName) {
  SupplementalModel model(ModelCompatibilityInfo(0, 1));
  model.setBlob("a.fst", fstBytes());
  model.setBlob("a.fst.custom_prons.txt", bytesOf("hello k ae\n"));
  model.setBlob("oov/hello.fst", fstBytes());
  model.setBlob("oov/hello.fst.custom_prons.txt", bytesOf("hello k\n"));
  model.setBlob("x.FST", fstBytes());
  model.setBlob("broken.fst", bytesOf("not an fst"));
  model.setBlob("slot.DFM", bytesOf(R"({"object_type_name": "DynamicFstMap", "object_type_version": 1,)"
                                    R"( "context_choice_name": "slot", "models": {"a": {"fst_path": "a.fst"}},)"
                                    R"( "default_model_name": "a"})"));
  model.setBlob("notes.txt", bytesOf("ignored"));
  auto inputs = boost::make_shared<fst::SymbolTable>("in");
  for (const char* phone : {"<eps>", "k", "ae"}) inputs->AddSymbol(phone);

  std::vector<std::string> dfms;
  test_support::ScopedLogSink log;
  const auto entries = collectSupplementalFstEntries(
      model, inputs, "", [&](const std::string& name, const boost::shared_ptr<DynamicFstMap>& map) {
        ASSERT_TRUE(map);
        dfms.push_back(name);
      });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.fst");
  ASSERT_TRUE(entries[0].customProns);
  std::vector<srgs::Pronunciation> prons;
  EXPECT_TRUE(entries[0].customProns->getPronunciations("hello", prons));
  EXPECT_EQ(prons, (std::vector<srgs::Pronunciation>{{{"k", 1}, {"ae", 2}}}));
  EXPECT_EQ(entries[1].name, "oov/hello.fst");
  EXPECT_FALSE(entries[1].customProns) << "pronunciation FSTs get no custom pronunciations";
  EXPECT_EQ(dfms, std::vector<std::string>{"slot.DFM"});
  EXPECT_TRUE(log.sink->has("Discarding SM blob broken.fst that cannot be deserialized to an FST: "));
}

TEST(CollectSupplementalFstEntriesTest, ModelSymbolTables) {
  SupplementalModel common(ModelCompatibilityInfo(0, 1));
  common.setBlob("common_symbols.txt", bytesOf("<eps> 0\nhello 1\n$slot -5\n"));
  common.setBlob("isymbols.txt", bytesOf("<eps> 0\n"));
  auto both = readModelSymbolTables(common);
  ASSERT_TRUE(both.first && both.second);
  EXPECT_NE(both.first.get(), both.second.get());
  EXPECT_EQ(both.second->Find("$slot"), -5);

  SupplementalModel inputOnly(ModelCompatibilityInfo(0, 1));
  inputOnly.setBlob("isymbols.txt", bytesOf("<eps> 0\nhello 1\n"));
  auto one = readModelSymbolTables(inputOnly);
  EXPECT_TRUE(one.first);
  EXPECT_FALSE(one.second);
}

}  // namespace
}  // namespace ravix
