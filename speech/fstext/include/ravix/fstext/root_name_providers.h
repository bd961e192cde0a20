// Root-name providers name the top of a state description: a decoding
// graph's root, or the two operands of a composed state, so that
// travelogues and debug output say which FST each part of a state is in.
#pragma once

#include <string>

#include "fst/adapt/state_description.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API RootNameProvider {
 public:
  virtual void describeRoot(fst::StateDescription& description) const = 0;
  virtual ~RootNameProvider();
};

// Names the description's node after the graph.
class RAVIX_API SimpleRootNameProvider : public RootNameProvider {
 public:
  explicit SimpleRootNameProvider(std::string name) : mName(std::move(name)) {}
  void describeRoot(fst::StateDescription& description) const override;

  const std::string mName;
};

// Turns a composed state's two operand children into the named HCL and G
// nodes of the static model. A description of another shape is left as it
// is but for one appended error child that says what was wrong.
class RAVIX_API ComposeRootNameProvider : public RootNameProvider {
 public:
  ComposeRootNameProvider(std::string hclName, std::string gName)
      : mHclName(std::move(hclName)), mGName(std::move(gName)) {}
  void describeRoot(fst::StateDescription& description) const override;

  const std::string mHclName;
  const std::string mGName;
};

}  // namespace ravix
