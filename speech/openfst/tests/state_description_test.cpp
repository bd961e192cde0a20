/*
 * Checks the tree of state descriptions and the optional weights it carries: how children are
 * stored, when two trees count as the same structure, what a structure copy keeps, and how weights
 * add and subtract. The operand, other and hidden arc types are shared fixtures that the trees
 * point to, and sample() builds the tree which the comparison and copy tests start from. The last
 * tests pass descriptions through FSTs and describers, which may add a child or a name to the
 * description they are given.
 */
#include <functional>
#include <gtest/gtest.h>

#include "fst/adapt/openfst.h"

#include "fst/adapt/state_description.h"

namespace {

class NamedSDAT : public fst::SDArcType {
 public:
  NamedSDAT(std::string name, bool hidden) : name_(std::move(name)), separator_("@"), hidden_(hidden) {}
  const std::string& name() const override { return name_; }
  const std::string& separator() const override { return separator_; }
  bool isHidden() const override { return hidden_; }

 private:
  std::string name_, separator_;
  bool hidden_;
};

// Descriptions keep the address of an arc type, so each one is a function-local static: it has one
// address for the whole run and outlives the trees built by the tests.
const NamedSDAT& operand() {
  static const NamedSDAT kType("Operand", false);
  return kType;
}
const NamedSDAT& other() {
  static const NamedSDAT kType("Other", false);
  return kType;
}
const NamedSDAT& hidden() {
  static const NamedSDAT kType("Hidden", true);
  return kType;
}

// Builds a root with weight 1.5 and two operand children, HCL at index 0 and G at index 1; HCL has
// final weight 2 and one child without a message. The cases below address children by these
// indexes.
fst::StateDescription sample() {
  fst::StateDescription d;
  d.SetName(std::string("root"));
  d.Weight() = fst::OptionalWeight::Value(1.5f);
  auto& hcl = d.AddChild(operand(), std::string("HCL"));
  hcl.FinalWeight() = fst::OptionalWeight::Value(2.0f);
  hcl.AddChild(other());
  d.AddChild(operand(), std::string("G"));
  return d;
}

TEST(StateDescription, ChildrenStayValidWhileTheParentGrows) {
  fst::StateDescription d;
  // This reference must survive the 100 additions that follow, so the parent has to keep its
  // children at fixed addresses. Comparing the addresses of the name strings shows that first and
  // child 0 are still one object.
  fst::StateDescription& first = d.AddChild(operand(), std::string("a"));
  for (int i = 0; i < 100; ++i) d.AddChild(other());
  first.SetName(std::string("kept"));
  EXPECT_EQ(&d.GetChild(0).node->Name().value(), &first.Name().value());
  EXPECT_EQ(d.NumChildren(), 101u);
  EXPECT_FALSE(d.GetChild(1).message.has_value());
  EXPECT_EQ(d.Weight().kind, fst::OptionalWeight::kAbsent);
}

TEST(StateDescription, StructureComparison) {
  const fst::StateDescription base = sample();
  struct Case {
    const char* what;
    std::function<void(fst::StateDescription&)> change;
    bool same;
  } cases[] = {
      {"identical", [](fst::StateDescription&) {}, true},
      {"weights differ", [](fst::StateDescription& d) { d.GetChild(0).node->Weight() = fst::OptionalWeight::Conflict(); }, true},
      {"hidden child added", [](fst::StateDescription& d) { d.AddChild(hidden(), std::string("x")); }, true},
      {"root name", [](fst::StateDescription& d) { d.SetName(std::string("other")); }, false},
      {"child message", [](fst::StateDescription& d) { d.GetChild(1).message = "LM"; }, false},
      {"child arc type", [](fst::StateDescription& d) { d.GetChild(1).arcType = &other(); }, false},
      {"extra child", [](fst::StateDescription& d) { d.AddChild(operand()); }, false},
      {"grandchild differs", [](fst::StateDescription& d) { d.GetChild(0).node->AddChild(other()); }, false},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy of base. The grandchild case would fail if copies shared
    // child nodes, as the change would then reach base too.
    fst::StateDescription changed = base;
    c.change(changed);
    EXPECT_EQ(changed.HasSameStructure(base), c.same) << c.what;
    // Compared both ways, so that an extra child is noticed on either side.
    EXPECT_EQ(base.HasSameStructure(changed), c.same) << c.what;
  }
}

TEST(StateDescription, CopyStructureTakesShapeWithoutWeights) {
  const fst::StateDescription base = sample();
  fst::StateDescription copy;
  // The old child and weight must vanish, which shows that CopyStructure replaces the content
  // instead of adding to it.
  copy.AddChild(other(), std::string("old"));
  copy.Weight() = fst::OptionalWeight::Value(9.0f);
  copy.CopyStructure(base);
  EXPECT_TRUE(copy.HasSameStructure(base));
  EXPECT_EQ(copy.Weight().kind, fst::OptionalWeight::kAbsent);
  EXPECT_EQ(copy.GetChild(0).node->FinalWeight().kind, fst::OptionalWeight::kAbsent);
  EXPECT_EQ(copy.GetChild(0).message, std::optional<std::string>("HCL"));
  // Copying from itself must not clear the source before it is read.
  copy.CopyStructure(copy);
  EXPECT_TRUE(copy.HasSameStructure(base));
}

TEST(StateDescription, ErrorMessageArcType) {
  const auto& error = fst::ErrorMessageSDAT::instance();
  EXPECT_EQ(&error, &fst::ErrorMessageSDAT::instance());
  EXPECT_EQ(error.name(), "ErrorMessage");
  EXPECT_EQ(error.separator(), "!!");
  EXPECT_FALSE(error.isSubFstCall() || error.isHidden() || error.listsChildrenWithoutWeights());
}

TEST(OptionalWeight, Arithmetic) {
  using W = fst::OptionalWeight;
  const W v1 = W::Value(1.5f), v2 = W::Value(0.25f), x = W::Conflict(), none = W::Absent();
  struct Case {
    W a, b, sum, difference;
  } cases[] = {
      {v1, v2, W::Value(1.75f), W::Value(1.25f)},
      {v1, none, v1, v1},
      {none, v2, v2, W::Value(-0.25f)},
      {none, none, none, none},
      {x, v1, x, x},
      {v2, x, x, x},
      {x, none, x, x},
  };
  // A conflict on either side wins; an absent operand counts as zero, so absent minus 0.25 gives
  // -0.25, while two absent ones stay absent.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a + c.b, c.sum);
    EXPECT_EQ(c.a - c.b, c.difference);
  }
}

