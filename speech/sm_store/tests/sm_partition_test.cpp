/*
 * Checks the two places a supplemental model can be kept, a memory partition and a disk partition
 * with a read cache, plus the record file and the bit-packed grammar format beneath them. The
 * partition tests turn small hand-made grammars into an archive, store it under a model id and
 * look the grammars up by key. Keys belong to the partition and not to one model, so some tests
 * follow a key that two models share. Metric values are compared exactly, which makes the number
 * and order of lookups in a test part of what it checks.
 */
#include "ravix/sm_store/sm_partition.h"

#include <gtest/gtest.h>

#include <fst/arcsort.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

#include "ravix/sm_store/compact_g_fst.h"
#include "ravix/sm_store/stored_key_file_name.h"
#include "sm_test_support.h"

namespace srgs {
namespace {

using namespace testing;
namespace fs = boost::filesystem;

// Label 1 is "world" here but "hello" in the base model's table, and "newword" is absent from the
// base table, so the archive's numbering differs from the base on purpose of the data below.
const char* kModelWords = "<eps> 0\nworld 1\nnewword 2\n";

// Every archive carries the same symbol table beside its grammars, so the labels 1 and 2 used by
// the tests have names in it.
Bytes modelWith(const std::vector<std::pair<std::string, fst::StdVectorFst>>& grammars) {
  SmBlob blob;
  blob.add("osymbols.txt", kModelWords);
  for (const auto& g : grammars) blob.add(g.first, fstBytes(g.second));
  return blob.bytes();
}

// A missing name is recorded as a failure but does not stop the test, so a comparison against 0
// cannot pass unnoticed through the fallback value.
uint64_t metric(const SmMetrics& metrics, const std::string& name) {
  for (const auto& m : metrics)
    if (m->name == name) return m->value;
  ADD_FAILURE() << "no metric " << name;
  return 0;
}

// The members initialise in the order written: the base model writes its word list under root_,
// and the loader takes the base model. Reordering them would use a member before it exists.
// GoogleTest builds a new fixture for each test, so nothing stored carries over.
class PartitionTest : public ::testing::Test {
 protected:
  port::testing::TempRoot root_;
  boost::shared_ptr<const ravix::ReconciliationModel> base_ = baseModel(root_);
  boost::shared_ptr<SmLoader> loader_ = boost::make_shared<SmLoader>(base_);
};

TEST_F(PartitionTest, MemoryPartitionSharesKeysAndCountsBytes) {
  // A limit of -1 means no limit; 0 is a real limit that grammars exceed.
  MemorySmPartition partition(loader_, -1);
  partition.storeSupplementalModel("a", modelWith({{"shared", chain({1, 2})}, {"onlyA", chain({1})}}), "v1");
  const uint64_t afterA = partition.bytesUsed();
  ASSERT_GT(afterA, 0u);
  // Storing the same model again replaces its records: the total stays.
  partition.storeSupplementalModel("a", modelWith({{"shared", chain({1, 2})}, {"onlyA", chain({1})}}), "v2");
  EXPECT_EQ(partition.bytesUsed(), afterA);
  EXPECT_EQ(partition.getSupplementalFst("shared")->version, "v2");

  // Both models now hold "shared". Deleting "a" may drop only "onlyA"; the shared record goes with
  // the last model that holds it, and only then does the byte count return to 0.
  partition.storeSupplementalModel("b", modelWith({{"shared", chain({1, 2})}}), "v3");
  partition.deleteSupplementalModel("a");
  ASSERT_TRUE(partition.getSupplementalFst("shared"));
  EXPECT_FALSE(partition.getSupplementalFst("onlyA"));
  partition.deleteSupplementalModel("b");
  EXPECT_FALSE(partition.getSupplementalFst("shared"));
  EXPECT_EQ(partition.bytesUsed(), 0u);
  // Deleting an id that was never stored must pass without an exception, and lookups of unknown
  // keys give an empty result instead of an error.
  partition.deleteSupplementalModel("never stored");
  EXPECT_FALSE(partition.getDfm("x"));
  EXPECT_FALSE(partition.getSupplementalTensor("x"));
  EXPECT_TRUE(partition.getPronunciations("x").empty());
}

TEST_F(PartitionTest, MemoryPartitionCompactsAndRefusesWhenFull) {
  // The sink has to exist before the store call, since it is the store call that logs the
  // compaction.
  LogSink log;
  MemorySmPartition roomy(loader_, -1);
  roomy.storeSupplementalModel("a", modelWith({{"g", chain({1, 2, 1})}}), "v");
  const auto record = roomy.getSupplementalFst("g");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->model->Type(), "compact-g-fst");
  EXPECT_TRUE(log.sink->has("Compacted stored supplemental FST \"g\": "));

