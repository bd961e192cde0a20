/*
 * Builds interpreters from small JSON files and checks either the tables they end up with or the
 * exact text of the exception that stops them. Component text is wrapped into an interpreter file,
 * written under a temporary root, passed through jq and then loaded against a test model. The
 * attribute tests add a second layer: the component names selector files, which have to be on disk
 * before the load. File names are fixed, so a later write in the same test replaces the earlier
 * one.
 */
#include "ravix/input_context/input_context_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_test_support.h"
#include "port/testing/deep_input.h"
#include "port/testing/temp_root.h"
#include "ravix/system/json_files.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace {

using ravix::InputContextInterpreter;
using ravix::test_support::ThrownText;

// Shared ground for the literals tests and, by inheritance, the attribute tests. A test can load a
// whole file, a component list or just the literal groups, and can ask for the error text instead
// of the result.
class InputContextInterpreterTest : public ::testing::Test {
 protected:
  // Takes the complete file text, so tests can also vary the header or leave out the component
  // list. It reuses the name interpreter.json, so each call overwrites the file of the previous
  // one.
  std::unique_ptr<InputContextInterpreter> Load(const std::string& file) {
    const std::string path = context_test::writeCheckedJson(root_, "interpreter.json", file);
    return std::make_unique<InputContextInterpreter>(model_, path);
  }
  std::unique_ptr<InputContextInterpreter> LoadComponents(const std::string& components) {
    return Load(context_test::interpreterFile(components));
  }
  // The interpreter is built and dropped inside the lambda; only the exception's text comes back.
  // Callers compare it whole, so a changed message breaks these tests.
  std::string Error(const std::string& components) {
    return ThrownText<std::runtime_error>([&] { LoadComponents(components); });
  }
  // Giving the component "context_literal_groups" instead of "context_literals" selects the V2
  // interpreter. The returned pointer shares ownership, so it stays valid after the enclosing
  // interpreter goes away at the end of this helper.
  boost::shared_ptr<ravix::ContextLiteralsInterpreterV2> V2(const std::string& groups) {
    const auto loaded = LoadComponents(R"({"component_name": "context_literals_fst_builder",
        "context_literal_groups": )" + groups + "}");
    const auto v2 = boost::dynamic_pointer_cast<ravix::ContextLiteralsInterpreterV2>(
        loaded->getContextLiteralsInterpreter());
    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_TRUE(v2);
    return v2;
  }

  // Must stay declared ahead of model_: members are initialised in declaration order, and the
  // model's constructor takes this root's path as its model-set directory.
  port::testing::TempRoot root_{"inputcontext"};
  // The inner quotes are part of the setting's text. The word <unk> is the ninth in the model's
  // word table, so its label is 8 + 1 + 0 = 9, which is UNK.
  const context_test::TestModel model_{{{"search.unk_token", "\"<unk>\""}}, root_.path()};
};

// The ungrouped form, with the literals directly in the component, which loads as V1. The error
// tests also use it twice in one file to provoke the duplicate-component message.
const std::string kBuilder = R"({"component_name": "context_literals_fst_builder",
    "context_literals": [{"id": "songs", "fst_name": "songs.fst"}]})";

// A missing component list is legal and leaves both interpreters null, while an ungrouped builder
// yields a V1 literals interpreter. Code using the getters therefore has to expect null.
TEST_F(InputContextInterpreterTest, FileWithoutComponentsHasNoInterpreter) {
  const auto empty = Load(R"({"object_type_name": "context_interpreter", "object_type_version": 1})");
  EXPECT_FALSE(empty->getContextLiteralsInterpreter());
  EXPECT_FALSE(empty->getContextAttributesInterpreter());
  const auto v1 = LoadComponents(kBuilder);
  const auto* literals =
      dynamic_cast<const ravix::ContextLiteralsInterpreterV1*>(v1->getContextLiteralsInterpreter().get());
  // Fatal, because the following lines dereference the pointer; a V2 object would make the cast
  // return null.
  ASSERT_NE(literals, nullptr);
  EXPECT_EQ(literals->fstNameById().at("songs"), "songs.fst");
  EXPECT_TRUE(literals->defaultFstName().empty());
  // kBuilder asks for no unknown token, so the label stays at -1 even though the model's
  // configuration names one.
  EXPECT_EQ(literals->topologyConfig().mUnkLabel, -1);
}

