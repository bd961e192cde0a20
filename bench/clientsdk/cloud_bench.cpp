/* The connection library's HTTP/2 over TLS on loopback, against Debian's
 * nghttpd, beside Debian's own clients doing the same work in the same run:
 *   events  small events (a multipart body with one JSON part, as the
 *           transport sends them) one after another on one connection,
 *           beside h2load -c1 -m1 posting the same body the same number of
 *           times: events per second; target at least 0.5x h2load's rate;
 *   upload  one event carrying 10 s of 16 kHz 16-bit audio (320,000 bytes
 *           after the JSON part) on a new connection, handshake included,
 *           beside curl --http2 posting the same bytes: seconds; target at
 *           most 1.5x curl's time.
 * Both sides must get every answer 200 with the file's bytes (nghttpd
 * answers a POST with the file at its path, "ok"). The two sides alternate
 * in rounds, the side that goes first changing every round; each figure is
 * the best round. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"
#include "clientsdk/Configuration.h"
#include "clientsdk/cloud/Curl.h"

using namespace orlinClientSDK::qvxCommon::utils;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 1000;  // per round
constexpr int kRounds = 5;
constexpr size_t kAudioBytes = 320000;
constexpr double kEventTarget = 0.5;
constexpr double kUploadTarget = 1.5;
const char* const kBoundary = "ujo-bench-boundary";

std::string eventBody(const std::string& attachment) {
    std::string body = std::string("--") + kBoundary +
                       "\r\nContent-Disposition: form-data; name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n"
                       R"({"event":{"header":{"namespace":"Speaker","name":"VolumeChanged","messageId":"bench-1"},)"
                       R"("payload":{"volume":40,"muted":false}}})";
    if (!attachment.empty()) {
        body += std::string("\r\n--") + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"audio\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                attachment;
    }
    return body + "\r\n--" + kBoundary + "--\r\n";
}

// One POST of a body; the sink counts what came back.
class Post : public http2::HTTP2RequestSourceInterface, public http2::HTTP2ResponseSinkInterface {
public:
    explicit Post(const std::string* body) : m_body(body) {}
    std::vector<std::string> getRequestHeaderLines() override {
        return {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary};
    }
    http2::HTTP2SendDataResult onSendData(char* bytes, size_t size) override {
        if (m_offset == m_body->size()) return http2::HTTP2SendDataResult::complete();
        const size_t n = std::min(size, m_body->size() - m_offset);
        std::memcpy(bytes, m_body->data() + m_offset, n);
        m_offset += n;
        return http2::HTTP2SendDataResult::continueWith(n);
    }
    bool onReceiveResponseCode(long code) override {
        m_code = code;
        return true;
    }
    bool onReceiveHeaderLine(const std::string&) override { return true; }
    http2::HTTP2ReceiveDataStatus onReceiveData(const char* bytes, size_t size) override {
        m_answer.append(bytes, size);
        return http2::HTTP2ReceiveDataStatus::SUCCESS;
    }
    void onResponseFinished(http2::HTTP2ResponseFinishedStatus status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ok = status == http2::HTTP2ResponseFinishedStatus::COMPLETE && m_code == 200 && m_answer == "ok";
        m_done = true;
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; });
        return m_ok;
    }

private:
    const std::string* m_body;
    size_t m_offset = 0;
    long m_code = 0;
    std::string m_answer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_ok = false;
};

bool post(http2::HTTP2ConnectionInterface& connection, const std::string& url, const std::string& body) {
    auto handler = std::make_shared<Post>(&body);
    http2::HTTP2RequestConfig config(http2::HTTP2RequestType::POST, url, "Bench-");
    config.setRequestSource(handler);
    config.setResponseSink(handler);
    return connection.createAndSendRequest(config) && handler->wait();
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The number after `key` in `text`; 0 when absent.
double numberAfter(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    return at == std::string::npos ? 0 : atof(text.c_str() + at + key.size());
}

struct Server {
    std::string folder;
    pid_t pid = -1;
    int port = 0;

    bool start() {
        char path[] = "/tmp/cloudbench.XXXXXX";
        if (!mkdtemp(path)) return false;
        folder = path;
        const std::string ssl = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                                folder + "/key.pem -out " + folder + "/cert.pem >/dev/null 2>&1";
        if (system(ssl.c_str()) != 0) return false;
        if (system(("mkdir -p " + folder + "/htdocs/v1 && printf ok > " + folder + "/htdocs/v1/events").c_str()) != 0) {
            return false;
        }
        port = 20000 + getpid() % 20000;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const std::string docs = "--htdocs=" + folder + "/htdocs";
            const std::string portText = std::to_string(port);
            execl("/usr/sbin/nghttpd", "nghttpd", docs.c_str(), portText.c_str(), (folder + "/key.pem").c_str(),
                  (folder + "/cert.pem").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string probe = "curl -s -o /dev/null --cacert " + folder + "/cert.pem https://localhost:" +
                                  std::to_string(port) + "/v1/events";
        for (int i = 0; i < 200; ++i) {
            if (system(probe.c_str()) == 0) return true;
            usleep(25000);
        }
        return false;
    }
    std::string url() const { return "https://localhost:" + std::to_string(port) + "/v1/events"; }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!folder.empty() && system(("rm -rf " + folder).c_str()) != 0) fprintf(stderr, "left %s\n", folder.c_str());
    }
};

}  // namespace

int main() {
    Server server;
    if (!server.start()) {
        printf("FAILED: nghttpd did not start\n");
        return 1;
    }
    // The library trusts the server's certificate through its configuration.
    auto config = std::make_shared<std::istringstream>(R"({"ozl":{"caFile":")" + server.folder + R"(/cert.pem"}})");
    configuration::ConfigurationNode::initialize({config});
    auto factory = libcurlUtils::LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface();

    bench::Report report;
    // Small events on one connection, one at a time: events per second.
    const std::string small = eventBody("");
    std::ofstream(server.folder + "/small.body", std::ios::binary) << small;
    bool ok = true;
    bool floorOk = true;
    const bench::Blocks events = bench::alternate(
        kRounds,
        [&] {
            auto connection = factory->createHTTP2Connection();
            ok = post(*connection, server.url(), small) && ok;  // the link is made before the clock starts
            const auto began = Clock::now();
            for (int i = 0; i < kEvents && ok; ++i) ok = post(*connection, server.url(), small);
            const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
            connection->disconnect();
            return ok ? seconds : -1;
        },
        [&] {
            // h2load's own clock (its link made first too: -n counts the
            // requests after it).
            const std::string h2load = run("h2load -c1 -m1 -n " + std::to_string(kEvents) + " -d " + server.folder +
                                           "/small.body -H 'content-type: multipart/form-data; boundary=" +
                                           kBoundary + "' " + server.url() + " 2>&1");
            const double rate = numberAfter(h2load, "s, ");
            floorOk = floorOk && h2load.find(std::to_string(kEvents) + " succeeded") != std::string::npos &&
                      h2load.find("status codes: " + std::to_string(kEvents) + " 2xx") != std::string::npos;
            return floorOk && rate > 0 ? kEvents / rate : -1;
        });
    if (report.expect(ok && floorOk, "an event's answer was not 200 with the file's bytes")) {
        const double ours = kEvents / events.bestOurs();
        const double theirs = kEvents / events.bestPeer();
        printf("events: %d small events on one connection, one at a time, best of %d alternated rounds\n", kEvents,
               kRounds);
        report.compare("events per second vs h2load -c1 -m1", ours, theirs, "events/s", ours / theirs,
                       bench::atLeast(kEventTarget));
    }

    // Ten seconds of audio in one event, on a new connection: seconds.
    std::string audio(kAudioBytes, '\0');
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>((i * 131) >> 2);
    const std::string big = eventBody(audio);
    std::ofstream(server.folder + "/audio.body", std::ios::binary) << big;
    bool uploaded = true;
    bool curlOk = true;
    const bench::Blocks upload = bench::alternate(
        kRounds,
        [&] {
            auto fresh = factory->createHTTP2Connection();
            const auto start = Clock::now();
            uploaded = post(*fresh, server.url(), big) && uploaded;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            fresh->disconnect();
            return uploaded ? seconds : -1;
        },
        [&] {
            // curl's own clock, from its start of the connection.
            const std::string curl = run("curl --http2 -s -o /dev/null -w '%{http_code} %{size_download} "
                                         "%{time_total}' --cacert " + server.folder +
                                         "/cert.pem -H 'Content-Type: multipart/form-data; boundary=" + kBoundary +
                                         "' --data-binary @" + server.folder + "/audio.body " + server.url());
            curlOk = curlOk && curl.rfind("200 2 ", 0) == 0;
            const double seconds = numberAfter(curl, "200 2 ");
            return curlOk && seconds > 0 ? seconds : -1;
        });
    if (report.expect(uploaded && curlOk, "the upload's answer was not 200 with the file's bytes")) {
        printf("upload: one event with %zu bytes of audio (%zu in all), new connection, best of %d alternated rounds\n",
               kAudioBytes, big.size(), kRounds);
        report.compare("upload time vs curl --http2", upload.bestOurs(), upload.bestPeer(), "s",
                       upload.bestOurs() / upload.bestPeer(), bench::atMost(kUploadTarget));
    }
    configuration::ConfigurationNode::uninitialize();
    return report.exitCode();
}
