// The asset client and manager over an in-process channel, fetching from the
// test cloud's files over verified TLS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "AssetTestSupport.h"
#include "CloudFixture.h"
#include "clientsdk/Configuration.h"
#include "clientsdk/assets/Manager.h"

namespace {

using namespace assettest;
using orlinClientSDK::ocsdkAssets::client::ArtifactWrapperFactory;
using orlinClientSDK::ocsdkAssets::client::GenericInventory;
using orlinClientSDK::ocsdkAssets::kivs::KivsClient;
using orlinClientSDK::ocsdkAssets::manager::AssetManager;
using orlinClientSDK::ocsdkAssets::manager::UrlAllowListWrapper;
namespace configuration = orlinClientSDK::qvxCommon::utils::configuration;

// Gives each test its own cloud, configuration and base directory, with a manager and a client
// factory joined by a loopback pair. A test calls startManager again to play a restart over what
// the previous manager left in base_.
class AssetManagerTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        cloud_ = std::make_unique<cloudtest::TestCloud>(root_ + "/cloud");
        ASSERT_TRUE(cloud_->ready());
        files_ = root_ + "/cloud/files";
        mkdir(files_.c_str(), 0755);
        // The configuration is reached through static functions, so anything set earlier in the
        // process is dropped before this test's values go in.
        configuration::ConfigurationNode::uninitialize();
        // The configuration names the CA by its device path.
        const std::string caFile = cloud_->caFile().substr(root_.size());
        // The JSON is put together without escaping, so the path must hold no quote or backslash.
        // The substr above cuts root_ off the front: with root_ "/r", "/r/cloud/x" becomes
        // "/cloud/x".
        auto config = std::make_shared<std::istringstream>(R"({"ozl":{"caFile":")" + caFile + "\"}}");
        ASSERT_TRUE(configuration::ConfigurationNode::initialize({config}));
        base_ = root_ + "/data/kivs";
        // Only URLs that begin with this prefix are let through at first. The fixture keeps the
        // pointer so that a test can change the list while the manager is using it.
        allowList_ = UrlAllowListWrapper::create({cloud_->url() + "/files/allowed-"}, false);
        startManager();
    }
    void TearDown() override {
        // The client goes first, then the manager, and only then the cloud that the manager
        // fetches from.
        factory_.reset();
        manager_.reset();
        cloud_.reset();
        configuration::ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    // A manager (again) on the same base directory, and a client of it.
    void startManager() {
        // The old client and manager are released before new ones are made, so the fixture never
        // holds two managers on one base directory. The allow list is passed on as it is, with any
        // change a test made to it.
        factory_.reset();
        manager_.reset();
        auto ends = LoopbackEnd::pair();
        auto auth = std::make_shared<cloudtest::FakeAuthDelegate>(cloudtest::kToken);
        // The temporary folder lies inside the base directory, which is why leftovers() looks at
        // it separately.
        auto kivs = KivsClient::create(base_ + "/tmp", auth, nullptr, std::make_shared<FilesEndpoint>(cloud_->url()),
                                       nullptr, std::chrono::seconds(0));
        ASSERT_TRUE(kivs);
        manager_ = AssetManager::create(ends.first, kivs, base_, auth, allowList_);
        ASSERT_TRUE(manager_);
        factory_ = ArtifactWrapperFactory::create(ends.second);
        ASSERT_TRUE(factory_);
        // Each loopback end holds its peer only weakly. The fixture keeps both alive, since send
        // returns false once the other end is gone.
        managerEnd_ = ends.first;
        clientEnd_ = ends.second;
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure
    // the result is null.
    std::shared_ptr<clients::ArtifactWrapperInterface> wrap(std::shared_ptr<common::ArtifactRequest> request,
                                                           std::shared_ptr<StateRecorder> recorder) {
        auto wrapper = factory_->createArtifactWrapper(request);
        EXPECT_TRUE(wrapper);
        if (wrapper) wrapper->addStateObserver(recorder);
        return wrapper;
    }
    // Counts the requests the cloud recorded for a file, so zero shows that the manager did not
    // even ask for it.
    size_t fetchesOf(const std::string& file) { return cloud_->recordsOf("/files/" + file).size(); }
    // Files and folders left in the base directory, but the temporary one.
    std::vector<std::string> leftovers() {
        // Entries of the base directory are listed by bare name and those of the temporary folder
        // by full path. Both folders have to exist, or directory_iterator throws.
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(base_)) {
            if (entry.path().filename() != "tmp") names.push_back(entry.path().filename());
        }
        for (auto& entry : std::filesystem::directory_iterator(base_ + "/tmp")) names.push_back(entry.path());
        return names;
    }

    std::unique_ptr<cloudtest::TestCloud> cloud_;
    std::string files_, base_;
    std::shared_ptr<UrlAllowListWrapper> allowList_;
    std::shared_ptr<AssetManager> manager_;
    std::shared_ptr<clients::ArtifactWrapperFactoryInterface> factory_;
    std::shared_ptr<LoopbackEnd> managerEnd_, clientEnd_;
};

