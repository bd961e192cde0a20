/*
 * Exercises the store as its callers see it: a partition is created over a base model, models are
 * stored into it, and sessions opened on it fetch records by key. Partition ids serve for storing
 * and deleting, session ids for fetching and metrics, and each is refused where the other or an
 * unknown one is given as "nope". The later tests cover how a configuration file selects a memory
 * or disk store, and how a disk store puts aside and finally deletes what an earlier one left.
 */
#include "ravix/sm_store/sm_store.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "port/testing/eventually.h"
#include "ravix/system/json_files.h"
#include "sm_test_support.h"

namespace srgs {
namespace {

using namespace testing;
namespace fs = boost::filesystem;

// The symbol table needs only label 1, the one label the grammar uses. The key is free text and
// may hold a slash.
Bytes oneGrammar(const std::string& key) {
  return SmBlob().add("osymbols.txt", "<eps> 0\nworld 1\n").add(key, fstBytes(chain({1}))).bytes();
}

// The failure is recorded without ending the test, so the returned 0 cannot hide a missing metric.
uint64_t metric(const SmMetrics& metrics, const std::string& name) {
  for (const auto& m : metrics)
    if (m->name == name) return m->value;
  ADD_FAILURE() << "no metric " << name;
  return 0;
}

class SmStoreTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a configuration must be read before the next one is
  // written.
  std::string config(const std::string& json) { return root_.writeFile("store.json", json); }
  port::testing::TempRoot root_;
  boost::shared_ptr<const ravix::ReconciliationModel> base_ = baseModel(root_);
};

TEST_F(SmStoreTest, SessionsFetchFromTheirPartition) {
  auto store = CreateDefaultSmStoreBase();
  const std::string partition = store->createPartition(base_);
  // 36 characters is the length of a UUID in text form.
  EXPECT_EQ(partition.size(), 36u);
  store->storeSupplementalModel(partition, "contacts", oneGrammar("g"), "v1");
  const std::string session = store->openSession(partition, 0);
  EXPECT_NE(session, partition);
  ASSERT_TRUE(store->getSupplementalFst(session, "g"));
  EXPECT_FALSE(store->getSupplementalFst(session, "absent"));
  EXPECT_TRUE(store->getPronunciations(session, "nobody").empty());
  EXPECT_FALSE(store->getDfm(session, "d"));
  EXPECT_FALSE(store->getSupplementalTensor(session, "t"));

  const SmMetrics metrics = store->getSessionMetrics(session);
  // The loop below indexes up to entry 11, so a shorter list must end the test here.
  ASSERT_GE(metrics.size(), 12u);
  const char* names[] = {"stored_subfst", "stored_pron", "stored_dfm", "stored_tensor"};
  // Each record kind owns three neighbouring entries: fetch count, total time and a third in
  // milliseconds. For i = 1 these are entries 3 to 5, the pronunciations.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(metrics[3 * i]->name, std::string(names[i]) + "_fetch_count");
    EXPECT_EQ(metrics[3 * i]->unit, "count");
    EXPECT_EQ(metrics[3 * i + 1]->name, std::string(names[i]) + "_total_fetch_time_msec");
    EXPECT_EQ(metrics[3 * i + 2]->unit, "milliseconds");
  }
  // The fetch of "absent" counts as well as the one that found "g".
  EXPECT_EQ(metrics[0]->value, 2u);
  EXPECT_EQ(metrics[3]->value, 1u);
  // The partition's own metrics are reported along with the session's fetch counts.
  EXPECT_EQ(metric(metrics, "stored_tensor_size_count"), 0u);

  // An open session reads the partition as it is now and not as it was at opening, so the deletion
  // shows at once.
  store->deleteSupplementalModel(partition, "contacts");
  EXPECT_FALSE(store->getSupplementalFst(session, "g"));
}