class DescribedFst : public fst::StdVectorFst, public fst::StateDescriber<int> {
 public:
  void DescribeState(int s, const fst::SymbolTable*, fst::StateDescription* d) const override {
    d->AddChild(operand(), std::to_string(s));
  }
};

TEST(DescribeState, ForwardsOnlyToDescribers) {
  DescribedFst describer;
  fst::StateDescription d;
  // The helper gets a plain StdFst reference, so it has to find the describer from the object's
  // dynamic type.
  EXPECT_TRUE(fst::DescribeState(static_cast<const fst::StdFst&>(describer), 4, nullptr, &d));
  EXPECT_EQ(d.GetChild(0).message, std::optional<std::string>("4"));

  fst::StdVectorFst plain;
  fst::StateDescription untouched;
  EXPECT_FALSE(fst::DescribeState(static_cast<const fst::StdFst&>(plain), 0, nullptr, &untouched));
  fst::TrivialStateDescriber<int>().DescribeState(0, nullptr, &untouched);
  EXPECT_EQ(untouched.NumChildren(), 0u);
  EXPECT_FALSE(untouched.Name());
}

TEST(DescribeState, ATrivialDescriberNamesOnlyUnnamedDescriptions) {
  const fst::TrivialStateDescriber<int> named("<matcher>");
  fst::StateDescription fresh;
  named.DescribeState(3, nullptr, &fresh);
  EXPECT_EQ(fresh.Name(), std::optional<std::string>("<matcher>"));
  EXPECT_EQ(fresh.NumChildren(), 0u);
  fst::StateDescription owned;
  owned.SetName(std::string("model"));
  named.DescribeState(3, nullptr, &owned);
  EXPECT_EQ(owned.Name(), std::optional<std::string>("model"));
}

}  // namespace
