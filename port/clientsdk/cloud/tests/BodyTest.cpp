// Request bodies on one HTTP/2 link to the test cloud, however their source
// hands them out: whole at once, in small pieces, after pauses, past the
// few kilobytes a body is read ahead by, or given up midway. The cloud
// records the size and SHA-256 of every upstream body it got.
#include <openssl/sha.h>

#include <condition_variable>
#include <cstdio>

#include "CloudStack.h"

namespace cloudtest {
namespace {

namespace http2 = qvxCommon::utils::http2;
using qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory;

// Serves both as the path appended to the cloud's URL and as the key by which its records are
// fetched, so the two must stay the same string.
constexpr const char* kUpstream = "/messaging/v1/upstream";

// Two lowercase digits a byte, zero-padded, because the result is compared as text with the hash
// in the cloud's record. `pair` holds two digits and the terminator.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// What a source does: hands out at most `piece` bytes a call, pauses at
// the calls numbered in `pauses`, and gives up once `abortAt` bytes went.
struct Script {
    const char* what;
    size_t size;
    size_t piece;
    // Calls are numbered from 0, and paused calls count too.
    std::vector<int> pauses;
    size_t abortAt;
};
// Larger than any offset a body can reach, so the abort branch is never taken.
constexpr size_t kNever = SIZE_MAX;

// Source and sink of one request in a single object: the connection pulls the body through
// onSendData() and reports back through the onReceive methods, while the test waits in outcome().
// Mutex and condition variable carry the finish from the one to the other.
class ScriptedPost : public http2::HTTP2RequestSourceInterface, public http2::HTTP2ResponseSinkInterface {
public:
    ScriptedPost(Script script, std::string body) : m_script(std::move(script)), m_body(std::move(body)) {}
    std::vector<std::string> getRequestHeaderLines() override {
        return {std::string("Authorization: Bearer ") + kToken, "Content-Type: application/octet-stream"};
    }
    // A pause hands out nothing and leaves the offset alone, so the body resumes where it stopped.
    // With 900 bytes, pieces of 100 and pauses {0, 4}, and room for a piece each time, call 0
    // pauses, calls 1 to 3 send 300 bytes, call 4 pauses, calls 5 to 10 send 600 and call 11
    // completes.
    http2::HTTP2SendDataResult onSendData(char* bytes, size_t size) override {
        const int call = m_calls++;
        if (std::find(m_script.pauses.begin(), m_script.pauses.end(), call) != m_script.pauses.end()) {
            return http2::HTTP2SendDataResult::pause();
        }
        if (m_offset >= m_script.abortAt) return {http2::HTTP2SendStatus::ABORT, 0};
        // An empty body completes on its first call without handing out a byte.
        if (m_offset == m_body.size()) return http2::HTTP2SendDataResult::complete();
        // The buffer offered, the script's piece and the rest of the body each set a limit. The
        // check above leaves at least one byte, so this is not 0 for a piece of 1 or more.
        const size_t n = std::min({size, m_script.piece, m_body.size() - m_offset});
        std::memcpy(bytes, m_body.data() + m_offset, n);
        m_offset += n;
        return http2::HTTP2SendDataResult::continueWith(n);
    }
    bool onReceiveResponseCode(long code) override {
        m_code = code;
        return true;
    }
    bool onReceiveHeaderLine(const std::string&) override { return true; }
    http2::HTTP2ReceiveDataStatus onReceiveData(const char*, size_t) override {
        return http2::HTTP2ReceiveDataStatus::SUCCESS;
    }
    void onResponseFinished(http2::HTTP2ResponseFinishedStatus status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
        m_done = true;
        m_changed.notify_all();
    }
    // The finished status and the answer's code.
    std::pair<http2::HTTP2ResponseFinishedStatus, long> outcome() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, port::testing::scaled(kLongWait), [this] { return m_done; });
        // Without a finish in time the answer is TIMEOUT, so a request that hangs cannot pass for
        // a COMPLETE one.
        return {m_done ? m_status : http2::HTTP2ResponseFinishedStatus::TIMEOUT, m_code};
    }

private:
    const Script m_script;
    const std::string m_body;
    size_t m_offset = 0;
    int m_calls = 0;
    long m_code = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    http2::HTTP2ResponseFinishedStatus m_status = http2::HTTP2ResponseFinishedStatus::INTERNAL_ERROR;
};

