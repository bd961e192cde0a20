/*
 * Keeps named sub-states, each owned through a unique_ptr. Copying clones every entry, so a copied
 * state can change without touching its source.
 */
#include "TensilRt/state.h"

namespace TensilRt {
namespace kaldi {

DnnRtStateBase::~DnnRtStateBase() = default;

DnnRtMappedState<std::string>::~DnnRtMappedState() = default;

DnnRtMappedState<std::string>::DnnRtMappedState(const DnnRtMappedState& other) {
  for (const auto& [name, state] : other.states_) states_.emplace(name, state->Clone());
}

DnnRtMappedState<std::string>& DnnRtMappedState<std::string>::operator=(const DnnRtMappedState& other) {
  // The temporary has to reach a move assignment; if this overload took it again, the call would
  // recurse without end.
  if (this != &other) *this = DnnRtMappedState(other);
  return *this;
}

std::unique_ptr<DnnRtStateBase> DnnRtMappedState<std::string>::Clone() const {
  return std::make_unique<DnnRtMappedState>(*this);
}

void DnnRtMappedState<std::string>::AddSubState(const std::string& name, std::unique_ptr<DnnRtStateBase> state) {
  // Replaces and destroys an earlier state of the same name.
  states_[name] = std::move(state);
}

const DnnRtStateBase* DnnRtMappedState<std::string>::GetSubState(const std::string& name) const {
  const auto it = states_.find(name);
  return it == states_.end() ? nullptr : it->second.get();
}

}  // namespace kaldi
}  // namespace TensilRt
