// Value trees, their typed and converting reads, source positions, the
// exception texts and the file path helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "ravixconf/ConfigData.h"
#include "ravixconf/ConfigDataBuilder.h"
#include "ravixconf/FilePath.h"
#include "ravixconf/Platform.h"
#include "test_util.h"

using namespace ravix::config;
using ravix::stdutil::FilePath;
using ravixtest::MessageOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(RavixConfConfigData, DefaultValueIsInvalidAndCannotBeCopied) {
  ConfigData invalid;
  EXPECT_EQ(invalid.GetType(), ConfigData::kInvalid);
  // An invalid value has size -1 and answers no to each type asked here.
  EXPECT_EQ(invalid.Size(), -1);
  EXPECT_FALSE(invalid.IsA<bool>());
  EXPECT_FALSE(invalid.IsA<double>());
  EXPECT_FALSE(invalid.IsA<std::string>());
  EXPECT_FALSE(invalid.IsA<ConfigObject>());
  EXPECT_EQ(MessageOf<InvalidTypeException>([&] { ConfigData copy(invalid); }),
            "ConfigData has an invalid type []");
  ConfigData target(5, -1, 7);
  // A failed assignment does not keep the old value: the 5 is gone and the target is left
  // kInvalid.
  EXPECT_THROW(target = invalid, InvalidTypeException);
  EXPECT_EQ(target.GetType(), ConfigData::kInvalid);
}

TEST(RavixConfConfigData, SourceChecksOnlyWhenAskedButArraysCheckAtOnce) {
  // The constructor accepts the file number -5 unchecked. The error comes only when Source() is
  // called.
  ConfigData loose(true, -5, 0);
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { loose.Source(); }),
              StartsWith("Parameter (file) is invalid: must be positive or equal to kNoFile (-1), but was -5 ["));
  // -1 means "not known" and is the lowest number allowed for file or line. Zero is a valid number
  // for both, as shown below.
  EXPECT_THAT(MessageOf<InvalidParameterException>([] { DataSource(0, -2); }),
              StartsWith("Parameter (line) is invalid: must be positive or equal to kNoLine (-1), but was -2 ["));
  // Unlike the bool above, an array checks its position during construction.
  EXPECT_THROW(ConfigData(ConfigArray{}, -5, 0), InvalidParameterException);
  DataSource zero(0, 0);
  EXPECT_EQ(zero.GetLine(), 0);

  int src = Platform::GetInstance().RegisterSource("/cfg/arrays.json");
  ConfigArray withInvalid;
  withInvalid.emplace_back(1, -1, -1);
  withInvalid.emplace_back();
  EXPECT_EQ(MessageOf<InvalidTypeException>([&] { ConfigData(std::move(withInvalid), src, 12); }),
            "ConfigData has an invalid type [/cfg/arrays.json:12]");
}

TEST(RavixConfConfigData, ConstructorsPickTheKind) {
  EXPECT_EQ(ConfigData(true, -1, -1).GetType(), ConfigData::kBool);
  EXPECT_EQ(ConfigData(7LL, -1, -1).GetType(), ConfigData::kInt);
  EXPECT_EQ(ConfigData(-7, -1, -1).AsA<long long>(), -7);
  // 4000000000 is above the signed 32-bit limit of 2147483647, so it must be widened to 64 bits
  // without passing through int.
  EXPECT_EQ(ConfigData(4000000000u, -1, -1).AsA<long long>(), 4000000000LL);
  // 0xE9 is 233. Where char is signed the same byte is -23, so the value has to go through
  // unsigned char to stay positive.
  EXPECT_EQ(ConfigData(static_cast<char>(0xE9), -1, -1).AsA<long long>(), 0xE9);
  EXPECT_EQ(ConfigData(0.5f, -1, -1).GetType(), ConfigData::kFloat);
  // A literal converts to bool more readily than to std::string under the overload rules, so this
  // pins that text stays text.
  EXPECT_EQ(ConfigData("text", -1, -1).AsA<std::string>(), "text");
  ConfigData restamped(ConfigData(3, 1, 2), -1, 9);
  EXPECT_EQ(restamped.SourcePair(), std::make_pair(-1, 9));
  EXPECT_EQ(restamped.AsA<long long>(), 3);
}

