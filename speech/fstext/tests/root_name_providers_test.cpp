/*
 * Checks how the root of a state description gets readable names. composedState builds a node with
 * two generic operand children, the shape the compose provider expects; describeRoot then edits
 * the node in place, giving each child a specific arc type and the name of its FST. When the shape
 * is wrong the provider reports it inside the description, as one more child, instead of throwing.
 * The simple provider sets only the node's own name, and the arc types used as markers are checked
 * first.
 */
#include "ravix/fstext/root_name_providers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ravix/fstext/state_description_arc_types.h"

namespace {

using fst::ComposeFstOperandSDAT;
using fst::ErrorMessageSDAT;
using fst::SDArcType;
using fst::StateDescription;

TEST(StateDescriptionArcTypesTest, NamesSeparatorsAndQueries) {
  struct Case {
    const SDArcType& type;
    std::string name;
    std::string separator;
  };
  const std::vector<Case> cases{
      {ravix::DynamicCompositionGSDAT::instance(), "DynamicCompositionG", "@G"},
      {ravix::DynamicCompositionHCLSDAT::instance(), "DynamicCompositionHCL", "@HCL"},
      {ComposeFstOperandSDAT::instance(), "ComposeFstOperand", "@"},
      {ErrorMessageSDAT::instance(), "ErrorMessage", "!!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.name(), c.name);
    EXPECT_EQ(c.type.separator(), c.separator) << c.name;
    // Compares addresses, not text: name() must return a reference to one lasting string, since a
    // string built on each call would have a new address.
    EXPECT_EQ(&c.type.name(), &c.type.name()) << c.name << ": one static text";
    EXPECT_FALSE(c.type.isSubFstCall() || c.type.isExcludedFromSubFsts() || c.type.movesTextUp() ||
                 c.type.mergesEqualSiblings() || c.type.isHidden() || c.type.listsChildrenWithoutWeights())
        << c.name;
  }
  EXPECT_EQ(&ComposeFstOperandSDAT::instance(), &ComposeFstOperandSDAT::instance());
}

// A composed state as the composition describes it: HCL operand, G operand.
StateDescription composedState() {
  StateDescription d;
  d.AddChild(ComposeFstOperandSDAT::instance(), std::string("7"));
  // The order of the children carries the meaning: the first becomes the HCL side and the second
  // the G side, and the provider has nothing else to tell them apart by.
  d.AddChild(ComposeFstOperandSDAT::instance(), std::string("12"));
  return d;
}

TEST(ComposeRootNameProviderTest, NamesTheTwoOperands) {
  const ravix::ComposeRootNameProvider provider("HCL.fst", "G.fst");
  StateDescription d = composedState();
  // A grandchild under the first operand shows that renaming changes the child's type and message
  // but leaves the subtree below it alone.
  d.GetChild(0).node->AddChild(ErrorMessageSDAT::instance(), std::string("inner"));
  provider.describeRoot(d);
  ASSERT_EQ(d.NumChildren(), 2u);
  EXPECT_EQ(d.GetChild(0).arcType, &ravix::DynamicCompositionHCLSDAT::instance());
  EXPECT_EQ(d.GetChild(0).message, std::string("HCL.fst"));
  EXPECT_EQ(d.GetChild(1).arcType, &ravix::DynamicCompositionGSDAT::instance());
  EXPECT_EQ(d.GetChild(1).message, std::string("G.fst"));
  EXPECT_EQ(d.GetChild(0).node->NumChildren(), 1u) << "the operands' own trees stay";
  EXPECT_FALSE(d.Name());
}

TEST(ComposeRootNameProviderTest, OtherShapesGetOneErrorChildAndStayAsTheyWere) {
  const ravix::ComposeRootNameProvider provider("HCL", "G");
  struct Case {
    std::string what;
    std::function<void(StateDescription&)> shape;
    std::string error;
  };
  // Each shape starts from the valid two-child node, so "three children" adds just one. The last
  // case is what a second describeRoot on the same node would meet: the first child already has
  // the HCL type, is no longer a generic operand, and so gives the first-node error.
  const std::vector<Case> cases{
      {"no children", [](StateDescription& d) { d.Clear(); },
       "<ComposeRootNameProvider: wrong number of description nodes!>"},
      {"three children", [](StateDescription& d) { d.AddChild(ComposeFstOperandSDAT::instance(), std::string("x")); },
       "<ComposeRootNameProvider: wrong number of description nodes!>"},
      {"first is an error", [](StateDescription& d) { d.GetChild(0).arcType = &ErrorMessageSDAT::instance(); },
       "<ComposeRootNameProvider: wrong arc type for first description node!>"},
      {"second is an error", [](StateDescription& d) { d.GetChild(1).arcType = &ErrorMessageSDAT::instance(); },
       "<ComposeRootNameProvider: wrong arc type for second description node!>"},
      {"already named", [](StateDescription& d) { d.GetChild(0).arcType = &ravix::DynamicCompositionHCLSDAT::instance(); },
       "<ComposeRootNameProvider: wrong arc type for first description node!>"},
  };
  for (const auto& c : cases) {
    StateDescription d = composedState();
    c.shape(d);
    // Taken after the shape is applied, so that the loop compares with the malformed input itself.
    // An error must not leave the children half renamed, for example the first one when only the
    // second is wrong.
    StateDescription before = d;
    provider.describeRoot(d);
    ASSERT_EQ(d.NumChildren(), before.NumChildren() + 1) << c.what;
    for (size_t i = 0; i < before.NumChildren(); ++i) {
      EXPECT_EQ(d.GetChild(i).arcType, before.GetChild(i).arcType) << c.what << " child " << i;
      EXPECT_EQ(d.GetChild(i).message, before.GetChild(i).message) << c.what << " child " << i;
    }
    const auto& added = d.Children().back();
    EXPECT_EQ(added.arcType, &ErrorMessageSDAT::instance()) << c.what;
    EXPECT_EQ(added.message, c.error) << c.what;
  }
}

TEST(SimpleRootNameProviderTest, NamesTheNodeOnly) {
  const ravix::SimpleRootNameProvider provider("graph.fst");
  StateDescription d = composedState();
  provider.describeRoot(d);
  EXPECT_EQ(d.Name(), std::string("graph.fst"));
  ASSERT_EQ(d.NumChildren(), 2u);
  // The operand children keep their generic type and their messages, 7 and 12; this provider does
  // not look at them.
  EXPECT_EQ(d.GetChild(0).arcType, &ComposeFstOperandSDAT::instance());
  EXPECT_EQ(d.GetChild(1).message, std::string("12"));
}

}  // namespace
