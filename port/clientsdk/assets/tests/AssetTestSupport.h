// What the asset tests share: an in-process channel, a recorder of artifact
// states, an endpoint handler naming the test cloud's files, and artifacts
// published as the cloud's files (description, archive, digest).
#ifndef CLIENTSDK_ASSETS_TESTS_ASSET_TEST_SUPPORT_H
#define CLIENTSDK_ASSETS_TESTS_ASSET_TEST_SUPPORT_H

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "clientsdk/assets/Client.h"
#include "clientsdk/assets/Kivs.h"
#include "clientsdk/assets/Requests.h"
#include "port/testing/eventually.h"

namespace assettest {

namespace common = orlinClientSDK::ocsdkAssets::commonInterfaces;
namespace clients = orlinClientSDK::ocsdkAssets::clientInterfaces;
using common::State;

/* Both ends of a channel in one process; a message reaches the other end's
 * observer on the sender's thread. */
class LoopbackEnd : public common::QzmdCommunicationInterface {
public:
    bool send(const std::string& message) override {
        auto peer = m_peer.lock();
        auto observer = peer ? peer->observer() : nullptr;
        if (!observer) return false;
        observer->onQzmdMessage(message);
        return true;
    }
    void setMessageObserver(std::weak_ptr<common::QzmdMessageObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observer = observer;
    }
    std::shared_ptr<common::QzmdMessageObserverInterface> observer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_observer.lock();
    }
    static std::pair<std::shared_ptr<LoopbackEnd>, std::shared_ptr<LoopbackEnd>> pair() {
        auto a = std::make_shared<LoopbackEnd>();
        auto b = std::make_shared<LoopbackEnd>();
        a->m_peer = b;
        b->m_peer = a;
        return {a, b};
    }

private:
    std::mutex m_mutex;
    std::weak_ptr<LoopbackEnd> m_peer;
    std::weak_ptr<common::QzmdMessageObserverInterface> m_observer;
};

class StateRecorder : public clients::ArtifactStateObserverInterface {
public:
    void stateChanged(std::shared_ptr<common::ArtifactRequest>, State state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.push_back(state);
    }
    std::vector<State> states() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    bool waitFor(State state) {
        return port::testing::eventually(
            [&] {
                auto all = states();
                return !all.empty() && all.back() == state;
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(5));
    }

private:
    std::mutex m_mutex;
    std::vector<State> m_states;
};

// The description of an artifact of key K is the cloud's file "K.json".
class FilesEndpoint : public orlinClientSDK::ocsdkAssets::kivs::KivsEndpointHandlerInterface {
public:
    explicit FilesEndpoint(std::string cloudUrl) : m_cloudUrl(std::move(cloudUrl)) {}
    std::string getKivsUrl(std::shared_ptr<common::ArtifactRequest> request) override {
        auto kivs = std::dynamic_pointer_cast<common::KivsRequest>(request);
        return kivs ? m_cloudUrl + "/files/" + kivs->getKey() + ".json" : "";
    }

private:
    std::string m_cloudUrl;
};

inline std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::ostringstream out;
    for (unsigned i = 0; i < length; ++i) {
        static const char* digits = "0123456789abcdef";
        out << digits[digest[i] >> 4] << digits[digest[i] & 0xF];
    }
    return out.str();
}

inline std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A tar archive of `files` (name, content) made by Debian's tar.
inline std::string makeTar(const std::string& work, const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string folder = work + "/tar-src";
    std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
    for (auto& file : files) writeAll(folder + "/" + file.first, file.second);
    const std::string archive = work + "/made.tar";
    if (std::system(("tar -C '" + folder + "' -cf '" + archive + "' .").c_str()) != 0) return "";
    std::string bytes = readAll(archive);
    std::system(("rm -rf '" + folder + "' '" + archive + "'").c_str());
    return bytes;
}

// Publishes an artifact of `key` in the cloud's files folder: its bytes as
// "K.bin" and its description, with the digest given (or the right one).
inline void publishArtifact(const std::string& filesFolder, const std::string& cloudUrl, const std::string& key,
                            const std::string& bytes, const std::string& digest = "") {
    writeAll(filesFolder + "/" + key + ".bin", bytes);
    writeAll(filesFolder + "/" + key + ".json", R"({"url":")" + cloudUrl + "/files/" + key + R"(.bin","sha256":")" +
                                                    (digest.empty() ? sha256Hex(bytes) : digest) + "\"}");
}

}  // namespace assettest

#endif
