// The legacy key = value format with includes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <regex>

#include "../formats/LegacySyntax.h"
#include "ravixconf/LegacyConfigReader.h"
#include "ravixconf/Platform.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ravixtest::Bare;
using ::testing::StartsWith;

namespace {
// Writes small legacy files to a temporary folder, reads them and checks values, source positions,
// includes and error texts. Read registers the path first, because the index it gets back is what
// the converter stamps on the values, and it picks the "config" converter whatever the file is
// called. Registration goes to the shared platform, so source indices keep growing from test to
// test. The line matchers are also checked directly against regular expressions.
std::unique_ptr<ConfigData> Read(const std::string& path) {
  int src = Platform::GetInstance().RegisterSource(path);
  return Platform::GetInstance().FindConverter("config")->ConvertFile(path, src);
}
}  // namespace

TEST(RavixConfLegacyReader, ValuesAndLines) {
  ravixtest::TempDir dir;
  std::string path = dir.Write("a.config",
                               "# one\n#two\n\n   # three\n"
                               "name = \"hello world\"\r\n"
                               "n = +42\n"
                               "x = .5\n"
                               "neg=-3.25e1\n"
                               "url = \"http://h/#frag=1\"\n"
                               "name = \"second\"\n"
                               "empty = \"\"\n");
  auto data = Read(path);
  int src = data->SourcePair().first;
  // The object takes the line of its first assignment: three comments and a blank line come before
  // it, hence 5.
  EXPECT_EQ(data->SourcePair().second, 5);
  EXPECT_EQ((*data)["name"].AsA<std::string>(), "hello world");
  EXPECT_EQ((*data)["name"].SourcePair(), std::make_pair(src, 5));
  EXPECT_EQ((*data)["n"].AsA<long long>(), 42);
  EXPECT_DOUBLE_EQ((*data)["x"].AsA<double>(), 0.5);
  EXPECT_DOUBLE_EQ((*data)["neg"].AsA<double>(), -32.5);
  // A # inside quotes belongs to the value; only a line that starts with one, after any blanks, is
  // a comment.
  EXPECT_EQ((*data)["url"].AsA<std::string>(), "http://h/#frag=1");
  EXPECT_EQ((*data)["empty"].AsA<std::string>(), "");

  auto comments = Read(dir.Write("c.config", "# only\n\n# comments\n"));
  EXPECT_EQ(comments->Size(), 0);
  // With no assignment to point at, the line is 0. Such a file is valid, whereas one of zero bytes
  // is refused.
  EXPECT_EQ(comments->SourcePair().second, 0);
}

TEST(RavixConfLegacyReader, BrokenLines) {
  ravixtest::TempDir dir;
  struct Case {
    std::string text;
    std::string message;
  };
  // A line must first split into key and value, then the value must match a type. The key ends at
  // the first =, so key=value=1 has the value value=1, which is neither quoted nor a number. A key
  // with a space, or a lowercase include, already fails the first step. 3000000000 looks like an
  // integer but exceeds the 2147483647 that a 32-bit int holds, so stoi throws and its name ends
  // up in the message.
  const std::vector<Case> cases = {
      {"name = hello\n", "Unsupported config value format in line: name = hello It only supports string, float and int."},
      {"flag = true\n", "Unsupported config value format in line: flag = true It only supports string, float and int."},
      {"x = 5.\n", "Unsupported config value format in line: x = 5. It only supports string, float and int."},
      {"x = 1e5\n", "Unsupported config value format in line: x = 1e5 It only supports string, float and int."},
      {"a = 1 # note\n", "Unsupported config value format in line: a = 1 # note It only supports string, float and int."},
      {"key=value=1\n", "Unsupported config value format in line: key=value=1 It only supports string, float and int."},
      {"e =\n", "Unsupported config value format in line: e = It only supports string, float and int."},
      {"my key = 1\n", "Could not parse the line: my key = 1. It needs format key = value."},
      {"include \"x\"\n", "Could not parse the line: include \"x\". It needs format key = value."},
      {"n = 3000000000\n",
       "Failed to convert config value to one of the following types [int, string, float] because of the config value "
       "out of range: stoi"},
      {"d = 1.0e999\n",
       "Failed to convert config value to one of the following types [int, string, float] because of the config value "
       "out of range: stod"},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("broken.config", c.text);
    EXPECT_EQ(Bare(MessageOf<FileLogicException>([&] { Read(path); })), c.message) << c.text;
  }
  // An empty file is a format error, unlike the broken lines above, which are logic errors.
  std::string empty = dir.Write("empty.config", "");
  EXPECT_EQ(Bare(MessageOf<FileFormatException>([&] { Read(empty); })), "Empty config file: " + empty + " is invalid");
}

