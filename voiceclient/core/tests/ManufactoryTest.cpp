// The manufactory's typed layer: adding recipes, merging cook books,
// caches and lookups, with the cook book's events and reasons.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "port/testing/log_capture.h"
#include "vantor/core/Manufactory.h"

namespace {

using namespace orlinClientSDK::ocsdkManufactory;
using namespace orlinClientSDK::ocsdkManufactory::internal;
using orlinClientSDK::qvxCommon::utils::TypeIndex;
using port::testing::LogCapture;

// Engines from makeEngine carry a running number in id. Those from otherEngine and
// makeTaggedEngine keep 0, so id also hints at which factory ran.
struct Engine {
    virtual ~Engine() = default;
    int id = 0;
};
struct Wheel {};
struct Car {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Wheel> wheel;
};
struct Tag {};

// Atomic because factories can run on several threads at once in the concurrency test. SetUp
// returns both counters to zero, so every count is relative to the current test.
std::atomic<int> enginesMade{0};
std::atomic<int> carsMade{0};

std::shared_ptr<Engine> makeEngine() {
    // Slow enough that racing requests meet inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto engine = std::make_shared<Engine>();
    // The pre-increment yields the value this very call produced, so two racing calls could not
    // hand out the same id. After a reset the first engine gets 1.
    engine->id = ++enginesMade;
    return engine;
}
// Same product type as makeEngine but another function, which makes the two recipes conflict. It
// leaves enginesMade untouched.
std::shared_ptr<Engine> otherEngine() { return std::make_shared<Engine>(); }
std::shared_ptr<Wheel> makeWheel() { return std::make_shared<Wheel>(); }
// One dependency is taken by const reference and the other by value; the book resolves both forms
// to the plain shared_ptr product.
std::shared_ptr<Car> makeCar(const std::shared_ptr<Engine>& engine, std::shared_ptr<Wheel> wheel) {
    ++carsMade;
    auto car = std::make_shared<Car>();
    car->engine = engine;
    car->wheel = std::move(wheel);
    return car;
}
// Its engine dependency can be met, so an empty result comes from the factory itself and not from
// a missing recipe.
std::shared_ptr<Car> noCar(std::shared_ptr<Engine>) { return nullptr; }
// The engine parameter is unused but still a dependency: a book with this factory needs an engine
// recipe before it can deliver a wheel.
std::unique_ptr<Wheel> makeUniqueWheel(std::shared_ptr<Engine>) { return std::make_unique<Wheel>(); }
// The tag makes this a product type of its own, so it can sit in one book beside a recipe for the
// plain shared_ptr<Engine>.
Annotated<Tag, Engine> makeTaggedEngine() { return Annotated<Tag, Engine>(std::make_shared<Engine>()); }

// T has to be the whole product type, such as std::shared_ptr<Wheel> and not Wheel, because that
// is the type the log messages name.
template <typename T>
std::string nameOf() {
    return TypeIndex::getTypeIndex<T>().getName();
}

class TypedManufactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        enginesMade = 0;
        carsMade = 0;
    }
};

TEST_F(TypedManufactoryTest, ProductsAreMadeFromTheirDependenciesOncePerManufactory) {
    CookBook book;
    book.addRetainedFactory(&makeEngine).addRetainedFactory(&makeWheel).addRequiredFactory(&makeCar);
    auto manufactory = RuntimeManufactory::create(book);
    ASSERT_TRUE(manufactory);
    // The required car was made at creation, with the engine it shares.
    EXPECT_EQ(carsMade, 1);
    auto car = manufactory->get<std::shared_ptr<Car>>();
    ASSERT_TRUE(car);
    // The lookup returns the engine that was made for the car, so enginesMade stays at 1 even
    // though the engine was needed twice.
    EXPECT_EQ(car->engine, manufactory->get<std::shared_ptr<Engine>>());
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(carsMade, 1);
    // Another manufactory of the same book makes its own.
    auto second = RuntimeManufactory::create(book);
    ASSERT_TRUE(second);
    // The first engine is still held through car, so the second cannot have received the same
    // address by reuse.
    EXPECT_NE(second->get<std::shared_ptr<Engine>>(), car->engine);
}