TEST(RavixConfConfigData, TypedReads) {
  ConfigData three(3, -1, -1);
  EXPECT_TRUE(three.IsA<double>());
  EXPECT_DOUBLE_EQ(three.AsA<double>(), 3.0);
  // 4294967297 is 2^32 + 1. AsA narrows without a range check and keeps the low 32 bits, which
  // leaves 1.
  EXPECT_EQ(ConfigData(4294967297LL, -1, -1).AsA<int>(), 1);

  ConfigData a(10, -1, -1), b(20, -1, -1);
  // AsA<int> returns a reference to a shared slot, as the value itself is held in a wider type.
  // `first` reads 10 only until b is read, then 20; copy the number if it must survive the next
  // read.
  const int& first = a.AsA<int>();
  const int& second = b.AsA<int>();
  EXPECT_EQ(&first, &second);  // one slot per thread and target type
  EXPECT_EQ(first, 20);

  // Each narrowing target type has a slot of its own.
  ConfigData wide(0x1FFLL, -1, -1), negative(-1, -1, -1), text("abc", -1, -1);
  // 0x1FF is 511, and its low byte 0xFF is what a char can hold. In the same way -1 wraps to
  // 4294967295 as unsigned.
  const char& low = wide.AsA<char>();
  const unsigned int& wrapped = negative.AsA<unsigned int>();
  const float& narrowed = three.AsA<float>();
  const char* const& chars = text.AsA<const char*>();
  // The cast is needed because a signed char would hold -1 and not compare equal to 255.
  EXPECT_EQ(static_cast<unsigned char>(low), 0xFF);
  EXPECT_EQ(wrapped, 4294967295u);
  EXPECT_EQ(narrowed, 3.0f);
  EXPECT_STREQ(chars, "abc");
  // None of the four reads above went through the int slot, so the reference still shows 20.
  EXPECT_EQ(first, 20);
  // IsA looks at the kind of value, not its size: 511 counts as a char although it does not fit
  // one.
  EXPECT_TRUE(wide.IsA<char>() && wide.IsA<unsigned int>() && wide.IsA<float>() && !wide.IsA<const char*>());

  int fromOtherThread = 0;
  // The number is copied out inside the thread, because a reference to that thread's slot must not
  // be used once the thread has ended.
  std::thread([&] { fromOtherThread = ConfigData(99, -1, -1).AsA<int>(); }).join();
  EXPECT_EQ(fromOtherThread, 99);
  EXPECT_EQ(first, 20);  // the other thread had its own slot

  // AsA does not turn numbers into text; AsIf is the converting read.
  auto mismatch = MessageOf<MismatchedTypeException>([&] { three.AsA<std::string>(); });
  EXPECT_EQ(mismatch, "AsA<ConfigString>: Found Int instead of the expected String []");
  // The exception for an invalid value depends on the target: a string read throws
  // InvalidTypeException, while the float read below throws a mismatch that names "Invalid" as the
  // found kind.
  EXPECT_THROW(ConfigData().AsA<std::string>(), InvalidTypeException);
  // A double read is reported as AsA<float>, with the same text as a float read.
  EXPECT_EQ(MessageOf<MismatchedTypeException>([] { ConfigData("x", -1, -1).AsA<double>(); }),
            "AsA<float>: Found String instead of the expected Float []");
  EXPECT_EQ(MessageOf<MismatchedTypeException>([] { ConfigData().AsA<float>(); }),
            "AsA<float>: Found Invalid instead of the expected Float []");
}

