// The reset UX against a real LED controller peer and the voice client
// peer: which sounds play, in which order, from which folder.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <atomic>
#include <thread>

#include "peers.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "resetterd/silent_player.h"
#include "resetterd/ux_handler.h"
#include "ujo_vipc_clock.h"
#include "vantorutil/MetricsQueue.h"

namespace {

using resetterd::FactoryResetUxHandler;
using resetterd_test::playedHeads;
using resetterd_test::startPeer;
using resetterd_test::systemEarcons;

// Drives FactoryResetUxHandler with a separate LED controller process and a silent player, then
// checks which sounds were played, what was logged and what was counted. SetUp brings up the VIPC
// server; a test then lays out sounds and properties under root_ and calls create(), which starts
// the controller before the handler that connects to it. playFactoryResetUx returns once its
// sounds have ended or timed out, so playedHeads(root_) can be read straight after it. Metrics
// arrive later on another thread and have to be waited for. TearDown lets go of the handler first,
// then the server it uses, then the peer.
class UxHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        wrapper_ = corvane::util::VipcWrapper::getInstance("com.corvane.factoryreset");
        ASSERT_TRUE(wrapper_ && wrapper_->initServer(10));
    }
    // The connection's failures are counted on the process's metrics queue:
    // with the peer gone, every one is out before the root goes, or one
    // written while the root is being removed makes its folders again and
    // the root outlives the test.
    void TearDown() override {
        handler_.reset();
        // TearDown also runs when the assertion in SetUp fails, so wrapper_ may be null here.
        if (wrapper_) wrapper_->deInitServer();
        ledd_.reset();
        EXPECT_TRUE(corvane::util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }
    void create(std::chrono::milliseconds earconWait = std::chrono::milliseconds(10000),
                std::shared_ptr<resetterd::EarconClock> clock = nullptr) {
        // The controller must report READY before the handler is created, since creation fails
        // when there is nothing to connect to.
        ledd_ = startPeer({"ledd"});
        FactoryResetUxHandler::Settings settings;
        // The longest time the handler waits for one earcon, not for the whole series.
        settings.earconWait = earconWait;
        settings.clock = std::move(clock);
        // The silent player: these tests script outcomes (errors, plays
        // that never end) the engine cannot be made to give.
        settings.engine = std::make_shared<resetterd::SilentPlaybackEngine>();
        handler_ = FactoryResetUxHandler::create(wrapper_, settings);
        ASSERT_TRUE(handler_);
    }
    // Flattens each record to its program and point names, adding a value only where it is a
    // string. A count therefore shows as its bare name, as in "factory-reset earconNotFound
    // locale=sv-SE".
    std::vector<std::string> counters() {
        std::vector<std::string> names;
        for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
            const auto &points = (*record)["datapoints"];
            std::string line = (*record)["program"].GetString();
            for (const auto &point : points.GetArray()) {
                line += std::string(" ") + point["name"].GetString();
                if (point["value"].IsString()) line += std::string("=") + point["value"].GetString();
            }
            names.push_back(line);
        }
        return names;
    }
    // Declared first so that it is destroyed last, after the members that may still use files
    // under it.
    port::testing::TempRoot root_{"frux"};
    port::testing::LogCapture log_;
    std::shared_ptr<corvane::util::VipcWrapper> wrapper_;
    std::unique_ptr<port::testing::Process> ledd_;
    std::unique_ptr<FactoryResetUxHandler> handler_;
};

TEST_F(UxHandlerTest, NoLedControllerNoHandler) {
    // The connect waits its whole time for a controller that never comes,
    // on a clock that skips the wait.
    ujo_vipc::SkippingClock clock;
    // The wrapper is valid and its server runs, but create() of the fixture was not called, so no
    // controller peer exists and the connect is what fails.
    EXPECT_FALSE(FactoryResetUxHandler::create(wrapper_));
    EXPECT_TRUE(log_.contains(
        "FactoryResetUxHandler::create - createFailed with reason VIPC can't Connect to Led Controller"));
    EXPECT_FALSE(FactoryResetUxHandler::create(nullptr));
    EXPECT_TRUE(log_.contains("FactoryResetUxHandler::create - init failed. vipcWrapper = nullptr"));
}

