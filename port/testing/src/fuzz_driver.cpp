// Stands in for libFuzzer's main in builds without it: replays every file
// of the corpus folder given as the first argument, then mutations of them
// and generated inputs from a fixed seed, so a fuzz target is exercised as
// a plain, repeatable test.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

constexpr int kGeneratedInputs = 2000;
constexpr int kMutationsPerSeed = 200;
// Mutations of a large seed (a text nested 100,000 deep) are fewer: each
// seed's mutations together replay about this many bytes.
constexpr size_t kMutatedBytesPerSeed = size_t(2) << 20;
constexpr int kMinMutationsPerSeed = 8;
constexpr size_t kMaxGeneratedSize = 2048;
constexpr unsigned kSeed = 20261217;

std::vector<std::string> readCorpus(const char *folder) {
    std::vector<std::string> seeds;
    if (!folder) return seeds;
    DIR *dir = opendir(folder);
    if (!dir) return seeds;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(std::string(folder) + "/" + entry->d_name, std::ios::binary);
        if (!in) continue;
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(dir);
    return seeds;
}

void run(const std::string &input) {
    // A copy of exactly the input's size, so reads past its end are caught.
    std::vector<uint8_t> bytes(input.begin(), input.end());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

std::string mutate(std::string input, std::mt19937 &random) {
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
        size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 4) {
            case 0:
                if (at < input.size()) input[at] = static_cast<char>(random());
                break;
            case 1:
                input.insert(input.begin() + static_cast<long>(at), static_cast<char>(random()));
                break;
            case 2:
                if (at < input.size()) input.erase(at, 1 + random() % 16);
                break;
            default:
                input.resize(at);
                break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> seeds = readCorpus(argc > 1 ? argv[1] : nullptr);
    std::mt19937 random(kSeed);
    run("");
    for (const auto &seed : seeds) {
        run(seed);
        const size_t byBytes = kMutatedBytesPerSeed / (seed.size() + 1);
        const int mutations = int(std::max<size_t>(kMinMutationsPerSeed, std::min<size_t>(kMutationsPerSeed, byBytes)));
        for (int i = 0; i < mutations; ++i) run(mutate(seed, random));
    }
    for (int i = 0; i < kGeneratedInputs; ++i) {
        std::string input(random() % kMaxGeneratedSize, '\0');
        for (auto &c : input) c = static_cast<char>(random());
        run(input);
    }
    std::printf("%zu seeds, %d generated inputs: no fault\n", seeds.size(), kGeneratedInputs);
    return 0;
}