// Goes from the file header through the component list to the members of single components, so
// each message is tied to the level that produces it.
TEST_F(InputContextInterpreterTest, FileErrors) {
  // Only the start of the message is compared. The type name is right here and the version 2 is
  // what gets the file refused.
  EXPECT_TRUE(ravix::test_support::StartsWith(
      ThrownText<std::runtime_error>(
          [&] { Load(R"({"object_type_name": "context_interpreter", "object_type_version": 2})"); }),
      "expected: object_type_name=context_interpreter"));
  // An absent list is accepted, but a list member of the wrong kind is not: {} fails where leaving
  // it out would load.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              Load(R"({"object_type_name": "context_interpreter", "object_type_version": 1, "components": {}})");
            }),
            "context interpreter config [components] is expected to be a list of components.");
  // The components text is pasted between the brackets of the list, so one case may hold several
  // components separated by commas.
  struct Case {
    std::string components;
    std::string error;
  };
  // The two entries with id "a" name the same FST and still fail: the ungrouped form refuses a
  // repeated id whatever it points to. The grouped form instead lets a later mention win, as the
  // version two test shows.
  const std::vector<Case> cases{
      {R"({"component_name": "speller"})", "unknown context interpreter component [speller]."},
      {kBuilder + "," + kBuilder, "multiple component [context_literals_fst_builder] is not supported."},
      {R"({"component_name": "context_literals_fst_builder"})",
       "Context literals requires the missing object [context_literals]."},
      {R"({"component_name": "context_literals_fst_builder", "context_literals": {"id": "a"}})",
       "context literals config [context_literals] is expected to be a list of context literals."},
      {R"({"component_name": "context_literals_fst_builder", "context_literals": [
           {"id": "a", "fst_name": "x.fst"}, {"id": "a", "fst_name": "x.fst"}]})",
       "More than one context literals with name [a]."},
      {R"({"component_name": "context_literals_fst_builder", "context_fst_topology": {"add_unk_token": true},
           "context_literals": []})",
       "Context FST topology specified to add unk token, but model config does not specify a valid string for "
       "\"search.unk_token\""},
      {R"({"component_name": "context_literals_fst_builder", "context_literal_groups": {}})",
       "Context literals object [context_literal_groups] is expected to be a list."},
      {R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [{}]})",
       "Context literals FST builder requires the missing object [context_literal_builders]."},
      {R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [
           {"context_literal_builders": [{"context_fst_topology": {}}]}]})",
       "Context literals FST builder requires the missing object [context_literals]."},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(c.components), c.error) << c.components;
  // Missing or mistyped members fail in the JSON accessors.
  for (const char* components : {R"({"name": "x"})", R"({"component_name": 3})",
                                 R"({"component_name": "context_literals_fst_builder", "context_literals": [{"id": "a"}]})"}) {
    // These lack component_name, give it as a number, and lack fst_name. Only the fact of a throw
    // is checked, not its type or text.
    EXPECT_ANY_THROW(LoadComponents(components)) << components;
  }
}

// Literals and attributes differ in what they require from the model: the first need a
// configuration set, the second load without one.
TEST_F(InputContextInterpreterTest, LiteralsNeedTheModelsConfiguration) {
  // A plain Model rather than TestModel, whose constructor is what fills in the configuration set,
  // pronunciation provider, word table and directory.
  const ravix::Model bare("bare", "set", ravix::ModelAttributesConfig(), nullptr);
  // The file is written by hand because Load would use the fixture's configured model.
  const std::string path =
      context_test::writeCheckedJson(root_, "interpreter.json", context_test::interpreterFile(kBuilder));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { InputContextInterpreter(bare, path); }),
            "Model [bare] has no configuration set for its context interpreter.");
  // Attribute selectors need none: no word table, no dump.
  const std::string selectors = context_test::writeCheckedJson(root_, "selectors.json",
                                                               R"({"context_attributes_fst_selectors": []})");
  // The selector file is named by its full path, as this model was never given the directory that
  // TestModel sets.
  const std::string attributes = context_test::writeCheckedJson(
      root_, "attributes.json",
      context_test::interpreterFile(R"({"component_name": "context_attributes_fst_selectors",
          "context_attributes_fst_selectors": ")" + selectors + R"("})"));
  // The interpreter is a temporary, but auto copies the shared pointer, so the attributes
  // interpreter outlives it.
  const auto interpreter = InputContextInterpreter(bare, attributes).getContextAttributesInterpreter();
  ASSERT_TRUE(interpreter);
  EXPECT_FALSE(interpreter->mWordSymbolTable);
  EXPECT_TRUE(interpreter->mDumpDirectory.empty());
}