// The reset kinds given to playFactoryResetUx. Kind 0 asks for the shallow sound alone; 1 and 2
// both play the deep sound and then the shallow one.
constexpr int kShallow = 0;
constexpr int kDeep = 1;
constexpr int kSuperDeep = 2;

TEST_F(UxHandlerTest, AnimationThenTheLanguageFolderForAMissingLocaleFolder) {
    property_set("persist.vantor.locale", "en-US");
    root_.writeFile("/devinfo.json", R"({"50": "de-DE"})");  // the property wins
    // Only "en" exists, so the search for en-US has to fall back from the full locale to its
    // language part.
    systemEarcons(root_, "en");
    create();
    handler_->playFactoryResetUx(kDeep);
    EXPECT_EQ("GOT set_animation factory-reset", ledd_->waitLine("GOT"));
    EXPECT_EQ((std::vector<std::string>{"en/deep", "en/shallow"}), playedHeads(root_));
    EXPECT_TRUE(resetterd_test::loggedAll(log_, 
        {"FactoryResetUxHandler::getDeviceLocale - locale=en-US",
         "FactoryResetUxHandler::getEarconAsIStream - earcon=system_deep_factory_reset.mp3, locale=en-US",
         "earconFound, earcon=system_deep_factory_reset.mp3, foundInFolder=en",
         "MediaPlayerObserver::onFirstByteRead - first byte read. SourceId = 1. mediaPlayerState.offset = 0",
         "MediaPlayerObserver::onPlaybackStarted - media playback started. SourceId = 1 mediaPlayerState.offset = 0",
         "MediaPlayerObserver::onPlaybackFinished - media playback stopped. SourceId = 2 mediaPlayerState.offset = 0"}))
        << log_.dump();
    // With the property set, the device info is not even consulted.
    EXPECT_FALSE(log_.contains("divu locale"));
}

TEST_F(UxHandlerTest, MultiLanguageLocaleFromTheDeviceInfoPlaysEachLocaleInOrder) {
    root_.writeFile("/devinfo.json", R"({"50": "mul-CA"})");
    systemEarcons(root_, "en-CA");
    systemEarcons(root_, "fr-CA");
    systemEarcons(root_, "fr");  // never reached: fr-CA has them
    create();
    handler_->playFactoryResetUx(kSuperDeep);
    // Both sounds of one locale play before the next locale begins; the sounds are not grouped by
    // kind.
    EXPECT_EQ((std::vector<std::string>{"en-CA/deep", "en-CA/shallow", "fr-CA/deep", "fr-CA/shallow"}),
              playedHeads(root_));
    EXPECT_TRUE(resetterd_test::loggedAll(log_, {"DivuHelper::getLocale - divu locale = mul-CA", "locale=mul-CA"})) << log_.dump();
}

TEST_F(UxHandlerTest, LocaleTables) {
    // A plain locale stands for itself, as de-AT does. Anything beginning with "mul" is looked up
    // as a whole, so "mul", "mul-XX" and even "multi" have no entry and give an empty list.
    const struct {
        const char *locale;
        std::vector<std::string> played;
    } cases[] = {{"mul-155", {"en-GB", "de-DE", "fr-FR", "it-IT", "es-ES"}},
                 {"mul-CA", {"en-CA", "fr-CA"}},
                 {"mul-021", {"en-US", "es-MX", "fr-CA"}},
                 {"mul-XX", {}},
                 {"mul", {}},
                 {"de-AT", {"de-AT"}},
                 {"multi", {}}};
    for (const auto &c : cases) EXPECT_EQ(c.played, FactoryResetUxHandler::localesToPlay(c.locale)) << c.locale;
}

TEST_F(UxHandlerTest, UnmappedMultiLanguageLocalePlaysNothing) {
    property_set("persist.vantor.locale", "mul-XX");
    // A playable folder is present, so the silence below comes from the missing mapping and not
    // from missing files.
    systemEarcons(root_, "en-US");
    create();
    handler_->playFactoryResetUx(kShallow);
    EXPECT_TRUE(playedHeads(root_).empty());
    EXPECT_TRUE(log_.contains("FactoryResetUxHandler::playFactoryResetUx - mapping absent for mul-XX. unable to play FR earcons"))
        << log_.dump();
}