  MemorySmPartition none(loader_, 0);
  // FAIL returns from the test, so the checks further down run only after the expected exception
  // was caught. An exception of another type would escape and fail the test.
  try {
    none.storeSupplementalModel("a", modelWith({{"g", chain({1})}}), "v");
    FAIL() << "stored into a full partition";
  } catch (const SupplementalPartitionFullException& e) {
    EXPECT_STREQ(e.what(),
                 "SupplementalPartitionFullException: SmStore's memory partition has exceeded the max memory limit "
                 "of 0 bytes.");
  }
  // The refused store must leave no record behind.
  EXPECT_FALSE(none.getSupplementalFst("g"));
  // A model without sub-grammars still fits.
  none.storeSupplementalModel("t", SmBlob().add("t.npy", npyBytes(root_, "np.ones(3, dtype=np.float32)")).bytes(), "v");
  EXPECT_TRUE(none.getSupplementalTensor("t.npy"));
  // The tensor is counted even though the limit is 0, which shows that the limit did not keep it
  // out.
  EXPECT_EQ(metric(none.getMetrics(), "stored_tensor_size_count"), 1u);
  none.deleteSupplementalModel("t");
  EXPECT_FALSE(none.getSupplementalTensor("t.npy"));
  // With no reason given the text is the bare class name, without the ": " that joins the two
  // otherwise.
  EXPECT_EQ(SupplementalPartitionFullException("").what(), std::string("SupplementalPartitionFullException"));
}

// A stored sub-grammar is held as its bit-packed compact image and charged
// for the image's bytes, well below what a ConstFst of it would hold.
TEST_F(PartitionTest, MemoryPartitionChargesTheCompactImage) {
  fst::StdVectorFst grammar;
  constexpr int kStates = 3000;
  // All states are added first because the arcs below point forward and wrap round to states that
  // must already exist.
  for (int s = 0; s < kStates; ++s) grammar.AddState();
  grammar.SetStart(0);
  for (int s = 0; s < kStates; ++s) {
    // State 0 gets labels 2, 1, 2 with weights 0.1, 0.2, 0.3 to states 1, 2, 3. The labels are out
    // of order, and weights over the whole grammar run from 0.0 to 4.9, the range the tolerance
    // below is computed from.
    for (int k = 1; k <= 3; ++k)
      grammar.AddArc(s, fst::StdArc(1 + k % 2, 1 + k % 2, 0.1f * ((s * 7 + k) % 50), (s + k) % kStates));
  }
  grammar.SetFinal(kStates - 1, 0.5f);
  MemorySmPartition partition(loader_, -1);
  partition.storeSupplementalModel("a", modelWith({{"g", grammar}}), "v");
  const auto record = partition.getSupplementalFst("g");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->model->Type(), "compact-g-fst");
  // The charged size is compared with a fresh serialisation of the held model, so it must be the
  // image's exact length and not an estimate.
  std::ostringstream image;
  ASSERT_TRUE(record->model->Write(image, fst::FstWriteOptions()));
  EXPECT_EQ(record->sizeBytes, image.str().size());
  // With 16-byte arcs this is 3000 * 20 + 9000 * 16 = 204000 bytes, so the image has to stay under
  // 102000.
  const uint64_t constFstBytes = kStates * (sizeof(float) + 4 * sizeof(uint32_t)) + 3 * kStates * sizeof(fst::StdArc);
  EXPECT_LT(record->sizeBytes, constFstBytes / 2);
  EXPECT_EQ(partition.bytesUsed(), record->sizeBytes);
  EXPECT_EQ(metric(partition.getMetrics(), "stored_subfsts_size_KB"), record->sizeBytes / 1024);
  // The arcs are the grammar's, weights within half a quantisation step.
  const double halfStep = (4.9 - 0.0) / (4096 - 2) / 2 + 1e-6;
  // The stored arcs are compared in input-label order, so a copy is sorted to match. Arcs are
  // paired by position and each state has two arcs labelled 2, so ties must also fall in the same
  // order on both sides.
  fst::StdVectorFst sorted(grammar);
  fst::ArcSort(&sorted, fst::ILabelCompare<fst::StdArc>());
  for (int s = 0; s < kStates; ++s) {
    fst::ArcIterator<fst::StdFst> got(*record->model, s);
    // Both iterators advance together. The check inside the loop stops before reading past a short
    // arc list, and the one after it catches surplus arcs.
    for (fst::ArcIterator<fst::StdVectorFst> want(sorted, s); !want.Done(); want.Next(), got.Next()) {
      ASSERT_FALSE(got.Done());
      EXPECT_EQ(got.Value().ilabel, want.Value().ilabel);
      EXPECT_EQ(got.Value().nextstate, want.Value().nextstate);
      EXPECT_NEAR(got.Value().weight.Value(), want.Value().weight.Value(), halfStep);
    }
    EXPECT_TRUE(got.Done());
  }
}