TEST(RavixConfConfigData, IndexAndMemberAccess) {
  ConfigArray elements;
  elements.emplace_back(1, -1, -1);
  elements.emplace_back(2, -1, -1);
  ConfigData array(std::move(elements), -1, 4);
  // A negative index is simply absent and does not throw.
  EXPECT_FALSE(array.HasA(-1));
  EXPECT_TRUE(array.HasA(1));
  EXPECT_EQ(array[1].AsA<long long>(), 2);
  // The range is half open: with two elements, [0, 2) allows 0 and 1.
  EXPECT_EQ(MessageOf<MissingDataException>([&] { array[2]; }),
            "Data (Requested index 2 is outside valid range [0, 2)) is not present [UNKNOWN_FILE:4]");
  // Asking an array for a key, or an object for an index, is an error and not a plain "no".
  EXPECT_EQ(MessageOf<MismatchedTypeException>([&] { array.HasA("k"); }),
            "HasA(k): Found Array instead of the expected Object [UNKNOWN_FILE:4]");

  ConfigData object = ConfigDataBuilder::MakeObject("Thing").WithMember("k", 1).BuildBare();
  EXPECT_EQ(MessageOf<MismatchedTypeException>([&] { object.HasA(0); }),
            "HasA(0): Found Object instead of the expected Array []");
  EXPECT_EQ(MessageOf<MissingDataException>([&] { object["nope"]; }),
            "Data (Requested member 'nope' does not exist in object, which is of type 'Thing') is not present []");
  // Reading through ConfigObject reports the raising code's location and just the key. Reading
  // through ConfigData, as above, reports the data's position and the object's type.
  EXPECT_TRUE(ravixtest::EndsWithCodeLocation(
      MessageOf<MissingDataException>([&] { object.AsA<ConfigObject>()["nope"]; })));
  EXPECT_THAT(MessageOf<MissingDataException>([&] { object.AsA<ConfigObject>()["nope"]; }),
              StartsWith("Data (nope) is not present [speech/config/"));
}

TEST(RavixConfConfigData, DeepEqualityIgnoresPositionsAndUsesNearFloatEquality) {
  // The two numbers are neighbouring doubles, about 2.2e-16 apart, and count as equal. Their
  // different positions play no part.
  EXPECT_EQ(ConfigData(1.0, -1, -1), ConfigData(1.0000000000000002, 3, 4));
  // About 1e-15 apart, several representable steps, is already too far.
  EXPECT_NE(ConfigData(1.0, -1, -1), ConfigData(1.000000000000001, -1, -1));
  // There is no fixed tolerance around zero, so even 1e-300 differs from 0.
  EXPECT_NE(ConfigData(0.0, -1, -1), ConfigData(1e-300, -1, -1));
  // The kind must match too: Int 1 is not Float 1.0, although both can be read as a double.
  EXPECT_NE(ConfigData(1, -1, -1), ConfigData(1.0, -1, -1));
  auto a = ConfigDataBuilder::MakeObject("T").WithMember("x", 1).WithMember("y", "s").BuildBare();
  // The same members in another order still compare equal, but the type name "U" below makes a
  // difference.
  auto b = ConfigDataBuilder::MakeObject("T").WithMember("y", "s").WithMember("x", 1).BuildBare();
  auto c = ConfigDataBuilder::MakeObject("U").WithMember("y", "s").WithMember("x", 1).BuildBare();
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  ConfigData copy(a);
  EXPECT_EQ(copy, a);
}

