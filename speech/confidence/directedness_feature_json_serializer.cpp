/*
 * Writes JSON records one after another to an output stream shared with the caller, and logs only
 * the first failed write.
 */
#include "ravix/confidence/directedness_feature_json_serializer.h"

#include <stdexcept>
#include <utility>

#include "ravix/system/json_files.h"
#include "ravix/util/logging.h"

namespace ravix {

DirectednessFeatureJsonSerializer::DirectednessFeatureJsonSerializer(boost::shared_ptr<std::ostream> out)
    : mOut(std::move(out)) {
  // Tests the member, since the move has already emptied the parameter.
  if (!mOut) throw std::invalid_argument("The directedness feature dump needs an output stream.");
}

void DirectednessFeatureJsonSerializer::write(const boost::shared_ptr<Json>& record) {
  writeJsonRecord(mOut, record);
  if (mOut->good() || mFailureReported) return;
  mFailureReported = true;
  util::logMessage(util::LOG_ERROR, "Writing the directedness feature dump failed; later records are lost.");
}

}  // namespace ravix
