// Path members: file checks, relative bases and the three coercions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ravixconf/Platform.h"
#include "ravixconf/PropertyPath.h"
#include "test_util.h"

using namespace ravix::config;
using ravix::stdutil::CurrentDirectory;
using ravixtest::MessageOf;
using ::testing::StartsWith;

namespace {
// Checks how a path property turns a configured string into an absolute path, a canonical path or
// the contents of another config file, and how it tests files on disk. The source index stamped on
// each value leads, through the platform, to the config file it came from, and that file's folder
// is the default base for relative paths. A value with index -1 falls back to the working
// directory. The schema built here is what the loaded files are validated against, with size
// defaulting to 8.
ConfigSchema ModelSchema() {
  ConfigSchema schema("Model", 1);
  schema.Register<PropertyInt>("Model", "size").MakeOptionalWithDefault(8);
  return schema;
}
}  // namespace

TEST(RavixConfPropertyPath, AbsoluteCoercion) {
  int src = Platform::GetInstance().RegisterSource("/etc/app/engine.json");
  PropertyPath byConfig("model");
  byConfig.CoerceToAbsolute();
  EXPECT_EQ(byConfig.GetCoercedData(ConfigData("models/a.bin", src, 4)).AsA<std::string>(), "/etc/app/models/a.bin");
  // Coercion replaces the text but keeps the source and line, so later errors can still point at
  // the original entry.
  EXPECT_EQ(byConfig.GetCoercedData(ConfigData("models/a.bin", src, 4)).SourcePair(), std::make_pair(src, 4));
  EXPECT_EQ(byConfig.GetCoercedData(ConfigData("models/a.bin", -1, -1)).AsA<std::string>(),
            CurrentDirectory() + "/models/a.bin");
  // An absolute path ignores the base.
  EXPECT_EQ(byConfig.GetCoercedData(ConfigData("/abs/x", src, 4)).AsA<std::string>(), "/abs/x");

  // The basis is read when the coercion runs.
  byConfig.RelativeTo(PropertyPath::kWorkingDirectory);
  // The same value with the same source now resolves elsewhere, although the coercion was
  // registered before the basis changed.
  EXPECT_EQ(byConfig.GetCoercedData(ConfigData("models/a.bin", src, 4)).AsA<std::string>(),
            CurrentDirectory() + "/models/a.bin");

  // The source path is itself relative here, so its folder conf is completed from the working
  // directory first.
  int relative = Platform::GetInstance().RegisterSource("conf/engine.json");
  PropertyPath relativeConfig("model");
  relativeConfig.CoerceToAbsolute();
  EXPECT_EQ(relativeConfig.GetCoercedData(ConfigData("m.bin", relative, 1)).AsA<std::string>(),
            CurrentDirectory() + "/conf/m.bin");

  // A property holds one coercion, of whatever kind. Asking for the same one twice fails, and so
  // does upper-casing, which takes the same slot.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { byConfig.CoerceToAbsolute(); }),
              StartsWith("Previously registered a coercion function with the property ["));
  EXPECT_THROW(byConfig.CoerceToUpperCase(), DuplicateRegistrationException);
  EXPECT_THROW(byConfig.GetCoercedData(ConfigData(1, -1, -1)), MismatchedTypeException);
}