TEST(RavixConfConfigObject, ValidatingConstructors) {
  ConfigObject::Members both;
  // The map breaks two rules at once. The unnamed member is reported first, and erasing it brings
  // up the reserved name.
  both[""] = std::make_unique<ConfigData>(1, -1, -1);
  both["config_type"] = std::make_unique<ConfigData>(1, -1, -1);
  EXPECT_THAT(MessageOf<InvalidDataException>([&] { ConfigObject("T", both); }),
              StartsWith("Data (members) is invalid: contains unnamed member ["));
  both.erase("");
  // The first call left the map usable for the erase above; this one gives it away.
  EXPECT_THAT(MessageOf<InvalidDataException>([&] { ConfigObject("T", std::move(both)); }),
              StartsWith("Data (members) is invalid: contains member with reserved name: 'config_type' ["));
  ConfigObject::Members nullMember;
  // A null pointer is refused when the object is made, and the message names its key.
  nullMember["gap"] = nullptr;
  EXPECT_THAT(MessageOf<InvalidDataException>([&] { ConfigObject("T", nullMember); }),
              StartsWith("Data (members) is invalid: member (gap) is null ["));
}

TEST(RavixConfConfigData, ConvertingReads) {
  EXPECT_TRUE(ConfigData("YES", -1, -1).AsIf<bool>());
  EXPECT_TRUE(ConfigData("On", -1, -1).AsIf<bool>());
  // The text "1" reads as false without an error, although any nonzero number, such as the -2
  // below, reads as true.
  EXPECT_FALSE(ConfigData("1", -1, -1).AsIf<bool>());
  EXPECT_TRUE(ConfigData(-2, -1, -1).AsIf<bool>());
  EXPECT_FALSE(ConfigData(0.0, -1, -1).AsIf<bool>());
  EXPECT_EQ(ConfigData(true, -1, -1).AsIf<int>(), 1);
  // The fraction is cut off, not rounded: 2.9 gives 2.
  EXPECT_EQ(ConfigData(2.9, -1, -1).AsIf<int>(), 2);
  // Spaces around the number are accepted. A space inside it, as in "4 2" below, is not.
  EXPECT_EQ(ConfigData("  42  ", -1, -1).AsIf<int>(), 42);
  EXPECT_DOUBLE_EQ(ConfigData("2.5e1", -1, -1).AsIf<double>(), 25.0);

  // The whole text must be a number: "42" is found, but the "x" left over makes the read fail.
  EXPECT_EQ(MessageOf<UnconvertableDataException>([] { ConfigData("42x", -1, -1).AsIf<int>(); }),
            "AsIf: Cannot convert the data: String not in the expected format: 42x []");
  EXPECT_EQ(MessageOf<UnconvertableDataException>([] { ConfigData("4 2", -1, -1).AsIf<int>(); }),
            "AsIf: Cannot convert the data: String not in the expected format: 4 2 []");
  // With no digits at all the failure has its own text, and the empty input leaves two spaces
  // before the bracket.
  EXPECT_EQ(MessageOf<UnconvertableDataException>([] { ConfigData("", -1, -1).AsIf<int>(); }),
            "AsIf: Cannot convert the data: Could not find a number:  []");
  // 99999999999 is above the int limit of 2147483647. AsIf checks the range and throws, where
  // AsA<int> would wrap.
  EXPECT_EQ(MessageOf<UnconvertableDataException>([] { ConfigData("99999999999", -1, -1).AsIf<int>(); }),
            "AsIf: Cannot convert the data: Value too large to fit into destination type: 99999999999 []");
  EXPECT_EQ(MessageOf<UnconvertableDataException>([] { ConfigData("-99999999999", -1, -1).AsIf<int>(); }),
            "AsIf: Cannot convert the data: Value too small to fit into destination type: -99999999999 []");
  // The largest double is about 1.8e308, so 1e999 is out of range and does not become infinity.
  EXPECT_EQ(MessageOf<UnconvertableDataException>([] { ConfigData("1e999", -1, -1).AsIf<double>(); }),
            "AsIf: Cannot convert the data: Value too large to fit into destination type: 1e999 []");

  ConfigData array(ConfigArray{}, -1, -1);
  // The message holds the demangled C++ type name, so its spelling, down to the space in "> >",
  // depends on the standard library and demangler in use.
  EXPECT_EQ(MessageOf<UnconvertableTypeException>([&] { array.AsIf<int>(); }),
            "AsIf: Cannot create a int from a std::vector<ravix::config::ConfigData, "
            "std::allocator<ravix::config::ConfigData> > []");
  // An invalid value cannot become a bool, yet the string read at the end of this test returns an
  // empty text for it.
  EXPECT_THROW(ConfigData().AsIf<bool>(), InvalidTypeException);

  EXPECT_EQ(ConfigData("plain", -1, -1).AsIf<std::string>(), "plain");
  // Six decimals are printed, as std::to_string does, not the shortest form "0.5".
  EXPECT_EQ(ConfigData(0.5, -1, -1).AsIf<std::string>(), "0.500000");
  EXPECT_EQ(ConfigData().AsIf<std::string>(), "");
}

