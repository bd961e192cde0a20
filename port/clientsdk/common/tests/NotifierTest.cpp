/*
 * Checks the observer list and the shutdown manager that works on top of such a list. Observers
 * may be held strongly or weakly, and notifyOrder() turns a notification into the list of ids it
 * reached, so order, duplicates and expiry can be compared directly. The shutdown test uses
 * components that log their name when they are shut down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clientsdk/Shutdown.h"

using namespace orlinClientSDK;
using qvxCommon::utils::RequiresShutdown;

namespace {

struct Observer {
    explicit Observer(int id) : id(id) {}
    int id;
};

// Returns the ids in the order in which the notifier called back, from either end of the list.
std::vector<int> notifyOrder(notifierInterfaces::NotifierInterface<Observer>& notifier, bool reverse = false) {
    std::vector<int> order;
    const auto record = [&](const std::shared_ptr<Observer>& observer) { order.push_back(observer->id); };
    if (reverse) {
        notifier.notifyObserversInReverse(record);
    } else {
        notifier.notifyObservers(record);
    }
    return order;
}

TEST(SdkNotifierTest, StrongAndWeakObserversInOrderWithoutDuplicates) {
    notifier::Notifier<Observer> notifier;
    auto one = std::make_shared<Observer>(1);
    auto two = std::make_shared<Observer>(2);
    auto three = std::make_shared<Observer>(3);
    std::vector<int> added;
    // Writes 0 for a null observer, so one reaching this callback would show. The expected {1, 2,
    // 3} proves that neither the null nor the second add of `one` was reported.
    notifier.setAddObserverFunction([&](const std::shared_ptr<Observer>& o) { added.push_back(o ? o->id : 0); });
    notifier.addObserver(one);
    notifier.addObserver(one);
    notifier.addWeakPtrObserver(two);
    notifier.addObserver(three);
    notifier.addObserver(nullptr);
    EXPECT_EQ(added, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(notifyOrder(notifier), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(notifyOrder(notifier, true), (std::vector<int>{3, 2, 1}));

    // The notifier holds no ownership of this one, so dropping the local pointer destroys it; the
    // notification then passes over its entry.
    two.reset();  // the weak observer expires
    EXPECT_EQ(notifyOrder(notifier), (std::vector<int>{1, 3}));
    notifier.removeObserver(one);
    EXPECT_EQ(notifyOrder(notifier), (std::vector<int>{3}));

    std::weak_ptr<Observer> expired;
    {
        auto gone = std::make_shared<Observer>(9);
        expired = gone;
    }
    // Already expired when added: accepted without harm, but there is nobody to notify.
    notifier.addWeakPtrObserver(expired);
    EXPECT_EQ(notifyOrder(notifier), (std::vector<int>{3}));
    auto four = std::make_shared<Observer>(4);
    notifier.addWeakPtrObserver(four);
    // A weakly held observer is removed through the weak form of the call.
    notifier.removeWeakPtrObserver(four);
    EXPECT_EQ(notifyOrder(notifier), (std::vector<int>{3}));
}

TEST(SdkNotifierTest, ObserversMayChangeTheListWhileNotified) {
    notifier::Notifier<Observer> notifier;
    auto one = std::make_shared<Observer>(1);
    auto two = std::make_shared<Observer>(2);
    notifier.addObserver(one);
    notifier.addObserver(two);
    EXPECT_TRUE(notifier.notifyObserversInReverse([](const std::shared_ptr<Observer>&) {}));
    // Both observers remove themselves from inside the callback, so the notifier must cope with
    // its list changing during the walk. The empty list afterwards shows that both were reached,
    // and the result is now false instead of true.
    EXPECT_FALSE(notifier.notifyObserversInReverse(
        [&](const std::shared_ptr<Observer>& observer) { notifier.removeObserver(observer); }));
    EXPECT_TRUE(notifyOrder(notifier).empty());
}

// Adds its name to a log owned by the test, which must outlive the component.
class Component : public RequiresShutdown {
public:
    Component(const std::string& name, std::vector<std::string>& log) : RequiresShutdown(name), m_log(log) {}

protected:
    void doShutdown() override { m_log.push_back(name()); }

private:
    std::vector<std::string>& m_log;
};

TEST(SdkShutdownTest, ManagerShutsEveryObserverDownOnceNewestFirst) {
    std::vector<std::string> log;
    auto notifier = ocsdkShutdownManager::ShutdownNotifier::createShutdownNotifierInterface();
    auto first = std::make_shared<Component>("first", log);
    auto second = std::make_shared<Component>("second", log);
    notifier->addObserver(first);
    notifier->addObserver(second);
    // Shut down by hand before the manager runs. If the manager did it again, "first" would be in
    // the log twice.
    first->shutdown();
    EXPECT_TRUE(first->isShutdown());
    EXPECT_FALSE(second->isShutdown());

    auto manager = ocsdkShutdownManager::ShutdownManager::createShutdownManagerInterface(notifier);
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->shutdown());
    // The manager works once; a repeated call answers false and shuts nothing down again.
    EXPECT_FALSE(manager->shutdown());
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(second->isShutdown());
    // Without a notifier there is nothing to manage, so the factory returns null.
    EXPECT_FALSE(ocsdkShutdownManager::ShutdownManager::createShutdownManagerInterface(nullptr));
}

}  // namespace