// Nesting in the input must end in an ordinary exception, not in recursion that runs out of stack.
TEST_F(InputContextInterpreterTest, DeeplyNestedFilesFailCleanly) {
  const std::string deep = R"({"object_type_name": "context_interpreter", "object_type_version": 1, "components": )" +
                           port::testing::nestedJsonArrays(port::testing::kHostileDepth) + "}";
  // Written with writeFile instead of the checked helper, so jq never has to parse the nesting.
  const std::string path = root_.writeFile("/deep.json", deep);
  EXPECT_THROW(InputContextInterpreter(model_, path), std::runtime_error);
}

// Two groups are loaded, the first with two builders. Defaults and ids are resolved within a
// group: the first default wins, while the last mention of an id wins.
TEST_F(InputContextInterpreterTest, VersionTwoGroupsIdsAndDefaults) {
  // Has to exist before the load, because the messages checked below are logged while the groups
  // are read.
  ravix::test_support::ScopedLogSink log;
  const auto v2 = V2(R"([
    {"context_literal_builders": [
      {"context_fst_topology": {"fst_type": "unigram", "add_unk_token": true},
       "context_literals": [{"fst_name": "names.fst", "id": ["alice", "bob", "carol"]},
                            {"default_fst_name": "first.fst"}, {"fst_name": "lonely.fst"}]},
      {"context_literals": [{"default_fst_name": "second.fst"}, {"fst_name": "bob.fst", "id": "bob"}]}]},
    {"context_literal_builders": [{"context_literals": [{"default_fst_name": "other.fst"}]}]}])");
  // One builder asking for the unknown token is enough to have its label looked up; the other two
  // do not mention it.
  EXPECT_EQ(v2->unkLabel(), context_test::UNK);
  // One default per group, in file order. Group 0 offers first.fst and then second.fst and keeps
  // the first; group 1 has only other.fst. The first also keeps the unigram topology of its own
  // builder.
  ASSERT_EQ(v2->defaultIdInfos().size(), 2u);
  EXPECT_EQ(v2->defaultIdInfos()[0]->fstName, "first.fst");
  EXPECT_EQ(v2->defaultIdInfos()[0]->topologyConfig->mFstType, ravix::UNIGRAM);
  EXPECT_EQ(v2->defaultIdInfos()[1]->fstName, "other.fst") << "defaults of other groups are independent";
  EXPECT_TRUE(log.sink->has("More than one default FST specified for a context literals group. Found [first.fst] "
                            "first, ignoring [second.fst]."));
  EXPECT_TRUE(log.sink->has("Found an entry in a context_literals object that does not specify a default FST or an "
                            "FST and ID pair."));
  // Each id maps to a vector with one slot per group, indexed by group number. The keys are alice,
  // bob and carol, hence three.
  const auto& ids = v2->idInfosById();
  EXPECT_EQ(ids.size(), 3u) << "lonely.fst names no id";
  for (const char* id : {"alice", "carol"}) {
    ASSERT_EQ(ids.at(id).size(), 2u);
    EXPECT_EQ(ids.at(id)[0]->fstName, "names.fst");
    EXPECT_TRUE(ids.at(id)[0]->topologyConfig->mAddUnkToken);
    // Slot 1 belongs to the second group, which never mentions these ids, so it is null. Users of
    // the table must test a slot before reading it.
    EXPECT_FALSE(ids.at(id)[1]);
  }
  // The first builder maps bob to names.fst, then the second maps it to bob.fst. The replacement
  // brings its own builder's topology; that builder gives none, so the FST type is FULL_PHRASE and
  // not unigram.
  EXPECT_EQ(ids.at("bob")[0]->fstName, "bob.fst") << "a second mention in one group replaces the first";
  EXPECT_EQ(ids.at("bob")[0]->topologyConfig->mFstType, ravix::FULL_PHRASE);
}