// Asks for unpacking, so the path of a loaded artifact is a folder with the archive's files in it.
std::shared_ptr<common::KivsRequest> earcons(const std::string& key = "agent_earcon") {
    return common::KivsRequest::create("earcon", key, {{"agentId", {"a1"}}, {"locale", {"en-US"}}}, 0, true);
}

TEST_F(AssetManagerTest, AKivsArtifactGoesFromInitToLoadedAndStaysAfterARestart) {
    const std::string config = R"({"earcons":[{"earconName":"SPEECH_START","earconPath":"start.wav"}]})";
    publishArtifact(files_, cloud_->url(), "agent_earcon", makeTar(root_, {{"earcon_config.json", config}, {"start.wav", "RIFF"}}));
    auto recorder = std::make_shared<StateRecorder>();
    auto wrapper = wrap(earcons(), recorder);
    EXPECT_EQ(wrapper->getState(), State::INIT);
    EXPECT_FALSE(wrapper->isAvailable());
    EXPECT_EQ(wrapper->getPath(), "");

    ASSERT_TRUE(wrapper->request());
    ASSERT_TRUE(recorder->waitFor(State::LOADED));
    // The whole sequence is compared, so a repeated or skipped state fails the test even though
    // LOADED was reached.
    EXPECT_EQ(recorder->states(), (std::vector<State>{State::REQUESTING, State::DOWNLOADING, State::LOADED}));
    ASSERT_TRUE(wrapper->isAvailable());
    EXPECT_EQ(readAll(wrapper->getPath() + "/earcon_config.json"), config);
    EXPECT_EQ(readAll(wrapper->getPath() + "/start.wav"), "RIFF");
    // The description was asked for with the device's token.
    auto described = cloud_->recordsOf("/files/agent_earcon.json");
    ASSERT_EQ(described.size(), 1u);
    EXPECT_STREQ((*described[0])["token"].GetString(), cloudtest::kToken);

    // A restarted manager knows the artifact: a new wrapper finds it at once,
    // and asking again fetches nothing.
    const std::string path = wrapper->getPath();
    // The path had to be copied first because this wrapper goes away here. The new wrapper must
    // report the same one, so the artifact's place may not change with a restart.
    wrapper.reset();
    startManager();
    auto again = std::make_shared<StateRecorder>();
    auto second = wrap(earcons(), again);
    EXPECT_TRUE(second->isAvailable());
    EXPECT_EQ(second->getPath(), path);
    // Its observer came after that answer; the answer to its request tells it.
    EXPECT_EQ(again->states(), std::vector<State>());
    // The states are read on the next line without a wait. That works only while the manager
    // answers during the request, as the loopback delivers on the sender's thread.
    EXPECT_TRUE(second->request());
    EXPECT_EQ(again->states(), std::vector<State>{State::LOADED});
    // Both counts cover the time before and after the restart, so one means that the second
    // request reached neither the description nor the archive.
    EXPECT_EQ(fetchesOf("agent_earcon.bin"), 1u);
    EXPECT_EQ(fetchesOf("agent_earcon.json"), 1u);
}