TEST_F(SmStoreTest, UnknownIdsAreInvalidArguments) {
  auto store = CreateDefaultSmStoreBase();
  const std::string partition = store->createPartition(base_);
  const std::string session = store->openSession(partition, 7);
  struct Case {
    std::function<void()> call;
    std::string error;
  };
  const Case cases[] = {
      {[&]() { store->deletePartition("nope"); }, "Partition does not exist: nope"},
      {[&]() { store->openSession("nope", 0); }, "Partition does not exist: nope"},
      {[&]() { store->closeSession("nope"); }, "Session does not exist: nope"},
      {[&]() { store->storeSupplementalModel("nope", "m", oneGrammar("g"), "v"); }, "Partition does not exist: nope"},
      {[&]() { store->deleteSupplementalModel("nope", "m"); }, "Partition does not exist: nope"},
      {[&]() { store->getSupplementalFst("nope", "g"); }, "Session does not exist: nope"},
      {[&]() { store->getPronunciations("nope", "w"); }, "Session does not exist: nope"},
      {[&]() { store->getDfm("nope", "d"); }, "Session does not exist: nope"},
      {[&]() { store->getSupplementalTensor("nope", "t"); }, "Session does not exist: nope"},
      {[&]() { store->getSessionMetrics("nope"); }, "Session does not exist: nope"},
  };
  // Only invalid_argument is caught, and its whole text is compared. An exception of another type
  // escapes and fails the test.
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // A session outlives the deletion of its partition; new sessions do not.
  store->storeSupplementalModel(partition, "m", oneGrammar("g"), "v");
  // The session keeps the partition's contents reachable after its id has been removed, so
  // recognitions under way can finish. A closed session, in contrast, is gone at once, and closing
  // it twice is an error.
  store->deletePartition(partition);
  EXPECT_TRUE(store->getSupplementalFst(session, "g"));
  EXPECT_THROW(store->openSession(partition, 0), std::invalid_argument);
  store->closeSession(session);
  EXPECT_THROW(store->closeSession(session), std::invalid_argument);
  EXPECT_THROW(SmStore(nullptr), std::runtime_error);
}

TEST_F(SmStoreTest, ConfigurationFiles) {
  // No path at all gives an unlimited memory store, unlike a file that merely leaves "memLimit"
  // out, where the limit is 0.
  EXPECT_EQ(readSmStoreConfig("").type, "IN_MEMORY");
  EXPECT_EQ(readSmStoreConfig("").memLimit, -1);

  // Limits are strings read with C prefixes: "0x400" is hexadecimal 1024 and "010" is octal 8, not
  // ten. The word "unlimited" gives -1.
  auto c = readSmStoreConfig(config(R"({"type": "IN_MEMORY", "diskLimit": "0x400", "memLimit": "unlimited"})"));
  EXPECT_EQ(c.diskLimit, 1024);
  EXPECT_EQ(c.memLimit, -1);
  c = readSmStoreConfig(config(R"({"type": "IN_MEMORY", "memLimit": "010"})"));
  EXPECT_EQ(c.memLimit, 8);
  EXPECT_EQ(c.diskLimit, 0);

  struct Case {
    std::string json;
    std::string error;
  };
  // The type is matched with its case and is required, and a disk store also needs a path.
  const Case cases[] = {
      {R"({"type": "in_memory"})", "Store Configuration Type should be either IN_MEMORY or DISK_READ"},
      {R"({"type": "DISK_READ"})", "Disk Path should be set in the config file: "},
      {R"({"memLimit": "5"})", "JSON key was not found."},
      {R"({"type": 3})", "is not a string."},
      {R"({"type": "IN_MEMORY", "memLimit": "lots"})", "Invalid store limit: lots"},
  };
  // Substrings are searched because some messages go on with further text; a call that does not
  // throw yields "no error", which matches none of them.
  for (const auto& k : cases) {
    EXPECT_NE(errorOf([&]() { readSmStoreConfig(config(k.json)); }).find(k.error), std::string::npos) << k.json;
  }
  EXPECT_THROW(CreateSmStoreBaseFromConfigFile(root_.at("absent.json")), std::invalid_argument);
  EXPECT_EQ(errorOf([&]() { readSmStoreConfig(root_.at("absent.json")); }),
            "No store config file is found in the path: " + root_.at("absent.json"));

  // Without "memLimit" the memory budget is 0: grammars do not fit.
  auto store = CreateSmStoreBaseFromConfigFile(config(R"({"type": "IN_MEMORY"})"));
  const std::string partition = store->createPartition(base_);
  EXPECT_THROW(store->storeSupplementalModel(partition, "m", oneGrammar("g"), "v"), SupplementalPartitionFullException);
}

