/*
 * Checks the caches that let models share expensive elements, first the generic cache and then the
 * bundle of typed caches built on it. A request names a key and supplies a reader that runs if no
 * live object exists; the cache itself holds the object weakly, so callers decide its lifetime.
 * Byte totals change on load and on purge, not at the moment a caller lets go. The bundle adds
 * keys derived from file content, file status or path.
 */
#include "ravix/models/model_element_caches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "kaldi/util/kaldi-io.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace {

using Cache = file_caching::ExpensiveDataCache<std::string>;

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The counter is captured by reference and must outlive the reader. The sleep keeps a build in
// progress long enough for other threads to ask for the same key. The size is simply what the
// reader reports and is unrelated to the text.
Cache::Reader counting(std::atomic<int>& runs, uint64_t size = 0, const std::string& text = "built") {
  return [&runs, size, text]() {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Cache::Loaded(boost::make_shared<std::string>(text), size);
  };
}

// Element (r, c) is r + 0.5 * c, so (2, 3) holds 3.5. The same flag goes to the stream and to
// Write so that the header agrees with the data. The file is closed when the function returns, so
// read it only after that.
void writeMatrix(const std::string& path, int rows, int cols, bool binary) {
  kaldi::Matrix<float> m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = r + 0.5f * c;
  kaldi::Output out(path, binary);
  m.Write(out.Stream(), binary);
}

TEST(ExpensiveDataCacheTest, ConcurrentRequestsForOneKeyBuildOnce) {
  Cache cache;
  std::atomic<int> runs{0};
  std::vector<boost::shared_ptr<std::string>> got(8);
  std::vector<std::thread> threads;
  // The result vector already has its full size and each thread writes its own slot, so no lock is
  // needed. Reading the slots is valid once the threads are joined.
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = cache.getByKey("k", counting(runs, 7)); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  for (const auto& object : got) EXPECT_EQ(object.get(), got[0].get());
  EXPECT_EQ(cache.getSizeBytes(), 7u);
  EXPECT_FALSE(cache.isEmpty());
}

TEST(ExpensiveDataCacheTest, HoldsWeaklyAndPurgesReleasedObjects) {
  Cache cache;
  EXPECT_TRUE(cache.isEmpty());
  std::atomic<int> runs{0};
  auto first = cache.getByKey("a", counting(runs, 100));
  auto other = cache.getByKey("b", counting(runs, 5));
  boost::weak_ptr<std::string> watch(first);
  first.reset();
  EXPECT_TRUE(watch.expired()) << "the cache must not keep an element alive";
  // The object of 100 bytes is gone, but its size stays in the total until purgeUnused removes the
  // entry: 100 + 5 before, 5 after.
  EXPECT_EQ(cache.getSizeBytes(), 105u);
  cache.purgeUnused();
  EXPECT_EQ(cache.getSizeBytes(), 5u);
  auto again = cache.getByKey("a", counting(runs, 100));
  // The readers ran for a, b and a again, because the purged element had to be rebuilt.
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(cache.getSizeBytes(), 105u);
  // A release that is not purged before the reload is not counted twice.
  again.reset();
  // The reload replaces the size recorded for the expired object, giving 105 rather than 205.
  again = cache.getByKey("a", counting(runs, 100));
  EXPECT_EQ(cache.getSizeBytes(), 105u);
}

TEST(ExpensiveDataCacheTest, FailedReadersLeaveTheEntryReusable) {
  Cache cache;
  // The reader's own exception reaches the caller unchanged. Neither this nor the null result
  // below may block the key, as the later successful load shows.
  EXPECT_EQ(errorOf([&] { cache.getByKey("k", []() -> Cache::Loaded { throw std::runtime_error("disk"); }); }),
            "disk");
  EXPECT_EQ(errorOf([&] { cache.getByKey("k", [] { return Cache::Loaded(); }); }),
            "Value stored in cache was a nullptr.");
  std::atomic<int> runs{0};
  EXPECT_EQ(*cache.getByKey("k", counting(runs)), "built");
  EXPECT_EQ(cache.getSizeBytes(), 0u);
}

TEST(ModelElementCachesTest, FileKeysFollowContentAndStatus) {
  port::testing::TempRoot root;
  const std::string a = root.writeFile("a.vec", "same bytes");
  const std::string b = root.writeFile("b.vec", "same bytes");
  ModelElementCaches caches;
  int builds = 0;
  // The builder ignores the files, so sharing one vector can only come from the equal content
  // keys.
  auto build = [&] {
    ++builds;
    return boost::make_shared<kaldi::Vector<float>>(3);
  };
  auto va = caches.kaldiVectors->get(a, build);
  auto vb = caches.kaldiVectors->get(b, build);
  EXPECT_EQ(va.get(), vb.get()) << "files with the same content share one element";
  EXPECT_EQ(builds, 1);
  // The first 32 characters of md5sum output are the hex digest; the file name follows.
  const auto md5 = port::testing::runProgram("/usr/bin/md5sum", {a});
  EXPECT_EQ(caches.kaldiVectors->fileKeys().getHash(a), md5.output.substr(0, 32));

  const auto stat = port::testing::runProgram("/usr/bin/stat", {"-c", "%i %d %Y %s", a});
  unsigned long long ino, dev, mtime, size;
  ASSERT_EQ(std::sscanf(stat.output.c_str(), "%llu %llu %llu %llu", &ino, &dev, &mtime, &size), 4);
  char expected[33];
  // Inode, device, modification time and size are each cut to 32 bits and printed as 8 hex digits,
  // which makes 32 characters plus the terminator.
  std::snprintf(expected, sizeof expected, "%08x%08x%08x%08x", unsigned(ino), unsigned(dev), unsigned(mtime),
                unsigned(size));
  EXPECT_EQ(caches.tvmScorers->fileKeys().getStatusKey(a), expected);
}

