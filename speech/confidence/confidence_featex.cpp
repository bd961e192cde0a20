/*
 * Joins many feature extractors into one aggregate that passes each event only to the components
 * that consume its kind. A factory makes the components in the aggregate's arena, in the order of
 * its list of factories. Without a plan, it checks the names and works out the routes, which list
 * for each event kind the runs of components sharing a reader function. It then keeps the routes
 * and the arena size as a plan, and later aggregates reuse both while the list stays the same.
 * Statistic functions are also recognized here, so that some can be answered from running values.
 */
#include "ravix/confidence/confidence_featex.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "featex_accessors.h"
#include "ravix/confidence/featex_allocation.h"
#include "ravix/results/result_endpoint_events.h"
#include "ravix/util/histogram.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {
constexpr int kInfoLevel = 4;
}  // namespace

// Entry n holds log(1 + n), for example about 0.693 at index 1. The loop can start at 1 because
// the zeroed entry 0 already equals log1p(0).
const std::array<double, kWholeLog1pCount> kWholeLog1p = [] {
  std::array<double, kWholeLog1pCount> table{};
  for (size_t n = 1; n < kWholeLog1pCount; ++n) table[n] = std::log1p(static_cast<double>(n));
  return table;
}();

ConfidenceFeatureProducer::~ConfidenceFeatureProducer() = default;
// Null means that there is no direct reader for the kind, and the aggregate then uses the virtual
// visit.
FeatexReader ConfidenceFeatureExtractor::reader(FeatexEventKind) const { return nullptr; }
ConfidenceFeatexFactory::~ConfidenceFeatexFactory() = default;

namespace {

// An extractor of a factory that cannot make one in an arena, held by its
// pointer; passes on what the aggregate passes on.
class HeldFeatex : public ConfidenceFeatureExtractor {
 public:
  explicit HeldFeatex(boost::shared_ptr<ConfidenceFeatureExtractor> held) : mHeld(std::move(held)) {}
  std::string name() const override { return mHeld->name(); }
  int32_t dimension() const override { return mHeld->dimension(); }
  void extractFeatures(std::vector<double>& features) override { mHeld->extractFeatures(features); }
  // The reader function is not passed on, so the base's null applies and the held extractor gets
  // its events through visit, even if it has readers of its own.
  FeatexEventKinds consumedEvents() const override { return mHeld->consumedEvents(); }

  // Each event type needs its own line here: an event without one would not be handed to the held
  // extractor.
  void visit(const AcousticEmbeddingMetaDataEvent& e) override { mHeld->visit(e); }
  void visit(const ConfusionNetworkArcEvent& e) override { mHeld->visit(e); }
  void visit(const PerFrameEnergy& e) override { mHeld->visit(e); }
  void visit(const PerFrameCostEntropy& e) override { mHeld->visit(e); }
  void visit(const PerFrameProcessEmittingData& e) override { mHeld->visit(e); }
  void visit(const PerFrameProcessNonemittingData& e) override { mHeld->visit(e); }
  void visit(const NbestHypothesisGenerationEvent& e) override { mHeld->visit(e); }
  void visit(const TokenConfidenceEvent& e) override { mHeld->visit(e); }
  void visit(const HypothesisConfidenceEvent& e) override { mHeld->visit(e); }
  void visit(const UttConfidenceMetaDataEvent& e) override { mHeld->visit(e); }
  void visit(const PerFrameEndPointingData& e) override { mHeld->visit(e); }
  void visit(const UtteranceDecoderScoreEvent& e) override { mHeld->visit(e); }
  void visit(const DirectednessFrameFeatureEvent& e) override { mHeld->visit(e); }

 private:
  // Released only by this object's destructor. Freeing the arena's memory alone would not drop the
  // reference.
  boost::shared_ptr<ConfidenceFeatureExtractor> mHeld;
};

}  // namespace

// Fallback for factories that know only create: the arena holds a small wrapper, while the
// extractor itself stays where create put it.
ConfidenceFeatureExtractor* ConfidenceFeatexFactory::createIn(FeatexArena& arena) const {
  return arena.make<HeldFeatex>(create());
}

ConfidenceFeatexAggregate::ConfidenceFeatexAggregate() : mArena(0) {}

// The array of component pointers is taken first and has a fixed size, so no more than count
// components may be made in this arena.
ConfidenceFeatexAggregate::ConfidenceFeatexAggregate(size_t count, size_t bytes) : mArena(bytes) {
  mMade = mArena.room<ConfidenceFeatureExtractor*>(count);
}