TEST_F(PartitionTest, DiskPartitionWritesOneFilePerKeyAndCachesReads) {
  const std::string dir = root_.at("disk/sm_store/p1");
  // After the folder come the cache capacity, the largest item the cache takes, and the disk
  // limit, with -1 for none.
  DiskSmPartition partition(loader_, "p1", dir, 1 << 20, 1 << 20, -1);
  // The key mixes a slash, a space and a "._" that is not at the start. By the file-name rules it
  // becomes "contacts%2Fof%20._me", which is 20 characters and short enough to avoid hashing.
  const std::string awkward = "contacts/of ._me";
  partition.storeSupplementalModel("a", modelWith({{awkward, chain({1})}, {"shared", chain({1, 2})}}), "v1");
  partition.storeSupplementalModel("b", modelWith({{"shared", chain({1, 2})}}), "v2");
  const std::string awkwardFile = dir + "/" + encodeStoredKeyFileName(awkward);
  EXPECT_TRUE(fs::is_regular_file(awkwardFile));
  EXPECT_EQ(fs::path(awkwardFile).parent_path().string(), dir);  // slashes stay inside the folder
  EXPECT_GT(partition.bytesUsed(), 0u);
  // Disk use comes in whole 512-byte units, so it is not simply the sum of the record lengths.
  EXPECT_EQ(partition.bytesUsed() % 512, 0u);

  // Right after storing, lookups hit the cache.
  EXPECT_EQ(partition.getSupplementalFst("shared")->version, "v2");
  // The rate is read before the lookup of "unknown", so only the hit on "shared" can have entered
  // it.
  EXPECT_EQ(metric(partition.getMetrics(), "disk_partition_cache_miss_rate"), 0u);
  EXPECT_FALSE(partition.getSupplementalFst("unknown"));

  // The file for the awkward key goes with its only model, while the file for "shared" stays until
  // "b" is deleted too.
  partition.deleteSupplementalModel("a");
  EXPECT_FALSE(fs::exists(awkwardFile));
  EXPECT_TRUE(fs::exists(dir + "/shared"));
  partition.deleteSupplementalModel("b");
  EXPECT_FALSE(fs::exists(dir + "/shared"));
  EXPECT_EQ(partition.bytesUsed(), 0u);
}

TEST_F(PartitionTest, DiskPartitionWithoutCacheReadsFilesBack) {
  const std::string dir = root_.at("disk/sm_store/p2");
  // A capacity of 0 switches caching off, so each lookup has to rebuild the record from its file.
  DiskSmPartition partition(loader_, "p2", dir, 0, 0, -1);
  partition.storeSupplementalModel("a", modelWith({{"g", chain({1, 2})}}), "v1");
  for (int i = 0; i < 3; ++i) {
    const auto record = partition.getSupplementalFst("g");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, "v1");
    EXPECT_EQ(fst::CountStates(*record->model), 3);
  }
  // The rate is in thousandths: three misses in three lookups give 1000.
  EXPECT_EQ(metric(partition.getMetrics(), "disk_partition_cache_miss_rate"), 1000u);
  EXPECT_EQ(metric(partition.getMetrics(), "disk_partition_cache_utilization_KB"), 0u);
  // A vanished file gives nothing.
  fs::remove(dir + "/g");
  // The key was not deleted through the partition, only its file is gone; the lookup must still
  // answer with nothing and not throw.
  EXPECT_FALSE(partition.getSupplementalFst("g"));
}

