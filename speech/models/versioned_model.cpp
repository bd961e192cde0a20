/*
 * Builds enrollment profiles on top of the versioned model, from either a one-row i-vector matrix
 * or i-vector statistics, and stamps both with the profile content type.
 */
#include "ravix/models/versioned_model.h"

namespace ravix {

const std::string EnrollmentProfile::MODEL_TYPE = "enrollment_profile";

IVectorMatrixContainer::IVectorMatrixContainer(const kaldi::Matrix<float>& iVectorMatrix) : matrix_(iVectorMatrix) {
  RAVIX_ASSERT(iVectorMatrix.NumRows() == 1);
}

namespace {

EngineCompatibilityInfo profileEngineInfo(uint32_t version) {
  EngineCompatibilityInfo info;
  info.version = version;
  info.contentType = EnrollmentProfile::MODEL_TYPE;
  return info;
}

}  // namespace

EnrollmentProfile::EnrollmentProfile(const EnrollmentProfileProperties& properties,
                                     boost::shared_ptr<IVectorMatrixContainer> container,
                                     uint32_t engineCompatibility)
    : VersionedModel<2, 1>(properties.modelCompatibility, profileEngineInfo(engineCompatibility)),
      container_(std::move(container)),
      properties_(properties) {}

// Leaves container_ unset. The const cast lets extraData_ hold the caller's object, shared and not
// copied, so changes made through it reach other holders. The assertion tests the member because
// stats was moved from.
EnrollmentProfile::EnrollmentProfile(const EnrollmentProfileProperties& properties,
                                     boost::shared_ptr<const IVectorStats> stats)
    : VersionedModel<2, 1>(properties.modelCompatibility, profileEngineInfo(ENGINE_COMPATIBILITY)),
      properties_(properties),
      extraData_(boost::const_pointer_cast<IVectorStats>(std::move(stats))) {
  RAVIX_ASSERT(extraData_);
}

}  // namespace ravix
