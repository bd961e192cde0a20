#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "clientsdk/core/Manufactory.h"
#include "port/testing/log_capture.h"
#include "port/testing/quiet.h"

using namespace orlinClientSDK::ocsdkManufactory::internal;
using orlinClientSDK::qvxCommon::utils::TypeIndex;
using port::testing::LogCapture;

namespace {

struct Widget {
    Widget() { ++made; }
    static std::atomic<int> made;
};
std::atomic<int> Widget::made{0};
struct Gadget {};
struct Gizmo {};

// Untyped produce and delete functions of a Widget recipe, as the typed
// layer would make them; producing waits until every other thread of the
// test is asleep, so that racing callers meet: they wait for this one or
// produce beside it.
void* produceWidget(std::shared_ptr<AbstractRecipe>, RuntimeManufactory&, void* cached) {
    if (cached) return cached;
    port::testing::waitQuiet({getpid()});
    return new std::shared_ptr<Widget>(std::make_shared<Widget>());
}
void deleteWidget(void* holder) { delete static_cast<std::shared_ptr<Widget>*>(holder); }
std::shared_ptr<void> shareWidget(void* holder) { return *static_cast<std::shared_ptr<Widget>*>(holder); }
void* holdWidget(const std::shared_ptr<void>& instance) {
    return new std::shared_ptr<Widget>(std::static_pointer_cast<Widget>(instance));
}
void dummyFactory() {}

std::shared_ptr<AbstractRecipe> widgetRecipe(CachedInstanceLifecycle lifecycle,
                                             std::vector<TypeIndex> dependencies = {}) {
    return std::make_shared<FactoryRecipe>(&dummyFactory, lifecycle, std::move(dependencies), &produceWidget,
                                           &deleteWidget);
}

// A cook book whose recipes and gets the test sets directly.
class TestCookBook : public CookBook {
public:
    void add(const TypeIndex& type, std::shared_ptr<AbstractRecipe> recipe) { m_primaryRecipes[type] = recipe; }
    GetWrapperCollection& primaryGets() { return *m_primaryGets; }
    GetWrapperCollection& requiredGets() { return *m_requiredGets; }
};

std::shared_ptr<Widget> take(AbstractPointerCache& cache, RuntimeManufactory& manufactory) {
    void* holder = cache.get(manufactory);
    auto copy = *static_cast<std::shared_ptr<Widget>*>(holder);
    cache.release(holder);
    return copy;
}

class SdkManufactoryTest : public ::testing::Test {
protected:
    void SetUp() override { Widget::made = 0; }
    std::unique_ptr<RuntimeManufactory> manufactory() {
        auto made = RuntimeManufactory::create(TestCookBook());
        EXPECT_TRUE(made);
        return made;
    }
};

TEST_F(SdkManufactoryTest, CycleIsRefusedNamingItsTypes) {
    LogCapture capture;
    TestCookBook book;
    const auto widget = TypeIndex::getTypeIndex<Widget>();
    const auto gadget = TypeIndex::getTypeIndex<Gadget>();
    const auto gizmo = TypeIndex::getTypeIndex<Gizmo>();
    book.add(widget, widgetRecipe(CachedInstanceLifecycle::RETAINED, {gadget}));
    book.add(gadget, widgetRecipe(CachedInstanceLifecycle::RETAINED, {gizmo}));
    book.add(gizmo, widgetRecipe(CachedInstanceLifecycle::RETAINED, {widget}));
    EXPECT_FALSE(RuntimeManufactory::create(book));
    EXPECT_TRUE(capture.containsAll({"checkForCyclicDependenciesFailed", widget.getName(), gadget.getName(),
                                     gizmo.getName()}))
        << capture.dump();
    EXPECT_TRUE(capture.contains("checkCompletenessFailed"));

    book.add(gizmo, widgetRecipe(CachedInstanceLifecycle::RETAINED, {}));  // the cycle broken
    EXPECT_TRUE(RuntimeManufactory::create(book));
}

TEST_F(SdkManufactoryTest, InvalidCookBookMakesNoManufactory) {
    LogCapture capture;
    TestCookBook book;
    book.markInvalid("addInstanceFailed", "non-isEquivalent instance ", "[1]");
    EXPECT_FALSE(book.checkIsValid("addRetainedFactory"));
    EXPECT_FALSE(RuntimeManufactory::create(book));
    for (const char* line : {"CookBook:addInstanceFailed:reason=non-isEquivalent instance ,type=[1]",
                             "CookBook:checkIsValidFailed:function=addRetainedFactory",
                             "CookBook:checkIsValidFailed:function=checkCompleteness"}) {
        EXPECT_TRUE(capture.contains(line)) << line << "\n" << capture.dump();
    }
    const CookBook copy(book);
    EXPECT_FALSE(copy.checkIsValid("copy"));
}

TEST_F(SdkManufactoryTest, SharedCacheMakesOneInstanceForConcurrentGets) {
    auto runtime = manufactory();
    SharedPointerCache cache(widgetRecipe(CachedInstanceLifecycle::RETAINED));
    std::vector<std::shared_ptr<Widget>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] { got[i] = take(cache, *runtime); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Widget::made, 1);
    for (const auto& widget : got) EXPECT_EQ(widget, got[0]);
}