// Components sit in arena memory, so their destructors are called by hand, the last made first.
// Once the routes are known, components that hold nothing are skipped. Those added later through
// addComponent are left to their shared pointers.
ConfidenceFeatexAggregate::~ConfidenceFeatexAggregate() {
  // Without routes (a name refused, a component added since), every one.
  if (mRoutes == nullptr) {
    for (size_t i = mMadeCount; i-- > 0;) mMade[i]->~ConfidenceFeatureExtractor();
    return;
  }
  const std::vector<uint32_t>& destroyed = mRoutes->destroyed;
  for (size_t i = destroyed.size(); i-- > 0;) mMade[destroyed[i]]->~ConfidenceFeatureExtractor();
}

namespace {

using PlainStatistic = double (*)(const std::vector<double>&);

// target yields a pointer only when the stored callable has exactly this function pointer type. A
// lambda or functor therefore ends up as LIST, even if it computes a sum, and so does a function
// not named here.
StreamedStatistic streamedOf(const StatisticFunction& f) {
  const PlainStatistic* plain = f.target<PlainStatistic>();
  if (plain == nullptr) return StreamedStatistic::LIST;
  if (*plain == sumStatistic) return StreamedStatistic::SUM;
  if (*plain == meanStatistic) return StreamedStatistic::MEAN;
  if (*plain == minStatistic) return StreamedStatistic::MIN;
  if (*plain == productStatistic) return StreamedStatistic::PRODUCT;
  if (*plain == geometricMeanStatistic) return StreamedStatistic::GEOMETRIC_MEAN;
  if (*plain == lastStatistic) return StreamedStatistic::LAST;
  return StreamedStatistic::LIST;
}

}  // namespace

// The kind is read from the member because the argument has already been moved from. This needs
// function to be declared before streamed, since members are initialized in declaration order.
FeatexStatistic::FeatexStatistic(StatisticFunction f) : function(std::move(f)), streamed(streamedOf(function)) {}

// The two means divide by the count, so at least one value must have been added. With a count of
// 2, a sum of 10 gives a mean of 5 and a product of 16 a geometric mean of 4.
double StatisticAccumulator::value(StreamedStatistic statistic) const {
  const double n = static_cast<double>(mCount);
  switch (statistic) {
    case StreamedStatistic::SUM:
      return mSum;
    case StreamedStatistic::MEAN:
      return mSum / n;
    case StreamedStatistic::MIN:
      return mMin;
    case StreamedStatistic::PRODUCT:
      return mProduct;
    case StreamedStatistic::GEOMETRIC_MEAN:
      return std::pow(mProduct, 1.0 / n);
    case StreamedStatistic::LAST:
    case StreamedStatistic::LIST:
      break;
  }
  return mLast;
}

// The sub-unit is read once for all the readers of the event. Inlined into
// each visit: it runs for every event of every unit.
template <typename Event>
inline __attribute__((always_inline)) void ConfidenceFeatexAggregate::forward(const Event& e) {
  // Routes are built on the first event if the aggregate was made without them or lost them
  // through addComponent.
  const Routes& r = mRoutes != nullptr ? *mRoutes : routed();
  constexpr size_t kind = static_cast<size_t>(FeatexEventKindOf<Event>::value);
  // The runs of a kind end where those of the next kind begin; the array has one extra entry to
  // close the last kind.
  const uint32_t end = r.begin[kind + 1];
  uint32_t i = r.begin[kind];
  // Leaving early also spares the sub-unit lookup for events that no component consumes.
  if (i == end) return;
  const int32_t subunit = e.subunitIndex();
  for (; i < end; ++i) {
    const Run& run = r.runs[i];
    if (run.read != nullptr) {
      // One call serves the whole run: the reader gets the first slot and the number of
      // neighbouring slots.
      run.read(mRouted + run.first, run.count, e, subunit);
    } else {
      // Runs without a reader are never merged in routed, so they hold exactly one component and
      // visiting the first is enough.
      mRouted[run.first]->visit(e);
    }
  }
}

