#include "ravix/lm_readers/ravix_dash_hash_lm_reader.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compact/hashing/cuckoo_hashing.h"
#include "compact/util/hash_functions.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/models/expensive_data_cache.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/logging.h"

namespace {

using Lm = compact::fstext::DashHashNgramQuantLm;
using Model = ravix::RavixDashHashLmReader::Model;
using port::testing::TempRoot;

// A back-off trigram model over words 1..3 in fstcompile's acceptor text:
// 0 start, 1 unigram, 2..4 the histories {1} {2} {3}, 5..7 the histories
// {1,2} {2,3} {3,1}, 8 after the end-of-sentence label 8. Label 9 marks
// back-off arcs. Weights lie on the quantizer's grid (0 .. 25.5 by 0.1).
const char* kTrigram =
    "0 2 1 1.0\n0 1 9 0.5\n"
    "1 3 2 3.5\n1 4 3 4.0\n1 8 8 2.0\n1 5.0\n"
    "2 5 2 0.7\n2 1 9 0\n2 8 8 1.5\n2 6.0\n"
    "3 6 3 0.8\n3 1 9 1.2\n3 7.0\n"
    "4 7 1 0.9\n4 1 9 1.3\n"
    "5 6 3 0.4\n5 3 9 0.6\n5 25.5\n"
    "6 7 1 0.3\n6 4 9 0.2\n"
    "7 5 2 0.1\n7 2 9 0.9\n"
    "8 0\n";

// Writes the model file of kTrigram; the build's progress lines are dropped.
std::string writeModel(const TempRoot& root) {
  const std::string text = root.path() + "/lm.txt", compiled = root.path() + "/lm.fst";
  std::ofstream(text) << kTrigram;
  const auto run =
      port::testing::runProgram("/usr/bin/fstcompile", {"--acceptor", "--keep_state_numbering", text, compiled}, "", true);
  EXPECT_EQ(run.code, 0) << run.output;
  std::unique_ptr<fst::StdVectorFst> source(fst::StdVectorFst::Read(compiled));
  EXPECT_TRUE(source);
  const compact::hashing::RandomizedGreedyCuckooHashingBuilder<unsigned, compact::util::FastIntegerHash> cuckoo;
  std::ostringstream quiet;
  struct Restore {
    std::streambuf* previous;
    ~Restore() { std::cout.rdbuf(previous); }
  } restore{std::cout.rdbuf(quiet.rdbuf())};
  const std::string path = root.path() + "/lm.dash";
  Lm(*source, 0, 1, 9, -1, -1, 8, cuckoo, 8).write(path);
  return path;
}

int loadLines(const ravix::test_support::RecordingLogger& sink, const std::string& path) {
  const std::regex line("Loaded DashHashNgramQuantLm " + path + " in [0-9]+ msec");
  int count = 0;
  for (const auto& logged : sink.lines()) {
    if (std::regex_match(logged.second, line)) {
      EXPECT_EQ(logged.first, ravix::util::LOG_INFO);
      ++count;
    }
  }
  return count;
}

TEST(RavixDashHashLmReaderTest, ReadersOfOnePathShareOneModelLoadedOnce) {
  TempRoot root("lmreader");
  const std::string path = writeModel(root);
  ravix::test_support::ScopedLogSink log;
  ravix::file_caching::ExpensiveDataCache<Model> cache;
  const ravix::RavixDashHashLmReader reader;
  constexpr int kRescorers = 8;
  std::vector<boost::shared_ptr<Model>> models(kRescorers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRescorers; ++i) {
    threads.emplace_back([&, i] { models[i] = cache.getByKey(path, [&] { return reader(path); }); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& model : models) EXPECT_EQ(model.get(), models[0].get());
  EXPECT_EQ(loadLines(*log.sink, path), 1);
  EXPECT_EQ(cache.getSizeBytes(), 0u) << "the reader accounts no size";

  // The loaded model answers as the source: word 1 from the start costs 1.
  auto state = models[0]->start();
  const auto found = models[0]->find(state, 1);
  EXPECT_TRUE(found.found);
  EXPECT_NEAR(found.weight, 1.0f, 0.1f);

  // Released by every rescorer, purged: the next request loads again.
  models.clear();
  cache.purgeUnused();
  EXPECT_TRUE(cache.getByKey(path, [&] { return reader(path); }));
  EXPECT_EQ(loadLines(*log.sink, path), 2);
}

TEST(RavixDashHashLmReaderTest, MissingAndBrokenFilesAreRefused) {
  TempRoot root("lmreader");
  ravix::test_support::ScopedLogSink log;
  const ravix::RavixDashHashLmReader reader;
  const std::string missing = root.path() + "/none.dash";
  try {
    reader(missing);
    FAIL() << "a missing file was read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to open DashHashNgramQuantLm: " + missing);
  }
  // The model's own refusal passes through unchanged.
  const std::string broken = root.path() + "/broken.dash";
  std::ofstream(broken) << "not a model";
  std::string modelError;
  try {
    const Lm direct(broken);
  } catch (const std::exception& error) {
    modelError = error.what();
  }
  ASSERT_FALSE(modelError.empty());
  try {
    reader(broken);
    FAIL() << "a broken file was read";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), modelError);
  }
  EXPECT_FALSE(log.sink->has("Loaded DashHashNgramQuantLm"));
}

}  // namespace
