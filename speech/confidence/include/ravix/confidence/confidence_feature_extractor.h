// The feature extractors of the confidence tasks: an extractor is fed the
// metadata events of one scored unit in recorded order and then appends its
// values to a feature vector; a factory creates extractors in their initial
// state, holds only configuration and is shared across threads.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API ConfidenceFeatureProducer {
 public:
  virtual ~ConfidenceFeatureProducer();
  virtual std::string name() const = 0;
  // The number of values extractFeatures appends.
  virtual int32_t dimension() const { return 1; }
  // Appends exactly dimension() values; what is already there stays.
  virtual void extractFeatures(std::vector<double>& features) = 0;
};

class RAVIX_API ConfidenceFeatureExtractor : public ConfidenceFeatureProducer, public MetaDataElementVisitor {};

class RAVIX_API ConfidenceFeatexFactory {
 public:
  virtual ~ConfidenceFeatexFactory();
  virtual boost::shared_ptr<ConfidenceFeatureExtractor> create() const = 0;
};

}  // namespace ravix
