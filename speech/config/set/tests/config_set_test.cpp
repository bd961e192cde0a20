// The parameter model and the configuration set: text forms of every kind,
// refusals and their texts, old names, removed parameters, the filter and
// the typed reads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "port/testing/temp_root.h"
#include "ravix/config/config_set.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

using test_support::ThrownText;

// A set with one parameter of each kind.
class ConfigSetTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so no test sees another's values. The defaults and
  // limits here are repeated in the expected texts below, and changing one means changing both.
  void SetUp() override {
    set.declareParam(std::make_shared<Param<std::string>>("search.name", "none", "A name."));
    set.declareParam(std::make_shared<Param<unsigned int>>("search.beam", 10u, "A count."));
    set.declareParam(std::make_shared<BoolParam>("fe.enabled", 0u, "A switch."));
    set.declareParam(std::make_shared<RangeParam<int>>("fe.offset", 0, -5, 5, "An offset."));
    set.declareParam(std::make_shared<Param<float>>("fe.scale", 1.0f, "A scale."));
    set.declareParam(std::make_shared<FilePathParam>("fe.file", "", "A file.", "/base"));
    set.declareParam(makeStringChoiceParam("fe.kind", "lfbe", {"mfcc", "lfbe"}, "A kind."));
  }

  // Sets from a configuration-file line (false) or an override (true).
  std::string Set(std::string name, std::string value, bool fromOverrides = false) {
    // The name and value are local copies handed over as variables, so whatever the call does to
    // them stays inside this helper.
    try {
      set.setParamFromText(name, value, fromOverrides, "/dir");
    } catch (const std::exception& e) {
      // A refusal comes back as its message, and success as the value text, so callers tell the
      // two apart by comparing the result with what they passed in.
      return e.what();
    }
    return value;
  }

  ConfigSet set{"/model"};
};

// The same text is treated differently by source: a configuration-file line must wrap a string in
// double quotes, which are stripped, while an override is taken exactly as given.
TEST_F(ConfigSetTest, StringTexts) {
  EXPECT_EQ(Set("search.name", "plain"),
            "Illegal string value (plain) for parameter (search.name). String value must be enclosed by double quotes");
  // A single quote character both starts and ends the text but is not a pair, so it must be
  // refused.
  EXPECT_EQ(Set("search.name", "\""),
            "Illegal string value (\") for parameter (search.name). String value must be enclosed by double quotes");
  Set("search.name", "\"\"");
  EXPECT_EQ(set.getString("search.name"), "");
  Set("search.name", "plain", true);
  EXPECT_EQ(set.getString("search.name"), "plain");
  // Quotes in an override become part of the value, so the assignment text below shows two pairs,
  // with no escaping.
  Set("search.name", "\"quoted\"", true);
  EXPECT_EQ(set.getString("search.name"), "\"quoted\"");
  EXPECT_EQ(set.getParam("search.name")->assignmentText(), "search.name = \"\"quoted\"\"");
  EXPECT_EQ(set.getParam("search.name")->describe(), "search.name(default \"none\") Documented as: A name.");
}

// A text, the value it gives (or the refusal's text).
struct TextCase {
  const char* key;
  const char* text;
  // On success this is the parameter's assignment text afterwards; on refusal it is the
  // exception's message.
  const char* result;
};