TEST_F(AssetManagerTest, UrlsOutsideTheAllowListAreRefusedUntilAllAreAllowed) {
    writeAll(files_ + "/tone.mp3", "ID3-tone");
    writeAll(files_ + "/allowed-tone.mp3", "ID3-allowed");
    auto recorder = std::make_shared<StateRecorder>();
    // The file exists in the cloud, so the INVALID below comes from the address and not from a
    // missing file.
    auto offList = wrap(common::UrlRequest::create(cloud_->url() + "/files/tone.mp3", "tone.mp3", false, cloud_->caFile()),
                        recorder);
    ASSERT_TRUE(offList->request());
    ASSERT_TRUE(recorder->waitFor(State::INVALID));
    EXPECT_EQ(fetchesOf("tone.mp3"), 0u);
    EXPECT_FALSE(offList->isAvailable());

    auto allowedRecorder = std::make_shared<StateRecorder>();
    // Both requests give the file name "tone.mp3"; only the URLs differ, so it is the URL that the
    // list judges.
    auto allowed = wrap(common::UrlRequest::create(cloud_->url() + "/files/allowed-tone.mp3", "tone.mp3", false, ""),
                        allowedRecorder);
    ASSERT_TRUE(allowed->request());
    ASSERT_TRUE(allowedRecorder->waitFor(State::LOADED));
    // Not unpacked: the path is the file itself.
    EXPECT_EQ(readAll(allowed->getPath()), "ID3-allowed");

    // Allowing every URL lets the refused one through on its next request.
    allowList_->allowAllUrls(true);
    // The same wrapper is used again, so INVALID must not be final. The recorder still ends in
    // INVALID here, and waitFor looks at the last state, so it waits for a new LOADED.
    ASSERT_TRUE(offList->request());
    ASSERT_TRUE(recorder->waitFor(State::LOADED));
    EXPECT_EQ(readAll(offList->getPath()), "ID3-tone");
}

// Runs one bad download after another against the same manager. Every case has to end in INVALID
// and leave the base and temporary folders empty for the next.
TEST_F(AssetManagerTest, ACorruptDownloadIsInvalidAndLeavesNothingBehind) {
    const std::string archive = makeTar(root_, {{"earcon_config.json", "{}"}});
    struct Case {
        const char* what;
        std::string key, bytes, digest;
    };
    // An empty digest makes publishArtifact compute the right one, so the cut and garbage cases
    // pass the digest check and must fail at unpacking. Tar works in 512-byte blocks: 700 bytes
    // end 188 bytes into the second block.
    const std::vector<Case> cases = {
        {"bytes that do not match the digest", "changed", archive, sha256Hex(archive + "x")},
        {"an archive cut short", "cut", archive.substr(0, 700), ""},
        {"no archive at all", "garbage", std::string(2048, 'g'), ""},
        {"a description without a digest", "undescribed", archive, "-"},
    };
    for (auto& c : cases) {
        publishArtifact(files_, cloud_->url(), c.key, c.bytes, c.digest);
        // Replaces the description just published, whose digest would read "-", with one that has
        // no "sha256" member at all.
        if (c.digest == "-") writeAll(files_ + "/" + c.key + ".json", R"({"url":")" + cloud_->url() + "/files/x\"}");
        auto recorder = std::make_shared<StateRecorder>();
        auto wrapper = wrap(earcons(c.key), recorder);
        ASSERT_TRUE(wrapper->request());
        ASSERT_TRUE(recorder->waitFor(State::INVALID)) << c.what;
        EXPECT_FALSE(wrapper->isAvailable()) << c.what;
        // This is read as soon as INVALID is seen, without a further wait, so the manager has to
        // clean up before it reports the state.
        EXPECT_EQ(leftovers(), std::vector<std::string>()) << c.what;
    }
    // A missing artifact is invalid too, and a later request tries again.
    auto recorder = std::make_shared<StateRecorder>();
    auto wrapper = wrap(earcons("late"), recorder);
    ASSERT_TRUE(wrapper->request());
    ASSERT_TRUE(recorder->waitFor(State::INVALID));
    // Nothing was published under "late" before this point, so the first request had no
    // description to find. The same wrapper then succeeds, which shows that the failure is not
    // remembered.
    publishArtifact(files_, cloud_->url(), "late", archive);
    ASSERT_TRUE(wrapper->request());
    ASSERT_TRUE(recorder->waitFor(State::LOADED));
}