TEST(RavixConfDataSource, PrintsPathAndLine) {
  int src = Platform::GetInstance().RegisterSource("/etc/app/engine.json");
  auto printed = [](const DataSource& s) {
    std::ostringstream os;
    os << s;
    return os.str();
  };
  EXPECT_EQ(printed(DataSource(src, 12)), "/etc/app/engine.json:12");
  EXPECT_EQ(printed(DataSource(src, -1)), "/etc/app/engine.json");
  EXPECT_EQ(printed(DataSource(-1, 12)), "UNKNOWN_FILE:12");
  // 1 << 30 is 1073741824, a number no source here has. Printing falls back to UNKNOWN_FILE, while
  // GetSource() throws for an unknown number.
  EXPECT_EQ(printed(DataSource(1 << 30, 3)), "UNKNOWN_FILE:3");
  // With neither file nor line nothing is printed, which gives the empty "[]" at the end of many
  // messages.
  EXPECT_EQ(printed(DataSource(-1, -1)), "");
}

TEST(RavixConfPlatform, SourceTableOnlyGrows) {
  Platform& platform = Platform::GetInstance();
  int a = platform.RegisterSource("/same/path.json");
  // The table does not look for duplicates: the same path gets a new number each time, so numbers
  // must not be compared to find out whether two files are the same.
  int b = platform.RegisterSource("/same/path.json");
  EXPECT_NE(a, b);
  // The reference is held while four threads add 800 entries, so storage that moves its strings on
  // growth would break it.
  const std::string& kept = platform.GetSource(a);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) platform.RegisterSource("/grow/" + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(kept, "/same/path.json");  // references stay valid while the table grows
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { platform.GetSource(-1); }),
              StartsWith("The set of sources does not have a registered identifier -1 ["));
  // All writers have been joined, so nobody else can take next + 1 before the check below expects
  // it to be missing.
  int next = platform.RegisterSource("/last");
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { platform.GetSource(next + 1); }),
              StartsWith("The set of sources does not have a registered identifier " + std::to_string(next + 1)));
}

