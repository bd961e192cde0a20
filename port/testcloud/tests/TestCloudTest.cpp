// The test cloud as Debian's HTTP/2 clients see it: curl --http2 against its
// CA, nghttp, and its record of requests read back by jq.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

using port::testing::Process;
using port::testing::runProgram;

namespace {

constexpr const char* kToken = "token-of-the-test";

class TestCloudTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        std::ofstream(root_ + "/qzplite.json") << R"({"state":2,"accessToken":")" << kToken << R"("})";
        certs_ = root_ + "/certs";
        record_ = root_ + "/record.jsonl";
        Process::Options options;
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_ + "/cloud.log";
        cloud_ = std::make_unique<Process>(
            std::vector<std::string>{UJO_TESTCLOUD, "--port", "0", "--certs", certs_, "--record", record_,
                                     "--control", root_ + "/control", "--files", root_ + "/files", "--attachments",
                                     root_ + "/attachments"},
            options);
        const std::string listening = cloud_->waitLine("listening https://", std::chrono::milliseconds(30000));
        ASSERT_FALSE(listening.empty());
        url_ = listening.substr(std::string("listening ").size());
        ASSERT_FALSE(cloud_->waitLine("ready").empty());
    }
    void TearDown() override {
        cloud_.reset();
        PortRootTest::TearDown();
    }
    std::string command(const std::string& json) {
        cloud_->writeLine(json);
        std::string answer;
        return cloud_->readLine(answer) ? answer : "";
    }
    // jq's raw answer on the record.
    std::string jq(const std::string& filter) {
        return runProgram("/usr/bin/jq", {"-r", "-c", filter, record_}).output;
    }
    std::string curl(const std::vector<std::string>& args) {
        std::vector<std::string> all{"--http2", "-s", "--cacert", certs_ + "/ca.pem", "-o", "/dev/null", "-w",
                                     "%{http_code} %{http_version}"};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram("/usr/bin/curl", all).output;
    }

    std::string certs_, record_, url_;
    std::unique_ptr<Process> cloud_;
};

TEST_F(TestCloudTest, AnswersCurlOverVerifiedHttp2AndRecordsTheEvent) {
    EXPECT_EQ(curl({"-H", std::string("Authorization: Bearer ") + kToken, url_ + "/ping"}), "204 2");
    EXPECT_EQ(curl({"-H", "Authorization: Bearer wrong", url_ + "/ping"}), "403 2");

    const std::string audio = root_ + "/audio.raw";
    std::ofstream(audio) << std::string(5000, 'a') << std::string(3000, 'b');
    const std::string metadata =
        R"({"event":{"header":{"namespace":"SpeechRecognizer","name":"Recognize","messageId":"m1"},"payload":{}}})";
    EXPECT_EQ(curl({"-H", std::string("Authorization: Bearer ") + kToken, "-F",
                    "metadata=" + metadata + ";type=application/json", "-F", "audio=@" + audio,
                    "-F", "../../up=@" + audio, url_ + "/v1/events"}),
              "204 2");

    EXPECT_EQ(jq(R"jq(select(.path == "/v1/events") | .event)jq"), "SpeechRecognizer.Recognize\n");
    EXPECT_EQ(jq(R"jq(select(.path == "/v1/events") | .json.event.header.messageId)jq"), "m1\n");
    const std::string digest = runProgram("/usr/bin/sha256sum", {audio}).output.substr(0, 64);
    EXPECT_EQ(jq(R"jq(select(.path == "/v1/events") | .attachments[0] | "\(.name) \(.size) \(.sha256)")jq"),
              "audio 8000 " + digest + "\n");
    // The attachment's bytes are kept, in the attachments folder.
    const std::string kept = jq(R"jq(select(.path == "/v1/events") | .attachments[0].file)jq");
    EXPECT_EQ(kept.rfind(root_ + "/attachments/", 0), 0u) << kept;
    EXPECT_EQ(runProgram("/usr/bin/cmp", {audio, kept.substr(0, kept.size() - 1)}).code, 0) << kept;
    // A part's name never leads the file out of the folder.
    const std::string other = jq(R"jq(select(.path == "/v1/events") | .attachments[1].file)jq");
    EXPECT_EQ(other.rfind(root_ + "/attachments/", 0), 0u) << other;
    EXPECT_EQ(other.find("/../"), std::string::npos) << other;
    EXPECT_EQ(runProgram("/usr/bin/jq", {"-s", "length", record_}).output, "3\n");
    EXPECT_EQ(jq(R"jq(select(.path == "/ping") | "\(.token) \(.answer)")jq"), std::string(kToken) + " 204\nwrong 403\n");
}

