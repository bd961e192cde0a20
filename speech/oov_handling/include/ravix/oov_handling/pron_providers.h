// Where the compiler gets the pronunciations of words the static lexicon
// lacks: the model's own G2P (internal), the client's callbacks (external),
// or both, the client's run only to be observed (shadow).
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "ravix/fstext/prons.h"
#include "ravix_export.h"

namespace srgs {

enum class PronProviderMode : int { internal = 0, external = 1, shadow = 2 };

class RAVIX_API NoopPronProvider : public PronProvider {
 public:
  std::vector<Pronunciation> getPronunciations(const std::string& word) override;
  std::vector<std::string> provide(const std::string& token) override;
};

// Asks the shadow provider first and drops its answer (its runtime errors
// are logged, other exceptions pass); answers with the primary's.
class RAVIX_API ShadowPronProvider : public PronProvider {
 public:
  ShadowPronProvider(boost::shared_ptr<PronProvider> primary, boost::shared_ptr<PronProvider> shadow);
  std::vector<Pronunciation> getPronunciations(const std::string& word) override;
  std::vector<std::string> provide(const std::string& token) override;

 private:
  void observe(const std::string& token);

  boost::shared_ptr<PronProvider> primary_;
  boost::shared_ptr<PronProvider> shadow_;
};

struct RAVIX_API PronProviderSettings {
  // Shadow mode without an internal provider gets a no-op one; external
  // and shadow modes need the external provider.
  PronProviderSettings(int mode, boost::shared_ptr<PronProvider> internal, boost::shared_ptr<PronProvider> external);

  int mode;
  boost::shared_ptr<PronProvider> internalProvider;
  boost::shared_ptr<PronProvider> externalProvider;
};

// The internal provider (may be null), the external one, or a shadow
// provider of the external one behind the internal one.
RAVIX_API boost::shared_ptr<PronProvider> createPronProvider(const PronProviderSettings& settings);

}  // namespace srgs