TEST(RavixConfPropertyPath, CanonicalCoercion) {
  ravixtest::TempDir dir;
  std::string file = dir.Write("real/model.bin", "m");
  ASSERT_EQ(symlink((dir.path() + "/real").c_str(), (dir.path() + "/link").c_str()), 0);
  // The temporary folder may itself lie behind a symlink, so expected paths start from its
  // canonical form.
  std::string canonicalDir = ravix::stdutil::FilePath(dir.path()).GetCanonicalPath();

  PropertyPath p("model");
  p.CoerceToCanonical();
  // The link leads to real, .. goes back up to the folder, and real/model.bin follows, so no trace
  // of the link remains.
  EXPECT_EQ(p.GetCoercedData(ConfigData(dir.path() + "/link/../real/model.bin", -1, -1)).AsA<std::string>(),
            canonicalDir + "/real/model.bin");
  // A path that does not exist cannot be resolved and comes back as it was.
  EXPECT_EQ(p.GetCoercedData(ConfigData("/no/such/thing", -1, -1)).AsA<std::string>(), "/no/such/thing");

  // No file exists at this source path yet. The result keeps the link in it, even though model.bin
  // can be reached through it.
  int src = Platform::GetInstance().RegisterSource(dir.path() + "/link/engine.json");
  EXPECT_EQ(p.GetCoercedData(ConfigData("model.bin", src, 2)).AsA<std::string>(), dir.path() + "/link/model.bin");
  // Writing through the link puts real.json into real. With a source file that exists, the same
  // relative value now resolves fully.
  std::string config = dir.Write("link/real.json", "{}");
  int realSrc = Platform::GetInstance().RegisterSource(config);
  EXPECT_EQ(p.GetCoercedData(ConfigData("model.bin", realSrc, 2)).AsA<std::string>(), canonicalDir + "/real/model.bin");
  // Only the base is made canonical; the missing rest is appended as written.
  EXPECT_EQ(p.GetCoercedData(ConfigData("rel/x", -1, -1)).AsA<std::string>(),
            ravix::stdutil::FilePath(CurrentDirectory()).GetCanonicalPath() + "/rel/x");
}

TEST(RavixConfPropertyPath, FileCriteria) {
  ravixtest::TempDir dir;
  std::string file = dir.Write("models/a.bin", "x");
  PropertyPath p("model");
  p.MustExist(PropertyPath::kRegularFile);
  // Both calls register the same type of criterion, and a property takes each type once.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { p.MustNotExist(); }),
              StartsWith("Previously registered a validation criterion with the type "
                         "'ravix::config::ValidationCriterionFileExistence' ["));
  p.RelativeTo(PropertyPath::kWorkingDirectory);  // too late for the criterion above
  int src = Platform::GetInstance().RegisterSource(dir.path() + "/engine.json");
  // The existence check captured its basis when it was registered, so the file is still looked up
  // beside engine.json. From the working directory it would not be found.
  EXPECT_TRUE(p.DataValidForProperty(ConfigData("models/a.bin", src, 1)).Passed());
  EXPECT_EQ(p.DataValidForProperty(ConfigData("models/none.bin", src, 1)).GetMessage(),
            "describes a regular file that must exist, but doesn't");
  p.MustHavePermissionTo(PropertyPath::kRead, "must be readable");
  // The absolute path makes the basis irrelevant, so the existence and the permission criteria can
  // both pass without a source.
  EXPECT_TRUE(p.DataValidForProperty(ConfigData(file, -1, -1)).Passed());
  auto copy = p.MakeDeepCopy();
  EXPECT_TRUE(*copy == p);
}

