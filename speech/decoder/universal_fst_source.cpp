#include "ravix/decoder/universal_fst_source.h"

#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

const SupplementalFstReconciler::LabelledFsts& noLabels() {
  static const SupplementalFstReconciler::LabelledFsts empty;
  return empty;
}

}  // namespace

UniversalFstSource::UniversalFstSource(boost::shared_ptr<const void> owner,
                                       boost::shared_ptr<const SupplementalFstReconciler> reconciler,
                                       boost::shared_ptr<FstElementsSource> loader)
    : owner_(std::move(owner)), reconciler_(std::move(reconciler)), loader_(std::move(loader)) {}

UniversalFstSource::~UniversalFstSource() = default;

UniversalFstSource::FstAndKind UniversalFstSource::lookupFst(const std::string& name) const {
  if (!reconciler_) {
    util::logMessage(util::LOG_DEBUG, "The fst " + name + " is not found!");
    return {nullptr, 0};
  }
  const auto& names = reconciler_->nameToFst();
  const auto found = names.find(name);
  if (found == names.end()) return {nullptr, 0};
  return {found->second.fst, found->second.protocol};
}

UniversalFstSource::FstAndKind UniversalFstSource::lookupFstWithoutPlaceholder(const std::string& name) const {
  const FstAndKind found = lookupFst(name);
  if (found.first == placeholderFst()) return {nullptr, 0};
  return found;
}

const SupplementalFstReconciler::LabelledFsts& UniversalFstSource::getLmSubfstLabels() const {
  if (reconciler_) return reconciler_->lmSubfstLabels();
  util::logMessage(util::LOG_DEBUG, "Supplemental fst reconciler hasn't been set, use empty lm subfst label vector.");
  return noLabels();
}

const SupplementalFstReconciler::LabelledFsts& UniversalFstSource::getStaticSubfstLabels() const {
  if (reconciler_) return reconciler_->staticSubfstLabels();
  util::logMessage(util::LOG_DEBUG,
                   "Supplemental fst reconciler hasn't been set, use empty static subfst label vector.");
  return noLabels();
}

ConstStdFstPtr UniversalFstSource::loadFst(const std::string& type, const std::string& path) const {
  if (!loader_) return nullptr;
  const std::shared_ptr<const fst::StdFst> loaded = loadFstByType(*loader_, type, path);
  if (!loaded) return nullptr;
  return ConstStdFstPtr(loaded.get(), [loaded](const fst::StdFst*) {});
}

}  // namespace ravix
