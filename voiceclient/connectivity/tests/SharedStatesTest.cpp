/*
 * Checks the names given to the shared connectivity states and the way a subject reaches its block
 * mode observers. The name test passes raw values through the string functions, including values
 * that no state has. The observer test registers recorders with a small subject, destroys one of
 * them and sends a single notification; the surviving recorder's list then shows how often it was
 * reached. The two tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorutil/ObserverNotifier.h"

namespace corvane {
namespace vantorApp {
namespace {

TEST(SharedStatesTest, NamesOfEveryStateAndOfValuesOutsideTheTables) {
    // The function takes a plain int, so 9 and -1, just outside the range 0 to 8, must give a name
    // instead of reading past the table.
    const std::vector<std::pair<int, std::string>> setup = {
        {0, "INITIALIZING"},      {1, "OOBE_STARTED"},   {2, "AWAITING_OOBE_TERMINATION"},
        {3, "DOWNLOADING_ASSETS"}, {4, "APPLYING_DAY0_OTA"}, {5, "SETUP_FAILED"},
        {6, "SETUP_COMPLETE"},    {7, "CONNECTING"},     {8, "OOBE_STARTED_FOR_NETWORK_DISCONNECT"},
        {9, "UNKNOWN"},           {-1, "UNKNOWN"}};
    for (const auto& row : setup) EXPECT_EQ(setupStateToString(row.first), row.second) << row.first;

    EXPECT_EQ(networkConnectionStateToString(NetworkConnectionState::DISCONNECTED), "DISCONNECTED");
    EXPECT_EQ(networkConnectionStateToString(NetworkConnectionState::CONNECTED_TO_NETWORK), "CONNECTED_TO_NETWORK");
    EXPECT_EQ(networkConnectionStateToString(NetworkConnectionState::CONNECTED_TO_INTERNET), "CONNECTED_TO_INTERNET");

    EXPECT_EQ(registrationStatusToString(RegistrationStatus::UNREGISTERED), "UNREGISTERED");
    EXPECT_EQ(registrationStatusToString(RegistrationStatus::REGISTERED), "REGISTERED");
    EXPECT_EQ(registrationStatusToString(RegistrationStatus::UNKNOWN), "UNKNOWN");
    // UNKNOWN is a real registration status, so a value outside the enum needs a text of its own.
    EXPECT_EQ(registrationStatusToString(static_cast<RegistrationStatus>(7)), "UNKNOWN STATE");
}

class BlockSubject : public util::ObserverNotifier<BlockModeObserver> {
public:
    void enter(blocking::BlockCondition condition) { notifyObservers(&BlockModeObserver::enterBlockMode, condition); }
};

// Keeps every condition it receives, so a doubled notification shows as a second entry.
class BlockRecorder : public BlockModeObserver {
public:
    void enterBlockMode(blocking::BlockCondition condition) override { conditions.push_back(condition); }
    void exitBlockMode() override {}
    std::vector<int> conditions;
};

// A subject meets its observers only through the interface: a destroyed
// observer is passed over, an empty one never added, a second add ignored.
TEST(SharedStatesTest, SubjectsReachLiveObserversOnce) {
    BlockSubject subject;
    auto kept = std::make_shared<BlockRecorder>();
    auto gone = std::make_shared<BlockRecorder>();
    subject.addObserver(kept);
    subject.addObserver(kept);
    subject.addObserver(gone);
    subject.addObserver(nullptr);
    // This was the test's only reference, so the recorder is destroyed here provided the subject
    // holds its observers weakly. The notification below then has to skip it.
    gone.reset();
    subject.enter(blocking::OTA_BLOCK);
    EXPECT_EQ(kept->conditions, (std::vector<int>{blocking::OTA_BLOCK}));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
