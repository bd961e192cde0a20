// Loading through the platform: converter table, file checks, sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "ravixconf/ConfigDataBuilder.h"
#include "ravixconf/JsonConverter.h"
#include "ravixconf/LegacyConfigReader.h"
#include "ravixconf/Platform.h"
#include "ravixconf/Properties.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {
// Exercises loading from end to end: the extension picks a converter, the path is registered as a
// source, the converter reads the file, and the result is checked against the schema. Most tests
// use the shared platform, whose source list only grows, so they compare indices with a marker
// instead of fixed numbers. The test that changes the converter table builds a platform of its
// own. The member a is optional in this schema, so empty objects load as well.
ConfigSchema Schema() {
  ConfigSchema schema("E", 1);
  schema.Register<PropertyInt>("E", "a").MakeOptional();
  return schema;
}

// A converter that answers every file with one fixed member, to see which
// converter the platform picked.
class MarkerConverter : public Converter {
 public:
  // Neither the path nor the source index is used, so a result of 42 shows that this converter ran
  // and that no file content was involved.
  std::unique_ptr<ConfigData> ConvertFile(std::string, int source) override {
    return ConfigDataBuilder().MakeObject("").WithMember("a", 42).Build();
  }
  std::unique_ptr<ConfigData> ConvertBuffer(const std::string&) override { return ConvertFile("", -1); }
};
}  // namespace

TEST(RavixConfPlatform, PicksConverterByExtension) {
  ravixtest::TempDir dir;
  Platform& platform = Platform::GetInstance();
  for (const char* name : {"a.json", "a.manifest", "x.txt"}) {
    std::string path = dir.Write(name, R"({"a": 1})");
    if (std::string(name) == "x.txt") {
      // No converter is looked up under txt here; the third argument names the format in place of
      // the extension.
      EXPECT_EQ((*platform.LoadConfig(Schema(), path, "json"))["a"].AsA<long long>(), 1);
    } else {
      EXPECT_EQ((*platform.LoadConfig(Schema(), path))["a"].AsA<long long>(), 1) << name;
    }
  }
  for (const char* name : {"a.config", "a.inc"}) {
    std::string path = dir.Write(name, "a = 2\n");
    EXPECT_EQ((*platform.LoadConfig(Schema(), path))["a"].AsA<long long>(), 2) << name;
  }
  // Extensions are matched with their case, so JSON is not json.
  std::string upper = dir.Write("a.JSON", "{}");
  // The lookup error is wrapped: the outer message names the schema and file, and the inner one
  // follows on a new line.
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { platform.LoadConfig(Schema(), upper); }),
              StartsWith("Parameter (file_path) is invalid: Failed to load config file for schema 'E' from " + upper +
                         ":\nParameter (file_extension) is invalid: Could not find a converter registered to "
                         "config::Platform for file_extension 'JSON'. Converters are registered in the Platform() "
                         "constructor using the RegisterNewConfigConverter function. ["));
}

TEST(RavixConfPlatform, MissingFilesAndSources) {
  ravixtest::TempDir dir;
  Platform& platform = Platform::GetInstance();
  std::string missing = dir.path() + "/missing.json";
  // A path that names a directory has no extension: refused before any
  // source is registered.
  int before = platform.RegisterSource("marker");
  EXPECT_THAT(MessageOf<std::runtime_error>([&] { platform.LoadConfig(Schema(), dir.path() + "/gone/"); }),
              StartsWith("The path '" + dir.path() + "/gone/' is not a file"));
  // Indices are handed out in sequence, so before + 1 proves that the refused load registered
  // nothing.
  EXPECT_EQ(platform.RegisterSource("marker"), before + 1);

  // A missing file still has its extension; reading it fails after its
  // source was registered.
  EXPECT_THAT(MessageOf<FileAccessException>([&] { platform.LoadConfig(Schema(), missing); }),
              StartsWith("Could not read file (" + missing + "): it does not exist ["));
  // The second marker took before + 1, so before + 2 belongs to the missing file, which stays
  // registered although its load failed.
  EXPECT_EQ(platform.GetSource(before + 2), missing);
  EXPECT_THAT(MessageOf<FileAccessException>([&] { platform.LoadConfig(Schema(), missing, "json"); }),
              StartsWith("Could not read file (" + missing + "): it does not exist ["));

  // Naming the format skips the extension step, so a directory gets as far as the reader and is
  // refused there.
  EXPECT_THAT(MessageOf<FileAccessException>([&] { platform.LoadConfig(Schema(), dir.path(), "json"); }),
              StartsWith("Could not read file (" + dir.path() + "): is not a file ["));

  std::string file = dir.Write("twice.json", R"({"a": 1})");
  auto one = platform.LoadConfig(Schema(), file);
  auto two = platform.LoadConfig(Schema(), file);
  // Sources are not merged by path: each load registers the file anew and gets its own index.
  EXPECT_NE(one->SourcePair().first, two->SourcePair().first);
  EXPECT_EQ(platform.GetSource(one->SourcePair().first), file);
}