TEST_F(UxHandlerTest, MissingLocaleAndMissingSoundsAreCounted) {
    create();
    // Neither the property nor a device info file is set, so the locale is empty and the handler
    // stops before it looks for a sound.
    handler_->playFactoryResetUx(kShallow);
    EXPECT_TRUE(log_.contains("locale=<empty>"));
    // Set after create(): the locale is read again for each play, unlike the earcon folder, which
    // is taken from its property at creation.
    property_set("persist.vantor.locale", "sv-SE");
    handler_->playFactoryResetUx(kShallow);
    EXPECT_TRUE(playedHeads(root_).empty());
    EXPECT_TRUE(resetterd_test::loggedAll(log_, 
        {"earconNotFound, earcon=system_shallow_factory_reset.mp3, searchedFolders=sv-SE,sv",
         "FactoryResetUxHandler::playEarcon - null earcon"}))
        << log_.dump();
    // Metrics records are written after the record goes, on a thread of their own.
    ASSERT_TRUE(port::testing::eventually([&] { return counters().size() == 2; }));
    // One record per call. The empty locale adds no earconNotFound of its own, and sv-SE counts
    // once although two folders were searched.
    EXPECT_EQ((std::vector<std::string>{"factory-reset localeNotFound", "factory-reset earconNotFound locale=sv-SE"}),
              counters());
}

TEST_F(UxHandlerTest, DownloadedFolderServesEveryLocaleItHolds) {
    const std::string downloaded = root_.makeDir("/data/earcons");
    root_.writeFile("/data/earcons/system_shallow_factory_reset.mp3", "downloaded/shallow\n");
    // Must be set before create(), which reads it to find the starting folder.
    property_set("persist.fr.EARCON_DIR", downloaded.c_str());
    property_set("persist.vantor.locale", "mul-CA");
    systemEarcons(root_, "en-CA");
    systemEarcons(root_, "fr-CA");
    create();
    EXPECT_EQ(downloaded, handler_->earconDirectory());
    handler_->playFactoryResetUx(kDeep);
    // The choice is made for each sound: the downloaded folder has no deep one, so that comes from
    // the locale's own folder, while its shallow one replaces the system's for both locales.
    EXPECT_EQ((std::vector<std::string>{"en-CA/deep", "downloaded/shallow", "fr-CA/deep", "downloaded/shallow"}),
              playedHeads(root_));
    EXPECT_TRUE(resetterd_test::loggedAll(log_, {"downloaded earcons path = " + downloaded,
                                  "system_deep_factory_reset.mp3 not found in " + downloaded,
                                  "system_shallow_factory_reset.mp3 found in " + downloaded}))
        << log_.dump();
}

TEST_F(UxHandlerTest, StartsWithoutADownloadedFolderWhenThePropertyIsUnusable) {
    property_set("persist.fr.EARCON_DIR", "/nowhere/at/all");
    create();
    // An unusable folder does not stop creation; the handler starts with an empty path, as if the
    // property had not been set.
    EXPECT_EQ("", handler_->earconDirectory());
    EXPECT_TRUE(resetterd_test::loggedAll(log_, 
        {"/nowhere/at/all does not exist. starting with empty path for downloaded earcons"}));
}

TEST_F(UxHandlerTest, EarconDirectoryChangedEventsFromTheVoiceClient) {
    create();
    EXPECT_TRUE(log_.contains(
        "persist.fr.EARCON_DIR is not set / failed to read. starting with empty path for downloaded earcons"));
    auto vantor = startPeer({"vantor"});
    const std::string folder = root_.makeDir("/data/new-earcons");
    // The events are handled apart from this thread, so each is followed by a wait for its log
    // line before the next is sent. A folder that does not exist and a missing payload come first,
    // to be rejected before the good one.
    vantor->writeLine("event EarconDirectoryChanged /does/not/exist");
    ASSERT_TRUE(log_.waitFor("/does/not/exist does not exist")) << log_.dump();
    vantor->writeLine("event EarconDirectoryChanged");
    ASSERT_TRUE(log_.waitFor("new path for downloaded earcons absent in payload")) << log_.dump();
    vantor->writeLine("event EarconDirectoryChanged " + folder);
    ASSERT_TRUE(log_.waitFor("newPath = " + folder)) << log_.dump();
    EXPECT_EQ(folder, handler_->earconDirectory());
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get("persist.fr.EARCON_DIR", value, "");
    // An accepted folder is also written to the property, where a later creation will find it.
    EXPECT_EQ(folder, value);
    // Called directly with an empty path, which is refused and leaves the current folder in place.
    handler_->handleEarconsDirectoryChange("");
    EXPECT_TRUE(log_.contains("new path for downloaded earcons is empty"));
    EXPECT_EQ(folder, handler_->earconDirectory());
}