TEST_F(AssetManagerTest, WhatADownloadCutShortLeftIsRemovedAtTheNextStart) {
    publishArtifact(files_, cloud_->url(), "complete", "bytes");
    auto recorder = std::make_shared<StateRecorder>();
    // This artifact is complete and must survive the cleanup. It is not unpacked, so getPath names
    // the file, and its parent is the artifact's own folder, where the record lies too.
    auto complete = wrap(common::KivsRequest::create("model", "complete", {}, 0, false), recorder);
    ASSERT_TRUE(complete->request());
    ASSERT_TRUE(recorder->waitFor(State::LOADED));
    const std::string name(32, 'a');
    // An artifact folder whose record never got written, a folder being
    // filled, a record that names another folder, and what is not ours.
    std::filesystem::create_directories(base_ + "/" + name + "/content");
    writeAll(base_ + "/" + name + "/content/half", "half");
    std::filesystem::create_directories(base_ + "/." + name + ".staging");
    std::filesystem::create_directories(base_ + "/" + std::string(32, 'b'));
    // The record itself is genuine, but it belongs to the complete artifact and not to the folder
    // of 32 'b' it is copied into.
    std::filesystem::copy_file(std::filesystem::path(complete->getPath()).parent_path() / AssetManager::RECORD_FILE,
                               base_ + "/" + std::string(32, 'b') + "/" + AssetManager::RECORD_FILE);
    writeAll(base_ + "/notes.txt", "kept");
    // The cleanup is part of starting the manager: the folders are examined right after this
    // returns.
    startManager();
    std::vector<std::string> left = leftovers();
    // The order of directory_iterator is unspecified, hence the sort. The expected list relies on
    // the artifact folder's name sorting before "notes.txt".
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{std::filesystem::path(complete->getPath()).parent_path().filename(),
                                              "notes.txt"}));
    // No request is made, so being available can only come from what the new manager read from
    // disk.
    auto again = factory_->createArtifactWrapper(common::KivsRequest::create("model", "complete", {}, 0, false));
    EXPECT_TRUE(again->isAvailable());
}

TEST_F(AssetManagerTest, TheBudgetRemovesOnlyArtifactsNoClientNeeds) {
    // Three artifacts of 700 KiB make 2100 KiB, more than the 2 MB budget set below, while two
    // make 1400 KiB and fit. So exactly one has to go.
    const std::string big(700 * 1024, 'b');
    std::vector<std::shared_ptr<clients::ArtifactWrapperInterface>> wrappers;
    // Each artifact is loaded before the next is asked for, which makes "old" the least recently
    // used. The wrappers are kept so that their clients still count when space is freed.
    for (const char* key : {"old", "kept", "newest"}) {
        publishArtifact(files_, cloud_->url(), key, big);
        auto recorder = std::make_shared<StateRecorder>();
        auto wrapper = wrap(common::KivsRequest::create("model", key, {}, 0, false), recorder);
        ASSERT_TRUE(wrapper->request());
        ASSERT_TRUE(recorder->waitFor(State::LOADED)) << key;
        wrappers.push_back(wrapper);
    }
    EXPECT_EQ(manager_->getBudget(), AssetManager::DEFAULT_BUDGET_MB);
    // The first and last artifacts are marked as unneeded, while "kept" stays at the priority it
    // started with.
    ASSERT_TRUE(wrappers[0]->setPriority(clients::ArtifactWrapperInterface::PRIORITY_UNUSED));
    ASSERT_TRUE(wrappers[2]->setPriority(clients::ArtifactWrapperInterface::PRIORITY_UNUSED));
    // A value that is no known priority is refused, and "kept" must still count as wanted
    // afterwards.
    EXPECT_FALSE(wrappers[1]->setPriority(5));
    // 2 MB hold what a client still wants and one unneeded artifact: the
    // least recently used unneeded one goes.
    std::vector<std::string> paths;
    // The paths are collected now because a wrapper returns an empty one once its artifact is
    // removed.
    for (auto& wrapper : wrappers) paths.push_back(wrapper->getPath());
    // The files are checked directly afterwards, so setBudget has to remove them before it
    // returns.
    manager_->setBudget(2);
    EXPECT_FALSE(std::filesystem::exists(paths[0]));
    EXPECT_TRUE(std::filesystem::exists(paths[1]));
    EXPECT_TRUE(std::filesystem::exists(paths[2]));
    // Its wrapper is told: the artifact is no longer there.
    EXPECT_EQ(wrappers[0]->getState(), State::INIT);
    EXPECT_FALSE(wrappers[0]->isAvailable());
    EXPECT_EQ(wrappers[0]->getPath(), "");
    // Freeing space takes the rest of the unneeded ones, never a wanted one.
    manager_->freeUpSpace(10 * 1024 * 1024);
    // Ten megabytes are more than all the artifacts together, so the demand cannot be met, and
    // even then the wanted one has to stay.
    EXPECT_FALSE(std::filesystem::exists(paths[2]));
    EXPECT_FALSE(wrappers[2]->isAvailable());
    EXPECT_TRUE(std::filesystem::exists(paths[1]));
    EXPECT_TRUE(wrappers[1]->isAvailable());
    // Asked for again, a removed artifact is fetched again.
    auto recorder = std::make_shared<StateRecorder>();
    // A fresh recorder starts empty, so the LOADED awaited below can only come from the new
    // download.
    wrappers[0]->addStateObserver(recorder);
    ASSERT_TRUE(wrappers[0]->request());
    ASSERT_TRUE(recorder->waitFor(State::LOADED));
    EXPECT_EQ(readAll(wrappers[0]->getPath()), big);
}