TEST(RavixConfPlatform, UnreadableFileIsRefused) {
  // Permission bits do not stop root from reading, so the load would succeed and the check would
  // fail.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ravixtest::TempDir dir;
  std::string file = dir.Write("secret.json", "{}");
  chmod(file.c_str(), 0);
  EXPECT_THAT(MessageOf<FileAccessException>([&] { Platform::GetInstance().LoadConfig(Schema(), file); }),
              StartsWith("Could not read file (" + file + "): insufficient permissions ["));
}

TEST(RavixConfPlatform, ConverterRegistration) {
  Platform platform;  // a private instance, so the shared table stays as it is
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { platform.RegisterNewConfigConverter(nullptr, {"x"}, Platform::kOverride); }),
              StartsWith("Parameter (new_converter) is invalid: null pointer ["));
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] {
                platform.RegisterNewConfigConverter(std::make_unique<MarkerConverter>(), {}, Platform::kOverride);
              }),
              StartsWith("Parameter (supported_file_extensions) is invalid: no extensions provided ["));
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] {
                // The new platform already has a converter for json, since its constructor
                // registers the standard ones.
                platform.RegisterNewConfigConverter(std::make_unique<MarkerConverter>(), {"json"}, Platform::kDoNotOverride);
              }),
              StartsWith("Parameter (supported_file_extensions) is invalid: converter for 'json' already exists ["));
  // Kept for comparison: overriding json below must leave the manifest entry on its old converter.
  auto manifest = platform.FindConverter("manifest");
  platform.RegisterNewConfigConverter(std::make_unique<MarkerConverter>(), {"json"}, Platform::kOverride);
  // The text {} has no a, so 42 can only come from the marker converter.
  EXPECT_EQ((*platform.LoadConfigBuffer(Schema(), "{}", "json"))["a"].AsA<long long>(), 42);
  EXPECT_EQ(platform.FindConverter("manifest"), manifest);
  EXPECT_NE(platform.FindConverter("json"), manifest);

  platform.AssociateFileExtensions("manifest", {"jsn"}, Platform::kDoNotOverride);
  ravixtest::TempDir dir;
  std::string jsn = dir.Write("a.jsn", R"({"a": 5})");
  // jsn was tied to the converter behind manifest, which still reads JSON, so the file's 5 comes
  // back and not 42.
  EXPECT_EQ((*platform.LoadConfig(Schema(), jsn))["a"].AsA<long long>(), 5);
  // The first argument must be an extension that is already registered; it is the one whose
  // converter the new ones share.
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { platform.AssociateFileExtensions("yaml", {"yml"}, Platform::kOverride); }),
              StartsWith("The config system does not have a registered file extension 'yaml' ["));
  // Even pointing json at its own converter counts as replacing an entry, and is refused without
  // kOverride.
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { platform.AssociateFileExtensions("json", {"json"}, Platform::kDoNotOverride); }),
              StartsWith("Parameter (supported_file_extensions) is invalid: converter for 'json' already exists ["));
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { platform.AssociateFileExtensions("json", {}, Platform::kOverride); }),
              StartsWith("Parameter (new_file_extensions) is invalid: no extensions provided ["));
}

