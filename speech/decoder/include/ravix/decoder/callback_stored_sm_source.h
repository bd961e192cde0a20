// The client's stored FSTs, pronunciations and dynamic FST maps, asked
// through the callbacks of one recognition; every fetch fails softly (a
// warning) once the recognition has ended.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ravix/decoder/stored_fst_source.h"
#include "ravix/fstext/prons.h"
#include "ravix/util/dynamic_fst_map_resolver.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

class RAVIX_API CallbackStoredSmSource : public StoredFstSource, public srgs::StoredPronSource, public DfmProvider {
 public:
  // Throws std::runtime_error for a null context; the source never keeps
  // the context alive.
  explicit CallbackStoredSmSource(const std::shared_ptr<RecognitionContext>& context);

  bool getFst(const std::string& name, SupplementalFstAndVersionTpl& out) const override;
  // True whenever the client could be asked, also when it knows no
  // pronunciation (`out` is replaced either way).
  bool getPronunciations(const std::string& name, std::vector<srgs::Pronunciation>& out) const override;
  boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name) override;

 private:
  std::shared_ptr<RecognitionContext> lockOrWarn(const std::string& what, const std::string& name) const;

  std::weak_ptr<RecognitionContext> context_;
};

}  // namespace ravix