void ConfidenceFeatexAggregate::visit(const AcousticEmbeddingMetaDataEvent& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const ConfusionNetworkArcEvent& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const PerFrameEnergy& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const PerFrameCostEntropy& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const PerFrameProcessEmittingData& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const PerFrameProcessNonemittingData& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const NbestHypothesisGenerationEvent& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const TokenConfidenceEvent& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const HypothesisConfidenceEvent& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const UttConfidenceMetaDataEvent& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const PerFrameEndPointingData& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const UtteranceDecoderScoreEvent& e) { forward(e); }
void ConfidenceFeatexAggregate::visit(const DirectednessFrameFeatureEvent& e) { forward(e); }

int32_t ConfidenceFeatexAggregate::dimension() const {
  int32_t total = 0;
  for (size_t i = 0; i < componentCount(); ++i) total += component(i)->dimension();
  return total;
}

// Values are appended in component order, so the position of a feature in the vector depends on
// the order of the components before it.
void ConfidenceFeatexAggregate::extractFeatures(std::vector<double>& features) {
  for (size_t i = 0; i < componentCount(); ++i) component(i)->extractFeatures(features);
}

// The union of all components' kinds, so an aggregate used as a component of another one is sent
// what its own parts need.
FeatexEventKinds ConfidenceFeatexAggregate::consumedEvents() const {
  FeatexEventKinds kinds = 0;
  for (size_t i = 0; i < componentCount(); ++i) kinds |= component(i)->consumedEvents();
  return kinds;
}

std::vector<const ConfidenceFeatureExtractor*> ConfidenceFeatexAggregate::getComponents() const {
  std::vector<const ConfidenceFeatureExtractor*> all;
  for (size_t i = 0; i < componentCount(); ++i) all.push_back(component(i));
  return all;
}

// The argument before is the number of components that precede the new one. An aggregate made from
// a plan has no names yet, so they are collected first; stopping at before keeps the new component
// from being compared with itself. Its name is stored only once it has passed.
void ConfidenceFeatexAggregate::checkName(const ConfidenceFeatureExtractor& added, size_t before) {
  // Components the factory made unchecked have their names taken now.
  for (size_t i = mNames.size(); i < before; ++i) mNames.push_back(component(i)->name());
  std::string name = added.name();
  for (const std::string& present : mNames) {
    if (present == name) {
      throw std::runtime_error("Attempted to add component feature extractor " + name +
                               " which is already in the aggregate " + kName);
    }
  }
  mNames.push_back(std::move(name));
}

void ConfidenceFeatexAggregate::addComponent(const boost::shared_ptr<ConfidenceFeatureExtractor>& component) {
  checkName(*component, componentCount());
  mAdded.reserve(mAdded.size() + 1);
  mAdded.push_back(component);
  // The old routes do not list the new component, so they are dropped and the next event builds
  // new ones. Only this aggregate's share is given up: a plan's routes remain for the others.
  mKeptRoutes.reset();
  mRoutes = nullptr;
}

// Lists, for each kind in turn, the consuming components and cuts them into runs. If components 0,
// 1 and 2 consume the first kind, 0 and 1 share a reader and 2 has none, the runs are {reader, 0,
// 2} and {null, 2, 1}. Components added later are routed as well, but only those made in the arena
// can enter the list to be destroyed.
const ConfidenceFeatexAggregate::Routes& ConfidenceFeatexAggregate::routed() {
  auto made = std::make_shared<Routes>();
  const size_t count = componentCount();
  std::vector<FeatexEventKinds> kinds;
  kinds.reserve(count);
  for (size_t c = 0; c < count; ++c) kinds.push_back(component(c)->consumedEvents());
  for (size_t k = 0; k < kKinds; ++k) {
    const auto kind = static_cast<FeatexEventKind>(k);
    made->begin[k] = static_cast<uint32_t>(made->runs.size());
    for (size_t c = 0; c < count; ++c) {
      if ((kinds[c] & featexEventBit(kind)) == 0) continue;
      // This is a slot in the routed list, not a component number: a component takes one slot for
      // each kind it consumes.
      const auto at = static_cast<uint32_t>(made->components.size());
      made->components.push_back(static_cast<uint32_t>(c));
      const FeatexReader read = component(c)->reader(kind);
      // Keeps the first component of a kind from being joined to the last run of the kind before,
      // even if the reader is the same.
      const bool runs = made->runs.size() > made->begin[k];
      if (read != nullptr && runs && made->runs.back().read == read) {
        ++made->runs.back().count;
      } else {
        made->runs.push_back(Run{read, at, 1});
      }
    }
  }
  made->begin[kKinds] = static_cast<uint32_t>(made->runs.size());
  for (size_t c = 0; c < mMadeCount; ++c)
    if (!mMade[c]->holdsNothing()) made->destroyed.push_back(static_cast<uint32_t>(c));
  mRoutes = made.get();
  mKeptRoutes = std::move(made);
  // Sized before its address is handed out, because growing it afterwards would leave mRouted
  // pointing at freed memory.
  mOwnRouted.resize(mRoutes->components.size());
  pointRouted(mOwnRouted.data());
  return *mRoutes;
}