TEST_F(TypedManufactoryTest, InstancesCallablesAnnotatedAndUniqueProducts) {
    auto given = std::make_shared<Wheel>();
    // The lambda below captures this by reference, so it is declared before the book and
    // manufactory and outlives both.
    int calls = 0;
    CookBook book;
    book.addInstance(given)
        .addRetainedFactory([&calls](std::shared_ptr<Wheel> wheel) -> std::shared_ptr<Engine> {
            ++calls;
            auto engine = std::make_shared<Engine>();
            // The id reports whether the wheel arrived: 7 for a wheel, 0 for null. Reading 7 later
            // proves that the instance was injected.
            engine->id = wheel ? 7 : 0;
            return engine;
        })
        .addRetainedFactory(&makeTaggedEngine)
        .addUniqueFactory(&makeUniqueWheel);
    auto manufactory = RuntimeManufactory::create(book);
    ASSERT_TRUE(manufactory);
    EXPECT_EQ(manufactory->get<std::shared_ptr<Wheel>>(), given);
    EXPECT_EQ(manufactory->get<std::shared_ptr<Engine>>()->id, 7);
    EXPECT_EQ(manufactory->get<std::shared_ptr<Engine>>()->id, 7);
    // Two lookups, one call: the lambda's engine is retained after the first.
    EXPECT_EQ(calls, 1);
    auto tagged = manufactory->get<Annotated<Tag, Engine>>();
    ASSERT_TRUE(tagged);
    EXPECT_NE(tagged.get(), manufactory->get<std::shared_ptr<Engine>>().get());
    auto first = manufactory->get<std::unique_ptr<Wheel>>();
    auto second = manufactory->get<std::unique_ptr<Wheel>>();
    ASSERT_TRUE(first && second);
    // Both wheels are alive here, so different addresses mean two separate objects.
    EXPECT_NE(first.get(), second.get());
}

TEST_F(TypedManufactoryTest, ConflictingRecipesInvalidateTheBookForGood) {
    LogCapture capture;
    auto one = std::make_shared<Wheel>();
    CookBook book;
    // Adding the same pointer or the same function again counts as equivalent and is accepted
    // without a log entry.
    book.addInstance(one).addInstance(one).addRetainedFactory(&makeEngine).addRetainedFactory(&makeEngine);
    EXPECT_TRUE(book.checkIsValid("test"));
    // Has to run before the first conflict below, whose message contains this very text.
    EXPECT_FALSE(capture.contains("Failed"));

    // A second Wheel object for a type that already has an instance is a conflict, even though the
    // two wheels hold the same nothing.
    book.addInstance(std::make_shared<Wheel>());
    EXPECT_TRUE(capture.containsAll(
        {"CookBook", "addInstanceFailed", "non-isEquivalent instance ", nameOf<std::shared_ptr<Wheel>>()}));
    EXPECT_FALSE(book.checkIsValid("test"));
    // makeCar conflicts with nothing in the book, yet it is refused like otherEngine: once a book
    // is invalid, the validity check turns down further additions and names the method that was
    // called.
    book.addRetainedFactory(&otherEngine).addRequiredFactory(&makeCar);
    EXPECT_TRUE(capture.containsAll({"checkIsValidFailed", "addRetainedFactory"}));
    EXPECT_TRUE(capture.containsAll({"checkIsValidFailed", "addRequiredFactory"}));
    EXPECT_FALSE(RuntimeManufactory::create(book));

    // Each further kind of conflict gets a fresh book, because an invalid one would report its
    // invalidity instead of the new conflict.
    CookBook factories;
    factories.addRetainedFactory(&makeEngine).addRetainedFactory(&otherEngine);
    EXPECT_TRUE(capture.containsAll(
        {"addRetainedFactoryFailed", "non-isEquivalent recipe ", nameOf<std::shared_ptr<Engine>>()}));
    CookBook required;
    // Both functions produce shared_ptr<Car>, so being required does not exempt them from the
    // one-recipe rule.
    required.addRequiredFactory(&makeCar).addRequiredFactory(&noCar);
    EXPECT_TRUE(
        capture.containsAll({"addRequiredFactoryFailed", "non-isEquivalent recipe ", nameOf<std::shared_ptr<Car>>()}));
}

TEST_F(TypedManufactoryTest, TwoRequiredFactoriesOfATypeGiveOneCheck) {
    CookBook book;
    book.addRetainedFactory(&makeEngine)
        .addRetainedFactory(&makeWheel)
        .addRequiredFactory(&makeCar)
        .addRequiredFactory(&makeCar);
    CookBook merged;
    merged.addCookBook(book);
    auto manufactory = RuntimeManufactory::create(merged);
    ASSERT_TRUE(manufactory);
    // No car has been asked for yet, so the count of 1 shows that the required mark survived the
    // merge and the car was made during creation.
    EXPECT_EQ(carsMade, 1);
    // A required product that comes out empty fails the creation.
    CookBook empty;
    // The engine recipe is present, so creation fails on the null car alone.
    empty.addRetainedFactory(&makeEngine).addRequiredFactory(&noCar);
    LogCapture capture;
    EXPECT_FALSE(RuntimeManufactory::create(empty));
    EXPECT_TRUE(capture.containsAll({"RuntimeManufactory", "createFailed", "requiredGetFailed"}));
}