TEST(RavixConfExceptions, MessageFormats) {
  // An empty name is shown as '' so that the gap in the sentence is visible.
  EXPECT_EQ(MissingDataException("", DataSource(-1, -1)).what(), std::string("Data ('') is not present []"));
  // The arguments are expected first, then found, but the text prints them the other way round.
  MismatchedTypeException merge("Merge()", "A", "B", DataSource(-1, -1));
  EXPECT_EQ(merge.what(), std::string("Merge(): Found B instead of the expected A []"));
  EXPECT_EQ(merge.GetOperation(), "Merge()");
  // With a file name and a line number the brackets hold a place in the code; with a DataSource
  // they hold a place in the configuration.
  EXPECT_EQ(MismatchedTypeException(ConfigData::kFloat, ConfigData::kString, "f.cpp", 10).what(),
            std::string("Found String instead of the expected Float [f.cpp:10]"));
  EXPECT_EQ(MismatchedTypeException("op", "item", ConfigData::kInt, ConfigData::kBool, DataSource(-1, 2)).what(),
            std::string("op: When parsing 'item', found Bool instead of the expected Int [UNKNOWN_FILE:2]"));
  // Only the part after the last slash of the file name is printed, whether or not it has an
  // extension.
  EXPECT_EQ(UnsatisfiedCriterionException("rate", "must be positive", "a/b/criteria", 5).what(),
            std::string("Property 'rate' must be positive [criteria:5]"));
  EXPECT_EQ(UnsatisfiedCriterionException("c", "x/y.cpp", 3).what(),
            std::string("Criterion could not be satisfied: c [y.cpp:3]"));
  EXPECT_EQ(InvalidValueException("rate", "set the default value", "default", "f.cpp", 9).what(),
            std::string("Attempted to 'set the default value' on property (rate) but the <default> value would "
                        "violate the acceptance criteria [f.cpp:9]"));
  EXPECT_EQ(FileAccessException("/x", "read", "it does not exist", "f.cpp", 1).what(),
            std::string("Could not read file (/x): it does not exist [f.cpp:1]"));
  EXPECT_EQ(DuplicateRegistrationException("set", "MustBe", "f.cpp", 2).what(),
            std::string("Previously registered a set with the MustBe [f.cpp:2]"));
  // The hint follows the position, so this message does not end in a bracketed location like its
  // neighbours.
  EXPECT_EQ(NotInSchemaException("property", "k", DataSource(-1, -1)).what(),
            std::string("Schema does not define a property, present in provided config, which is called 'k' []. "
                        "Solution: either call SetThrowOnUnrecognizedData(false) for ConfigSchema object you are "
                        "validating your config against, or clean up the config file/buffer to remove elements which "
                        "are not defined in schema."));

  int src = Platform::GetInstance().RegisterSource("/p");
  EXPECT_EQ(InvalidTypeException(DataSource(src, 7)).what(), std::string("ConfigData has an invalid type [/p:7]"));

  // The whole family is caught as configuration and as runtime errors.
  auto caught = [](auto thrower) {
    // The exception is thrown twice because the first handler that matches would take it. A count
    // of 2 means that both base types catch it.
    int count = 0;
    try {
      thrower();
    } catch (const ConfigException&) {
      ++count;
    }
    try {
      thrower();
    } catch (const std::runtime_error&) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(caught([] { throw RuleOverlapException("x", "f", 1); }), 2);
  EXPECT_EQ(caught([] { throw FilePathException("x", "f", 1); }), 2);
  EXPECT_EQ(caught([] { throw UnsatisfiableCriterionException("c", "r", "f", 1); }), 2);
  EXPECT_EQ(caught([] { throw InvalidStructureException("x", DataSource(-1, -1)); }), 2);
}

// ---- file paths ----

TEST(RavixConfFilePath, LexicalRules) {
  // "a" and "/a" both give an empty dirname, so the result does not tell a top-level absolute path
  // from a relative one.
  EXPECT_EQ(FilePath("a").GetDirname(), "");
  EXPECT_EQ(FilePath("/a").GetDirname(), "");
  EXPECT_EQ(FilePath("a/b").GetDirname(), "a");
  // The split is at the last slash. After a trailing slash nothing is left, so the dirname is
  // "a/b" and the basename is empty.
  EXPECT_EQ(FilePath("a/b/").GetDirname(), "a/b");
  EXPECT_EQ(FilePath("a/b/").GetBasename(), "");
  EXPECT_EQ(FilePath("a").GetBasename(), "a");
  // A leading or trailing slash adds no element. A doubled slash inside does: "a//b" below counts
  // as a, an empty part and b.
  EXPECT_EQ(FilePath("/a/b").Elements(), 2);
  EXPECT_EQ(FilePath("a/b/").Elements(), 2);
  EXPECT_EQ(FilePath("/").Elements(), 0);
  EXPECT_EQ(FilePath("a").Elements(), 1);
  EXPECT_EQ(FilePath("a//b").Elements(), 3);
  EXPECT_EQ(FilePath("").Elements(), 0);
  // An empty path is not relative, although it has no leading slash either.
  EXPECT_FALSE(FilePath("").IsRelativePath());
  EXPECT_TRUE(FilePath("x").IsRelativePath());

  FilePath p("conf/a.json");
  p.PrependDirectory("/etc");
  EXPECT_EQ(p.str(), "/etc/conf/a.json");
  FilePath abs("/abs");
  // An absolute path is left as it is. An empty one, as below, becomes the directory itself with
  // no slash at the end.
  abs.PrependDirectory("/etc");
  EXPECT_EQ(abs.str(), "/abs");
  FilePath empty;
  empty.PrependDirectory("/etc");
  EXPECT_EQ(empty.str(), "/etc");

  FilePath joined("a");
  // Joining an empty std::string still adds the separator, while joining an empty FilePath below
  // changes nothing.
  joined /= std::string();
  EXPECT_EQ(joined.str(), "a/");
  FilePath unchanged("a");
  unchanged /= FilePath();
  EXPECT_EQ(unchanged.str(), "a");
  FilePath appended("a");
  appended += ".json";
  EXPECT_EQ(appended.str(), "a.json");
}

TEST(RavixConfFilePath, FileSystemQueries) {
  ravixtest::TempDir dir;
  std::string file = dir.Write("dir.d/file", "12345");
  std::string gz = dir.Write("x.tar.gz", "z");
  EXPECT_FALSE(FilePath(dir.path() + "/missing/").Exists());
  // For a path that does not exist the text decides: with a trailing slash it counts as a
  // directory, without one as a regular file. Neither answer means that it exists.
  EXPECT_TRUE(FilePath(dir.path() + "/missing/").IsDirectory());
  EXPECT_FALSE(FilePath(dir.path() + "/missing").IsDirectory());
  EXPECT_TRUE(FilePath(dir.path() + "/missing").IsRegularFile());
  EXPECT_FALSE(FilePath(dir.path() + "/missing/").IsRegularFile());
  EXPECT_TRUE(FilePath(dir.path()).IsDirectory());
  // The extension is all that follows the last dot in the whole path. Here that dot is in the
  // folder name "dir.d", so the result includes a slash.
  EXPECT_EQ(FilePath(file).GetExtension(), "d/file");
  EXPECT_EQ(FilePath(gz).GetExtension(), "gz");
  EXPECT_EQ(FilePath(file).FileSize(), 5);
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { FilePath(dir.path()).GetExtension(); }),
            "The path '" + dir.path() + "' is not a file, so cannot have an extension.");
  // The end of the message is the system's own reason, so only its start is compared.
  EXPECT_THAT(MessageOf<std::runtime_error>([&] { FilePath(dir.path() + "/nope").GetCanonicalPath(); }),
              StartsWith("Can not get canonical path of '" + dir.path() + "/nope' because: No such file"));
  // A file that does not exist yet counts as writeable when its folder allows creating it.
  EXPECT_TRUE(FilePath(dir.path() + "/new-file").IsWriteable());
  EXPECT_FALSE(FilePath("").IsWriteable());
  EXPECT_TRUE(FilePath(file).IsReadable());
  EXPECT_FALSE(FilePath(dir.path() + "/nope").IsReadable());
  // Equality compares resolved paths, so the detour through ".." does not matter. A path that
  // cannot be resolved is just unequal and does not throw.
  EXPECT_EQ(FilePath(dir.path() + "/dir.d/../dir.d/file"), FilePath(file));
  EXPECT_NE(FilePath(dir.path() + "/nope"), FilePath(file));
  // The path resolves to dir.d, whose parent is the temporary folder. The expected side is made
  // canonical as well, since that folder may be reached through a link.
  EXPECT_EQ(FilePath(dir.path() + "/dir.d/./").GetBaseDir().str(), FilePath(dir.path()).GetCanonicalPath());

  // Changing the text drops what the cache knew.
  FilePath relative("file");
  // Asking first stores a "no" for the bare name, so the second answer is right only if
  // PrependDirectory discards it. The working directory must not hold an entry called "file".
  EXPECT_FALSE(relative.Exists());
  relative.PrependDirectory(dir.path() + "/dir.d");
  EXPECT_TRUE(relative.Exists());
}