TEST_F(ConfigSetTest, NumberTexts) {
  // The cases run in order on one set and their effects add up. The integer limits are tried from
  // both sides: 4294967295 fits 32 unsigned bits and 4294967296 does not. A minus sign before
  // digits is refused for unsigned kinds even on zero, while a lone "-" is a type error. Floats
  // print with nine significant digits, hence 0.100000001 for 0.1.
  const TextCase cases[] = {
      {"search.beam", "-0", "cannot set value of parameter search.beam to -0. parameter does not allow negative numbers."},
      {"search.beam", "-5", "cannot set value of parameter search.beam to -5. parameter does not allow negative numbers."},
      {"search.beam", "-", "cannot set value of parameter search.beam to -. parameter type inconsistent."},
      {"search.beam", "5x", "cannot set value of parameter search.beam to 5x. parameter type inconsistent."},
      {"search.beam", " 5", "cannot set value of parameter search.beam to  5. parameter type inconsistent."},
      {"search.beam", "4294967296", "cannot set value of parameter search.beam to 4294967296. parameter type inconsistent."},
      {"search.beam", "+7", "search.beam = 7"},
      {"search.beam", "4294967295", "search.beam = 4294967295"},
      {"fe.enabled", "+1", "fe.enabled = 1"},
      {"fe.enabled", "+0", "fe.enabled = 0"},
      {"fe.enabled", "2", "Value of Parameter fe.enabled outside the legal range"},
      {"fe.enabled", "true", "cannot set value of parameter fe.enabled to true. parameter type inconsistent."},
      {"fe.offset", "-5", "fe.offset = -5"},
      {"fe.offset", "6", "Value of Parameter fe.offset outside the legal range"},
      {"fe.offset", "2147483648", "cannot set value of parameter fe.offset to 2147483648. parameter type inconsistent."},
      {"fe.scale", "0.1", "fe.scale = 0.100000001"},
      {"fe.scale", "1e", "cannot set value of parameter fe.scale to 1e. parameter type inconsistent."},
      {"fe.scale", "1.5E+", "cannot set value of parameter fe.scale to 1.5E+. parameter type inconsistent."},
      {"fe.scale", "NaN(0x1)", "fe.scale = nan"},
      {"fe.scale", "-INF", "fe.scale = -inf"},
      {"fe.scale", "Infinity", "fe.scale = inf"},
      {"fe.scale", "2.5e3", "fe.scale = 2500"},
      {"fe.kind", "\"plp\"", "Value of Parameter fe.kind (plp) not in the set of legal choices"},
      {"fe.kind", "\"mfcc\"", "fe.kind = \"mfcc\""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Taken before the attempt, to prove below that a refused text leaves the old value in place.
    const std::string before = set.getParam(c.key)->assignmentText();
    const std::string error = Set(c.key, c.text);
    const std::string after = set.getParam(c.key)->assignmentText();
    // Set returned its input, so the text was accepted and the new assignment text is what counts.
    if (error == c.text) {
      EXPECT_EQ(after, c.result);
    } else {
      EXPECT_EQ(error, c.result);
      EXPECT_EQ(after, before);
    }
  }
  // Depends on the table's order: 2.5e3 is the last accepted fe.scale text.
  EXPECT_FLOAT_EQ(set.getFloat("fe.scale"), 2500.0f);
}

TEST_F(ConfigSetTest, NamesOldRemovedAndUnknown) {
  // Captures log messages while in scope, since renamed, removed and ignored names are reported by
  // log and not by exception.
  test_support::ScopedLogSink log;
  set.addRenamedParam("search.width", "search.beam");
  EXPECT_EQ(Set("search.width", "12"), "12");
  EXPECT_EQ(set.getUint("search.beam"), 12u);
  EXPECT_TRUE(log.sink->has("search.width has been renamed. Use the new name search.beam instead."));
  // Comparing rfind at position 0 with 0 is a prefix test, which leaves the rest of the assertion
  // message unchecked. The new name must already be declared.
  EXPECT_TRUE(ThrownText<std::runtime_error>([&] { set.addRenamedParam("a", "missing"); })
                  .rfind("assertion \"mParamMap.count(newName) > 0\" failed", 0) == 0);

  // The final true marks the parameter as removed. Setting it still stores the 3 and logs the
  // message instead of throwing.
  set.declareParam(std::make_shared<Param<unsigned int>>("old.knob", 1u, "Gone.", true));
  EXPECT_EQ(Set("old.knob", "3"), "3");
  EXPECT_EQ(set.getUint("old.knob"), 3u);
  EXPECT_TRUE(log.sink->has("parameter old.knob has been removed and setting it has no effect; and in the future, "
                            "setting it will cause an exception"));

  EXPECT_EQ(Set("no.such", "1"), "Unrecognized parameter name in config file: no.such");
  EXPECT_EQ(Set("no.such", "1", true), "Unrecognized parameter name in overrides: no.such");
  // The second constructor argument makes unknown names tolerable: the call returns true and logs,
  // where the fixture's set throws.
  ConfigSet lenient("/model", true);
  std::string name = "no.such", value = "1";
  EXPECT_TRUE(lenient.setParamFromText(name, value, false, ""));
  EXPECT_TRUE(log.sink->has("Parameter no.such is unknown to this engine. Ignoring this parameter value"));

  // The old name search.width would sort after search.name, so this last entry also shows that
  // renamed names are not listed.
  EXPECT_EQ(set.sortedParamNames().front(), "fe.enabled");
  EXPECT_EQ(set.sortedParamNames().back(), "search.name");
}

// The type of the output variable decides which kind of parameter is acceptable. A mismatch throws
// a runtime_error, an undeclared name a logic_error.
TEST_F(ConfigSetTest, TypedParameterValues) {
  std::string name;
  ConfigSet::getParameterValue(name, set, "search.name");
  EXPECT_EQ(name, set.getString("search.name"));
  float scale = 0;
  ConfigSet::getParameterValue(scale, set, "fe.scale");
  EXPECT_FLOAT_EQ(scale, 1.0f);
  int32_t wrong = 0;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { ConfigSet::getParameterValue(wrong, set, "search.name"); }),
            "Parameter search.name does not hold a value of the requested type");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { ConfigSet::getParameterValue(name, set, "no.such"); }),
            "Invalid parameter no.such queried");
}