TEST_F(TypedManufactoryTest, MergingKeepsEquivalentRecipesAndRefusesOthersOrInvalidBooks) {
    CookBook engines;
    engines.addRetainedFactory(&makeEngine);
    CookBook cars;
    cars.addRetainedFactory(&makeEngine).addRetainedFactory(&makeWheel).addRequiredFactory(&makeCar);
    CookBook book;
    // Both books bring makeEngine. The second merge meets a recipe it already has, finds it
    // equivalent and keeps one.
    book.addCookBook(engines).addCookBook(cars);
    EXPECT_TRUE(book.checkIsValid("merge"));
    EXPECT_TRUE(RuntimeManufactory::create(book));

    LogCapture capture;
    CookBook other;
    other.addRetainedFactory(&otherEngine);
    // The conflict is provoked on a copy, so that the original can be checked afterwards.
    CookBook clash(book);
    clash.addCookBook(other);
    EXPECT_TRUE(capture.containsAll({"addCookBookFailed", "isEquivalentFailed"}));
    EXPECT_FALSE(clash.checkIsValid("merge"));
    EXPECT_TRUE(book.checkIsValid("merge"));  // the copy went invalid alone

    CookBook invalid;
    invalid.addRetainedFactory(&makeEngine).addRetainedFactory(&otherEngine);
    CookBook receiving;
    // The receiving book is empty, so nothing can conflict. It turns invalid purely because the
    // merged book already was.
    receiving.addCookBook(invalid);
    EXPECT_TRUE(capture.containsAll({"addCookBookFailed", "invalid component"}));
    EXPECT_FALSE(receiving.checkIsValid("merge"));
}

TEST_F(TypedManufactoryTest, AProductWithoutARecipeIsEmptyAndInvalidatesTheBook) {
    CookBook book;
    book.addRetainedFactory(&makeEngine);
    // Creation succeeds although there is no wheel recipe: nothing required depends on a wheel, so
    // the gap shows up at lookup.
    auto manufactory = RuntimeManufactory::create(book);
    ASSERT_TRUE(manufactory);
    LogCapture capture;
    EXPECT_FALSE(manufactory->get<std::shared_ptr<Wheel>>());
    EXPECT_TRUE(
        capture.containsAll({"createPointerCacheFailed", "no Recipe for type", nameOf<std::shared_ptr<Wheel>>()}));
    // From now on the manufactory's book is invalid: what was made stays,
    // nothing new is made.
    EXPECT_FALSE(manufactory->get<std::shared_ptr<Car>>());
    EXPECT_TRUE(capture.containsAll({"checkIsValidFailed", "createPointerCache"}));
    // The book handed out by the manufactory carries the invalid state, so it cannot start another
    // one.
    EXPECT_FALSE(RuntimeManufactory::create(manufactory->getCookBook()));
}

TEST_F(TypedManufactoryTest, ConcurrentRequestsShareARetainedProductAndGetUniqueOnesEach) {
    CookBook book;
    // The unique wheel depends on the engine, so each thread reaches the retained engine twice,
    // once directly and once through its wheel.
    book.addRetainedFactory(&makeEngine).addUniqueFactory(&makeUniqueWheel);
    auto manufactory = RuntimeManufactory::create(book);
    ASSERT_TRUE(manufactory);
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes to its own element and no reallocation
    // or lock is involved.
    std::vector<std::shared_ptr<Engine>> engines(kThreads);
    std::vector<std::unique_ptr<Wheel>> wheels(kThreads);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, because the loop variable moves on while the thread
        // runs; the rest is shared by reference.
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            engines[i] = manufactory->get<std::shared_ptr<Engine>>();
            wheels[i] = manufactory->get<std::unique_ptr<Wheel>>();
        });
    }
    // Releases the waiting threads together, so that their first requests overlap within the
    // engine factory's 5 ms sleep.
    go = true;
    // Joining comes before any reading: it makes the threads' writes visible here.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(enginesMade, 1);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(engines[i], engines[0]);
        ASSERT_TRUE(wheels[i]);
        // Comparing with the lower indices covers each pair once, 28 pairs for 8 threads. All
        // wheels are still owned, so equal addresses would mean a shared one.
        for (int j = 0; j < i; ++j) EXPECT_NE(wheels[i].get(), wheels[j].get());
    }
}

}  // namespace
