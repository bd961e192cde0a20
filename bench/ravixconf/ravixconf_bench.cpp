// Generates a large engine configuration (thousands of properties spread
// over a chain of nested files), then measures loading with validation
// through the configuration platform against RapidJSON's bare parse of the
// same JSON text, alternated in rounds, best of the same rounds; both must
// hold the same values (counted and summed kind by kind). Each measurement runs in its own child process so that
// its peak memory can be reported on its own.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/report.h"
#include "ravixconf/Platform.h"
#include "ravixconf/PropertyPath.h"

using namespace ravix::config;

namespace {

constexpr int kLevels = 16;             // files chained through "next"
constexpr int kSectionsPerLevel = 16;   // section objects per file
constexpr int kMembersPerSection = 25;  // members per section
constexpr int kLegacyDepth = 40;        // legacy files chained through INCLUDE
constexpr int kLegacyKeysPerFile = 100;
constexpr int kRepeats = 30;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string LevelName(int level) { return "level_" + std::to_string(level) + ".json"; }

std::string SectionJson(int level, int section) {
  std::ostringstream os;
  os << "{\"config_type\": \"Section\"";
  for (int m = 0; m < kMembersPerSection; ++m) {
    os << ", ";
    switch (m % 5) {
      case 0: os << "\"count_" << m << "\": " << (level * 1000 + section * 10 + m); break;
      case 1: os << "\"gain_" << m << "\": " << (0.25 + 0.001 * m); break;
      case 2: os << "\"name_" << m << "\": \"section-" << section << "-member-" << m << "\""; break;
      case 3: os << "\"flag_" << m << "\": " << ((m + section) % 2 ? "true" : "false"); break;
      default: os << "\"list_" << m << "\": [1, 2, 3, " << m << "]"; break;
    }
  }
  os << "}";
  return os.str();
}

void Generate(const std::string& dir) {
  for (int level = 0; level < kLevels; ++level) {
    std::ostringstream os;
    os << "{\n  \"config_type\": \"Level\",\n  \"depth\": " << level << ",\n  \"sections\": [\n";
    for (int s = 0; s < kSectionsPerLevel; ++s) os << "    " << SectionJson(level, s) << (s + 1 < kSectionsPerLevel ? ",\n" : "\n");
    os << "  ]";
    if (level + 1 < kLevels) os << ",\n  \"next\": \"" << LevelName(level + 1) << "\"";
    os << "\n}\n";
    WriteFile(dir + "/" + LevelName(level), os.str());
  }
  for (int depth = 0; depth < kLegacyDepth; ++depth) {
    std::ostringstream os;
    os << "# generated legacy file " << depth << "\n";
    if (depth + 1 < kLegacyDepth) os << "INCLUDE \"legacy_" << (depth + 1) << ".inc\"\n";
    for (int k = 0; k < kLegacyKeysPerFile; ++k) {
      switch (k % 3) {
        case 0: os << "i_" << depth << "_" << k << " = " << k << "\n"; break;
        case 1: os << "f_" << depth << "_" << k << " = " << k << ".5\n"; break;
        default: os << "s_" << depth << "_" << k << " = \"value " << k << "\"\n"; break;
      }
    }
    WriteFile(dir + "/legacy_" + std::to_string(depth) + (depth == 0 ? ".config" : ".inc"), os.str());
  }
}

void RegisterSection(ConfigSchema& schema) {
  schema.RegisterObject("Section", 1);
  for (int m = 0; m < kMembersPerSection; ++m) {
    const std::string i = std::to_string(m);
    switch (m % 5) {
      case 0: schema.Register<PropertyInt>("Section", "count_" + i).MustBeInRange(0, 1000000); break;
      case 1: schema.Register<PropertyFloat>("Section", "gain_" + i).MustBeInRange(0.0, 1.0); break;
      case 2: schema.Register<PropertyString>("Section", "name_" + i).MustNotBeEmpty().MustBeInLowerCase(); break;
      case 3: schema.Register<PropertyBool>("Section", "flag_" + i); break;
      default: {
        auto& list = schema.Register<TypedPropertyArray<PropertyInt>>("Section", "list_" + i);
        list.MustNotBeEmpty().MustHaveAtMost(16);
        list.GetProperty().MustBeGreaterThanOrEqual(0);
        break;
      }
    }
  }
}

// Schema of the chain's level `level`: its "next" member loads the level
// below with that level's own schema.
ConfigSchema LevelSchema(int level) {
  ConfigSchema schema("Level", 1);
  schema.SetThrowOnUnrecognizedData(true);
  RegisterSection(schema);
  schema.Register<PropertyInt>("Level", "depth").MustBeGreaterThanOrEqual(0);
  auto& sections = schema.Register<TypedPropertyArray<PropertyObject>>("Level", "sections");
  sections.GetProperty().MustBeOfNamedType("Section");
  sections.MustNotBeEmpty();
  if (level + 1 < kLevels) {
    schema.Register<PropertyPath>("Level", "next")
        .MustExist(PropertyPath::kRegularFile)
        .CoerceToLoadedConfig(LevelSchema(level + 1), "json", PropertyPath::kThrow);
  }
  return schema;
}

ConfigSchema LegacySchema() {
  ConfigSchema schema("Legacy", 1);
  schema.SetThrowOnUnrecognizedData(true);
  schema.Register<PropertyInt>("Legacy", "_Match:^i_[0-9]+_[0-9]+$").MustBeGreaterThanOrEqual(0);
  schema.Register<PropertyFloat>("Legacy", "_Match:^f_[0-9]+_[0-9]+$").MustBeGreaterThanOrEqual(0.0);
  schema.Register<PropertyString>("Legacy", "_Match:^s_[0-9]+_[0-9]+$").MustNotBeEmpty();
  return schema;
}

// What a tree holds, independent of member order: how many values of each
// kind, the sum of the integers, of the floats (equal to rounding) and of the booleans, and the
// sum of the strings' hashes. The bare parse's "next" members are file names
// where the loaded tree holds the file's configuration, which the bare parse
// tallies as its own document, and its "config_type" members name the
// schema's object types, which the loaded tree holds as its types: both are
// left out.
struct Tally {
  size_t counts[6] = {};
  long long ints = 0;
  double floats = 0;
  long long trues = 0;
  unsigned long long strings = 0;

