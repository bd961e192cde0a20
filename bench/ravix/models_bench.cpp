// Builds a model set whose models share large generated element files
// through the engine's element caches, then a second set on the same files,
// beside the floor of reading each distinct file once, the files read in
// parallel as the set's models read theirs (one thread per distinct file: the
// set's other threads find their files in the cache). The floor and the set
// alternate, each in a child process of its own so that each starts on the
// same fresh heap, best of the same rounds. Every element the set's models
// hold must be the bytes of its file as the floor read them.
// The set also hashes each file first (its cache key is the file's MD5);
// the floor's child times that too, for the reason printed on a miss.
// Targets: the first set costs at most 1.5x the floor; the second set adds
// at most 10% of the shared bytes to the resident set (read from
// /proc/self/statm after each set: the high-water mark would not show a
// second set's private copy made after a peak of the first). That the
// measure shows such a copy is checked in every run: a private copy of one
// element, made after the second set, must grow the resident set by its
// size.
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "kaldi/util/kaldi-io.h"
#include "ravix/models/model_set.h"
#include "ravix/models/model_set_manager.h"
#include "ravix/util/hash_calculator.h"

namespace {

constexpr int kFiles = 4;
constexpr int kFloatsPerFile = 8 * 1024 * 1024;  // 32 MiB each
constexpr int kModels = 6;
constexpr int kFilesPerModel = 3;
constexpr int kRounds = 7;
// Share of a private copy's size the resident-set measure must show.
constexpr double kCopySeen = 0.9;

// What a child reports: its time, the resident set after the first and the
// second set (the set side), and the hash of each file's elements as read
// (for the set: of every model's k-th element, model by model).
struct Result {
  double seconds = -1;
  double hashSeconds = -1;  // the floor side: the files' MD5s, in parallel
  long rssFirstKb = 0;
  long rssSecondKb = 0;
  long rssCopyKb = 0;  // after a private copy of one element
  bool sharedBySecond = false;
  uint64_t hashes[kModels * kFilesPerModel] = {};
};

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

uint64_t hashOf(const kaldi::Vector<float>& vector) {
  // FNV-1a over the 64-bit words of the floats.
  uint64_t hash = 1469598103934665603ull;
  const float* data = vector.Data();
  const size_t n = static_cast<size_t>(vector.Dim());
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    hash = (hash ^ word) * 1099511628211ull;
  }
  return hash ^ n;
}

boost::shared_ptr<kaldi::Vector<float>> readVector(const std::string& path) {
  auto vector = boost::make_shared<kaldi::Vector<float>>();
  kaldi::ReadKaldiObject(path, vector.get());
  return vector;
}

class ElementModel : public ravix::Model {
 public:
  ElementModel(const std::string& name, const std::string& configFile,
               const std::shared_ptr<ravix::ModelElementCaches>& caches, const std::string& setId)
      : Model(name, setId, ravix::ModelAttributesConfig(), caches) {
    std::ifstream config(configFile);
    std::string path;
    while (std::getline(config, path)) {
      elements_.push_back(caches->kaldiVectors->get(path, [&] { return readVector(path); }));
    }
  }

  const std::vector<boost::shared_ptr<kaldi::Vector<float>>>& elements() const { return elements_; }

 private:
  std::vector<boost::shared_ptr<kaldi::Vector<float>>> elements_;
};

std::shared_ptr<ravix::Model> buildModel(const ravix::ModelSetManifest&, const std::string& name,
                                         const std::string& file,
                                         const std::shared_ptr<ravix::ModelElementCaches>& caches,
                                         const std::string& setId) {
  return std::make_shared<ElementModel>(name, file, caches, setId);
}

// Runs `body` in a child; the child writes its Result to a pipe. A child
// that fails reports a negative time.
Result inChild(const std::function<Result()>& body) {
  Result result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result child;
    try {
      child = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "models_bench: %s\n", e.what());
      child.seconds = -1;
    }
    const bool written = write(fds[1], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result.seconds = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.seconds = -1;
  return result;
}

}  // namespace