TEST_F(ConfigSetTest, FilterAndReads) {
  set.addRenamedParam("search.width", "search.beam");
  // Only the new name is let through. Setting by the old name then returns false and leaves the
  // name as it was, so the filter goes by the name as written, not by what it maps to.
  set.setParamFilter(std::set<std::string>{"search.beam"});
  std::string name = "search.width", value = "5";
  EXPECT_FALSE(set.setParamFromText(name, value, false, ""));
  EXPECT_EQ(name, "search.width");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set.getParam("fe.scale"); }), "Parameter fe.scale not in parameter filter");
  {
    // Lifts the filter for this block only; the read after the block must throw again.
    ParamFilterSuspension lifted(set);
    EXPECT_FLOAT_EQ(set.getFloat("fe.scale"), 1.0f);
  }
  EXPECT_THROW(set.getParam("fe.scale"), std::runtime_error);
  // Clears the filter, without which the reads below would fail on the filter before reaching the
  // errors they test.
  set.setParamFilter(boost::none);

  EXPECT_EQ(ThrownText<std::logic_error>([&] { set.getParam("no.such"); }), "Invalid parameter no.such queried");
  // Typed reads do not convert between numeric kinds: an unsigned parameter is refused as an int,
  // and an int as a float.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set.getInt("search.beam"); }), "search.beam is not an int");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set.getFloat("fe.offset"); }), "fe.offset is not a float");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set.getUint("fe.scale"); }), "fe.scale is not a uint");
  EXPECT_EQ(ThrownText<ParamAbc::ParamException>([&] { set.getString("search.beam"); }),
            "parameter search.beam does not implement paramAsString");
  EXPECT_EQ(ThrownText<ParamAbc::ParamException>([&] { set.getUint("search.name"); }),
            "parameter search.name does not implement paramAsUint");
  EXPECT_EQ(ThrownText<ParamAbc::ParamException>([&] { set.getFilePath("search.name"); }),
            "parameter search.name does not implement paramAsFilepath");
  EXPECT_EQ(set.getParam("fe.file")->paramType(), FILEPATH);
  EXPECT_EQ(set.getParam("fe.enabled")->paramType(), UINT);
  // The options come out in alphabetical order, although they were declared with mfcc first.
  EXPECT_EQ(set.getParam("fe.kind")->documentation(), "A kind. Options: lfbe, mfcc");
  // Still at its default of 10, because the filtered assignment above was dropped.
  EXPECT_TRUE(set.getParam("search.beam")->isDefault());
  // The copy must carry the set of choices with it, or it would accept the illegal value.
  std::unique_ptr<ParamAbc> copy = set.getParam("fe.kind")->clone();
  EXPECT_EQ(ThrownText<std::logic_error>([&] { copy->setFromString("\"plp\""); }),
            "Value of Parameter fe.kind (plp) not in the set of legal choices");
}

// getString returns the path as written, while getFilePath joins a relative one to the directory
// passed with the assignment, here /dir, and not to the /base given at declaration. An unset path
// stays empty and an absolute one is kept.
TEST_F(ConfigSetTest, FilePathsResolveAgainstTheirLine) {
  EXPECT_EQ(set.getFilePath("fe.file"), "");
  Set("fe.file", "\"models/a.bin\"");
  EXPECT_EQ(set.getString("fe.file"), "models/a.bin");
  EXPECT_EQ(set.getFilePath("fe.file"), "/dir/models/a.bin");
  Set("fe.file", "/abs/b.bin", true);
  EXPECT_EQ(set.getFilePath("fe.file"), "/abs/b.bin");
}

// An empty path counts as not configured and passes. The last case appends a suffix to a real
// file's name to get a path that was not created.
TEST(ConfigSetFiles, RequireFileExistsInModel) {
  port::testing::TempRoot root("cfgset");
  const std::string file = root.writeFile("/model/x.bin", "x");
  EXPECT_NO_THROW(requireFileExistsInModel(""));
  EXPECT_NO_THROW(requireFileExistsInModel(file));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { requireFileExistsInModel(file + ".missing"); }),
            "Config file defines the file path, but it does not exist in the model. The file path is: " + file +
                ".missing");
}

}  // namespace
}  // namespace ravix