// A repeatable pattern that depends on the seed, so that bodies of equal size still differ and a
// mix-up shows in the hash. Byte 1 is 131 >> 3 = 16 for seed 0 and 138 >> 3 = 17 for seed 1.
std::string bodyOf(size_t size, size_t seed) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + seed * 7) >> 3);
    return body;
}

// The handler is passed as source and sink alike. The caller gets it back to wait on, or null when
// the link did not take the request.
std::shared_ptr<ScriptedPost> post(http2::HTTP2ConnectionInterface& link, const std::string& url, Script script,
                                   std::string body) {
    auto handler = std::make_shared<ScriptedPost>(std::move(script), std::move(body));
    http2::HTTP2RequestConfig config(http2::HTTP2RequestType::POST, url + kUpstream, "Body-");
    config.setRequestSource(handler);
    config.setResponseSink(handler);
    return link.createAndSendRequest(config) ? handler : nullptr;
}

// The first request goes out before the link has answered once, the others
// after: both ways of reading a body are taken.
TEST_F(CloudTest, EveryBodyReachesTheCloudWholeAndAnAbortedOneNever) {
    const std::vector<Script> scripts = {
        {"empty", 0, 1, {}, kNever},
        {"small, whole", 300, 16384, {}, kNever},
        {"small, in pieces of 7", 300, 7, {}, kNever},
        {"paused before its first byte and midway", 900, 100, {0, 4}, kNever},
        {"as long as a read-ahead", 16 * 1024, 16384, {}, kNever},
        {"longer than a read-ahead", 40000, 4096, {}, kNever},
        {"paused past a read-ahead", 40000, 10000, {3}, kNever},
    };
    auto link = LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface()->createHTTP2Connection();
    std::vector<std::string> bodies;
    for (size_t round = 0; round < 2; ++round) {
        for (size_t i = 0; i < scripts.size(); ++i) {
            SCOPED_TRACE(std::string(scripts[i].what) + (round ? ", after an answer" : ", first on the link"));
            // The seed is the body's index over both rounds, 0 to 13, as it is computed before the
            // body is appended.
            bodies.push_back(bodyOf(scripts[i].size, bodies.size()));
            auto handler = post(*link, cloud_->url(), scripts[i], bodies.back());
            ASSERT_TRUE(handler);
            // Waiting here keeps the requests one after another, which lets the records below be
            // matched to the bodies by index.
            const auto outcome = handler->outcome();
            EXPECT_EQ(outcome.first, http2::HTTP2ResponseFinishedStatus::COMPLETE);
            EXPECT_EQ(outcome.second, 200);
        }
    }
    // Two calls hand out 250 bytes each; at the third the offset is 500 and the source aborts with
    // 1500 bytes left.
    const Script aborting{"given up after 500 bytes", 2000, 250, {}, 500};
    auto aborted = post(*link, cloud_->url(), aborting, bodyOf(2000, 99));
    ASSERT_TRUE(aborted);
    EXPECT_NE(aborted->outcome().first, http2::HTTP2ResponseFinishedStatus::COMPLETE);
    link->disconnect();

    const auto records = cloud_->recordsOf(kUpstream);
    // Seven scripts in two rounds make 14 records. A fifteenth would mean that the aborted body
    // had been recorded as well.
    ASSERT_EQ(records.size(), bodies.size()) << cloud_->recordText();
    for (size_t i = 0; i < bodies.size(); ++i) {
        // The second round repeats the scripts: record 9 belongs to script 9 % 7 = 2, the one in
        // pieces of 7.
        SCOPED_TRACE(scripts[i % scripts.size()].what);
        EXPECT_EQ((*records[i])["bodySize"].GetUint64(), bodies[i].size());
        EXPECT_EQ(std::string((*records[i])["bodySha256"].GetString()), sha256Hex(bodies[i]));
    }
}

}  // namespace
}  // namespace cloudtest