int main() {
  bench::Report report;
  char pattern[] = "/tmp/models_bench.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) {
    report.fail("no temporary folder");
    return report.exitCode();
  }
  std::vector<std::string> files;
  for (int f = 0; f < kFiles; ++f) {
    kaldi::Vector<float> v(kFloatsPerFile);
    for (int i = 0; i < kFloatsPerFile; i += 1024) v(i) = static_cast<float>(f + i);
    files.push_back(std::string(dir) + "/element" + std::to_string(f) + ".vec");
    kaldi::Output out(files.back(), true);
    v.Write(out.Stream(), true);
  }
  std::vector<std::pair<std::string, std::string>> configs;
  for (int m = 0; m < kModels; ++m) {
    const std::string path = std::string(dir) + "/model" + std::to_string(m) + ".cfg";
    std::ofstream config(path);
    for (int k = 0; k < kFilesPerModel; ++k) config << files[(m + k) % kFiles] << "\n";
    configs.emplace_back("model" + std::to_string(m), path);
  }
  const double sharedMb = kFiles * (kFloatsPerFile * 4.0) / (1024 * 1024);

  // The floor: each distinct file read once, all at once, one thread each;
  // its hashes are those of the files, in file order.
  const auto floorRun = [&] {
    Result r;
    std::vector<boost::shared_ptr<kaldi::Vector<float>>> held(kFiles);
    r.seconds = bench::timed(bench::wallSeconds, [&] {
      std::vector<std::thread> readers;
      for (int f = 0; f < kFiles; ++f) readers.emplace_back([&, f] { held[f] = readVector(files[f]); });
      for (auto& reader : readers) reader.join();
    });
    for (int f = 0; f < kFiles; ++f) r.hashes[f] = hashOf(*held[f]);
    // What the set does before it reads a file: its cache key is the MD5
    // of the file's bytes.
    r.hashSeconds = bench::timed(bench::wallSeconds, [&] {
      std::vector<std::thread> hashers;
      for (int f = 0; f < kFiles; ++f) hashers.emplace_back([&, f] { ravix::util::computeFileMd5(files[f]); });
      for (auto& hasher : hashers) hasher.join();
    });
    return r;
  };
  const auto setRun = [&] {
    Result r;
    ravix::ModelSetManagerImpl manager;
    auto manifest = boost::make_shared<const ravix::ModelSetManifest>(configs, "model0");
    boost::shared_ptr<ravix::ModelSet> first;
    r.seconds = bench::timed(bench::wallSeconds, [&] { first = ravix::newModelSet(manager, "first", manifest, buildModel); });
    r.rssFirstKb = residentKb();
    const auto second = ravix::newModelSet(manager, "second", manifest, buildModel);
    r.rssSecondKb = residentKb();
    const auto* probe = dynamic_cast<const ElementModel*>(second->findModel("model0").get());
    if (!probe || probe->elements().empty()) return Result{};
    const kaldi::Vector<float> privateCopy(*probe->elements().front());
    r.rssCopyKb = residentKb();
    if (privateCopy.Dim() != kFloatsPerFile) return Result{};
    std::map<const kaldi::Vector<float>*, uint64_t> known;
    r.sharedBySecond = true;
    for (int m = 0; m < kModels; ++m) {
      const std::string name = "model" + std::to_string(m);
      const auto* model = dynamic_cast<const ElementModel*>(first->findModel(name).get());
      const auto* again = dynamic_cast<const ElementModel*>(second->findModel(name).get());
      if (!model || !again || model->elements().size() != kFilesPerModel) return Result{};
      for (int k = 0; k < kFilesPerModel; ++k) {
        const kaldi::Vector<float>* element = model->elements()[k].get();
        auto found = known.find(element);
        if (found == known.end()) found = known.emplace(element, hashOf(*element)).first;
        r.hashes[m * kFilesPerModel + k] = found->second;
        if (again->elements().size() != kFilesPerModel || again->elements()[k].get() != element) {
          r.sharedBySecond = false;
        }
      }
    }
    return r;
  };

  Result floorResult;
  Result setResult;
  double bestHash = 1e9;
  const bench::Blocks blocks = bench::alternate(
      kRounds,
      [&] {
        setResult = inChild(setRun);
        return setResult.seconds;
      },
      [&] {
        floorResult = inChild(floorRun);
        if (floorResult.hashSeconds >= 0) bestHash = std::min(bestHash, floorResult.hashSeconds);
        return floorResult.seconds;
      });
  std::filesystem::remove_all(dir);
  if (setResult.seconds < 0 || floorResult.seconds < 0) {
    report.fail("a round did not run (see above)");
    return report.exitCode();
  }
  bool same = true;
  for (int m = 0; m < kModels; ++m) {
    for (int k = 0; k < kFilesPerModel; ++k) {
      same = same && setResult.hashes[m * kFilesPerModel + k] == floorResult.hashes[(m + k) % kFiles];
    }
  }
  report.expect(same, "the model set's elements are not the bytes the floor read from their files");

  std::printf("distinct element files: %d x %.0f MiB, %d models of %d files per set, best of %d alternated rounds\n",
              kFiles, kFloatsPerFile * 4.0 / (1024 * 1024), kModels, kFilesPerModel, kRounds);
  if (!report.compare("first model set vs reading each file once in parallel", blocks.bestOurs() * 1e3,
                      blocks.bestPeer() * 1e3, "ms", blocks.bestOurs() / blocks.bestPeer(), bench::atMost(1.5))) {
    report.reason("the set keys each element by its file's MD5 and hashes a file before it reads it: hashing the " +
                  std::to_string(kFiles) + " files in parallel took " + bench::number(bestHash * 1e3) +
                  " ms here (best of the same rounds), so the set's least time is " +
                  bench::number((bestHash + blocks.bestPeer()) * 1e3) + " ms, ratio " +
                  bench::number((bestHash + blocks.bestPeer()) / blocks.bestPeer()));
  }
  const double extraMb = (setResult.rssSecondKb - setResult.rssFirstKb) / 1024.0;
  std::printf("resident set after the first set %.1f MiB, after the second %.1f MiB (+%.1f MiB); the second set %s\n",
              setResult.rssFirstKb / 1024.0, setResult.rssSecondKb / 1024.0, extraMb,
              setResult.sharedBySecond ? "holds the first set's elements" : "holds elements of its own");
  const double fileMb = kFloatsPerFile * 4.0 / (1024 * 1024);
  const double copyMb = (setResult.rssCopyKb - setResult.rssSecondKb) / 1024.0;
  std::printf("a private copy of one %.0f MiB element after the second set: +%.1f MiB\n", fileMb, copyMb);
  report.expect(copyMb >= kCopySeen * fileMb,
                "the resident-set measure does not show a private copy of an element (+" + bench::number(copyMb) +
                    " MiB for " + bench::number(fileMb) + " MiB)");
  report.figure("second model set's resident-set growth, % of the " + bench::number(sharedMb) + " MiB shared",
                100.0 * extraMb / sharedMb, "%", bench::atMost(10));
  return report.exitCode();
}