TEST(RavixConfLegacyReader, Includes) {
  ravixtest::TempDir dir;
  dir.Write("sub/five.inc", "a = 5\nb = 6\n");
  // An include overwrites keys that are already set, while a plain assignment leaves them alone.
  // So a is 5 whether the include stands after a = 1 or before it.
  auto before = Read(dir.Write("before.config", "a = 1\nINCLUDE \"sub/five.inc\"\n"));
  EXPECT_EQ((*before)["a"].AsA<long long>(), 5);
  auto after = Read(dir.Write("after.config", "INCLUDE \"sub/five.inc\"\na = 1\n"));
  EXPECT_EQ((*after)["a"].AsA<long long>(), 5);
  // Included values carry the including file's index and line -1, so their place in the included
  // file is not kept.
  EXPECT_EQ((*after)["b"].SourcePair(), std::make_pair(after->SourcePair().first, -1));
  dir.Write("sub/seven.inc", "a = 7\n");
  auto later = Read(dir.Write("later.config", "INCLUDE \"sub/five.inc\"\nINCLUDE \"sub/seven.inc\"\n"));
  EXPECT_EQ((*later)["a"].AsA<long long>(), 7);  // a later include replaces what an earlier one set
  EXPECT_EQ((*later)["b"].AsA<long long>(), 6);

  // Nested includes resolve against the including file's own folder.
  dir.Write("sub/deeper/leaf.inc", "leaf = \"yes\"\n");
  // The path is looked up from sub, giving sub/deeper/leaf.inc; from the top folder it would not
  // be found.
  dir.Write("sub/mid.inc", "INCLUDE \"deeper/leaf.inc\"\nmid = 2\n");
  auto nested = Read(dir.Write("top.config", "INCLUDE \"sub/mid.inc\"\n"));
  EXPECT_EQ((*nested)["leaf"].AsA<std::string>(), "yes");
  EXPECT_EQ((*nested)["leaf"].SourcePair(), std::make_pair(nested->SourcePair().first, -1));

  // Every included file is registered as a source under its canonical path.
  const int marker = Platform::GetInstance().RegisterSource("marker");
  Read(dir.Write("registers.config", "INCLUDE \"sub/../sub/five.inc\"\n"));
  // The top file takes marker + 1 and the include marker + 2. This holds only while nothing else
  // registers a source in between.
  EXPECT_EQ(Platform::GetInstance().GetSource(marker + 2),
            ravix::stdutil::FilePath(dir.path() + "/sub/five.inc").GetCanonicalPath());

  // The two spellings differ as text but share one canonical path, and that is what counts as a
  // repeat.
  std::string twice = dir.Write("twice.config", "INCLUDE \"sub/five.inc\"\nINCLUDE \"sub/../sub/five.inc\"\n");
  EXPECT_EQ(Bare(MessageOf<FileLogicException>([&] { Read(twice); })),
            "Config file: " + twice + " is included mulitple times at line: INCLUDE \"sub/../sub/five.inc\"");

  // A loop: the top file is read once more as an include before the repeat fails.
  std::string loopA = dir.Write("loop/a.config", "INCLUDE \"b.inc\"\n");
  dir.Write("loop/b.inc", "INCLUDE \"a.config\"\n");
  std::string canonicalA = ravix::stdutil::FilePath(loopA).GetCanonicalPath();
  // The top file is not in the set of includes at first, so b.inc may include it once. Its second
  // reading meets b.inc again and fails, and since that reading came through an include, the
  // message shows the canonical path.
  EXPECT_EQ(Bare(MessageOf<FileLogicException>([&] { Read(loopA); })),
            "Config file: " + canonicalA + " is included mulitple times at line: INCLUDE \"b.inc\"");

  std::string missing = dir.Write("missing.config", "INCLUDE \"nowhere.inc\"\n");
  // Resolving the canonical path fails before any attempt to open the file, hence the system's
  // reason in the text.
  EXPECT_THAT(Bare(MessageOf<FileAccessException>([&] { Read(missing); })),
              StartsWith("Could not read file (" + dir.path() + "/nowhere.inc): Can not get canonical path of '" +
                         dir.path() + "/nowhere.inc' because: No such file or directory"));
}

