#pragma once
// State descriptions: diagnostic trees that describe one state of a
// decoding graph (which operand FSTs it stands for, with label texts and
// weights). Extension of the FST library; stock OpenFST has no counterpart.
//
// One node type serves every user: a node has an optional name, a
// transition weight and a final weight (both OptionalWeight, absent in a new
// node) and an ordered list of children. Each child is a record {arc type,
// optional message, node}: the arc type and label a node is said to hold
// are those of the child record through which its parent reaches it.
// Names and messages are stored as copies, so a description never refers to
// a text that its owner has already freed.
#include "fst/adapt/openfst.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fstadapt_export.h"

namespace fst {

// A weight that may be a value, a conflict (printed "X") or absent.
struct FSTADAPT_EXPORT OptionalWeight {
  enum Kind : int32_t { kValue = 0, kConflict = 1, kAbsent = 2 };

  Kind kind = kAbsent;
  float value = 0.0f;

  static OptionalWeight Value(float v) { return {kValue, v}; }
  static OptionalWeight Conflict() { return {kConflict, 0.0f}; }
  static OptionalWeight Absent() { return {kAbsent, 0.0f}; }

  bool HasValue() const { return kind == kValue; }
  bool operator==(const OptionalWeight& other) const {
    return kind == other.kind && (kind != kValue || value == other.value);
  }
  bool operator!=(const OptionalWeight& other) const { return !(*this == other); }
};

// Sum and difference. A conflict on either side gives a conflict; an absent
// side counts as nothing (absent + w = w, w - absent = w, absent - w = -w);
// two absent sides stay absent.
FSTADAPT_EXPORT OptionalWeight operator+(const OptionalWeight& a, const OptionalWeight& b);
FSTADAPT_EXPORT OptionalWeight operator-(const OptionalWeight& a, const OptionalWeight& b);

// Kind of an edge in a description: a process-wide singleton per class.
// The six queries (all false by default) are, in order: the child is a call
// into a sub-FST; it stays out of the sub-FST collection; its text may move
// up into its parent; equal siblings may be merged; it is hidden from
// structural comparison and descent; its children are listed in weight lines
// even without weights.
class FSTADAPT_EXPORT SDArcType {
 public:
  virtual const std::string& name() const = 0;
  virtual const std::string& separator() const = 0;
  virtual bool isSubFstCall() const { return false; }
  virtual bool isExcludedFromSubFsts() const { return false; }
  virtual bool movesTextUp() const { return false; }
  virtual bool mergesEqualSiblings() const { return false; }
  virtual bool isHidden() const { return false; }
  virtual bool listsChildrenWithoutWeights() const { return false; }
  virtual ~SDArcType();

 protected:
  SDArcType() = default;
  SDArcType(const SDArcType&) = delete;
  SDArcType& operator=(const SDArcType&) = delete;
};

// Child marking an error found while describing a state ("!!").
class FSTADAPT_EXPORT ErrorMessageSDAT : public SDArcType {
 public:
  static const ErrorMessageSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

class FSTADAPT_EXPORT StateDescription {
 public:
  struct Child {
    const SDArcType* arcType;
    std::optional<std::string> message;
    std::unique_ptr<StateDescription> node;
  };

  StateDescription();
  ~StateDescription();
  StateDescription(const StateDescription& other);
  StateDescription& operator=(const StateDescription& other);
  StateDescription(StateDescription&&) noexcept;
  StateDescription& operator=(StateDescription&&) noexcept;

  // Appends a child and returns its node, which stays valid (and at the same
  // address) while this node lives.
  StateDescription& AddChild(const SDArcType& arcType, std::optional<std::string> message = std::nullopt);

  size_t NumChildren() const { return children_.size(); }
  Child& GetChild(size_t index) { return children_.at(index); }
  const Child& GetChild(size_t index) const { return children_.at(index); }
  const std::vector<Child>& Children() const { return children_; }

  const std::optional<std::string>& Name() const { return name_; }
  void SetName(std::optional<std::string> name) { name_ = std::move(name); }

  OptionalWeight& Weight() { return weight_; }
  const OptionalWeight& Weight() const { return weight_; }
  OptionalWeight& FinalWeight() { return finalWeight_; }
  const OptionalWeight& FinalWeight() const { return finalWeight_; }

  // Same name and same visible children in order (arc type, message and
  // subtree); weights do not count, nor do children whose arc type is hidden.
  bool HasSameStructure(const StateDescription& other) const;

  // Makes this tree the other's shape (names, children, arc types,
  // messages) with every weight absent.
  void CopyStructure(const StateDescription& other);

  // Back to a new node: no name, no children, absent weights.
  void Clear();

 private:
  std::optional<std::string> name_;
  OptionalWeight weight_;
  OptionalWeight finalWeight_;
  std::vector<Child> children_;
};

// Mix-in of FSTs that can describe their states.
template <class StateId>
class StateDescriber {
 public:
  virtual ~StateDescriber() = default;
  // Fills `description` for state `s`; `symbols` (may be null) labels the texts.
  virtual void DescribeState(StateId s, const SymbolTable* symbols, StateDescription* description) const = 0;
};

// A describer that says no more than its name: a description without a
// name gets the describer's, when it has one; otherwise it stays unchanged.
template <class StateId>
class TrivialStateDescriber : public StateDescriber<StateId> {
 public:
  TrivialStateDescriber() = default;
  explicit TrivialStateDescriber(std::string name) : name_(std::move(name)) {}

  void DescribeState(StateId, const SymbolTable*, StateDescription* description) const override {
    if (description == nullptr || name_.empty() || description->Name()) return;
    description->SetName(name_);
  }

  const std::string& DescriberName() const { return name_; }
  void SetDescriberName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};

extern template class FSTADAPT_EXPORT StateDescriber<int>;
extern template class FSTADAPT_EXPORT TrivialStateDescriber<int>;

// Describes state `s` of `fst` when the FST is a describer; returns whether
// it was.
template <class F>
bool DescribeState(const F& fst, typename F::StateId s, const SymbolTable* symbols, StateDescription* description) {
  const auto* describer = dynamic_cast<const StateDescriber<typename F::StateId>*>(&fst);
  if (describer == nullptr) return false;
  describer->DescribeState(s, symbols, description);
  return true;
}

}  // namespace fst