TEST(RavixConfFilePath, CurrentDirectoryIsPrepended) {
  FilePath p("rel/x");
  p.PrependCurrentDirectory();
  EXPECT_EQ(p.str(), ravix::stdutil::CurrentDirectory() + "/rel/x");
}

TEST(RavixConfKeyUtilities, CaseInsensitiveHashAndCompare) {
  ravix::stdutil::CaseInsensitiveCompare eq;
  ravix::stdutil::CaseInsensitiveHash hash;
  EXPECT_TRUE(eq(std::string("Abc"), std::string("aBC")));
  // Keys that compare equal must have equal hashes, or a hash table would miss them.
  EXPECT_EQ(hash("Abc"), hash("aBC"));
  // The third argument limits how many characters are compared. With 4, "abc" is too short to
  // match "abcd"; with 3, the differing X and y below are not reached.
  EXPECT_FALSE(eq(std::string("abc"), std::string("abcd"), 4));
  EXPECT_TRUE(eq("abcX", "ABCy", 3));
  EXPECT_FALSE(eq("abc", "abd"));
  // A name that cannot be demangled comes back unchanged, and null gives an empty text. The result
  // owns its buffer, so it is copied into a string before the temporary goes away.
  EXPECT_EQ(std::string(ravix::stdutil::DemangleCxxSymbol("not mangled").get()), "not mangled");
  EXPECT_EQ(std::string(ravix::stdutil::DemangleCxxSymbol(typeid(ConfigData).name()).get()),
            "ravix::config::ConfigData");
  EXPECT_EQ(std::string(ravix::stdutil::DemangleCxxSymbol(nullptr).get()), "");
}

