// The audio endpoint end to end: a pipeline of the manager downloads an MP3
// over HTTP from a loopback server, and the local player reads the fork's
// stream from "/audiolocal/" on a CivetWeb server in front of the manager,
// as curl and ffprobe see it; a second reader of the claimed key is turned
// away, and the transfer's end is accounted; a peer reading "/audio/" gets
// the stream encrypted with the fork's key, as openssl decrypts it.
#include <civetweb.h>
#include <sys/wait.h>

#include <thread>

#include "../../codecs/tests/CodecTestSupport.h"
#include "RawRequest.h"
#include "CivetServer.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/HttpAudioFetcher.h"
#include "oxad/HttpServerCivetWeb.h"
#include "oxad/testing/TestClusters.h"
#include "port/port_path.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Serves pipelines of the manager through a real CivetWeb server and reads them back with outside
// programs. The MP3 goes from the file server into a pipeline, through its fork, and out over
// HTTP, as it came for the local player and encrypted for a peer. A reader is known by its
// receiver key, which must be assigned to a fork before the request and is claimed by a GET. The
// fixture shares one manager between both URL prefixes and registers the clusters and the
// distribution manager globally, so its set-up and tear-down order matters. Replies finish on
// server threads, so the tests poll for state that may lag behind the client.
constexpr uint32_t kLoopback = 0x7F000001;
// Must stay the address that curl binds to in the peer test: the peer's receiver key is made from
// this number.
constexpr uint32_t kPeerAddress = 0x7F000003;

class AudioEndpointStreamTest : public ::testing::Test {
protected:
    // The members, the manager included, are already built when this body runs; the global entries
    // are in place before a test creates its pipeline.
    AudioEndpointStreamTest() : runtime(false) {
        clusters->local = std::make_shared<LocalDevice>("source");
        clusters->local->address(kLoopback);
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
        Vp::set<AudioDistributionManager>(Vp::madm, std::make_shared<AudioDistributionManager>());
    }
    // The server goes first, while the manager that handles its requests and the global entries
    // still exist. Clearing the entries afterwards keeps this test's objects from reaching the
    // next test.
    ~AudioEndpointStreamTest() override {
        stopCivetWeb(port, "127.0.0.1", [this] { server.reset(); });
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
    }
    // These checks are here and not in the constructor because ASSERT macros return from the
    // function, which a constructor does not allow.
    void SetUp() override {
        ASSERT_TRUE(files.running());
        ASSERT_EQ(system(("mkdir -p " + port::path("/data/oxa/tmp")).c_str()), 0);
        tone = Media::Testing::makeFixture(root.path(), "tone.mp3", Media::Testing::FixtureKind::Mp3, 3.0);
        ASSERT_FALSE(tone.empty());
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the chosen one
        // is read back below.
        server = std::make_unique<CivetServer>(std::vector<std::string>{"listening_ports", "127.0.0.1:0"});
        server->addHandler("/audio", &manager);
        // CivetWeb matches a handler's path whole or up to a slash, so "/audio" does not cover
        // "/audiolocal/" and the same manager is added twice.
        server->addHandler("/audiolocal", &manager);
        ASSERT_FALSE(server->getListeningPorts().empty());
        port = server->getListeningPorts().front();
        runtime.os().offerLocalSinks(false);
    }
    // A line-in stream of the MP3 at `path` of the file server, played by
    // this speaker alone, read by its player over the local endpoint.
    std::shared_ptr<AudioPipeline> pipeline(const std::string &path, const DeviceSet &peers = {}) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::LineIn;
        id.contentId = "tone";
        id.messageId = "m1";
        // This speaker is added to whatever peers are given, so the set is never empty and the
        // local player's key has a device behind it.
        DeviceSet devices = peers;
        devices.insert(clusters->local);
        id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, devices, devices);
        id.localDeviceSource = true;
        id.audioSourceId = "source";
        AudioPipeline::SetUp setUp;
        setUp.devices = devices;
        std::shared_ptr<AudioPipeline> p = manager.newAudioPipeline(AudioSource::fromUrl(files.url(path)), id,
                                                                    TestPipeline::key(1, 0), TestPipeline::key(2, 1),
                                                                    setUp);
        // The pipeline is activated only once it is initialized; after ten seconds without that,
        // or with no pipeline at all, the caller gets null and has to check for it.
        if (!p || !p->waitForInitialization(std::chrono::steady_clock::now() + seconds(10))) return nullptr;
        manager.maybeActivatePipeline(p, true);
        return p;
    }
    // Returns the reply as raw bytes, status line and headers included; readAtMost lets a caller
    // stop early.
    std::string rawGet(const std::string &path, size_t readAtMost = std::string::npos) {
        return rawRequest(port, "GET", path, kLoopback, readAtMost);
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    EngineRuntime runtime;
    std::shared_ptr<TestClusters> clusters = std::make_shared<TestClusters>();
    port::testing::TempRoot root{"endpoint"};
    // Declared after root, whose directory it serves, and so destroyed before it.
    Media::Testing::HttpTestServer files{root.path()};
    AudioPipelineManager manager{1024, 0};
    // Declared after the manager it calls into, so that it could not outlive it even without the
    // explicit reset.
    std::unique_ptr<CivetServer> server;
    int port = 0;
    std::string tone;
};

