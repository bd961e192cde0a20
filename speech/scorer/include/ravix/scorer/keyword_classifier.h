// Second-stage keyword classification: a classifier scores a keyword
// segment the spotter found and publishes the score to the spotter's
// monitors as a classification event. The external classifier leaves the
// decision to a program on pipes: one JSON line out, one number back.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "ravix/processing/processor.h"
#include "ravix/system/files.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

// The spotter's record of one keyword segment, which the spotters define;
// here it is what is serialised under "KeywordSegmentFeatures".
class RAVIX_API KeywordSegmentFeatures : public Json::JsonSerializable {
 public:
  ~KeywordSegmentFeatures() override;
};

class RAVIX_API KeywordFeatureVector : public Json::JsonSerializable {
 public:
  KeywordFeatureVector(boost::shared_ptr<KeywordSegmentFeatures> segmentFeatures,
                       boost::shared_ptr<std::vector<float>> values)
      : segmentFeatures_(std::move(segmentFeatures)), values_(std::move(values)) {}
  ~KeywordFeatureVector() override;
  const boost::shared_ptr<KeywordSegmentFeatures>& segmentFeatures() const { return segmentFeatures_; }
  const boost::shared_ptr<std::vector<float>>& values() const { return values_; }
  // The values as an array of numbers.
  Json::Ptr toJson() const override;

 private:
  boost::shared_ptr<KeywordSegmentFeatures> segmentFeatures_;
  boost::shared_ptr<std::vector<float>> values_;
};

// The spotters' mappers and normalisers, as the classifiers use them.
class RAVIX_API KeywordFeatureMapper {
 public:
  virtual ~KeywordFeatureMapper();
  virtual boost::shared_ptr<KeywordFeatureVector> map(const boost::shared_ptr<KeywordSegmentFeatures>& features) = 0;
  virtual void reset() {}
};

class RAVIX_API KeywordFeatureNormalizer {
 public:
  virtual ~KeywordFeatureNormalizer();
  virtual boost::shared_ptr<KeywordFeatureVector> normalize(const boost::shared_ptr<KeywordFeatureVector>& vector) = 0;
};

struct RAVIX_API ClassificationEvent {
  ClassificationEvent(boost::shared_ptr<KeywordFeatureVector> vector, float score_, float weight_, uint64_t position_)
      : featureVector(std::move(vector)), score(score_), weight(weight_), position(position_) {}
  boost::shared_ptr<KeywordFeatureVector> featureVector;
  float score;
  float weight;
  uint64_t position;
};

using ClassificationEventPtr = std::shared_ptr<const ClassificationEvent>;

class RAVIX_API KeywordClassifier : public ProcessorPublisher<ClassificationEventPtr> {
 public:
  ~KeywordClassifier() override;
  virtual void reset() = 0;
  virtual float classify(const boost::shared_ptr<KeywordSegmentFeatures>& segmentFeatures) = 0;
  // Called when the spotter is done with the classifier; nothing here.
  virtual void finish() {}

  // Publishes an event of this score (weight 1) for the segment, its
  // feature vector the score alone.
  void publishScore(const boost::shared_ptr<KeywordSegmentFeatures>& segmentFeatures, uint64_t position,
                    float score) const;
};

class RAVIX_API ExternalKeywordClassifier : public KeywordClassifier {
 public:
  // The mapper and normaliser may be null; a normaliser without a mapper
  // is not used.
  ExternalKeywordClassifier(boost::shared_ptr<PipeIOStreams> process, boost::shared_ptr<KeywordFeatureMapper> mapper,
                            boost::shared_ptr<KeywordFeatureNormalizer> normalizer)
      : process_(std::move(process)), mapper_(std::move(mapper)), normalizer_(std::move(normalizer)) {}

  void reset() override;
  // One request line, one reply line: the score. A program that has
  // ended or closed its pipe gives the pipe errors, never a SIGPIPE death.
  float classify(const boost::shared_ptr<KeywordSegmentFeatures>& segmentFeatures) override;

 private:
  std::string exchange(const std::string& request);

  boost::shared_ptr<PipeIOStreams> process_;
  boost::shared_ptr<KeywordFeatureMapper> mapper_;
  boost::shared_ptr<KeywordFeatureNormalizer> normalizer_;
};

}  // namespace ravix