TEST_F(SmStoreTest, DiskStoreMovesThePreviousStoreAside) {
  const std::string disk = root_.makeDir("disk");
  // The path and the limits are fixed in one file that both stores below read, so the second finds
  // the folder of the first.
  const std::string file = config(R"({"type": "DISK_READ", "diskPath": ")" + disk +
                                  R"(", "diskLimit": "unlimited", "memLimit": "64"})");
  {
    auto store = CreateSmStoreBaseFromConfigFile(file);
    const std::string partition = store->createPartition(base_);
    store->storeSupplementalModel(partition, "m", oneGrammar("my/key"), "v");
    // The partition id names the folder, and the slash in the key is escaped, so the record stays
    // a direct child of it.
    EXPECT_TRUE(fs::is_regular_file(disk + "/sm_store/" + partition + "/my%2Fkey"));
    EXPECT_FALSE(fs::exists(disk + "/to_be_deleted_sm_store"));
  }
  // A store made again moves the previous one into the holding area.
  auto again = CreateSmStoreBaseFromConfigFile(file);
  const std::string held = disk + "/to_be_deleted_sm_store";
  ASSERT_TRUE(fs::is_directory(held));
  // Exactly one entry is expected, since a single earlier store existed. Its name must begin with
  // digits, because stoll throws on other text.
  std::vector<fs::path> moved(fs::directory_iterator(held), fs::directory_iterator{});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_GT(std::stoll(moved[0].filename().string()), 1600000000);
  EXPECT_TRUE(fs::is_directory(disk + "/sm_store"));
  // The new store starts empty: partitions of the previous one are not taken over.
  EXPECT_TRUE(fs::is_empty(disk + "/sm_store"));
  const std::string partition = again->createPartition(base_);
  const std::string session = again->openSession(partition, 0);
  again->storeSupplementalModel(partition, "m", oneGrammar("g"), "v");
  EXPECT_TRUE(again->getSupplementalFst(session, "g"));
  // The lookup directly after storing is answered from the cache, so no miss is counted.
  EXPECT_EQ(metric(again->getSessionMetrics(session), "disk_partition_cache_miss_rate"), 0u);
}

TEST_F(SmStoreTest, OldStoreDeletionWalksTheTree) {
  LogSink log;
  // Two old stores wait in the holding folder, one with files both inside a partition folder and
  // directly at its top, so the walk has to handle mixed depths.
  const std::string held = root_.makeDir("disk/to_be_deleted_sm_store");
  root_.writeFile("disk/to_be_deleted_sm_store/100/p1/a", "x");
  root_.writeFile("disk/to_be_deleted_sm_store/100/p1/b", "x");
  root_.writeFile("disk/to_be_deleted_sm_store/100/top", "x");
  root_.writeFile("disk/to_be_deleted_sm_store/200/p2/c", "x");
  deleteOldSmStore(held, held, 1, 0);
  // The holding folder is removed as well, not just emptied, while its parent must survive.
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(root_.at("disk")));
  EXPECT_TRUE(log.sink->has("Sm store has finished deleting the old sm store"));

  // Nothing to walk on a first start: the cleanup ends with an error line.
  deleteOldSmStore(held, held, 1, 0);
  EXPECT_TRUE(log.sink->has("Old sm store deletion has been interrupted due to "));
}

}  // namespace
}  // namespace srgs