// The HEAD comes first on purpose: had it claimed the key, the GET after it would be refused. The
// later checks compare the body, the log's byte count and the released key with the same finished
// transfer.
TEST_F(AudioEndpointStreamTest, LocalPlayerReadsTheDownloadedStreamToItsEnd) {
    const std::shared_ptr<AudioPipeline> p = pipeline("/files/tone.mp3");
    ASSERT_TRUE(p) << runtime.os().dumpLogs();
    const std::string key = clusters->localReceiverKey();
    ASSERT_EQ(p->forkForKey(key), p->fork(0));
    // HEAD: the head alone, closing, and the key still free for the GET.
    const std::string head0 = rawRequest(port, "HEAD", p->localUrlPath(), kLoopback);
    const std::string headPrefix = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: audio/mpeg\r\nx-qrn-bitrate: ";
    EXPECT_EQ(head0.compare(0, headPrefix.size(), headPrefix), 0) << head0;
    const std::string closing = "\r\nConnection: close\r\n\r\n";
    // Keeps the subtraction below from wrapping around on a short reply.
    ASSERT_GT(head0.size(), closing.size());
    EXPECT_EQ(head0.substr(head0.size() - closing.size()), closing) << head0;
    EXPECT_FALSE(p->receiver(key)) << "a HEAD claims nothing";

    const std::string body = root.path() + "/body";
    const std::string head = root.path() + "/head";
    // curl removes the chunked framing, so the body file holds the payload alone and can be
    // compared with the MP3.
    port::testing::Process curl({"/usr/bin/curl", "-sS", "-D", head, "-o", body, url(p->localUrlPath())});
    const int status = curl.wait(milliseconds(30000));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << runtime.os().dumpLogs();
    // The status and exactly three headers; the bitrate is the fork's when
    // the reply began (it is known once data flowed).
    const std::string prefix = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: audio/mpeg\r\nx-qrn-bitrate: ";
    const std::string headers = readFile(head);
    ASSERT_EQ(headers.compare(0, prefix.size(), prefix), 0) << headers;
    const std::string rest = headers.substr(prefix.size());
    // The count of leading digits: the bitrate must have at least one, and only the blank line may
    // follow. For "128000" and the line ends it is 6.
    const size_t digits = rest.find_first_not_of("0123456789");
    EXPECT_GT(digits, 0u) << headers;
    EXPECT_EQ(rest.substr(digits), "\r\n\r\n") << headers;
    // A line-in MP3 goes to this speaker's player as it came.
    EXPECT_TRUE(readFile(body) == readFile(tone)) << readFile(body).size() << " of " << readFile(tone).size();
    EXPECT_EQ(tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", body}),
              "mp3\n");
    // curl can exit before the server's thread has finished its own end of the request, so this
    // wait must come before the checks of the counter and the receiver.
    ASSERT_TRUE(port::testing::eventually([&] { return runtime.os().logged("handleGet:reason=endRequest"); }));
    EXPECT_TRUE(runtime.os().logged("bytes=" + std::to_string(readFile(tone).size()) + ",throughputMbps="));
    EXPECT_EQ(manager.activeLocalFetches(), 0u);
    EXPECT_FALSE(p->receiver(key)) << "the key's sink is deleted at the end";
    EXPECT_TRUE(runtime.os().logged("handleGet-audiolocal"));
    EXPECT_TRUE(runtime.os().logged("postLocalDistributionStarted:id=" + std::to_string(p->id())));
}