// Turns the component numbers of the routes into this aggregate's own pointers. Routes hold
// numbers only, which is what lets many aggregates share them.
void ConfidenceFeatexAggregate::pointRouted(ConfidenceFeatureExtractor** room) {
  for (size_t i = 0; i < mRoutes->components.size(); ++i) room[i] = component(mRoutes->components[i]);
  mRouted = room;
}

// The acquire load pairs with the release store in create, so a plan seen here is completely
// filled. The factories are compared in order, because the routes refer to components by position.
const AggregateFeatexFactory::Plan* AggregateFeatexFactory::currentPlan() const {
  const Plan* const plan = mPlan.load(std::memory_order_acquire);
  if (!plan || plan->factories.size() != factories.size()) return nullptr;
  for (size_t i = 0; i < factories.size(); ++i)
    if (plan->factories[i] != factories[i]) return nullptr;
  return plan;
}

boost::shared_ptr<ConfidenceFeatureExtractor> AggregateFeatexFactory::create() const {
  const size_t count = factories.size();
  if (const Plan* const plan = currentPlan()) {
    auto aggregate = makeFeatex<ConfidenceFeatexAggregate>(count, plan->bytes);
    for (const auto& factory : factories)
      aggregate->mMade[aggregate->mMadeCount++] = factory->createIn(aggregate->mArena);
    // Sharing ownership keeps the routes alive for the aggregate even if the factory goes first.
    aggregate->mKeptRoutes = plan->routes;
    aggregate->mRoutes = plan->routes.get();
    aggregate->pointRouted(aggregate->mArena.room<ConfidenceFeatureExtractor*>(plan->routes->components.size()));
    return aggregate;
  }
  // Names, kinds read and room taken depend on the factories only: what
  // holds for this aggregate holds for every later one.
  auto aggregate = makeFeatex<ConfidenceFeatexAggregate>(count, 0);
  for (const auto& factory : factories) {
    // Destroyed with the aggregate once it is counted, even when its name
    // is refused.
    ConfidenceFeatureExtractor* const made = factory->createIn(aggregate->mArena);
    aggregate->mMade[aggregate->mMadeCount++] = made;
    aggregate->checkName(*made, aggregate->mMadeCount - 1);
  }
  auto plan = std::make_unique<Plan>();
  plan->factories = factories;
  // Done now rather than at the first event, because the plan needs the routes and the number of
  // their slots.
  aggregate->routed();
  plan->routes = aggregate->mKeptRoutes;
  // With room for the routes' components after the components.
  constexpr size_t kPointer = alignof(ConfidenceFeatureExtractor*);
  // Rounds the used bytes up to pointer alignment and adds the slots. With 8-byte pointers, 100
  // bytes used and 5 slots, that is 104 + 40 = 144.
  plan->bytes = (aggregate->mArena.used() + kPointer - 1) / kPointer * kPointer +
                plan->routes->components.size() * sizeof(ConfidenceFeatureExtractor*);
  // Threads that find no plan at the same time each build one, and the last stored is used from
  // then on. The others stay in the list, since a thread may still be reading through the raw
  // pointer it loaded. Each plan is allocated separately, so its address survives growth of the
  // list.
  std::lock_guard<std::mutex> lock(mPlansMutex);
  mPlans.push_back(std::move(plan));
  mPlan.store(mPlans.back().get(), std::memory_order_release);
  return aggregate;
}

std::string noDataMessage(const std::string& extractorName) {
  return "No data for ASR confidence feature extractor " + extractorName;
}

void logNoDataOnce(const ConfidenceFeatureProducer& extractor, bool& warned) {
  if (warned) return;
  // Set before the level is checked, so a message dropped at this level is not tried again with
  // the same flag.
  warned = true;
  // Dropped lines are not built: many tokens have no frames.
  if (util::logLevelWritten(kInfoLevel)) util::logMessage(kInfoLevel, noDataMessage(extractor.name()));
}

}  // namespace ravix