// The attributes component over selector files in the model set's folder.
class ContextAttributesTest : public InputContextInterpreterTest {
 protected:
  // Takes the members without a leading comma and adds one only if there are any, so an empty
  // string still gives valid JSON: a component with nothing but its name.
  static std::string Component(const std::string& members) {
    return R"({"component_name": "context_attributes_fst_selectors")" + (members.empty() ? "" : ", " + members) + "}";
  }
  // Takes the JSON of the list alone and always writes selectors.json, the name the components
  // below refer to. Calling it again swaps the content under the same name.
  std::string Selectors(const std::string& types) {
    return context_test::writeCheckedJson(root_, "selectors.json",
                                          R"({"context_attributes_fst_selectors": )" + types + "}");
  }
  // Counterpart of Selectors for defaults.json; the list sits under a different key.
  std::string Defaults(const std::string& selectors) {
    return context_test::writeCheckedJson(root_, "defaults.json",
                                          R"({"context_attributes_default_selectors": )" + selectors + "}");
  }
  // Loads one attributes component with these members. The selector files it names must have been
  // written first.
  std::string AttributesError(const std::string& members) {
    return ThrownText<std::runtime_error>([&] { LoadComponents(Component(members)); });
  }
};

// Both types have an attribute "music", which is allowed: attribute names need to be unique only
// within a type.
const std::string kTwoTypes = R"([
  {"type": "app", "attributes": [
    {"attribute": "music", "fst_selectors": [
      {"destination_name": "slot", "source_fsts": [{"name": "songs.fst"}, {"name": "artists.fst"}]},
      {"destination_name": "empty", "source_fsts": []}]}]},
  {"type": "device", "attributes": [{"attribute": "music", "fst_selectors": []}]}])";

