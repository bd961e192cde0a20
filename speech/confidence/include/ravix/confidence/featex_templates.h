// The two extractor shapes most confidence features are made of: a
// statistic over a value of every event of one kind (of one decoder
// sub-unit), and the value of the last event of one kind. The accessor
// reads the value from the event. Names are literals: an extractor is made
// for every scored unit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ravix/confidence/confidence_featex.h"
#include "ravix/confidence/featex_allocation.h"
#include "ravix/decoder/lattice_search_statistics.h"

namespace ravix {

// A factory's create() and createIn() from its one template of making,
// `template <typename Maker> typename Maker::Made make(const Maker&) const`.
#define RAVIX_FEATEX_MADE_BOTH_WAYS(Factory)                                                 \
  boost::shared_ptr<ConfidenceFeatureExtractor> Factory::create() const {                     \
    return make(SharedFeatexMaker{});                                                         \
  }                                                                                           \
  ConfidenceFeatureExtractor* Factory::createIn(FeatexArena& arena) const { return make(ArenaFeatexMaker{arena}); }

// A reader of events of one class passing them to the take() of its
// extractors' class, for the kind of that class's events.
template <typename Extractor, typename Event>
FeatexReader featexReaderOf(FeatexEventKind kind) {
  if (kind != FeatexEventKindOf<Event>::value) return nullptr;
  return [](ConfidenceFeatureExtractor* const* components, uint32_t count, const MetaDataElement& e,
            int32_t subunit) {
    const auto& event = static_cast<const Event&>(e);
    for (uint32_t i = 0; i < count; ++i) static_cast<Extractor*>(components[i])->take(event, subunit);
  };
}

// The value a function reads from the event, fixed with the type.
template <typename Event, double (*accessor)(const Event&)>
struct FeatexFunctionAccess {
  double operator()(const Event& e) const { return accessor(e); }
};

// A count field of the search's emitting pass, chosen when made: the
// features of the several counts share one class, so that an aggregate
// passes a frame to all of them in one loop.
struct FeatexEmittingCountAccess {
  int64_t PerFrameProcessEmittingData::*count;
  double operator()(const PerFrameProcessEmittingData& e) const { return static_cast<double>(e.*count); }
};

template <typename Event, typename Access>
class EventStatisticsFeatex final : public ConfidenceFeatureExtractor {
 public:
  EventStatisticsFeatex(const char* name, const FeatexStatistic& statistic, FeatureTransform transform,
                        bool throwIfNoData, int32_t subunitIndex, Access access = Access{})
      : mName(name),
        mAccess(access),
        mStreamed(statistic.streamed),
        mTransform(transform),
        mThrowIfNoData(throwIfNoData),
        mSubunitIndex(subunitIndex) {
    // Only a statistic that does not stream keeps the values.
    if (mStreamed == StreamedStatistic::LIST) mStatistic = statistic.function;
  }
  ~EventStatisticsFeatex() override {
    if (mValues.capacity() != 0) giveBackFeatexValues(std::move(mValues));
  }

  std::string name() const override { return mName + ("_" + std::to_string(mSubunitIndex)); }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<Event>(); }
  FeatexReader reader(FeatexEventKind kind) const override { return featexReaderOf<EventStatisticsFeatex, Event>(kind); }
  // A streamed statistic keeps no list of values.
  bool holdsNothing() const override { return mStreamed != StreamedStatistic::LIST; }

  void visit(const Event& e) override { take(e, e.subunitIndex()); }
  void take(const Event& e, int32_t subunit) {
    if (subunit != mSubunitIndex) return;
    if (mStreamed != StreamedStatistic::LIST) {
      mAccumulated.add(mAccess(e));
      return;
    }
    // A list of the thread's for the first value: many units have none.
    if (mValues.capacity() == 0) mValues = takeFeatexValues();
    mValues.push_back(mAccess(e));
  }

  void extractFeatures(std::vector<double>& features) override {
    const bool streamed = mStreamed != StreamedStatistic::LIST;
    double value = 0;
    if (streamed ? mAccumulated.empty() : mValues.empty()) {
      logNoDataOnce(*this, mWarnedNoData);
      if (mThrowIfNoData) throw std::runtime_error(noDataMessage(name()));
    } else {
      value = streamed ? mAccumulated.value(mStreamed) : mStatistic(mValues);
    }
    features.push_back(applyFeatureTransform(mTransform, value));
  }

 private:
  const char* mName;
  Access mAccess;
  StreamedStatistic mStreamed;
  StatisticFunction mStatistic;
  StatisticAccumulator mAccumulated;
  FeatureTransform mTransform;
  std::vector<double> mValues;
  bool mThrowIfNoData = false;
  int32_t mSubunitIndex = 0;
  bool mWarnedNoData = false;
};

template <typename Event, double (*accessor)(const Event&)>
using MetaDataEventStatisticsFeatex = EventStatisticsFeatex<Event, FeatexFunctionAccess<Event, accessor>>;

template <typename Event, double (*accessor)(const Event&)>
class MetaDataSingleEventFeatex final : public ConfidenceFeatureExtractor {
 public:
  MetaDataSingleEventFeatex(const char* name, FeatureTransform transform, bool useSubunitIndex = false,
                            int32_t subunitIndex = 0)
      : mName(name), mTransform(transform), mUseSubunitIndex(useSubunitIndex), mSubunitIndex(subunitIndex) {}

  std::string name() const override {
    return mUseSubunitIndex ? mName + ("_" + std::to_string(mSubunitIndex)) : mName;
  }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<Event>(); }
  FeatexReader reader(FeatexEventKind kind) const override {
    return featexReaderOf<MetaDataSingleEventFeatex, Event>(kind);
  }
  bool holdsNothing() const override { return true; }

  void visit(const Event& e) override { take(e, e.subunitIndex()); }
  void take(const Event& e, int32_t subunit) {
    if (mUseSubunitIndex && subunit != mSubunitIndex) return;
    mValue = accessor(e);
  }

  void extractFeatures(std::vector<double>& features) override {
    features.push_back(applyFeatureTransform(mTransform, mValue));
  }

 private:
  const char* mName;
  FeatureTransform mTransform;
  bool mUseSubunitIndex;
  int32_t mSubunitIndex;
  double mValue = 0;
};

}  // namespace ravix
