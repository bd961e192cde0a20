/*
 * Chooses who answers a request for a word's pronunciations: one provider alone, or a pair whose
 * second member is only observed. PronProviderSettings checks the mode against the given providers
 * when it is built, and createPronProvider turns the settings into the provider to use. In shadow
 * mode a request goes to the shadow first, its answer is dropped, and the primary's answer is
 * returned.
 */
#include "ravix/oov_handling/pron_providers.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/logging.h"

namespace srgs {

namespace {

[[noreturn]] void unexpectedMode(int mode) {
  throw std::runtime_error("Unexpected enum value: " + std::to_string(mode));
}

void requireExternal(const boost::shared_ptr<PronProvider>& external) {
  if (!external) throw std::invalid_argument("External provider cannot be null");
}

}  // namespace

std::vector<Pronunciation> NoopPronProvider::getPronunciations(const std::string&) { return {}; }

std::vector<std::string> NoopPronProvider::provide(const std::string&) { return {}; }

ShadowPronProvider::ShadowPronProvider(boost::shared_ptr<PronProvider> primary, boost::shared_ptr<PronProvider> shadow)
    : primary_(std::move(primary)), shadow_(std::move(shadow)) {
  if (!primary_) throw std::invalid_argument("Primary provider cannot be null");
  if (!shadow_) throw std::invalid_argument("Shadow provider cannot be null");
}

// Holds back std::runtime_error only: a std::invalid_argument, for one, passes through and the
// primary is not asked.
void ShadowPronProvider::observe(const std::string& token) {
  try {
    shadow_->provide(token);
  } catch (const std::runtime_error& e) {
    ravix::util::logRedactedMessage(ravix::util::LOG_INFO,
                                    "Exception from shadow pron provider for token '" + token + "': " + e.what(),
                                    std::string("Exception from shadow pron provider: ") + e.what());
  }
}

std::vector<std::string> ShadowPronProvider::provide(const std::string& token) {
  observe(token);
  return primary_->provide(token);
}

std::vector<Pronunciation> ShadowPronProvider::getPronunciations(const std::string& word) {
  observe(word);
  return primary_->getPronunciations(word);
}

PronProviderSettings::PronProviderSettings(int mode, boost::shared_ptr<PronProvider> internal,
                                           boost::shared_ptr<PronProvider> external)
    : mode(mode), internalProvider(std::move(internal)), externalProvider(std::move(external)) {
  switch (static_cast<PronProviderMode>(mode)) {
    case PronProviderMode::internal:
      return;
    case PronProviderMode::shadow:
      // Without an internal provider callers get no pronunciations, while the external one is
      // still asked.
      if (!internalProvider) internalProvider = boost::make_shared<NoopPronProvider>();
      requireExternal(externalProvider);
      return;
    case PronProviderMode::external:
      requireExternal(externalProvider);
      return;
  }
  unexpectedMode(mode);
}

boost::shared_ptr<PronProvider> createPronProvider(const PronProviderSettings& settings) {
  switch (static_cast<PronProviderMode>(settings.mode)) {
    case PronProviderMode::internal:
      // May be null, since internal mode accepts a missing provider; buildOovFsts then builds
      // nothing.
      return settings.internalProvider;
    case PronProviderMode::external:
      return settings.externalProvider;
    case PronProviderMode::shadow:
      return boost::make_shared<ShadowPronProvider>(settings.internalProvider, settings.externalProvider);
  }
  // The mode can be changed after the constructor checked it, so an unknown value is caught again
  // here.
  unexpectedMode(settings.mode);
}

}  // namespace srgs