TEST_F(PartitionTest, MissRateCountsTheLookupRing) {
  const std::string dir = root_.at("disk/sm_store/p3");
  // In OpenFst's vector format 201 states at 12 bytes and 200 arcs at 16 bytes make 5612 bytes
  // before the header, more than the 4000 given below.
  fst::StdVectorFst big = chain(std::vector<int>(200, 1));
  DiskSmPartition partition(loader_, "p3", dir, 4000, 4000, -1);
  partition.storeSupplementalModel("a", modelWith({{"small", chain({1})}, {"big", big}}), "v");
  // "big" does not fit the cache: three misses, then one hit on "small".
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(partition.getSupplementalFst("big"));
  ASSERT_TRUE(partition.getSupplementalFst("small"));
  // Three misses in four lookups: 3 * 1000 / 4 = 750.
  EXPECT_EQ(metric(partition.getMetrics(), "disk_partition_cache_miss_rate"), 750u);
}

TEST_F(PartitionTest, CacheEvictsTheLeastRecentlyUsed) {
  // A chain of one arc serialises to the same size whatever its label, so this one size stands for
  // "a", "b" and "c".
  const uint64_t one = serializedFstSize(chain({2}));
  const std::string dir = root_.at("disk/sm_store/p5");
  // The capacity of two and a half items holds two grammars but not three, so storing a third
  // forces exactly one out.
  DiskSmPartition partition(loader_, "p5", dir, one * 2 + one / 2, one, -1);
  partition.storeSupplementalModel("m", modelWith({{"a", chain({1})}, {"b", chain({1})}}), "v");
  ASSERT_TRUE(partition.getSupplementalFst("a"));  // a is now the most recent
  // Without the lookup of "a" just before, "a" would be the older entry and would be the one
  // evicted. The hits on "a" and "c" that follow, and the miss on "b", tell the two apart.
  partition.storeSupplementalModel("n", modelWith({{"c", chain({1})}}), "v");  // evicts b
  ASSERT_TRUE(partition.getSupplementalFst("a"));
  ASSERT_TRUE(partition.getSupplementalFst("c"));
  ASSERT_TRUE(partition.getSupplementalFst("b"));  // read back from its file
  // Lookups so far: hit a, hit a, hit c, miss b.
  EXPECT_EQ(metric(partition.getMetrics(), "disk_partition_cache_miss_rate"), 250u);
  EXPECT_EQ(metric(partition.getMetrics(), "disk_partition_cache_utilization_KB"), one * 2 / 1024);
}

TEST_F(PartitionTest, DiskPartitionLimitAndCreationErrors) {
  // The cache settings are valid here, so the refusal can come only from the disk limit of 0.
  DiskSmPartition partition(loader_, "p4", root_.at("disk/sm_store/p4"), 100, 100, 0);
  EXPECT_EQ(errorOf([&]() { partition.storeSupplementalModel("a", modelWith({{"g", chain({1})}}), "v"); }),
            "SupplementalPartitionFullException: SmStore's disk partition has exceeded the max disk limit of 0 bytes.");
  EXPECT_NE(errorOf([&]() { DiskSmPartition(loader_, "", root_.at("disk/x"), 1, 1, -1); })
                .find("Sm store partition Id cannot be empty."),
            std::string::npos);
  // Here the largest item, 2, exceeds the capacity, 1, which the constructor rejects.
  EXPECT_NE(errorOf([&]() { DiskSmPartition(loader_, "p", root_.at("disk/x"), 1, 2, -1); })
                .find("assertion \"mMaxItemSize <= mCapacity\" failed"),
            std::string::npos);
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the test runs with.
  root_.writeFile("blocker", "a file");
  EXPECT_NE(errorOf([&]() { DiskSmPartition(loader_, "p", root_.at("blocker") + "/sub", 1, 1, -1); })
                .find("Supplemental Store creation failed. Reason: "),
            std::string::npos);
}