TEST_F(TestCloudTest, PushesDirectivesOnTheDownchannelAndAnswersAsCommanded) {
    Process::Options quiet;
    quiet.stderrTo = Process::Options::Stderr::Closed;
    Process downchannel({"/usr/bin/curl", "--http2", "-s", "-N", "--cacert", certs_ + "/ca.pem", "-H",
                         std::string("Authorization: Bearer ") + kToken, url_ + "/v1/directives"},
                        quiet);
    ASSERT_TRUE(port::testing::eventually([&] { return command(R"({"cmd":"status"})").find(R"("downchannels": 1)") != std::string::npos; },
                                          std::chrono::milliseconds(10000)));
    EXPECT_EQ(command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"Speaker","name":"SetMute","messageId":"d1"},"payload":{"mute":true}}}})"),
              R"({"ok": true, "pushed": 1})");
    const std::string line = downchannel.waitLine("{\"directive\"", std::chrono::milliseconds(10000));
    EXPECT_NE(line.find(R"("name": "SetMute")"), std::string::npos) << line;

    // nghttp as the second client: a commanded status for one event.
    EXPECT_EQ(command(R"({"cmd":"answer","event":"Speaker.VolumeChanged","status":429})"), R"({"ok": true})");
    const std::string body = root_ + "/event.txt";
    std::ofstream(body) << "--b\r\nContent-Disposition: form-data; name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n"
                        << R"({"event":{"header":{"namespace":"Speaker","name":"VolumeChanged","messageId":"m2"},"payload":{}}})"
                        << "\r\n--b--\r\n";
    const auto nghttp = runProgram("/usr/bin/nghttp", {"-v", "-d", body, "-H", "content-type: multipart/form-data; boundary=b",
                                                       "-H", std::string("authorization: Bearer ") + kToken,
                                                       url_ + "/v1/events"});
    EXPECT_NE(nghttp.output.find(":status: 429"), std::string::npos) << nghttp.output;
    EXPECT_EQ(jq(R"jq(select(.event == "Speaker.VolumeChanged") | .answer)jq"), "429\n");
    EXPECT_EQ(jq(R"jq(select(.path == "/v1/directives") | .answer)jq"), "200\n");
}

// The device-messaging paths: nghttp posts an upstream message and gets the
// commanded answer; curl holds the downstream open, gets the pushed bytes
// and ends with the close.
TEST_F(TestCloudTest, MessagingUpstreamIsRecordedAndTheDownstreamCarriesPushedBytes) {
    EXPECT_EQ(command(R"({"cmd":"messagingUpstream","status":202,"base64":"b2s="})"), R"({"ok": true})");
    const std::string message = root_ + "/message.bin";
    std::ofstream(message) << std::string(70000, 'm') << "end";
    const auto nghttp = runProgram("/usr/bin/nghttp", {"-v", "-d", message, "-H", "content-type: application/octet-stream",
                                                       "-H", std::string("authorization: Bearer ") + kToken,
                                                       url_ + "/messaging/v1/upstream"});
    EXPECT_NE(nghttp.output.find(":status: 202"), std::string::npos) << nghttp.output;
    EXPECT_NE(nghttp.output.find("ok"), std::string::npos);
    const std::string digest = runProgram("/usr/bin/sha256sum", {message}).output.substr(0, 64);
    EXPECT_EQ(jq(R"jq(select(.path == "/messaging/v1/upstream") | "\(.bodySize) \(.bodySha256) \(.answer)")jq"),
              "70003 " + digest + " 202\n");

    const std::string heard = root_ + "/heard.bin";
    Process downstream({"/usr/bin/curl", "--http2", "-s", "-N", "--cacert", certs_ + "/ca.pem", "-H",
                        std::string("Authorization: Bearer ") + kToken, "-o", heard, url_ + "/messaging/v1/downstream"});
    ASSERT_TRUE(port::testing::eventually(
        [&] { return command(R"({"cmd":"status"})").find(R"("messagingDownstreams": 1)") != std::string::npos; },
        std::chrono::milliseconds(10000)));
    EXPECT_EQ(command(R"({"cmd":"messagingPush","base64":"AAECAw=="})"), R"({"ok": true, "pushed": 1})");
    EXPECT_EQ(command(R"({"cmd":"messagingClose"})"), R"({"ok": true, "ended": 1})");
    EXPECT_EQ(downstream.wait(std::chrono::milliseconds(10000)), 0);
    std::ifstream in(heard, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\0\1\2\3", 4));
}

}  // namespace

// An upload still going on is counted in the status as its bytes arrive
// (curl sends its standard input as it reads it); once it ends it is
// recorded and counts no more.
TEST_F(TestCloudTest, TheStatusCountsTheBytesOfAnUploadStillGoingOn) {
    auto receiving = [&] {
        const std::string status = command(R"({"cmd":"status"})");
        const std::string key = "\"receiving\": ";
        const auto at = status.find(key);
        return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
    };
    EXPECT_EQ(receiving(), 0);
    Process::Options quiet;
    quiet.stderrTo = Process::Options::Stderr::Closed;
    Process upload({"/usr/bin/curl", "--http2", "-s", "--cacert", certs_ + "/ca.pem", "-H",
                    std::string("Authorization: Bearer ") + kToken, "-X", "POST", "-T", "-", url_ + "/v1/upload"},
                   quiet);
    ASSERT_TRUE(upload.writeLine(std::string(999, 'a')));
    EXPECT_TRUE(port::testing::eventually([&] { return receiving() == 1000; }, std::chrono::milliseconds(10000)))
        << receiving();
    ASSERT_TRUE(upload.writeLine(std::string(499, 'b')));
    EXPECT_TRUE(port::testing::eventually([&] { return receiving() == 1500; }, std::chrono::milliseconds(10000)))
        << receiving();
    upload.closeInput();
    EXPECT_TRUE(port::testing::eventually([&] { return jq(R"jq(select(.path == "/v1/upload") | .answer)jq") == "204\n"; },
                                          std::chrono::milliseconds(10000)));
    EXPECT_EQ(receiving(), 0);
}