  size_t values() const {
    size_t n = 0;
    for (size_t c : counts) n += c;
    return n;
  }
  bool operator==(const Tally& other) const {
    return std::equal(std::begin(counts), std::end(counts), std::begin(other.counts)) && ints == other.ints &&
           std::fabs(floats - other.floats) <= 1e-9 * std::fabs(floats) && trues == other.trues && strings == other.strings;
  }
  void addString(const std::string& text) { strings += std::hash<std::string>()(text); }
};

void TallyData(const ConfigData& data, Tally& tally) {
  ++tally.counts[data.GetType() < 6 ? data.GetType() : 0];
  switch (data.GetType()) {
    case ConfigData::kBool: tally.trues += data.AsA<bool>() ? 1 : 0; break;
    case ConfigData::kInt: tally.ints += data.AsA<long long>(); break;
    case ConfigData::kFloat: tally.floats += data.AsA<double>(); break;
    case ConfigData::kString: tally.addString(data.AsA<std::string>()); break;
    case ConfigData::kArray:
      for (const ConfigData& e : data.AsA<ConfigArray>()) TallyData(e, tally);
      break;
    case ConfigData::kObject:
      for (const auto& m : data.AsA<ConfigObject>().GetMembers()) TallyData(*m.second, tally);
      break;
    default: break;
  }
}

void TallyJson(const rapidjson::Value& v, Tally& tally) {
  if (v.IsObject()) {
    ++tally.counts[ConfigData::kObject];
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      if (it->value.IsString() && (std::strcmp(it->name.GetString(), "next") == 0 ||
                                   std::strcmp(it->name.GetString(), "config_type") == 0)) {
        continue;
      }
      TallyJson(it->value, tally);
    }
  } else if (v.IsArray()) {
    ++tally.counts[ConfigData::kArray];
    for (auto it = v.Begin(); it != v.End(); ++it) TallyJson(*it, tally);
  } else if (v.IsBool()) {
    ++tally.counts[ConfigData::kBool];
    tally.trues += v.GetBool() ? 1 : 0;
  } else if (v.IsInt64()) {
    ++tally.counts[ConfigData::kInt];
    tally.ints += v.GetInt64();
  } else if (v.IsNumber()) {
    ++tally.counts[ConfigData::kFloat];
    tally.floats += v.GetDouble();
  } else if (v.IsString()) {
    ++tally.counts[ConfigData::kString];
    tally.addString(std::string(v.GetString(), v.GetStringLength()));
  }
}

// One measured operation: runs and returns what it built, so that freeing
// the result is not counted as part of loading it.
struct Loaded {
  std::shared_ptr<void> keep;
  std::function<Tally()> tally;  // run after the timing
};
using Work = std::function<Loaded()>;

struct Timing {
  double best[2] = {1e9, 1e9};          // seconds to build the result, best of the repeats
  double bestWithFree[2] = {1e9, 1e9};  // the same including freeing the result
  Tally tallies[2];
};