TEST(StoredFstFileTest, RecordsRoundTrip) {
  // The full record takes the awkward values: an empty version, a number too large for 32 bits and
  // a negative symbol label. The bare one keeps its defaults.
  ravix::SupplementalFstAndVersionTpl full;
  full.version = "";
  full.model = boost::make_shared<fst::StdVectorFst>(chain({1, 2}));
  full.sizeBytes = 77;
  full.auxValue = 12345678901234ull;
  full.symbols.reset(new fst::SymbolTable("s"));
  full.symbols->AddSymbol("neg", -3);
  ravix::SupplementalFstAndVersionTpl bare;  // no model, no symbols

  // Model and symbols are compared only for being present or not; their contents are not checked
  // here.
  for (const auto* record : {&full, &bare}) {
    std::stringstream file;
    DiskSmPartition::writeRecord(file, *record);
    const auto back = DiskSmPartition::readRecord(file, "mem");
    EXPECT_EQ(back.version, record->version);
    EXPECT_EQ(back.sizeBytes, record->sizeBytes);
    EXPECT_EQ(back.auxValue, record->auxValue);
    EXPECT_EQ(static_cast<bool>(back.model), static_cast<bool>(record->model));
    EXPECT_EQ(static_cast<bool>(back.symbols), static_cast<bool>(record->symbols));
  }
  std::stringstream file;
  DiskSmPartition::writeRecord(file, full);
  const std::string text = file.str();
  // The marker line is 15 letters plus the newline, hence 16.
  EXPECT_EQ(text.substr(0, 16), "non_empty_model\n");
  // An empty version is spelled out as a word, which keeps it distinct from the NO_VERSION of an
  // untouched record. The auxiliary value comes before the size.
  EXPECT_NE(text.find("empty_version\n12345678901234\n77\n"), std::string::npos);
  std::stringstream bareFile;
  DiskSmPartition::writeRecord(bareFile, bare);
  EXPECT_EQ(bareFile.str(), "empty_model\nNO_VERSION\n0\n0\n");
  // The marker announces a model that the following bytes cannot supply, so reading must throw and
  // not return a half-filled record.
  std::stringstream broken("non_empty_model\ngarbage");
  EXPECT_THROW(DiskSmPartition::readRecord(broken, "broken"), std::runtime_error);
}

TEST(CompactGFstTest, LevelsAndNearestNeighbours) {
  const float inf = std::numeric_limits<float>::infinity();
  // A minimum above the maximum stands for no finite weight at all, leaving just the two
  // infinities; equal bounds leave one finite level between them.
  EXPECT_EQ(fst::ScalarLinearWithInfQuantizationAlgorithm::levels(inf, -inf, 4096), (std::vector<float>{-inf, inf}));
  EXPECT_EQ(fst::ScalarLinearWithInfQuantizationAlgorithm::levels(2, 2, 4096), (std::vector<float>{-inf, 2, inf}));
  // Two of the six levels are the infinities. The other four split 0 to 4 into bins of width 1 and
  // sit at their middles, so a weight is at most half a bin from its level.
  const auto levels = fst::ScalarLinearWithInfQuantizationAlgorithm::levels(0, 4, 6);
  EXPECT_EQ(levels, (std::vector<float>{-inf, 0.5f, 1.5f, 2.5f, 3.5f, inf}));
  const fst::NearestNeighbourScalarQuantizer q(levels);
  EXPECT_EQ(q.quantize(-inf), 0);
  // 0.9 lies 0.4 from level 1 (0.5) and 0.6 from level 2 (1.5).
  EXPECT_EQ(q.quantize(0.9f), 1);
  EXPECT_EQ(q.quantize(1.0f), 2);  // a tie goes up
  EXPECT_EQ(q.quantize(3.6f), 4);
  EXPECT_EQ(q.quantize(inf), 5);
  // The result is the number of bits needed to index that many entries, with one bit as the least.
  EXPECT_EQ(fst::indexBits(1), 1);
  EXPECT_EQ(fst::indexBits(2), 1);
  EXPECT_EQ(fst::indexBits(3), 2);
  EXPECT_EQ(fst::indexBits(4096), 12);

  // The arcs weigh 0.0 and so does the final state, so there is a single finite weight. Four
  // states and three distinct label pairs each fit in two bits.
  const auto single = fst::CompactGFst::convert(chain({1, 2, 3}, 0.0f));
  EXPECT_EQ(single.weightBits, 2);  // one finite weight: three levels
  EXPECT_EQ(single.stateBits, 2);
  EXPECT_EQ(single.labelPairBits, 2);
  // The final weight 0.0 beside arcs of 0.25 makes a range, and any range gets the full 4096
  // levels, hence 12 bits.
  const auto spread = fst::CompactGFst::convert(chain({1, 2, 3}, 0.25f));
  EXPECT_EQ(spread.weightBits, 12);
  fst::ArcIterator<fst::StdFst> arc(*spread.fst, spread.fst->Start());
  EXPECT_NEAR(arc.Value().weight.Value(), 0.25f, 0.25f / 4094);
  // Zero, which is infinity here, marks a state as not final. It must come back exactly, because a
  // large finite value would turn the state into a final one.
  EXPECT_EQ(spread.fst->Final(0), fst::TropicalWeight::Zero());
  EXPECT_NEAR(spread.fst->Final(3).Value(), 0.0f, 0.25f / 4094);
  EXPECT_EQ(fst::CountStates(*spread.fst), 4);
}

}  // namespace
}  // namespace srgs
