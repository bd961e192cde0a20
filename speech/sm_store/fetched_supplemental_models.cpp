/*
 * Asks the recognition context's callback for supplemental models and turns the returned blobs
 * into model objects. A failed or inconsistent answer as a whole throws, while one unreadable blob
 * is logged, counted and skipped so that the others still load.
 */
#include "ravix/sm_store/fetched_supplemental_models.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/sm_store/supplemental_model_loading.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

void checkAnswer(const std::vector<std::string>& ids, const std::vector<std::string>& namespaces,
                 const std::vector<std::vector<uint8_t>>& blobs) {
  // The callback may leave out namespaces altogether, but a partial list is refused because the
  // three lists are read by the same index.
  const bool namespacesFit = namespaces.empty() || namespaces.size() == ids.size();
  if (blobs.size() == ids.size() && namespacesFit) return;
  throw std::runtime_error("Supplemental model callback returned " + std::to_string(ids.size()) + " ids, " +
                           std::to_string(namespaces.size()) + " namespaces and " + std::to_string(blobs.size()) +
                           " blobs");
}

// The blob's supplemental model; null for an archive of another kind
// (self-describing models are loaded by loadSupplementalModels).
boost::shared_ptr<SupplementalModel> readModel(const std::vector<uint8_t>& blob, const std::string& ns,
                                               const SupplementalFetchOptions& options) {
  // The archive takes its length as an int, so the size is checked before it is narrowed.
  if (blob.size() > static_cast<size_t>(INT32_MAX)) throw std::runtime_error("Supplemental blob too large");
  const PdcArchive archive(blob.data(), static_cast<int>(blob.size()), ns);
  if (archive.engineCompatibility().contentType != SupplementalModel::MODEL_TYPE) return nullptr;
  return boost::make_shared<SupplementalModel>(archive, options.staticModel);
}

}  // namespace

std::unique_ptr<FetchedSupplementalModels> fetchSupplementalModels(const RecognitionContext& context,
                                                                   const std::vector<std::string>& ids,
                                                                   const SupplementalFetchOptions& options) {
  auto fetched = std::make_unique<FetchedSupplementalModels>();
  // Callers get an empty result here, not null, and the callback is not invoked.
  if (ids.empty() || isVettingRecognition(context)) return fetched;
  std::vector<std::string> outIds;
  std::vector<std::string> outNamespaces;
  std::vector<std::vector<uint8_t>> outBlobs;
  const int status =
      context.makeSupplementalModelCallback(ids, options.compatibility, outIds, outNamespaces, outBlobs);
  if (status != 0) throw std::runtime_error("Supplemental model callback failed with status " + std::to_string(status));
  checkAnswer(outIds, outNamespaces, outBlobs);
  // Walks the ids the callback returned, not those requested. Of five blobs, one empty, one
  // corrupt, one of another kind and two good, two models come back and discarded is 1.
  for (size_t i = 0; i < outIds.size(); ++i) {
    const std::string ns = outNamespaces.empty() ? "" : cleanSupplementalNamespace(outNamespaces[i], outIds[i]);
    if (outBlobs[i].empty()) {
      util::logMessage(util::LOG_INFO, "No data for supplemental model " + outIds[i]);
      continue;
    }
    boost::shared_ptr<SupplementalModel> model;
    try {
      model = readModel(outBlobs[i], ns, options);
    } catch (const std::exception& e) {
      util::logMessage(util::LOG_ERROR, "Discarding supplemental model " + outIds[i] + ": " + e.what());
      ++fetched->discarded;
      continue;
    }
    // An archive of another kind is no failure, so it is left out of the discarded count.
    if (!model) continue;
    model->setId(outIds[i]);
    model->setNamespace(ns);
    fetched->modelsToUnpack.push_back(model);
    // Both lists share the same model object, so a change made through one is seen through the
    // other.
    if (options.readArtifacts) fetched->modelsWithArtifacts.push_back(model);
  }
  return fetched;
}

}  // namespace ravix
