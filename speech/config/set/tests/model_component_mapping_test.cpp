// The model component mapping: defaults, the channels' inputs, the output
// kinds with their class-count files, and the faults of either half.
#include "ravix/config/model_component_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// Parse puts this tag in front of whatever a test passes, so extra members must begin with a comma
// and an empty string gives a tagged object with neither map. The last test writes its own tag,
// because it needs a version other than 2.
const std::string kTag = R"("object_type_name": "DNNModelComponentMapping", "object_type_version": 2)";

// The second argument is the folder that relative class-count paths resolve against, so "a.counts"
// comes back as "/models/am/a.counts". Faults in the members surface as exceptions from the
// constructor, which ParseErrors and the fault tests rely on.
ModelComponentMappingConfig Parse(const std::string& members) {
  return ModelComponentMappingConfig(Json::parse("{" + kTag + members + "}"), "/models/am");
}

// Turns plain numbers into a channel arrangement, where the position in the list is the channel
// index. The expectations below show 0 matching beamformed components and 3 matching playback
// ones.
ChannelTypeList Channels(const std::vector<int32_t>& types) {
  ChannelTypeList list;
  for (int32_t type : types) list.types.push_back(ChannelType{type});
  return list;
}

// The (key, message) of each error a parse gathered.
std::vector<std::pair<std::string, std::string>> ParseErrors(const std::string& members) {
  // Other exception types pass through and fail the calling test, since ConfigParseException is
  // the one that carries a list of errors.
  try {
    Parse(members);
  } catch (const ConfigParseException& e) {
    std::vector<std::pair<std::string, std::string>> errors;
    for (const auto& error : e.errors()) errors.emplace_back(error.key, error.message);
    return errors;
  }
  // Reached when the parse succeeds. The empty list then differs from the non-empty lists the
  // callers expect, so an accepted fault shows up as a failed comparison.
  return {};
}

TEST(ModelComponentMappingTest, DefaultsAndTheDefaultNames) {
  ModelComponentMappingConfig mapping = Parse("");
  // Without an input_map there are no component names, yet asking for the default name returns an
  // empty string instead of throwing.
  EXPECT_TRUE(mapping.inputs.componentNames.empty());
  EXPECT_EQ(mapping.inputs.getDefaultInputComponentName(), "");
  mapping.inputs.setDefaultInputComponentName("feats");
  EXPECT_EQ(mapping.inputs.getDefaultInputComponentName(), "feats");
  // A missing output_map still yields one output of kind 0, the same kind an entry gets when it
  // has no output_type.
  EXPECT_EQ(mapping.outputs.outputTypes, (std::vector<int32_t>{0}));
  EXPECT_EQ(mapping.outputs.getDefaultOutputComponentName(), "");
  // A mapping built without any JSON already has one unnamed component on the beamformed channel;
  // at() would throw if that channel had no entry.
  EXPECT_EQ(ModelComponentMappingConfig().inputs.channelComponents.at(RAVIX_CHANNEL_BEAMFORMED),
            (std::vector<std::string>{""}));

  // Two on the beamformed channel have no default; one on the playback
  // channel beside one beamformed does.
  const auto two = Parse(R"(, "input_map": [{"component_name": "a"}, {"component_name": "b"}])");
  // Entries without a channel_type count as beamformed, so "a" and "b" compete and the getter
  // throws. Parsing itself accepts them; the fault appears when the default is asked for.
  EXPECT_TRUE(Contains(ThrownText<ConfigParseException>([&] { two.inputs.getDefaultInputComponentName(); }),
                       "Cannot getDefaultInputComponentName() when many BEAMFORMED input components exist."));
  const auto mixed = Parse(
      R"(, "input_map": [{"component_name": "a"}, {"component_name": "ref", "channel_type": "playback"}])");
  EXPECT_EQ(mixed.inputs.getDefaultInputComponentName(), "a");
}

TEST(ModelComponentMappingTest, ChannelsTakeTheNextComponentOfTheirType) {
  // b0 has no channel_type and b1 names beamformed, so both wait in the same line, in document
  // order. ref is alone on playback.
  const auto mapping = Parse(
      R"(, "input_map": [{"component_name": "b0"}, {"component_name": "ref", "channel_type": "playback"},
                         {"component_name": "b1", "channel_type": "beamformed"}])");
  using Use = std::map<std::string, std::pair<bool, int32_t>>;
  // Each pair holds whether the component is fed and by which channel index. Channel 0 is playback
  // and goes to ref, channel 1 is beamformed and goes to b0; nothing is left for b1, which stays
  // at {false, 0}.
  EXPECT_EQ(mapping.inputs.getInputComponents(Channels({3, 0})),
            (Use{{"b0", {true, 1}}, {"b1", {false, 0}}, {"ref", {true, 0}}}));
  // Channels 0 and 1 go to b0 and b1. The third beamformed channel finds no component left and is
  // passed over without an error.
  EXPECT_EQ(mapping.inputs.getInputComponents(Channels({0, 0, 0})),
            (Use{{"b0", {true, 0}}, {"b1", {true, 1}}, {"ref", {false, 0}}}));
  // No component is mapped to type 1, so nothing at all can be fed, and that does throw.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { mapping.inputs.getInputComponents(Channels({1})); }),
                       "No valid input components were found for the given channel arrangement."));
}