TEST(RavixConfFilePath, JoiningAndCanonicalParts) {
  FilePath rooted;
  // Joining onto an empty path still puts the separator in front, so the result is absolute.
  rooted /= "x";
  EXPECT_EQ(rooted.str(), "/x");
  FilePath taken;
  taken += std::string("moved/in");
  EXPECT_EQ(taken.str(), "moved/in");
  FilePath other("a");
  // += adds the text without a separator, unlike /=.
  other += FilePath("b");
  EXPECT_EQ(other.str(), "ab");

  ravixtest::TempDir dir;
  std::string file = dir.Write("sub/tool", "#!/bin/sh\n");
  const std::string canonical = FilePath(file).GetCanonicalPath();
  FilePath dotted(dir.path() + "/sub/./tool");
  EXPECT_EQ(dotted.GetCanonicalBasename(), "tool");
  EXPECT_EQ(dotted.GetCanonicalDirname(), canonical.substr(0, canonical.rfind('/')));
  // Depth counts the elements of the resolved path, so "./" adds nothing. A path that cannot be
  // resolved has depth 0.
  EXPECT_EQ(dotted.Depth(), FilePath(canonical).Elements());
  EXPECT_EQ(FilePath(dir.path() + "/none").Depth(), 0);
  EXPECT_FALSE(FilePath(file).IsExecutable());
  chmod(file.c_str(), 0755);
  // A new FilePath is made after the chmod, so no answer stored before the change of mode can be
  // returned.
  FilePath executable(file);
  EXPECT_TRUE(executable.IsExecutable());
  // The canonical parts throw for a missing file, whereas Depth() and FileSize() return 0 for it.
  EXPECT_THROW(FilePath(dir.path() + "/none").GetCanonicalDirname(), std::runtime_error);
  EXPECT_EQ(FilePath("/").GetCanonicalDirname(), "");
  EXPECT_EQ(FilePath(dir.path() + "/none").FileSize(), 0);
}
