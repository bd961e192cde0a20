/*
 * Fetches stored FSTs, pronunciations and dynamic FST maps by name through the recognition
 * context's callbacks. The context is held weakly, so this object does not keep a recognition
 * alive. Each fetch locks it for the length of the call; if it has gone, a warning is logged and
 * nothing is fetched.
 */
#include "ravix/decoder/callback_stored_sm_source.h"

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

namespace {}  // namespace

CallbackStoredSmSource::CallbackStoredSmSource(const std::shared_ptr<RecognitionContext>& context)
    : context_(context) {
  if (!context) RAVIX_THROW_AT("RecognitionContext can not be null");
}

std::shared_ptr<RecognitionContext> CallbackStoredSmSource::lockOrWarn(const std::string& what,
                                                                       const std::string& name) const {
  std::shared_ptr<RecognitionContext> context = context_.lock();
  if (!context) {
    const std::string kept = "Could not get RecognitionContext, failed to fetch " + what;
    // The second text leaves out the name, so the redacted form does not carry it.
    util::logRedactedMessage(util::LOG_WARN, kept + ": " + name, kept);
  }
  return context;
}

bool CallbackStoredSmSource::getFst(const std::string& name, SupplementalFstAndVersionTpl& out) const {
  const auto context = lockOrWarn("FST", name);
  if (!context) return false;
  boost::optional<SupplementalFstAndVersionTpl> stored = context->makeStoredFstCallback(name);
  // On false, out is left untouched, whether the context has gone or there is no such FST.
  if (!stored) return false;
  out = std::move(*stored);
  return true;
}

bool CallbackStoredSmSource::getPronunciations(const std::string& name,
                                               std::vector<srgs::Pronunciation>& out) const {
  const auto context = lockOrWarn("pronunciation", name);
  if (!context) return false;
  // True means just that the context could be asked; the list may still be empty.
  out = context->makeStoredPronCallback(name);
  return true;
}

boost::shared_ptr<const DynamicFstMap> CallbackStoredSmSource::findDfm(const std::string& name) {
  const auto context = lockOrWarn("DFM", name);
  if (!context) return nullptr;
  return context->makeStoredDfmCallback(name);
}

}  // namespace ravix