TEST(ModelComponentMappingTest, OutputKindsAndClassCountFiles) {
  const auto mapping = Parse(
      R"(, "output_map": [{"component_name": "scores", "pdfcounts_filepath": "a.counts"},
                          {"component_name": "scores", "output_type": "attention-embedding",
                           "pdfcounts_filepath": "/abs/b.counts"}])");
  EXPECT_EQ(mapping.outputs.outputTypes, (std::vector<int32_t>{0, 2}));
  // The same name may appear twice here because the two entries differ in output kind; the fault
  // test below shows that name and kind together must be unique.
  EXPECT_EQ(mapping.outputs.componentNames, (std::vector<std::string>{"scores", "scores"}));
  // The relative path gains the folder given by Parse, while the absolute one is kept as written.
  EXPECT_EQ(mapping.outputs.pdfcountsFilepaths, (std::vector<std::string>{"/models/am/a.counts", "/abs/b.counts"}));
  EXPECT_TRUE(Contains(ThrownText<ConfigParseException>([&] { mapping.outputs.getDefaultOutputComponentName(); }),
                       "Cannot getDefaultOutputComponentName() when there are multiple output components."));
}

TEST(ModelComponentMappingTest, InputFaultsStopAtTheFirst) {
  const std::string invalid = "Model components mapping config is invalid, ";
  // The type numbers in the messages are those of the JSON value found: an object reports 5 where
  // an array (4) is wanted, and a string reports 3.
  struct Case {
    const char* members;
    std::string error;
  } cases[] = {
      {R"(, "input_map": {})", invalid + "input_map should be an array (object type 4) but is of type 5"},
      {R"(, "input_map": [])", invalid + "expected at least one mapping in input_map"},
      {R"(, "input_map": ["feats"])", invalid + "input_map elements should be an object (object type 5) but is of type 3"},
      {R"(, "input_map": [{"channel_type": "beamformed"}])", invalid + "component 0 has no component_name"},
      {R"(, "input_map": [{"component_name": ""}])", invalid + "component name \"\" is reserved for engine use."},
      {R"(, "input_map": [{"component_name": "a", "channel_type": "stereo"}])",
       "Input map contained an invalid channel type stereo"},
      {R"(, "input_map": [{"component_name": "a"}, {"component_name": "a", "channel_type": "playback"}])",
       invalid + "multiple mappings defined for component a"},
  };
  // Input faults are compared as one thrown text, not as a list, and a substring is enough. The
  // members are printed on failure to tell the cases apart.
  for (const Case& c : cases) {
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Parse(c.members); }), c.error)) << c.members;
  }
}

TEST(ModelComponentMappingTest, OutputFaultsAreGatheredAndTheTagChecked) {
  const std::string invalid = "Model components mapping config is invalid, ";
  using Errors = std::vector<std::pair<std::string, std::string>>;
  // The entry is well formed by itself, but a map that has outputs and no decoding-scores among
  // them is refused.
  EXPECT_EQ(ParseErrors(R"(, "output_map": [{"component_name": "t", "output_type": "time-alignment-scores"}])"),
            (Errors{{"output_type", "Model component mapping config is missing required entry for \"decoding-scores\""}}));
  // Parsing goes on after each fault, so one call reports three. The 7 has no key to blame, the
  // second "s" repeats the default kind, and "e" brings a class-count file although the first
  // valid entry had none.
  EXPECT_EQ(
      ParseErrors(R"(, "output_map": [7, {"component_name": "s"}, {"component_name": "s"},
                                      {"component_name": "e", "output_type": "attention-embedding",
                                       "pdfcounts_filepath": "e.counts"}])"),
      (Errors{{"", invalid + "element should be an object but is of type 2"},
              {"output_type", invalid + "output type decoding-scores and output component nanme s was already used for "
                                        "previous component"},
              {"pdfcounts_filepath", invalid + "first entry didn't have PDF file but this entry does"}}));
  EXPECT_EQ(ParseErrors(R"(, "output_map": [{"output_type": "decoding-scores"}])"),
            (Errors{{"component_name", "Required entry is missing."}}));
  EXPECT_EQ(ParseErrors(R"(, "output_map": [{"component_name": "s", "output_type": "logits"}])"),
            (Errors{{"output_type", "Unknown/unhandled output posterior type logits"}}));
  // The tag is checked once both halves are read.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] {
                         // Neither map is present, so both halves take their defaults without a
                         // fault and the version 1 in the tag is what gets refused.
                         ModelComponentMappingConfig(
                             Json::parse(R"({"object_type_name": "DNNModelComponentMapping", "object_type_version": 1})"),
                             "");
                       }),
                       "object_type_name=DNNModelComponentMapping"));
}

}  // namespace
}  // namespace ravix