// Stands still until the test moves it, and keeps how long each wait on it
// was to last.
class ManualEarconClock : public resetterd::EarconClock {
public:
    // Entered with lock held, as a condition variable needs: cv.wait_for gives it up while
    // sleeping, so that a player callback can change what done() looks at. The result is done()
    // itself, so false means the limit ran out first.
    bool waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, std::chrono::milliseconds limit,
                 const std::function<bool()> &done) override {
        // The deadline is fixed on entry from the manual time: at 0 with a limit of 400 it is 400,
        // and moving the clock before this point only pushes it further away.
        const int64_t until = nowMs_ + limit.count();
        {
            std::lock_guard<std::mutex> guard(limitsMutex_);
            limits_.push_back(limit);
        }
        // Raised after the limit is stored, so a test that sees waiting() at 1 will also find that
        // wait in limits().
        ++waiting_;
        while (!done() && nowMs_ < until) cv.wait_for(lock, std::chrono::milliseconds(1));
        --waiting_;
        return done();
    }
    // Does not notify the waiter, which wakes every millisecond of real time and then sees the new
    // value.
    void advance(std::chrono::milliseconds by) { nowMs_ += by.count(); }
    int waiting() const { return waiting_; }
    std::vector<std::chrono::milliseconds> limits() {
        std::lock_guard<std::mutex> guard(limitsMutex_);
        return limits_;
    }

private:
    // Atomic because the test thread moves and reads it without holding the handler's lock.
    std::atomic<int64_t> nowMs_{0};
    std::atomic<int> waiting_{0};
    // Separate from the lock passed to waitFor, which limits() has no access to.
    std::mutex limitsMutex_;
    std::vector<std::chrono::milliseconds> limits_;
};

TEST_F(UxHandlerTest, APlayThatNeverEndsGivesWayAfterTheWait) {
    property_set("persist.vantor.locale", "en-US");
    systemEarcons(root_, "en-US");
    // The first play, the deep earcon, starts and does not end; the second, the shallow one,
    // reports an error.
    root_.writeFile("/silentplayer/outcomes", "silent\nerror\n");
    const auto wait = std::chrono::milliseconds(400);
    auto clock = std::make_shared<ManualEarconClock>();
    create(wait, clock);
    std::atomic<bool> finished{false};
    std::thread play([&] {
        handler_->playFactoryResetUx(kDeep);
        finished = true;
    });
    // The deep earcon never ends: the handler waits for it on its clock,
    // the shallow one not played yet.
    const bool waitingForDeep = port::testing::eventually([&] {
        // Both conditions matter. If the clock moved to 400 before the wait began, the deadline
        // would become 800 and the deep earcon would not time out.
        return clock->waiting() == 1 && playedHeads(root_) == std::vector<std::string>{"en-US/deep"};
    });
    // Brings the time to 400, exactly the first deadline. The shallow earcon's wait then runs to
    // 800, which the clock does not reach by itself.
    clock->advance(wait);
    // The shallow earcon's error ends its wait without the clock moving.
    const bool ended = port::testing::eventually([&] { return finished.load(); });
    // Lets a handler that is still stuck run out of time, so that join() returns and the test
    // fails instead of hanging.
    if (!ended) clock->advance(std::chrono::hours(1));
    play.join();
    // The results were kept in flags and are checked only after join(): leaving the test with the
    // thread still joinable would terminate the process.
    EXPECT_TRUE(waitingForDeep) << playedHeads(root_).size();
    EXPECT_TRUE(ended);
    EXPECT_EQ((std::vector<std::string>{"en-US/deep", "en-US/shallow"}), playedHeads(root_));
    // The second wait gets the full 400 ms again, not what is left of the first. Its limit is
    // stored even if the error came before the wait started.
    EXPECT_EQ((std::vector<std::chrono::milliseconds>{wait, wait}), clock->limits());
    EXPECT_TRUE(log_.contains("MediaPlayerObserver::onPlaybackError - media playback error. SourceId = 2, errorType = 4, "
                              "error = scripted error mediaPlayerState.offset = 0"))
        << log_.dump();
}

}  // namespace
