/*
 * Checks the helpers of the compile step one at a time: the threshold decision on pronunciation
 * FSTs, the refusal of contradictory input, the classing of a generic model's files by name, and
 * the reading of external FSTs and dynamic FST maps. Inputs are built in memory; fstBytes and
 * entry turn a one-arc FST into the C struct that readExternalFsts takes. Where an error is
 * expected, the test catches it and compares its text as well. The tests share no variables, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <fst/const-fst.h>
#include <fst/vector-fst.h>

#include <sstream>
#include <stdexcept>
#include <vector>
#include <string>

#include "ravix/sm_store/supplemental_model.h"
#include "srgs/sm_compile_manager.h"

namespace {

TEST(SmCompileManagerTest, PronunciationsAreReplacedOnlyBetweenTheThresholds) {
  const boost::optional<int64_t> none;
  const struct {
    int64_t referenced;
    boost::optional<int64_t> minimum;
    boost::optional<int64_t> maximum;
    bool replace;
    bool overMaximum;
  } cases[] = {
      {9, none, none, false, false},  // no minimum: never, whatever the maximum
      {9, none, int64_t{2}, false, false},
      {3, int64_t{3}, none, false, false},  // up to the minimum: not yet
      {4, int64_t{3}, none, true, false},
      {4, int64_t{3}, int64_t{5}, true, false},
      {5, int64_t{3}, int64_t{5}, false, true},  // from the maximum on: over
      {8, int64_t{3}, int64_t{5}, false, true},
      {1, int64_t{0}, int64_t{0}, false, true},
      {0, int64_t{0}, int64_t{0}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.referenced);
    // The minimum gates both answers. With limits 0 and 0, one reference is above the minimum and
    // has reached the maximum, so it is over; zero references are not over, although 0 reaches the
    // maximum too.
    const auto decision = srgs::decidePronReplacement(c.referenced, c.minimum, c.maximum);
    EXPECT_EQ(decision.replace, c.replace);
    EXPECT_EQ(decision.overMaximum, c.overMaximum);
  }
}

TEST(SmCompileManagerTest, GrammarsAndAGenericModelTogetherAreRefused) {
  SMC_Grxml grammar{};
  EXPECT_NO_THROW(srgs::checkCompileOrSpecialize(&grammar, nullptr));
  EXPECT_NO_THROW(srgs::checkCompileOrSpecialize(nullptr, "generic.bin"));
  try {
    srgs::checkCompileOrSpecialize(&grammar, "generic.bin");
    FAIL() << "both were accepted";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    // rfind from position 0 can match only at the start, so this is a prefix test and lets further
    // text follow.
    EXPECT_EQ(text.rfind("Attempted to both compile GRXMLs and specialize a generic supplemental model at the same "
                         "time, can only specify one or the other.", 0),
              0u)
        << text;
  }
}

TEST(SmCompileManagerTest, GenericModelArtifactsByName) {
  using srgs::GenericArtifact;
  // The .dfm ending counts in either case and even under oov/, while .fst counts in lower case
  // alone: GRAMMAR.FST is Unknown.
  const struct {
    const char* name;
    GenericArtifact kind;
  } cases[] = {
      {"common_symbols.txt", GenericArtifact::Skipped}, {"grammar.fst", GenericArtifact::Fst},
      {"map.dfm", GenericArtifact::Dfm},                {"MAP.DFM", GenericArtifact::Dfm},
      {"oov/names.dfm", GenericArtifact::Dfm},          {"GRAMMAR.FST", GenericArtifact::Unknown},
      {"isymbols.txt", GenericArtifact::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(srgs::classifyGenericArtifact(c.name), c.kind) << c.name;
  // The directory decides here, not the ending: oov/notes.txt is refused like the FSTs, though
  // oov/names.dfm above passes as a map.
  for (const char* name : {"oov/zebra.fst", "custom_prons/play.fst", "oov/notes.txt"}) {
    try {
      srgs::classifyGenericArtifact(name);
      ADD_FAILURE() << name << " accepted";
    } catch (const srgs::UserErrorException& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Supplemental model contains a static model specific artifact \"") +
                                               name + "\", can only specialize generic models");
    }
  }
}

// An FST of one arc with `label`, in binary form, as a vector or a const FST.
std::string fstBytes(int label, bool asConst = false) {
  fst::StdVectorFst vector;
  vector.AddState();
  vector.AddState();
  vector.SetStart(0);
  vector.SetFinal(1, fst::TropicalWeight::One());
  // Weight 0 is One in the tropical semiring, so the arc costs nothing; the label, the same on
  // both sides, is what tells one test FST from another.
  vector.AddArc(0, fst::StdArc(label, label, 0, 1));
  std::ostringstream out;
  // The header records the FST type, so the same arc written as a const FST is refused by a reader
  // that wants a vector FST.
  if (asConst) {
    fst::ConstFst<fst::StdArc>(vector).Write(out, fst::FstWriteOptions("test"));
  } else {
    vector.Write(out, fst::FstWriteOptions("test"));
  }
  return out.str();
}

// Borrows both the name and the bytes, so the string passed as `bytes` must be a variable that
// lives as long as the entry, not a temporary.
SMC_ExternalFst entry(const char* name, const std::string& bytes) {
  return {name, {bytes.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))}};
}

TEST(SmCompileManagerTest, ExternalFstsByNameTheLaterOneWinning) {
  const std::string first = fstBytes(5), second = fstBytes(7), other = fstBytes(9);
  // "a" comes twice, with labels 5 and 7: two names remain, and label 7 shows that the later entry
  // replaced the earlier.
  const std::vector<SMC_ExternalFst> entries = {entry("a", first), entry("b", other), entry("a", second)};
  std::vector<srgs::CompileMetric> metrics;
  const auto fsts = srgs::readExternalFsts(entries.data(), 3, metrics);
  ASSERT_EQ(fsts.size(), 2u);
  fst::ArcIterator<fst::StdFst> arcs(*fsts.at("a"), 0);
  EXPECT_EQ(arcs.Value().ilabel, 7);
  // One timing is recorded for the whole call, not one for each FST. It is counted before the
  // calls below, which get the same vector.
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].name, "time_to_read_external_fsts_msec");
  EXPECT_TRUE(srgs::readExternalFsts(nullptr, 0, metrics).empty());

  const std::string constant = fstBytes(5, true);
  // A null name meets the same check as an empty one; the third entry has a name but holds a const
  // FST.
  const struct {
    SMC_ExternalFst entry;
    std::string text;
  } refused[] = {
      {entry("", first), "assertion \"!fstName.empty()\" failed"},
      {entry(nullptr, first), "assertion \"!fstName.empty()\" failed"},
      {entry("c", constant), "assertion \"externalVectorFst\" failed"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    try {
      srgs::readExternalFsts(&c.entry, 1, metrics);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.text, 0), 0u) << error.what();
    }
  }
}

TEST(SmCompileManagerTest, RequestDfmsAreStoredWithTheirTargetsKeyed) {
  const std::string device =
      R"({"object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "device",)"
      R"( "models": {"tv": {"fst_path": "tv.fst"}, "car": {"fst_path": "car.fst"}}, "default_model_name": "car"})";
  const std::string room =
      R"({"object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "room",)"
      R"( "models": {"den": {"fst_path": "den.fst"}, "tv": {"fst_path": "tv.fst"}}, "default_model_name": "den"})";
  // tv.fst is a target in both maps, so they name four targets but three distinct ones.
  const std::vector<SMC_Dfm> dfms = {
      {{device.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(device.data()))}, "device.dfm"},
      {{room.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(room.data()))}, "room.dfm"}};
  ravix::SupplementalModel model{ravix::ModelCompatibilityInfo(0, 1)};
  srgs::SupplementalModelCompiler compiler(model);
  fst::SymbolTable common;
  common.AddSymbol("<eps>", 0);
  int64_t next = -4;
  // The assigner keeps pointers to `common` and `next`, so both must outlive it.
  fst::NonterminalKeyAssigner nonterminals{&common, &next};
  std::vector<srgs::CompileMetric> metrics;
  srgs::processRequestDfms(compiler, dfms.data(), 2, common, nonterminals, metrics);
  // The maps are stored byte for byte as the request gave them, not written anew from a parsed
  // form.
  EXPECT_EQ(model.get("device.dfm"), std::vector<unsigned char>(device.begin(), device.end()));
  EXPECT_EQ(model.get("room.dfm"), std::vector<unsigned char>(room.begin(), room.end()));
  EXPECT_EQ(common.NumSymbols(), 4) << "each target once";
  // Find gives -1 for a missing symbol, so a key of -4 or lower shows both that the target was
  // added and that its key comes from the assigner's range.
  for (const char* target : {"tv.fst", "car.fst", "den.fst"}) EXPECT_LE(common.Find(target), -4) << target;
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].name, "time_to_process_dfms_msec");
}

}  // namespace