// An inventory applying the unpacked artifact chosen by a "locale" setting.
class LocaleInventory : public GenericInventory {
public:
    using GenericInventory::GenericInventory;
    // Holds the content of model.txt for each accepted change, so a test sees both what was
    // applied and how often.
    std::vector<std::string> applied;
    bool refuse = false;

protected:
    // Without a "locale" setting there is no artifact to ask for; the null request makes
    // prepareForSettingChange return null.
    std::shared_ptr<common::ArtifactRequest> createRequest(const Settings& settings) override {
        auto locale = settings.find("locale");
        if (locale == settings.end()) return nullptr;
        return common::KivsRequest::create("wakeword", "model", {{"locale", locale->second}}, 0, true);
    }
    // Returning false refuses the change but does not discard it, so a later commitChange can try
    // the same one again.
    bool applyChangesLocked(const std::string& path) override {
        if (refuse) return false;
        applied.push_back(readAll(path + "/model.txt"));
        return true;
    }
};

TEST_F(AssetManagerTest, AnInventoryCommitsASettingOnceItsArtifactIsThere) {
    publishArtifact(files_, cloud_->url(), "model", makeTar(root_, {{"model.txt", "en-US model"}}));
    auto inventory = std::make_shared<LocaleInventory>("wakeword", factory_);
    EXPECT_FALSE(inventory->prepareForSettingChange({{"other", {"x"}}}));

    const GenericInventory::Settings us{{"locale", {"en-US"}}};
    // Nothing has been prepared yet: the call above had no "locale", so there is no change to
    // commit.
    EXPECT_FALSE(inventory->commitChange());
    auto change = inventory->prepareForSettingChange(us);
    ASSERT_TRUE(change);
    // The change is polled until its download ends. That alone does not mean success, so
    // availability is asserted separately.
    ASSERT_TRUE(port::testing::eventually([&] { return !change->isDownloadPending(); }, std::chrono::milliseconds(20000)));
    ASSERT_TRUE(change->isArtifactAvailable());
    // A downloaded artifact is not an applied one: the setting becomes ready only with a
    // successful commit.
    EXPECT_FALSE(inventory->isSettingReady(us));
    inventory->refuse = true;
    // The refused commit must keep the change, as the commit two lines below succeeds without
    // another prepare.
    EXPECT_FALSE(inventory->commitChange());
    inventory->refuse = false;
    ASSERT_TRUE(inventory->commitChange());
    EXPECT_TRUE(inventory->isSettingReady(us));
    EXPECT_EQ(inventory->applied, std::vector<std::string>{"en-US model"});
    // Nothing left to commit; a cancelled change leaves the applied setting.
    EXPECT_FALSE(inventory->commitChange());
    // The download is not waited for, so the cancel may arrive while it is still running.
    ASSERT_TRUE(inventory->prepareForSettingChange({{"locale", {"de-DE"}}}));
    inventory->cancelChange();
    EXPECT_FALSE(inventory->commitChange());
    EXPECT_TRUE(inventory->isSettingReady(us));
}

}  // namespace