TEST(RavixConfPropertyPath, LoadedConfigCoercion) {
  ravixtest::TempDir dir;
  std::string nested = dir.Write("nested/model.json", R"({"size": 3})");
  int src = Platform::GetInstance().RegisterSource(dir.path() + "/engine.json");

  PropertyPath loads("model");
  // Without a format argument the converter is chosen by the file's extension, here json.
  loads.CoerceToLoadedConfig(ModelSchema(), PropertyPath::kThrow);
  ConfigData loaded = loads.GetCoercedData(ConfigData("nested/model.json", src, 6));
  EXPECT_EQ(loaded["size"].AsA<long long>(), 3);
  // The file names no config_type, so the type name comes from the schema.
  EXPECT_EQ(loaded.AsA<ConfigObject>().GetTypeName(), "Model");
  // Loaded values point at the nested file, not at engine.json, which held the path.
  EXPECT_EQ(Platform::GetInstance().GetSource(loaded["size"].SourcePair().first), nested);

  // The same missing file goes through each fallback below; only the last constructor argument
  // differs.
  const ConfigData missing("nested/missing.json", src, 6);
  PropertyPath empty("model");
  empty.CoerceToLoadedConfig(ModelSchema(), "json", PropertyPath::kEmptyObject);
  ConfigData emptyObject = empty.GetCoercedData(missing);
  EXPECT_EQ(emptyObject.GetType(), ConfigData::kObject);
  EXPECT_EQ(emptyObject.Size(), 0);

  PropertyPath original("model");
  original.CoerceToLoadedConfig(ModelSchema(), "json", PropertyPath::kOriginalValue);
  EXPECT_EQ(original.GetCoercedData(missing).AsA<std::string>(), "nested/missing.json");

  PropertyPath absolute("model");
  absolute.CoerceToLoadedConfig(ModelSchema(), "json", PropertyPath::kAbsolutePath);
  EXPECT_EQ(absolute.GetCoercedData(missing).AsA<std::string>(), dir.path() + "/nested/missing.json");

  PropertyPath throws("model");
  throws.CoerceToLoadedConfig(ModelSchema(), "json", PropertyPath::kThrow);
  EXPECT_THAT(MessageOf<FileAccessException>([&] { throws.GetCoercedData(missing); }),
              StartsWith("Could not read file (" + dir.path() + "/nested/missing.json): it does not exist ["));

  PropertyPath defaults("model");
  defaults.CoerceToLoadedConfig(ModelSchema(), "json", PropertyPath::kSchemaDefaults);
  // The object is built from the schema alone, so size takes its default of 8.
  EXPECT_EQ(defaults.GetCoercedData(missing)["size"].AsA<long long>(), 8);

  // Errors outside the configuration family are never absorbed.
  PropertyPath noFormat("model");
  // The trailing slash leaves no file name to take an extension from. That raises a plain
  // runtime_error, which passes through despite the empty-object fallback.
  noFormat.CoerceToLoadedConfig(ModelSchema(), PropertyPath::kEmptyObject);
  EXPECT_THAT(MessageOf<std::runtime_error>([&] { noFormat.GetCoercedData(ConfigData("nested/", src, 6)); }),
              StartsWith("The path '" + dir.path() + "/nested/' is not a file"));

  // A nested file that fails its schema falls back the same way.
  dir.Write("nested/bad.json", R"({"size": "big"})");
  // The file exists and parses, but "big" is not an integer, so validation fails and the empty
  // object is returned.
  EXPECT_EQ(empty.GetCoercedData(ConfigData("nested/bad.json", src, 6)).Size(), 0);
}

TEST(RavixConfPropertyPath, CopiesKeepTheirOwnBasis) {
  int src = Platform::GetInstance().RegisterSource("/etc/app/engine.json");
  const ConfigData value("models/a.bin", src, 4);
  PropertyPath original("model");
  original.CoerceToAbsolute();
  // The copy is taken before the basis changes, so it must keep resolving against /etc/app. A
  // coercion still bound to the original would follow its change instead.
  auto copy = original.MakeDeepCopy();
  original.RelativeTo(PropertyPath::kWorkingDirectory);
  EXPECT_EQ(original.GetCoercedData(value).AsA<std::string>(), CurrentDirectory() + "/models/a.bin");
  EXPECT_EQ(copy->GetCoercedData(value).AsA<std::string>(), "/etc/app/models/a.bin");
  // The cast is needed because the copy comes back as the base property type, which has no
  // RelativeTo.
  dynamic_cast<PropertyPath&>(*copy).RelativeTo(PropertyPath::kWorkingDirectory);
  EXPECT_EQ(copy->GetCoercedData(value).AsA<std::string>(), CurrentDirectory() + "/models/a.bin");
  // The registered coercion was copied too, so the copy's slot is already taken.
  EXPECT_THROW(dynamic_cast<PropertyPath&>(*copy).CoerceToCanonical(), DuplicateRegistrationException);
}
