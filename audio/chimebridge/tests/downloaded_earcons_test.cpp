// An assistant's own speech sounds as the device gets them: the asset client
// in this process, the asset manager in another, the artifact downloaded
// from the test cloud, the sounds found by wake word.
#include "chimebridge/EarconsAudioProvider.h"

#include "AssetTestSupport.h"
#include "CloudFixture.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "qzmd/VipcQzmdCommunicationHandler.h"
#include "vantorutil/VipcWrapper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using corvane::vantorApp::EarconsAudioProvider;

// Runs the whole path of an agent's sounds: two tones are packed into an artifact, a test cloud
// serves it, a separate manager process fetches it, and the provider finds the sounds by wake
// word. The fixture owns the cloud and the manager, which must start in that order and end in
// reverse. `contentOf` turns a sound into its bytes, with a marker for no stream, so that sounds
// are compared as plain strings.
std::string contentOf(orlinClientSDK::qvxCommon::sdkInterfaces::audio::AudioStream sound) {
    if (!sound.first) return "<none>";
    return std::string(std::istreambuf_iterator<char>(*sound.first), {});
}

class DownloadedEarcons : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        mkdir((root_ + "/dev").c_str(), 0755);
        mkdir((root_ + "/dev/vipc").c_str(), 0755);
        cloud_ = std::make_unique<cloudtest::TestCloud>(root_ + "/cloud");
        ASSERT_TRUE(cloud_->ready());
        files_ = root_ + "/cloud/files";
        mkdir(files_.c_str(), 0755);
    }
    void TearDown() override {
        // The manager is null when a test ends before starting it. Otherwise it goes first, while
        // the cloud it was given still exists; closing its input is the signal to end, and it has
        // 20 seconds to exit with 0.
        if (manager_) {
            manager_->closeInput();
            EXPECT_EQ(0, manager_->wait(20000ms));
        }
        cloud_.reset();
        PortRootTest::TearDown();
    }
    // Makes a 0.05 second tone, 400 samples at 8000 Hz. The start and end tones differ in
    // frequency (440 and 880), so their bytes differ and a mix-up would show.
    std::string sox(const std::string& name, int hz) {
        const std::string file = root_ + "/" + name;
        EXPECT_EQ(
            0, std::system(("sox -n -r 8000 -b 16 -c 1 " + file + " synth 0.05 sine " + std::to_string(hz)).c_str()));
        return assettest::readAll(file);
    }
    std::unique_ptr<cloudtest::TestCloud> cloud_;
    std::string files_;
    std::unique_ptr<port::testing::Process> manager_;
};

TEST_F(DownloadedEarcons, AnAgentsSoundsArriveFromTheCloudAndAreFoundByWakeWord) {
    const std::string start = sox("start.wav", 440), end = sox("end.wav", 880);
    assettest::publishArtifact(
        files_, cloud_->url(), "agent_earcon",
        assettest::makeTar(root_, {{"earcon_config.json", R"({"earcons":[{"earconName":"SPEECH_START",)"
                                                          R"("earconPath":"start.wav"},{"earconName":"SPEECH_END",)"
                                                          R"("earconPath":"end.wav"}]})"},
                                   {"start.wav", start},
                                   {"end.wav", end}}));
    // The certificate path is passed without the root prefix, so a file at root + "/cloud/x" goes
    // out as "/cloud/x". This needs the path to begin with `root_`.
    manager_ = std::make_unique<port::testing::Process>(std::vector<std::string>{QZMD_ASSET_PEER, root_ + "/data/kivs",
                                                                                 cloud_->caFile().substr(root_.size()),
                                                                                 cloud_->url(), cloudtest::kToken});
    std::string line;
    // The client parts below are made after the manager has reported READY; a timeout or another
    // line ends the test here.
    ASSERT_TRUE(manager_->readLine(line, 20000ms));
    ASSERT_EQ("READY", line);

    auto wrapper = corvane::util::VipcWrapper::getInstance("com.corvane.cued");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    auto factory = orlinClientSDK::ocsdkAssets::client::ArtifactWrapperFactory::create(
        corvane::qzmd::VipcQzmdCommunicationHandler::create(wrapper));
    ASSERT_NE(nullptr, factory);
    auto provider = EarconsAudioProvider::create(factory, wrapper);
    ASSERT_NE(nullptr, provider);
    const std::string share = "/system/local/share/earcon/base/";
    std::system(("mkdir -p " + root_ + share + " " + root_ + "/i18n").c_str());
    assettest::writeAll(root_ + share + "ui_wakesound.wav", "default start");
    assettest::writeAll(root_ + "/i18n/agent_earcon_config.json",
                        R"({"agents":[{"id":"kiro","supportCustomizedEarcon":true,"locales":["en-US"],)"
                        R"("wakeWords":["Hey Kiro"]}]})");

    // The configuration is already on disk, yet the default is still expected: nothing is read
    // before the provider is told of the change.
    EXPECT_EQ("default start", contentOf(provider->wakeWordNotificationTone("hey kiro")()));
    provider->onI18NConfigChanged(root_ + "/i18n");
    // The download runs in another process, so the lookup is repeated until the start tone
    // appears; every try asks for a new factory and opens the sound anew.
    ASSERT_TRUE(port::testing::eventually(
        [&] { return contentOf(provider->wakeWordNotificationTone("HEY KIRO")()) == start; }, 20000ms));
    // No waiting here: once the start sound is found, the end sound of the same artifact must be
    // there too.
    EXPECT_EQ(end, contentOf(provider->endSpeechTone("Hey Kiro")()));
    EXPECT_EQ("default start", contentOf(provider->wakeWordNotificationTone("other")()));
    EXPECT_EQ(1u, cloud_->recordsOf("/files/agent_earcon.bin").size());
}

}  // namespace