TEST_F(AudioEndpointStreamTest, ASecondReaderOfAClaimedKeyIsForbiddenAndTheKeysSinkDeleted) {
    const std::shared_ptr<AudioPipeline> p = pipeline("/hold/tone/tone.mp3?after=20000");
    // The file server holds this download under the name "tone" until the release below, which
    // keeps the first transfer open for as long as the test needs it.
    ASSERT_TRUE(p) << runtime.os().dumpLogs();
    const std::string key = clusters->localReceiverKey();
    // The first reader holds the key while the download is held.
    std::string firstHead;
    // Runs on its own thread so the second request can be made meanwhile. The 17 bytes are exactly
    // the status line "HTTP/1.1 200 OK" with its line end.
    std::thread first([&] { firstHead = rawGet(p->localUrlPath(), 17); });
    // Without this wait the second request could arrive first and claim the key itself.
    ASSERT_TRUE(port::testing::eventually([&] { return bool(p->receiver(key)); }, milliseconds(10000)));
    EXPECT_TRUE(port::testing::eventually([&] { return manager.activeLocalFetches() == 1; }));
    EXPECT_EQ(rawGet(p->localUrlPath()), "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(runtime.os().logged("cantAddReceiver=" + key + ",reason=KeyAlreadyClaimed", 1));
    EXPECT_FALSE(p->receiver(key)) << "the claimed key's sink is deleted";
    files.release("tone");
    first.join();
    // Read only after the join, since the other thread writes it.
    EXPECT_EQ(firstHead, "HTTP/1.1 200 OK\r\n");
    EXPECT_TRUE(port::testing::eventually([&] { return manager.activeLocalFetches() == 0; }, milliseconds(10000)));
}

// The key is assigned before the request, curl then asks from the peer's address, and openssl has
// to turn the body back into the MP3.
TEST_F(AudioEndpointStreamTest, APeersBodyOverHttpIsTheStreamEncryptedWithTheForksKey) {
    auto peer = std::make_shared<Device>("peer");
    peer->address(kPeerAddress);
    clusters->known = {peer};
    const std::shared_ptr<AudioPipeline> p = pipeline("/files/tone.mp3", DeviceSet{peer});
    ASSERT_TRUE(p) << runtime.os().dumpLogs();
    // The peer's answer to the stream's formats assigns it the fork.
    p->onFormatSelection(peer, p->outputEncodings().front());
    ASSERT_EQ(p->forkForKey(DeviceClusterManager::receiverKey(kPeerAddress, peer->controlPlanePort())), p->fork(0));

    const std::string body = root.path() + "/peer.body";
    // Binding to the peer's address makes the request come from the device that the fork was
    // assigned to.
    port::testing::Process curl(
        {"/usr/bin/curl", "-sS", "--interface", "127.0.0.3", "-o", body, url(p->remoteUrlPath())});
    const int status = curl.wait(milliseconds(30000));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << runtime.os().dumpLogs();
    const std::string cipher = readFile(body);
    ASSERT_FALSE(cipher.empty());
    // CBC with padding adds 1 to 16 bytes, so the body is a whole number of 16-byte blocks
    // whatever the MP3's size.
    EXPECT_EQ(cipher.size() % 16, 0u) << "whole cipher blocks, the last one padded";
    EXPECT_FALSE(cipher == readFile(tone));

    // Index 0 is the fork that the peer's key was found on above; another fork's key would not
    // have to fit this body.
    const CryptoKeyData key = p->currentCryptoData(0);
    ASSERT_FALSE(key.key().empty());
    const std::string plain = root.path() + "/peer.plain";
    // With -K and -iv openssl takes the raw key and vector in hex, without a password or salt
    // header, and strips the padding, so the result can equal the MP3 byte for byte.
    tool("/usr/bin/openssl", {"enc", "-d", "-aes-128-cbc", "-K", hex(key.key()), "-iv", hex(key.iv()), "-in", body,
                              "-out", plain},
         true);
    EXPECT_TRUE(readFile(plain) == readFile(tone)) << readFile(plain).size() << " of " << readFile(tone).size();
    EXPECT_TRUE(runtime.os().logged("handleGet-audio"));
}

}  // namespace
}  // namespace test
}  // namespace Oxad
