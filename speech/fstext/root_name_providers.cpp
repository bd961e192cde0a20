/*
 * Names the root of a state description, either with one fixed name or by turning its two compose
 * operands into named HCL and G children. A wrong child count or type adds an error child instead
 * and leaves the existing children as they were.
 */
#include "ravix/fstext/root_name_providers.h"

#include "ravix/fstext/state_description_arc_types.h"

namespace ravix {

namespace {

bool isOperand(const fst::StateDescription::Child& child) {
  // Compares addresses, which works because instance() hands out one static object per type.
  return child.arcType == &fst::ComposeFstOperandSDAT::instance();
}

void addError(fst::StateDescription& description, const std::string& text) {
  description.AddChild(fst::ErrorMessageSDAT::instance(), text);
}

}  // namespace

RootNameProvider::~RootNameProvider() = default;

void SimpleRootNameProvider::describeRoot(fst::StateDescription& description) const { description.SetName(mName); }

void ComposeRootNameProvider::describeRoot(fst::StateDescription& description) const {
  static const std::string kWrongCount = "<ComposeRootNameProvider: wrong number of description nodes!>";
  static const std::string kWrongFirst = "<ComposeRootNameProvider: wrong arc type for first description node!>";
  static const std::string kWrongSecond = "<ComposeRootNameProvider: wrong arc type for second description node!>";
  if (description.NumChildren() != 2) return addError(description, kWrongCount);
  // Both children are checked before either changes.
  if (!isOperand(description.GetChild(0))) return addError(description, kWrongFirst);
  if (!isOperand(description.GetChild(1))) return addError(description, kWrongSecond);
  // After this the children are no longer plain operands, so describing the same description again
  // ends in the first-child error.
  fst::StateDescription::Child& hcl = description.GetChild(0);
  hcl.arcType = &DynamicCompositionHCLSDAT::instance();
  hcl.message = mHclName;
  fst::StateDescription::Child& g = description.GetChild(1);
  g.arcType = &DynamicCompositionGSDAT::instance();
  g.message = mGName;
}

}  // namespace ravix
