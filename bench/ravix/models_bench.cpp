// Builds a model set whose models share large generated element files
// through the engine's element caches, then a second set on the same files,
// and compares with the floor of reading each distinct file once. Each
// measurement runs in its own child process so that its peak memory is its
// own. Targets: the first set costs at most 1.5x the floor; the second set
// adds at most 10% of the shared bytes to the peak resident set.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kaldi/util/kaldi-io.h"
#include "ravix/models/model_set_manager.h"

namespace {

constexpr int kFiles = 4;
constexpr int kFloatsPerFile = 8 * 1024 * 1024;  // 32 MiB each
constexpr int kModels = 6;
constexpr int kFilesPerModel = 3;

struct Result {
  double seconds = 0;
  long peakKb = 0;
  long extraKb = 0;  // second set only
};

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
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

 private:
  std::vector<boost::shared_ptr<kaldi::Vector<float>>> elements_;
};

std::shared_ptr<ravix::Model> buildModel(const ravix::ModelSetManifest&, const std::string& name,
                                         const std::string& file,
                                         const std::shared_ptr<ravix::ModelElementCaches>& caches,
                                         const std::string& setId) {
  return std::make_shared<ElementModel>(name, file, caches, setId);
}

// Runs `body` in a child; the child writes its Result to a pipe.
Result inChild(const std::function<Result()>& body) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result result = body();
    result.peakKb = peakRssKb();
    if (write(fds[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Result result;
  if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) std::exit(1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

double secondsOf(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/models_bench.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return 1;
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

  const Result floor = inChild([&] {
    Result r;
    std::vector<boost::shared_ptr<kaldi::Vector<float>>> held;
    r.seconds = secondsOf([&] {
      for (const auto& f : files) held.push_back(readVector(f));
    });
    return r;
  });
  const Result sets = inChild([&] {
    Result r;
    ravix::ModelSetManagerImpl manager;
    auto manifest = boost::make_shared<const ravix::ModelSetManifest>(configs, "model0");
    r.seconds = secondsOf([&] { ravix::newModelSet(manager, "first", manifest, buildModel); });
    const long afterFirst = peakRssKb();
    ravix::newModelSet(manager, "second", manifest, buildModel);
    r.extraKb = peakRssKb() - afterFirst;
    return r;
  });

  std::printf("distinct element files: %d x %.0f MiB, %d models of %d files per set\n", kFiles,
              kFloatsPerFile * 4.0 / (1024 * 1024), kModels, kFilesPerModel);
  std::printf("floor (read each file once): %.3f s, peak RSS %.1f MiB\n", floor.seconds, floor.peakKb / 1024.0);
  std::printf("first model set:             %.3f s, peak RSS %.1f MiB, ratio %.2fx (target <= 1.5x)\n",
              sets.seconds, sets.peakKb / 1024.0, sets.seconds / floor.seconds);
  std::printf("second model set adds %.1f MiB RSS = %.1f%% of the %.0f MiB shared (target <= 10%%)\n",
              sets.extraKb / 1024.0, 100.0 * sets.extraKb / 1024.0 / sharedMb, sharedMb);
  std::filesystem::remove_all(dir);
  return 0;
}