TEST_F(SdkManufactoryTest, UniqueRecipeMakesOnePerRequestAndReleasesItsHolder) {
    auto runtime = manufactory();
    SharedPointerCache cache(widgetRecipe(CachedInstanceLifecycle::UNIQUE));
    auto first = take(cache, *runtime);
    auto second = take(cache, *runtime);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.use_count(), 1);  // the cache kept nothing
}

TEST_F(SdkManufactoryTest, WeakCacheKeepsTheInstanceOnlyWhileHeld) {
    auto runtime = manufactory();
    auto recipe = widgetRecipe(CachedInstanceLifecycle::UNLOADABLE);
    recipe->setWeakFunctions(&shareWidget, &holdWidget);
    auto cache = AbstractPointerCache::createFor(recipe);
    ASSERT_TRUE(std::dynamic_pointer_cast<WeakPointerCache>(cache));
    auto held = take(*cache, *runtime);
    EXPECT_EQ(take(*cache, *runtime), held);
    EXPECT_EQ(Widget::made, 1);
    std::weak_ptr<Widget> watch = held;
    held.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(take(*cache, *runtime));
    EXPECT_EQ(Widget::made, 2);

    EXPECT_TRUE(std::dynamic_pointer_cast<SharedPointerCache>(
        AbstractPointerCache::createFor(widgetRecipe(CachedInstanceLifecycle::REQUIRED))));
    EXPECT_FALSE(AbstractPointerCache::createFor(nullptr));
}

std::string g_calls;
bool getFirst(RuntimeManufactory&) { return g_calls += "first;", true; }
bool getSecond(RuntimeManufactory&) { return g_calls += "second;", true; }
bool getFails(RuntimeManufactory&) { return g_calls += "fails;", false; }
bool getLast(RuntimeManufactory&) { return g_calls += "last;", true; }

TEST_F(SdkManufactoryTest, CreationRunsPrimaryThenRequiredGetsStoppingAtTheFirstFalse) {
    TestCookBook book;
    EXPECT_TRUE(book.requiredGets().append(TypeIndex::getTypeIndex<Gadget>(), &getSecond));
    EXPECT_FALSE(book.requiredGets().append(TypeIndex::getTypeIndex<Gadget>(), &getLast));  // one per type
    EXPECT_TRUE(book.primaryGets().append(TypeIndex::getTypeIndex<Widget>(), &getFirst));
    g_calls.clear();
    EXPECT_TRUE(RuntimeManufactory::create(book));
    EXPECT_EQ(g_calls, "first;second;");

    book.requiredGets().append(TypeIndex::getTypeIndex<Gizmo>(), &getFails);
    book.requiredGets().append(TypeIndex::getTypeIndex<int>(), &getLast);
    g_calls.clear();
    EXPECT_FALSE(RuntimeManufactory::create(book));
    EXPECT_EQ(g_calls, "first;second;fails;");
}

TEST_F(SdkManufactoryTest, RecipesKnowTheirEquals) {
    auto instance = std::make_shared<Widget>();
    InstanceRecipe a(instance, &produceWidget, &deleteWidget);
    EXPECT_TRUE(a.isEquivalent(std::make_shared<InstanceRecipe>(instance, &produceWidget, &deleteWidget)));
    EXPECT_FALSE(a.isEquivalent(std::make_shared<InstanceRecipe>(std::make_shared<Widget>(), &produceWidget,
                                                                 &deleteWidget)));
    auto retained = widgetRecipe(CachedInstanceLifecycle::RETAINED);
    EXPECT_TRUE(retained->isEquivalent(widgetRecipe(CachedInstanceLifecycle::RETAINED)));
    EXPECT_FALSE(retained->isEquivalent(widgetRecipe(CachedInstanceLifecycle::REQUIRED)));
    static int destroyed;
    destroyed = 0;
    {
        auto callable = std::make_shared<FunctionRecipe>(new int(1), [](void* f) { delete static_cast<int*>(f), ++destroyed; },
                                                         CachedInstanceLifecycle::RETAINED, std::vector<TypeIndex>{},
                                                         &produceWidget, &deleteWidget);
        EXPECT_TRUE(callable->isEquivalent(callable));
        EXPECT_FALSE(callable->isEquivalent(retained));
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(SdkManufactoryTest, PointerCachesAreKeptOncePerType) {
    auto runtime = manufactory();
    const auto type = TypeIndex::getTypeIndex<Widget>();
    EXPECT_FALSE(runtime->findPointerCache(type));
    auto first = std::make_shared<SharedPointerCache>(widgetRecipe(CachedInstanceLifecycle::RETAINED));
    auto second = std::make_shared<SharedPointerCache>(widgetRecipe(CachedInstanceLifecycle::RETAINED));
    EXPECT_EQ(runtime->storePointerCache(type, first), first);
    EXPECT_EQ(runtime->storePointerCache(type, second), first);
    EXPECT_EQ(runtime->findPointerCache(type), first);
}

}  // namespace
