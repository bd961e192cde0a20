#pragma once
// Propagation state of a running network: object states holding one value,
// and a composite state of named sub-states.
#include <map>
#include <memory>
#include <string>

#include "TensilRt/matrix.h"

namespace TensilRt {
namespace kaldi {

class TENSILRT_EXPORT DnnRtStateBase {
 public:
  virtual ~DnnRtStateBase();
  virtual std::unique_ptr<DnnRtStateBase> Clone() const = 0;
};

template <class T>
class DnnRtObjectState : public DnnRtStateBase {
 public:
  DnnRtObjectState() = default;
  explicit DnnRtObjectState(T value) : value_(std::move(value)) {}
  std::unique_ptr<DnnRtStateBase> Clone() const override { return std::make_unique<DnnRtObjectState>(*this); }
  const T& Get() const { return value_; }
  T& Get() { return value_; }

 private:
  T value_;
};

template <class Key>
class DnnRtMappedState;

template <>
class TENSILRT_EXPORT DnnRtMappedState<std::string> : public DnnRtStateBase {
  using Map = std::map<std::string, std::unique_ptr<DnnRtStateBase>>;

 public:
  DnnRtMappedState() = default;
  DnnRtMappedState(const DnnRtMappedState& other);
  DnnRtMappedState& operator=(const DnnRtMappedState& other);
  DnnRtMappedState(DnnRtMappedState&&) noexcept = default;
  DnnRtMappedState& operator=(DnnRtMappedState&&) noexcept = default;
  ~DnnRtMappedState() override;

  std::unique_ptr<DnnRtStateBase> Clone() const override;

  // Adds the sub-state, replacing one of the same name.
  void AddSubState(const std::string& name, std::unique_ptr<DnnRtStateBase> state);
  // Null when absent.
  const DnnRtStateBase* GetSubState(const std::string& name) const;
  void Clear() { states_.clear(); }
  size_t Size() const { return states_.size(); }

  // Name order.
  Map::const_iterator begin() const { return states_.begin(); }
  Map::const_iterator end() const { return states_.end(); }

 private:
  Map states_;
};

using DnnRtMatrixState = DnnRtObjectState<Matrix<float>>;
using DnnRtVectorState = DnnRtObjectState<Vector<float>>;

}  // namespace kaldi
}  // namespace TensilRt