TEST(ModelElementCachesTest, BundleSetsTheCompiledNetworkEnvironment) {
  // The variables are cleared first so that the values checked below must come from constructing
  // the bundle.
  unsetenv("TVM_NUM_THREADS");
  unsetenv("TVM_BIND_THREADS");
  ModelElementCaches caches;
  ASSERT_NE(getenv("TVM_NUM_THREADS"), nullptr);
  EXPECT_STREQ(getenv("TVM_NUM_THREADS"), "1");
  EXPECT_STREQ(getenv("TVM_BIND_THREADS"), "0");
  EXPECT_EQ(caches.all().size(), 19u);
  for (const auto& cache : caches.all()) EXPECT_TRUE(cache->isEmpty());
  EXPECT_FALSE(caches.hasTensorDataStore());
}

TEST(ModelElementCachesTest, FeatureTransformsAreReadAndChecked) {
  port::testing::TempRoot root;
  ModelElementCaches caches;
  const std::string binary = root.at("t.mat");
  writeMatrix(binary, 3, 4, true);
  const std::string text = root.at("t.txt");
  writeMatrix(text, 2, 5, false);
  auto fromBinary = caches.featureLinearTransformers->get(binary);
  EXPECT_EQ(fromBinary->rows(), 3);
  EXPECT_EQ(fromBinary->cols(), 4);
  EXPECT_FLOAT_EQ(fromBinary->matrix()(2, 3), 3.5f);
  EXPECT_EQ(caches.featureLinearTransformers->get(text)->cols(), 5);
  EXPECT_EQ(caches.featureLinearTransformers->get(binary).get(), fromBinary.get());

  const std::string empty = root.at("empty.mat");
  writeMatrix(empty, 0, 4, true);
  EXPECT_EQ(errorOf([&] { caches.featureLinearTransformers->get(""); }), "Invalid transform path!");
  EXPECT_EQ(errorOf([&] { caches.featureLinearTransformers->get(empty); }), "The transform data is an empty Matrix");
  // errorOf keeps the text alone, so the exception type is checked separately.
  EXPECT_THROW(caches.featureLinearTransformers->get(empty), std::invalid_argument);
}

TEST(ModelElementCachesTest, IVectorMvnTransformPaths) {
  port::testing::TempRoot root;
  ModelElementCaches caches;
  const std::string path = root.at("mvn.mat");
  writeMatrix(path, 2, 2, true);
  EXPECT_EQ(caches.kaldiMatrices->getIVectorMvnTransform(path)->NumRows(), 2);
  // The file name contains a double quote. The message shows it escaped with an ampersand, the way
  // Boost.Filesystem quotes a path written to a stream.
  const std::string missing = root.at("a\"b.mat");
  EXPECT_EQ(errorOf([&] { caches.kaldiMatrices->getIVectorMvnTransform(missing); }),
            "Failed to open iVector MVN transform matrix file: \"" + root.at("a&\"b.mat") + "\"");
  // An empty path ends in the cache's null check instead of a failure to open a file.
  EXPECT_EQ(errorOf([&] { caches.kaldiMatrices->getIVectorMvnTransform(""); }),
            "Value stored in cache was a nullptr.");
}

TEST(ModelElementCachesTest, PurgeVisitsEveryCacheAndTheTensorStoreIsMadeOnce) {
  port::testing::TempRoot root;
  ModelElementCaches caches;
  const std::string file = root.writeFile("mutable.json", "{}");
  int reads = 0;
  const auto read = [&reads] {
    ++reads;
    return std::vector<char>{'a', 'b', 'c'};
  };
  auto bytes = caches.mutableModels->get(file, read);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");
  EXPECT_EQ(caches.mutableModels->get(file, read), bytes) << "keyed by the path";
  EXPECT_EQ(reads, 1);
  int created = 0;
  auto make = [&] {
    ++created;
    return std::shared_ptr<TensorDataStore>();
  };
  caches.tensorDataStore(make);
  EXPECT_EQ(created, 1);
  // The weak pointer shows whether the cache holds a reference of its own: after the reset below,
  // nothing else in the test keeps the bytes alive.
  boost::weak_ptr<const std::vector<char>> watch(bytes);
  bytes.reset();
  caches.purgeUnused();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(caches.mutableModels->getSizeBytes(), 0u);
}

}  // namespace
}  // namespace ravix
