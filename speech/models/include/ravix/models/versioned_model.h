// Per-user models that travel between the engine and its client as one
// archive of named byte blobs: the container, its enrollment-profile form
// and the one-row i-vector matrix such a profile carries.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/adaptation/ivector_stats.h"
#include "ravix/models/pdc_archive.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/located_error.h"
#include "ravix_export.h"

namespace ravix {

// Accepts archives of engine versions MinVersion to Version.
template <unsigned Version, unsigned MinVersion>
class VersionedModel {
 public:
  using Blob = std::vector<unsigned char>;
  using const_iterator = PdcArchive::Files::const_iterator;

  // A new model: writes the meta file from the two records.
  VersionedModel(const ModelCompatibilityInfo& model, const EngineCompatibilityInfo& engine, std::string extra = "")
      : extra_(std::move(extra)) {
    archive_.writeMetaFile(engine, model);
  }

  // A model read back from its bytes: the archive must hold `contentType`
  // of an accepted version; with `staticModel` its model compatibility id
  // must suit it (ModelCompatibilityInfo::verifyModelCompatibility).
  VersionedModel(const Blob& bytes, const std::string& contentType,
                 const boost::optional<ModelCompatibilityInfo>& staticModel = boost::none)
      : archive_(bytes.data(), checkedSize(bytes), contentType) {
    verify(contentType, staticModel);
  }

  // A model over its own copy of an archive already read, with the same
  // checks.
  VersionedModel(const PdcArchive& archive, const std::string& contentType,
                 const boost::optional<ModelCompatibilityInfo>& staticModel)
      : archive_(archive) {
    verify(contentType, staticModel);
  }

  virtual ~VersionedModel() = default;
  VersionedModel(const VersionedModel&) = delete;
  VersionedModel& operator=(const VersionedModel&) = delete;

  virtual size_t getBlobCount() const { return archive_.files().size(); }
  virtual const_iterator blobsBegin() const { return archive_.files().begin(); }
  virtual const_iterator blobsEnd() const { return archive_.files().end(); }
  virtual const Blob& getBlob(const std::string& name) const {
    const auto found = archive_.files().find(name);
    if (found == archive_.files().end()) RAVIX_THROW_AT("Missing blob name '" + name + "'");
    return found->second;
  }
  virtual bool hasBlob(const std::string& name) const { return archive_.files().count(name) != 0; }
  virtual void write(Blob& out) const { Archiver::write(archive_.files(), out); }
  virtual void setBlob(const std::string& name, const Blob& bytes) { archive_.files()[name] = bytes; }
  virtual void removeBlob(const std::string& name) { archive_.files().erase(name); }
  virtual EngineCompatibilityInfo getEngineCompatibilityInfo() const { return archive_.engineCompatibility(); }
  virtual ModelCompatibilityInfo getModelCompatibilityInfo() const { return archive_.modelCompatibility(); }
  virtual const std::string& getExtra() const { return extra_; }

 private:
  static int checkedSize(const Blob& bytes) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw std::runtime_error("Versioned model blob too large");
    return static_cast<int>(bytes.size());
  }
  void verify(const std::string& contentType, const boost::optional<ModelCompatibilityInfo>& staticModel) const {
    archive_.engineCompatibility().verifyEngineCompatibility(MinVersion, Version, contentType);
    if (staticModel) ModelCompatibilityInfo::verifyModelCompatibility(archive_.modelCompatibility(), *staticModel);
  }

  PdcArchive archive_;
  std::string extra_;
};

// The settings a creator hands in for an enrollment profile.
struct EnrollmentProfileProperties {
  ModelCompatibilityInfo modelCompatibility;
};

// An i-vector as a matrix of exactly one row.
class RAVIX_API IVectorMatrixContainer {
 public:
  explicit IVectorMatrixContainer(const kaldi::Matrix<float>& iVectorMatrix);
  const kaldi::Matrix<float>& matrix() const { return matrix_; }

 private:
  kaldi::Matrix<float> matrix_;
};

class RAVIX_API EnrollmentProfile : public VersionedModel<2, 1> {
 public:
  static const std::string MODEL_TYPE;  // "enrollment_profile"
  static constexpr uint32_t ENGINE_COMPATIBILITY = 2;

  EnrollmentProfile(const EnrollmentProfileProperties& properties,
                    boost::shared_ptr<IVectorMatrixContainer> container,
                    uint32_t engineCompatibility = ENGINE_COMPATIBILITY);
  // A profile of decaying i-vector statistics (no i-vector matrix).
  EnrollmentProfile(const EnrollmentProfileProperties& properties, boost::shared_ptr<const IVectorStats> stats);
  const boost::shared_ptr<IVectorMatrixContainer>& container() const { return container_; }
  // The statistics of a statistics profile; null otherwise.
  boost::shared_ptr<const IVectorStats> ivectorStats() const {
    return boost::static_pointer_cast<const IVectorStats>(extraData_);
  }
  const EnrollmentProfileProperties& properties() const { return properties_; }

 private:
  boost::shared_ptr<IVectorMatrixContainer> container_;
  EnrollmentProfileProperties properties_;
  boost::shared_ptr<void> extraData_;  // filled by other builders only
};

}  // namespace ravix
