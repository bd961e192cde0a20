#include "ravix/decoder/remote_lm.h"

#include <fst/symbol-table.h>

#include <stdexcept>

#include "ravix/util/logging.h"

namespace ravix {

RemoteLm::RemoteLm() : TrivialTransitionDescriber("<RemoteLm>") {}

RemoteLm::~RemoteLm() {
  if (mSessionId == -1) return;
  const int64_t session = mSessionId;
  mSessionId = -1;
  try {
    impl().terminateSession(session);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_WARN, "RemoteLm: ending session " + std::to_string(session) + " failed: " + e.what());
  } catch (...) {
    util::logMessage(util::LOG_WARN, "RemoteLm: ending session " + std::to_string(session) + " failed");
  }
}

remote_lm::RemoteLmImplBase& RemoteLm::impl() const {
  if (!mImpl) throw std::runtime_error("RemoteLm has no client");
  return *mImpl;
}

void RemoteLm::startSession(const RecognitionContext& context) { mSessionId = impl().startSession(context); }

LmTransition RemoteLm::getTransition(int32_t label) {
  if (!mSymbols) throw std::runtime_error("RemoteLm has no symbol table");
  const std::string word = mSymbols->Find(static_cast<int64_t>(label));
  const std::pair<float, int32_t> answer = impl().getTransition(mState, word);
  return {answer.first, answer.second, label};
}

float RemoteLm::getFinal(int32_t state) { return impl().getFinal(state); }

std::unique_ptr<RemoteLm> createRemoteLm(const std::string& version, const RemoteLmClientFactory& makeVersion1Client,
                                         std::shared_ptr<const fst::SymbolTable> symbols) {
  if (version != "1.0") throw std::invalid_argument("Unsupported RemoteLm version " + version);
  auto lm = std::make_unique<RemoteLm>();
  lm->setImpl(makeVersion1Client());
  lm->setSymbols(std::move(symbols));
  return lm;
}

}  // namespace ravix
