// A language model whose scores come from a server: every query goes to the
// client's open session, words named through the model's symbol table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ravix/pipelines/remote_lm_impl_base.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class RAVIX_API RemoteLm : public TrivialTransitionDescriber {
 public:
  // No client, no session (-1), state -1 and no symbol table yet.
  RemoteLm();
  // Ends an open session; a failure to end it is logged, never thrown.
  ~RemoteLm() override;

  void setImpl(std::unique_ptr<remote_lm::RemoteLmImplBase> impl) { mImpl = std::move(impl); }
  void setSymbols(std::shared_ptr<const fst::SymbolTable> symbols) { mSymbols = std::move(symbols); }
  // Opens the client's session for a recognition and keeps its id.
  void startSession(const RecognitionContext& context);
  int64_t sessionId() const { return mSessionId; }

  // The start state of the client's current session.
  int32_t getStart() const { return impl().getStartState(); }
  void setState(int32_t state) override { mState = state; }
  int32_t getState() const override { return mState; }
  // The server's (weight, next state) for the label's word from the current
  // state; failures of the client pass unchanged.
  LmTransition getTransition(int32_t label);
  float getFinal(int32_t state);
  LmTransition transition(int32_t label) override { return getTransition(label); }
  float finalCost(int32_t state) override { return getFinal(state); }

 private:
  remote_lm::RemoteLmImplBase& impl() const;

  std::unique_ptr<remote_lm::RemoteLmImplBase> mImpl;
  int64_t mSessionId = -1;
  int32_t mState = -1;
  std::shared_ptr<const fst::SymbolTable> mSymbols;
};

// Makes the client of one protocol version.
using RemoteLmClientFactory = std::function<std::unique_ptr<remote_lm::RemoteLmImplBase>()>;

// The language-model factory's remote model: the client of protocol
// version "1.0" made by `makeVersion1Client`, the words named through
// `symbols`. Any other version: std::invalid_argument "Unsupported RemoteLm
// version " + the version, and no client is made.
RAVIX_API std::unique_ptr<RemoteLm> createRemoteLm(const std::string& version,
                                                   const RemoteLmClientFactory& makeVersion1Client,
                                                   std::shared_ptr<const fst::SymbolTable> symbols);

}  // namespace ravix