// Checks the path from two files on disk to the lookup tables, and then what is left when one or
// both files are not named.
TEST_F(ContextAttributesTest, SelectorFilesBecomeTables) {
  Selectors(kTwoTypes);
  Defaults(R"([{"destination_name": "slot", "default_fsts": [{"name": "generic.fst"}]}])");
  // The two files are named differently on purpose: selectors.json is relative and found in the
  // model-set directory, defaults.json is given by full path.
  const auto loaded = LoadComponents(Component(R"("context_attributes_fst_selectors": "selectors.json",
      "context_attributes_default_selectors": ")" + root_.path() + R"(/defaults.json")"));
  const auto attributes = loaded->getContextAttributesInterpreter();
  ASSERT_TRUE(attributes);
  EXPECT_FALSE(loaded->getContextLiteralsInterpreter());
  // Lookup goes by type, then attribute, to a list of selections in file order. Here that is
  // "slot" with two sources, then "empty" with none.
  const auto& music = attributes->mSelectorsByType->at("app").at("music");
  ASSERT_EQ(music.size(), 2u);
  EXPECT_EQ(music[0].destinationName, "slot");
  EXPECT_EQ(music[0].sourceFstNames, (std::vector<std::string>{"songs.fst", "artists.fst"}));
  EXPECT_EQ(music[1].destinationName, "empty");
  EXPECT_TRUE(music[1].sourceFstNames.empty()) << "a selection without sources is kept";
  EXPECT_TRUE(attributes->mSelectorsByType->at("device").at("music").empty());
  ASSERT_EQ(attributes->mDefaultSelectors->size(), 1u);
  EXPECT_EQ(attributes->mDefaultSelectors->at(0).sourceFstNames, std::vector<std::string>{"generic.fst"});
  // The interpreter takes the model's own word table, compared here by pointer and not by content.
  EXPECT_EQ(attributes->mWordSymbolTable, model_.getWordSymbolTable());
  EXPECT_TRUE(attributes->mDumpDirectory.empty());
  EXPECT_EQ(loaded->getContextAttributesJsonParser()->mSelectorsByType.size(), 2u);

  // Without a defaults file the default list is empty but not null, so it can be dereferenced
  // without a check.
  const auto onlySelectors = LoadComponents(Component(R"("context_attributes_fst_selectors": "selectors.json")"));
  EXPECT_TRUE(onlySelectors->getContextAttributesInterpreter()->mDefaultSelectors->empty());
  // A component that names no file still creates an interpreter, unlike a file without the
  // component, where the getter returns null.
  const auto none = LoadComponents(Component(""));
  EXPECT_TRUE(none->getContextAttributesInterpreter()->mSelectorsByType->empty());
}

// Covers the rules on which files may be combined, then the shape of each file's content, then
// files lacking their list or missing altogether.
TEST_F(ContextAttributesTest, SelectorErrors) {
  const std::string selectors = R"("context_attributes_fst_selectors": "selectors.json")";
  const std::string both = selectors + R"(, "context_attributes_default_selectors": "defaults.json")";
  const std::string lists = "context attribute config [";
  Selectors(kTwoTypes);
  Defaults(R"([{"destination_name": "slot", "default_fsts": {"name": "generic.fst"}}])");
  // The defaults file on disk is malformed too, yet this message comes out, so the combination is
  // refused before the content matters. Naming both files, as in the next check, brings out the
  // content error.
  EXPECT_EQ(AttributesError(R"("context_attributes_default_selectors": "defaults.json")"),
            "Invalid use case. Contains only default selectors");
  EXPECT_EQ(AttributesError(both), lists + "default fsts] is expected to be a list of default fst.");
  EXPECT_EQ(Error(Component(selectors) + "," + Component(selectors)),
            "multiple component [context_attributes_fst_selectors] is not supported.");
  // A number in place of the path is reported as a ConfigParseException; only the member's name is
  // looked for in its text.
  EXPECT_TRUE(ravix::test_support::Contains(
      ThrownText<ravix::ConfigParseException>([&] { LoadComponents(Component(R"("context_attributes_fst_selectors": 5)")); }),
      "context_attributes_fst_selectors"));

  struct Case {
    std::string selectors;  // content of the selector file's list
    std::string defaults;   // content of the default file's list
    std::string error;
  };
  // A minimal valid selector list, used where the error has to come from the defaults file.
  const std::string ok = R"([{"type": "t", "attributes": []}])";
  // In the duplicate case the attribute "a" occurs once in each of two entries for type "t". It
  // still fails, so the check covers all entries of a type and not just one entry's list.
  const std::vector<Case> cases{
      {"{}", "[]", lists + "context_attributes_fst_selectors] is expected to be a list of context_attributes_fst_selector."},
      {R"([{"type": "t", "attributes": {}}])", "[]", lists + "attributes] is expected to be a list of attribute."},
      {R"([{"type": "t", "attributes": [{"attribute": "a", "fst_selectors": 1}]}])", "[]",
       lists + "fst_selectors] is expected to be a list of fst_selector."},
      {R"([{"type": "t", "attributes": [{"attribute": "a", "fst_selectors": [
           {"destination_name": "d", "source_fsts": "x"}]}]}])",
       "[]", lists + "source_fsts] is expected to be a list of source_fst."},
      {R"([{"type": "t", "attributes": [{"attribute": "a", "fst_selectors": []}]},
           {"type": "t", "attributes": [{"attribute": "a", "fst_selectors": []}]}])",
       "[]", "Under type [t] ,more than one attribute with name [a]."},
      {ok, "{}", lists + "selectors] is expected to be a list of selector."},
      // Missing members fail in the JSON accessors.
      {R"([{"attributes": []}])", "[]", "other exception: JSON Object does not contain item named 'type'"},
      {R"([{"type": "t", "attributes": [{"attribute": "a", "fst_selectors": [
           {"destination_name": "d", "source_fsts": [{"fst": "x"}]}]}]}])",
       "[]", "other exception: JSON Object does not contain item named 'name'"},
      {ok, R"([{"default_fsts": []}])", "other exception: JSON Object does not contain item named 'destination_name'"},
  };
  // Both files are rewritten for every case, so no case depends on what an earlier one left
  // behind.
  for (const auto& c : cases) {
    Selectors(c.selectors);
    Defaults(c.defaults);
    EXPECT_EQ(AttributesError(both), c.error) << c.selectors << " / " << c.defaults;
  }
  // Files without their list member.
  context_test::writeCheckedJson(root_, "selectors.json", "{}");
  // The same wording serves both files and only the bracketed key differs. The text is compared
  // exactly, including its spelling.
  EXPECT_EQ(AttributesError(selectors),
            "The format of defalt_fst.json is wrong, does not contain [context_attributes_fst_selectors].");
  // Puts a valid selector file back, so that the next failure can only come from the defaults.
  Selectors(ok);
  context_test::writeCheckedJson(root_, "defaults.json", "{}");
  EXPECT_EQ(AttributesError(both),
            "The format of defalt_fst.json is wrong, does not contain [context_attributes_default_selectors].");
  EXPECT_ANY_THROW(LoadComponents(Component(R"("context_attributes_fst_selectors": "missing.json")")));
}

}  // namespace
