/*
 * Checks that a notifier calls its observers in the order they were added, does not keep them
 * alive, and lets them change the list while a notification runs. Recorders append to one shared
 * vector, so the order across observers can be read directly from it.
 */
#include "vantorutil/ObserverNotifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

class Listener {
public:
    virtual ~Listener() = default;
    virtual void onEvent(const std::string& what, int n) = 0;
};

class Recorder : public Listener {
public:
    Recorder(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void onEvent(const std::string& what, int n) override {
        m_log.push_back(m_name + ":" + what + std::to_string(n));
        // Runs after the entry is logged, so a change to the list made here cannot hide the call
        // that caused it.
        if (onCall) onCall();
    }
    std::function<void()> onCall;

private:
    // Only a reference, so the vector must outlive the recorder.
    std::vector<std::string>& m_log;
    std::string m_name;
};

class Source : public corvane::util::ObserverNotifier<Listener> {
public:
    void fire(const std::string& what, int n) { notifyObservers(&Listener::onEvent, what, n); }
};

}  // namespace

TEST(ObserverNotifier, NotifiesLiveObserversInOrderAndDropsExpired) {
    std::vector<std::string> log;
    Source source;
    auto a = std::make_shared<Recorder>(log, "a");
    auto b = std::make_shared<Recorder>(log, "b");
    auto c = std::make_shared<Recorder>(log, "c");
    source.addObserver(a);
    source.addObserver(b);
    source.addObserver(c);
    source.addObserver(a);  // already present
    b.reset();
    source.fire("x", 1);
    // One entry for a, although it was added twice.
    EXPECT_EQ(log, (std::vector<std::string>{"a:x1", "c:x1"}));
    source.removeObserver(a);
    source.fire("y", 2);
    EXPECT_EQ(log.back(), "c:y2");
    EXPECT_EQ(log.size(), 3u);
}

TEST(ObserverNotifier, ObserverMayChangeTheListDuringNotification) {
    std::vector<std::string> log;
    Source source;
    auto a = std::make_shared<Recorder>(log, "a");
    auto late = std::make_shared<Recorder>(log, "late");
    std::shared_ptr<Listener> aAsListener = a;
    a->onCall = [&] {
        source.removeObserver(aAsListener);
        source.addObserver(late);
    };
    source.addObserver(a);
    source.fire("x", 1);  // would deadlock if the lock were held during calls
    EXPECT_EQ(log, (std::vector<std::string>{"a:x1"}));
    source.fire("y", 2);
    // The late observer missed x1 because it joined during that round, and a gets no y2.
    EXPECT_EQ(log, (std::vector<std::string>{"a:x1", "late:y2"}));
}