TEST(RavixConfLegacyReader, UnreadableInclude) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ravixtest::TempDir dir;
  std::string locked = dir.Write("locked.inc", "a = 1\n");
  // Resolving a path needs no read permission on the file itself, so this include gets past that
  // step and fails on opening, with a different message.
  chmod(locked.c_str(), 0);
  std::string top = dir.Write("top.config", "INCLUDE \"locked.inc\"\n");
  EXPECT_THAT(MessageOf<FileAccessException>([&] { Read(top); }),
              StartsWith("Could not open file (" + ravix::stdutil::FilePath(locked).GetCanonicalPath() + "): "));
}

TEST(RavixConfLegacyReader, WindowsLineEndingsAndBuffers) {
  ravixtest::TempDir dir;
  auto data = Read(dir.Write("win.config", "a = 1\r\nb = \"x\"\r\n"));
  EXPECT_EQ((*data)["a"].AsA<long long>(), 1);
  EXPECT_EQ((*data)["b"].AsA<std::string>(), "x");
  // A lone \r does not end a line, so this is one line with a \r inside. Strip turns such a line
  // into an empty string, and it is then skipped like a blank one.
  auto crOnly = Read(dir.Write("mac.config", "a = 1\rb = 2\r"));
  EXPECT_EQ(crOnly->Size(), 0);
  EXPECT_THROW(LegacyConfigReader().ReadBuffer("a = 1"), InputException);
}

// The line matchers give the answers of the format's defining patterns.
TEST(RavixConfLegacySyntax, AgreesWithThePatterns) {
  namespace ls = ravix::config::legacy_syntax;
  // The dot does not match \r, so a line with \r between other characters does not match at all
  // and counts as empty.
  const std::regex strip(R"re(^\s*(.*[^\s]|\s*)\s*$)re");
  const std::regex include(R"re(^INCLUDE\s+"([^"]+)"$)re");
  const std::regex assignment(R"re(^([^#=\s]+)\s*=(.*)$)re");
  const std::regex string(R"re(^"([^"]*)"$)re");
  const std::regex integer(R"re(^([-+]?\d+)$)re");
  // A point with a digit after it is required: .5 matches, 1. and 1e5 do not.
  const std::regex floating(R"re(^([-+]?\d*\.\d+([eE][-+]?\d+)?)$)re");
  const std::string alphabet = " \t\r\v\"=#INCLUDEa1.e-+E9";
  // The fixed seed and the direct use of the generator's output give the same lines on every run.
  std::mt19937 random(1234);
  // Random lines seldom form a whole INCLUDE, so these cover the matches and near misses by hand.
  std::vector<std::string> lines = {"INCLUDE \"a b\"", "INCLUDE\t\t\"x\"", "INCLUDE \"\"", "INCLUDE\"x\"",
                                    "k = v", "k=", "=v", " a\rb ", "\r", "+.5e-3", "-1", "1.", "\"\"", "\"a\"b\""};
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const size_t length = random() % 14;
    for (size_t j = 0; j < length; ++j) line.push_back(alphabet[random() % alphabet.size()]);
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    std::smatch m;
    const std::string stripped = std::regex_match(line, m, strip) ? m[1].str() : std::string();
    EXPECT_EQ(ls::Strip(line), stripped) << '[' << line << ']';
    std::string a, b;
    bool isInclude = std::regex_match(line, m, include);
    EXPECT_EQ(ls::MatchInclude(line, a), isInclude) << '[' << line << ']';
    if (isInclude) {
      // The captured text is compared only after a match; what a matcher leaves in its outputs on
      // failure is not checked.
      EXPECT_EQ(a, m[1].str());
    }
    bool isAssignment = std::regex_match(line, m, assignment);
    EXPECT_EQ(ls::MatchAssignment(line, a, b), isAssignment) << '[' << line << ']';
    if (isAssignment) {
      EXPECT_EQ(a, m[1].str());
      EXPECT_EQ(b, m[2].str());
    }
    bool isString = std::regex_match(line, m, string);
    EXPECT_EQ(ls::MatchString(line, a), isString) << '[' << line << ']';
    if (isString) {
      EXPECT_EQ(a, m[1].str());
    }
    EXPECT_EQ(ls::MatchInteger(line), std::regex_match(line, integer)) << '[' << line << ']';
    EXPECT_EQ(ls::MatchFloat(line), std::regex_match(line, floating)) << '[' << line << ']';
  }
}

TEST(RavixConfLegacyReader, VeryLongLineIsRead) {
  ravixtest::TempDir dir;
  // That is 1048576 characters. A matcher that recursed once per character could run out of stack
  // here.
  const std::string value(1 << 20, 'v');
  auto data = Read(dir.Write("long.config", "blob = \"" + value + "\"\n"));
  EXPECT_EQ((*data)["blob"].AsA<std::string>(), value);
}