TEST(RavixConfPlatform, BufferLoads) {
  Platform& platform = Platform::GetInstance();
  auto data = platform.LoadConfigBuffer(Schema(), R"({"a": 3})", "json");
  EXPECT_EQ(data->SourcePair().first, DataSource::kNoFile);
  // The whole message is compared without removing a code location, and it has no schema prefix,
  // unlike the failed converter lookup below.
  EXPECT_EQ(MessageOf<InputException>([&] { platform.LoadConfigBuffer(Schema(), "a = 1", "config"); }),
            "Legacy ravix manifests cannot be read from a buffer.");
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { platform.LoadConfigBuffer(Schema(), "{}", "yaml"); }),
              StartsWith("Parameter (file_extension) is invalid: Failed to load config buffer for schema 'E':\n"
                         "Parameter (file_extension) is invalid: Could not find a converter"));
}

TEST(RavixConfPlatform, ConcurrentLoads) {
  ravixtest::TempDir dir;
  dir.Write("sub/common.inc", "b = 2\n");
  std::string legacy = dir.Write("main.config", "INCLUDE \"sub/common.inc\"\na = 1\n");
  std::string json = dir.Write("main.json", R"({"a": 3})");
  ConfigSchema schema("E", 1);
  schema.Register<PropertyInt>("E", "a");
  // The JSON file has no b, so the default lets it pass the same schema as the legacy one.
  schema.Register<PropertyInt>("E", "b").MakeOptionalWithDefault(0);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while threads are running. The names
    // captured by reference outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto data = Platform::GetInstance().LoadConfig(schema, t % 2 ? legacy : json);
        long long expected = t % 2 ? 1 : 3;
        // Each legacy load also registers its include, so indices from different threads
        // interleave. The returned index must still lead to the file this thread loaded.
        if ((*data)["a"].AsA<long long>() == expected &&
            Platform::GetInstance().GetSource(data->SourcePair().first) == (t % 2 ? legacy : json)) {
          ++good;
        }
      }
    });
  }
  // All threads must finish before the count is read and before the temporary folder and the
  // schema go away.
  for (auto& thread : threads) thread.join();
  // Six threads with 20 loads each make 120. A wrong value or source lowers the count, while an
  // exception leaving a thread would end the whole process.
  EXPECT_EQ(good.load(), 120);
}

TEST(RavixConfPlatform, ReaderAndConverterArguments) {
  ravixtest::TempDir dir;
  std::string file = dir.Write("a.json", R"({"a": 1})");
  JsonReader reader;
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { reader.Read(file, -1); }),
              StartsWith("Parameter (source_index) is invalid: must be positive ["));
  // Zero is the lowest index the reader takes.
  EXPECT_TRUE(reader.Read(file, 0)->IsObject());

  JsonConverter json(std::make_unique<JsonReader>());
  EXPECT_THAT(MessageOf<InvalidDataException>([&] { json.ConvertData(nullptr, 0); }),
              StartsWith("Data (reader_data) is invalid: null pointer ["));
  PassthroughConverter<LegacyConfigReader> legacy;
  EXPECT_THAT(MessageOf<InvalidDataException>([&] { legacy.ConvertData(nullptr, 0); }),
              StartsWith("Data (reader_data) is invalid: null pointer ["));
  // The legacy reader stamps its own values; the converter hands them on.
  auto stamped = std::make_unique<ConfigData>(ConfigObject(), 7, 2);
  // The index 0 passed here does not replace the 7 and 2 already on the value; the JSON converter,
  // by contrast, stamps the index it is given.
  EXPECT_EQ(legacy.ConvertData(std::move(stamped), 0)->SourcePair(), std::make_pair(7, 2));
  // A buffer conversion has no source file.
  EXPECT_EQ(json.ConvertBuffer(R"({"a": [1]})")->SourcePair().first, DataSource::kNoFile);
}