// Runs each work in turn, kRepeats rounds interleaved so that both see the
// same machine load (the one that goes first changing every round), in a
// child process; returns the best times and what each built.
Timing TimeInChild(const Work& first, const Work& second) {
  int fds[2];
  if (pipe(fds) != 0) {
    perror("pipe");
    exit(1);
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Timing t;
    const Work* works[2] = {&first, &second};
    for (int round = 0; round < kRepeats; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const int w = (turn + round) % 2;
        auto start = std::chrono::steady_clock::now();
        Loaded loaded = (*works[w])();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (loaded.tally) t.tallies[w] = loaded.tally();
        start = std::chrono::steady_clock::now();
        loaded.keep.reset();
        std::chrono::duration<double> withFree = took + (std::chrono::steady_clock::now() - start);
        t.best[w] = std::min(t.best[w], took.count());
        t.bestWithFree[w] = std::min(t.bestWithFree[w], withFree.count());
      }
    }
    if (write(fds[1], &t, sizeof(t)) != static_cast<ssize_t>(sizeof(t))) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Timing t;
  if (read(fds[0], &t, sizeof(t)) != static_cast<ssize_t>(sizeof(t))) {
    printf("FAILED: a measurement child failed\n");
    exit(1);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return t;
}

// Peak resident memory (KiB) of a child that runs the work once.
long PeakInChild(const Work& work) {
  pid_t pid = fork();
  if (pid == 0) {
    Loaded loaded = work();
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

}  // namespace

int main() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ravixconf-bench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  Generate(dir);
  const ConfigSchema schema = LevelSchema(0);
  const ConfigSchema legacySchema = LegacySchema();
  // Build the platform before measuring, as a running engine would have it.
  Platform::GetInstance();

  const Work idle = [] { return Loaded{}; };

  const Work bare = [&] {
    auto docs = std::make_shared<std::vector<rapidjson::Document>>(kLevels);
    Loaded out;
    for (int level = 0; level < kLevels; ++level) {
      std::string text = ReadAll(dir + "/" + LevelName(level));
      rapidjson::Document& doc = (*docs)[static_cast<size_t>(level)];
      doc.Parse<rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag | rapidjson::kParseNanAndInfFlag>(
          text.c_str());
      if (doc.HasParseError()) {
        fprintf(stderr, "bare parse failed\n");
        _exit(3);
      }
    }
    out.keep = docs;
    out.tally = [docs] {
      Tally tally;
      for (const rapidjson::Document& doc : *docs) TallyJson(doc, tally);
      return tally;
    };
    return out;
  };

  const Work load = [&] {
    std::shared_ptr<ConfigData> data = Platform::GetInstance().LoadConfig(schema, dir + "/" + LevelName(0));
    return Loaded{data, [data] {
                    Tally tally;
                    TallyData(*data, tally);
                    return tally;
                  }};
  };

  const Work legacyLoad = [&] {
    std::shared_ptr<ConfigData> data = Platform::GetInstance().LoadConfig(legacySchema, dir + "/legacy_0.config");
    return Loaded{data, [data] {
                    Tally tally;
                    TallyData(*data, tally);
                    return tally;
                  }};
  };

  const Timing json = TimeInChild(bare, load);
  const Timing legacy = TimeInChild(idle, legacyLoad);
  const long idleKb = PeakInChild(idle);
  const long bareKb = PeakInChild(bare);
  const long loadKb = PeakInChild(load);
  const long legacyKb = PeakInChild(legacyLoad);

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  bench::Report report;
  report.expect(json.tallies[0].values() > 0 && json.tallies[0] == json.tallies[1],
                "the loaded configuration does not hold the values the bare parse read");
  // Every legacy key is a value of the loaded object, and nothing else is.
  report.expect(legacy.tallies[1].values() == 1 + kLegacyDepth * kLegacyKeysPerFile,
                "the legacy configuration does not hold every key of its files");
  printf("ravixconf_bench: %d JSON files chained through path properties, %d legacy files chained through INCLUDE\n",
         kLevels, kLegacyDepth);
  printf("  %-34s %10s %12s %14s %12s\n", "measurement", "values", "best ms", "ns per value", "peak RSS KiB");
  auto row = [](const char* name, size_t values, double seconds, long kb) {
    printf("  %-34s %10zu %12.3f %14.1f %12ld\n", name, values, seconds * 1e3,
           values ? seconds * 1e9 / static_cast<double>(values) : 0.0, kb);
  };
  row("idle child (baseline memory)", 0, 0.0, idleKb);
  row("RapidJSON bare parse (floor)", json.tallies[0].values(), json.best[0], bareKb);
  row("LoadConfig + validation (JSON)", json.tallies[1].values(), json.best[1], loadKb);
  row("LoadConfig + validation (legacy)", legacy.tallies[1].values(), legacy.best[1], legacyKb);
  report.compare("JSON load with validation vs RapidJSON bare parse", json.best[1] * 1e3, json.best[0] * 1e3, "ms",
                 json.best[1] / json.best[0], bench::atMost(5));
  printf("  the same counting the time to free the result: bare %.3f ms, load %.3f ms, %.2fx\n",
         json.bestWithFree[0] * 1e3, json.bestWithFree[1] * 1e3, json.bestWithFree[1] / json.bestWithFree[0]);
  printf("  peak memory above the idle child: bare %ld KiB, load %ld KiB, legacy %ld KiB\n", bareKb - idleKb,
         loadKb - idleKb, legacyKb - idleKb);
  return report.exitCode();
}
