/*
 * Builds, copies and compares trees of described states, and does the arithmetic on their optional
 * weights. Each node owns its children through unique_ptr, while arc types are only pointed to and
 * must outlive the tree. Copying, structural copying and comparison all recurse through the
 * children.
 */
#include "fst/adapt/state_description.h"

namespace fst {

namespace {

// Shared by both operators, with sign +1 or -1. An absent side enters as 0, so absent - 2 gives 0
// + (-1 * 2) = -2.
OptionalWeight combine(const OptionalWeight& a, const OptionalWeight& b, float sign) {
  // Tested first, so a conflict wins even over an absent side.
  if (a.kind == OptionalWeight::kConflict || b.kind == OptionalWeight::kConflict) return OptionalWeight::Conflict();
  if (a.kind == OptionalWeight::kAbsent && b.kind == OptionalWeight::kAbsent) return OptionalWeight::Absent();
  const float left = a.HasValue() ? a.value : 0.0f;
  const float right = b.HasValue() ? b.value : 0.0f;
  return OptionalWeight::Value(left + sign * right);
}

bool isVisible(const StateDescription::Child& child) { return !child.arcType->isHidden(); }

}  // namespace

OptionalWeight operator+(const OptionalWeight& a, const OptionalWeight& b) { return combine(a, b, 1.0f); }
OptionalWeight operator-(const OptionalWeight& a, const OptionalWeight& b) { return combine(a, b, -1.0f); }

SDArcType::~SDArcType() = default;

const ErrorMessageSDAT& ErrorMessageSDAT::instance() {
  static const ErrorMessageSDAT kInstance;
  return kInstance;
}

const std::string& ErrorMessageSDAT::name() const {
  static const std::string kName = "ErrorMessage";
  return kName;
}

const std::string& ErrorMessageSDAT::separator() const {
  static const std::string kSeparator = "!!";
  return kSeparator;
}

StateDescription::StateDescription() = default;
StateDescription::~StateDescription() = default;
StateDescription::StateDescription(StateDescription&&) noexcept = default;
StateDescription& StateDescription::operator=(StateDescription&&) noexcept = default;

// Deep copy: every child gets a new node of its own, but the arc type pointer is shared.
StateDescription::StateDescription(const StateDescription& other)
    : name_(other.name_), weight_(other.weight_), finalWeight_(other.finalWeight_) {
  children_.reserve(other.children_.size());
  for (const auto& child : other.children_) {
    children_.push_back({child.arcType, child.message, std::make_unique<StateDescription>(*child.node)});
  }
}

StateDescription& StateDescription::operator=(const StateDescription& other) {
  // The copy is complete before the old children are freed, so assigning from a node inside this
  // same tree works.
  if (this != &other) *this = StateDescription(other);
  return *this;
}

StateDescription& StateDescription::AddChild(const SDArcType& arcType, std::optional<std::string> message) {
  // The node lives on the heap, so growth of the vector moves only the pointer and earlier
  // returned references hold.
  children_.push_back({&arcType, std::move(message), std::make_unique<StateDescription>()});
  return *children_.back().node;
}

bool StateDescription::HasSameStructure(const StateDescription& other) const {
  if (name_ != other.name_) return false;
  auto mine = children_.begin();
  auto theirs = other.children_.begin();
  // Both sides skip hidden children before the end test, so children A, hidden, B match A, B, and
  // trailing hidden ones do not count.
  while (true) {
    while (mine != children_.end() && !isVisible(*mine)) ++mine;
    while (theirs != other.children_.end() && !isVisible(*theirs)) ++theirs;
    if (mine == children_.end() || theirs == other.children_.end()) break;
    // Arc types are compared by address, which relies on there being one instance per class.
    if (mine->arcType != theirs->arcType || mine->message != theirs->message) return false;
    if (!mine->node->HasSameStructure(*theirs->node)) return false;
    ++mine;
    ++theirs;
  }
  // The loop stops when either side runs out; a visible child left on the other makes the
  // structures differ.
  return mine == children_.end() && theirs == other.children_.end();
}

void StateDescription::CopyStructure(const StateDescription& other) {
  // Clear below would wipe the source when it is this very node, so the shape is taken from a
  // copy.
  if (this == &other) {
    StateDescription copy(other);
    CopyStructure(copy);
    return;
  }
  Clear();
  name_ = other.name_;
  for (const auto& child : other.children_) {
    // New children start with absent weights, so only names, messages and arc types carry over,
    // hidden children included.
    AddChild(*child.arcType, child.message).CopyStructure(*child.node);
  }
}

void StateDescription::Clear() {
  name_.reset();
  weight_ = OptionalWeight::Absent();
  finalWeight_ = OptionalWeight::Absent();
  children_.clear();
}

template class StateDescriber<int>;
template class TrivialStateDescriber<int>;

}  // namespace fst
