#include "clientsdk/assets/Manager.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files.h"
#include "JsonText.h"
#include "Protocol.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace manager {

using commonInterfaces::ArtifactRequest;
using commonInterfaces::ArtifactType;
using commonInterfaces::State;
using qvxCommon::utils::logger::LogEntry;
namespace logger = qvxCommon::utils::logger;

namespace {

constexpr const char* kTag = "AssetManager";
constexpr unsigned long long kMegabyte = 1024ULL * 1024ULL;
constexpr const char* kContent = "content";
constexpr const char* kStaging = ".staging";
constexpr size_t kFolderNameLength = 32;

bool isArtifactFolderName(const std::string& name) {
    return name.size() == kFolderNameLength &&
           name.find_first_not_of("0123456789abcdef") == std::string::npos;
}
constexpr size_t kMaxRecordBytes = 64 * 1024;
// A client no longer needs the artifact.
constexpr int kUnusedPriority = 4;

std::string folderName(const std::string& identifier) {
    return assetfiles::sha256OfText(identifier).substr(0, kFolderNameLength);
}

std::string recordText(const std::string& identifier, const std::string& path) {
    // The record holds the request and where its artifact is.
    assetsprotocol::Message message;
    message.op = assetsprotocol::Message::Op::STATE;
    message.id = identifier;
    message.number = static_cast<int>(State::LOADED);
    message.path = path;
    return assetsprotocol::encode(message);
}

}  // namespace

UrlAllowListWrapper::UrlAllowListWrapper(std::vector<std::string> urls, bool allowAll)
        : m_urls(std::move(urls)), m_allowAll(allowAll) {}

std::shared_ptr<UrlAllowListWrapper> UrlAllowListWrapper::create(std::vector<std::string> urls, bool allowAll) {
    urls.erase(std::remove(urls.begin(), urls.end(), std::string()), urls.end());
    return std::shared_ptr<UrlAllowListWrapper>(new UrlAllowListWrapper(std::move(urls), allowAll));
}

void UrlAllowListWrapper::allowAllUrls(bool allow) {
    m_allowAll = allow;
}

bool UrlAllowListWrapper::isAllowed(const std::string& url) const {
    if (m_allowAll) return true;
    return std::any_of(m_urls.begin(), m_urls.end(),
                       [&](const std::string& prefix) { return url.compare(0, prefix.size(), prefix) == 0; });
}

std::shared_ptr<AssetManager> AssetManager::create(
    std::shared_ptr<commonInterfaces::QzmdCommunicationInterface> communication,
    std::shared_ptr<kivs::KivsClient> kivsClient, const std::string& baseDirectory,
    std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
    std::shared_ptr<UrlAllowListWrapper> urlAllowList) {
    if (!communication || !kivsClient || baseDirectory.empty() || !authDelegate || !urlAllowList) {
        logger::ocsdkError(LogEntry(kTag, "createFailed").d("reason", "missingArgument"));
        return nullptr;
    }
    if (!assetfiles::makeFolder(baseDirectory)) {
        logger::ocsdkError(LogEntry(kTag, "createFailed").d("reason", "noBaseDirectory"));
        return nullptr;
    }
    std::shared_ptr<AssetManager> manager(
        new AssetManager(communication, std::move(kivsClient), baseDirectory, std::move(urlAllowList)));
    manager->loadRecords();
    communication->setMessageObserver(manager);
    return manager;
}

AssetManager::AssetManager(std::shared_ptr<commonInterfaces::QzmdCommunicationInterface> communication,
                           std::shared_ptr<kivs::KivsClient> kivsClient, std::string baseDirectory,
                           std::shared_ptr<UrlAllowListWrapper> urlAllowList)
        : m_communication(std::move(communication)), m_kivsClient(std::move(kivsClient)),
          m_baseDirectory(std::move(baseDirectory)), m_allowList(std::move(urlAllowList)),
          m_executor(std::make_shared<qvxCommon::utils::threading::Executor>()) {}

AssetManager::~AssetManager() {
    // Queued downloads are dropped; a running one ends first.
    m_executor->shutdown();
}

bool AssetManager::loadRecord(const std::string& name) {
    const std::string artifactFolder = m_baseDirectory + "/" + name;
    std::string text;
    assetsprotocol::Message record;
    if (!assetfiles::readFile(artifactFolder + "/" + RECORD_FILE, text, kMaxRecordBytes) ||
        !assetsprotocol::decode(text, record)) {
        return false;
    }
    auto request = ArtifactRequest::fromJsonString(record.id);
    if (!request || folderName(record.id) != name || access(record.path.c_str(), F_OK) != 0) return false;
    Artifact artifact;
    artifact.request = request;
    artifact.state = State::LOADED;
    artifact.folder = artifactFolder;
    artifact.path = record.path;
    artifact.bytes = assetfiles::treeBytes(artifactFolder);
    m_artifacts[record.id] = artifact;
    return true;
}

void AssetManager::loadRecords() {
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(m_baseDirectory.c_str()), closedir);
        if (!folder) return;
        while (dirent* entry = readdir(folder.get())) names.push_back(entry->d_name);
    }
    for (auto& name : names) {
        const bool artifactFolder = isArtifactFolderName(name);
        const bool staging = name.size() == 1 + kFolderNameLength + std::strlen(kStaging) && name[0] == '.' &&
                             isArtifactFolderName(name.substr(1, kFolderNameLength)) &&
                             name.compare(1 + kFolderNameLength, std::string::npos, kStaging) == 0;
        // What a download cut short (or a damaged record) left is removed;
        // anything else in the folder is not the manager's and stays.
        if ((artifactFolder && !loadRecord(name)) || staging) {
            logger::ocsdkInfo(LogEntry(kTag, "incompleteArtifactRemoved").d("folder", name));
            assetfiles::removeTree(m_baseDirectory + "/" + name);
        }
    }
}

void AssetManager::onQzmdMessage(const std::string& text) {
    assetsprotocol::Message message;
    if (!assetsprotocol::decode(text, message) || message.op == assetsprotocol::Message::Op::STATE) {
        logger::ocsdkError(LogEntry(kTag, "badMessage"));
        return;
    }
    if (message.op == assetsprotocol::Message::Op::PRIORITY) {
        onPriority(message.id, message.number);
        return;
    }
    auto request = ArtifactRequest::fromJsonString(message.id);
    // Answered under the identifier the client sent, so it finds its wrapper.
    if (!request || request->getUniqueIdentifier() != message.id) {
        logger::ocsdkError(LogEntry(kTag, "badRequest"));
        publish(message.id, State::INVALID, "");
        return;
    }
    onRequest(request, message.op == assetsprotocol::Message::Op::REQUEST);
}

void AssetManager::onRequest(std::shared_ptr<ArtifactRequest> request, bool fetch) {
    const std::string id = request->getUniqueIdentifier();
    State state;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_artifacts.find(id);
        if (it != m_artifacts.end()) {
            it->second.lastUse = ++m_useCounter;
            state = it->second.state;
            path = it->second.path;
        } else {
            state = State::INIT;
        }
        const bool busy = state == State::REQUESTING || state == State::DOWNLOADING;
        if (fetch && state != State::LOADED && !busy) {
            Artifact& artifact = m_artifacts[id];
            artifact.request = request;
            artifact.state = state = State::REQUESTING;
            artifact.lastUse = ++m_useCounter;
        }
    }
    publish(id, state, path);
    if (!fetch || state != State::REQUESTING) return;
    if (request->getArtifactType() == ArtifactType::URL &&
        !m_allowList->isAllowed(std::static_pointer_cast<commonInterfaces::UrlRequest>(request)->getUrl())) {
        logger::ocsdkError(LogEntry(kTag, "requestRefused").d("reason", "urlNotAllowed").d("request", request->summary()));
        setState(id, State::INVALID);
        return;
    }
    // The destructor shuts the executor down, waiting for a running
    // download, before any member goes; so a task may use `this`. Holding
    // the manager strongly instead could make the last holder the executor's
    // own thread.
    m_executor->execute([this, request] { download(request); });
}

void AssetManager::onPriority(const std::string& identifier, int priority) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_artifacts.find(identifier);
    if (it != m_artifacts.end()) it->second.priority = priority;
}

bool AssetManager::fetchInto(const std::shared_ptr<ArtifactRequest>& request, const std::string& file) {
    const size_t budget = size_t(getBudget()) * kMegabyte;
    if (request->getArtifactType() == ArtifactType::KIVS) {
        return m_kivsClient->fetch(std::static_pointer_cast<commonInterfaces::KivsRequest>(request), file, budget);
    }
    auto url = std::static_pointer_cast<commonInterfaces::UrlRequest>(request);
    return assetfiles::downloadToFile({url->getUrl(), "", url->getCertificatePath(), budget}, file);
}

void AssetManager::download(std::shared_ptr<ArtifactRequest> request) {
    const std::string id = request->getUniqueIdentifier();
    setState(id, State::DOWNLOADING);
    const std::string name = folderName(id);
    const std::string file = m_kivsClient->temporaryDirectory() + "/" + name + ".download";
    const std::string staging = m_baseDirectory + "/." + name + kStaging;
    const std::string folder = m_baseDirectory + "/" + name;
    assetfiles::removeTree(staging);
    std::string path;
    bool ok = fetchInto(request, file) && assetfiles::makeFolder(staging);
    if (ok && request->needsUnpacking()) {
        ok = assetfiles::makeFolder(staging + "/" + kContent) && assetfiles::unpack(file, staging + "/" + kContent);
        path = folder + "/" + kContent;
        if (!ok) logger::ocsdkError(LogEntry(kTag, "unpackFailed").d("request", request->summary()));
    } else if (ok) {
        const std::string fileName = request->getArtifactType() == ArtifactType::URL
                                         ? std::static_pointer_cast<commonInterfaces::UrlRequest>(request)->getFileName()
                                         : std::string("artifact");
        ok = std::rename(file.c_str(), (staging + "/" + fileName).c_str()) == 0;
        path = folder + "/" + fileName;
    }
    ::unlink(file.c_str());
    // The record goes in last: a folder without one is never taken as complete.
    ok = ok && assetfiles::writeFileAtomically(staging + "/" + RECORD_FILE, recordText(id, path));
    if (ok) {
        assetfiles::removeTree(folder);
        ok = std::rename(staging.c_str(), folder.c_str()) == 0;
    }
    if (!ok) {
        assetfiles::removeTree(staging);
        setState(id, State::INVALID);
        return;
    }
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Artifact& artifact = m_artifacts[id];
        artifact.folder = folder;
        artifact.bytes = assetfiles::treeBytes(folder);
        removed = enforceBudgetLocked(static_cast<unsigned long long>(m_budgetMB) * kMegabyte, id);
    }
    publishRemoved(removed);
    setState(id, State::LOADED, path);
}

void AssetManager::setState(const std::string& identifier, State state, const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_artifacts.find(identifier);
        if (it == m_artifacts.end()) return;
        if (state == State::INVALID) {
            // A failed fetch leaves nothing behind: a later request tries again.
            m_artifacts.erase(it);
        } else {
            it->second.state = state;
            it->second.path = path;
        }
    }
    publish(identifier, state, path);
}

void AssetManager::publish(const std::string& identifier, State state, const std::string& path) {
    assetsprotocol::Message message;
    message.op = assetsprotocol::Message::Op::STATE;
    message.id = identifier;
    message.number = static_cast<int>(state);
    message.path = path;
    if (!m_communication->send(assetsprotocol::encode(message))) {
        logger::ocsdkError(LogEntry(kTag, "publishFailed").d("state", static_cast<int>(state)));
    }
}

unsigned long long AssetManager::totalBytesLocked() const {
    unsigned long long total = 0;
    for (auto& artifact : m_artifacts) total += artifact.second.bytes;
    return total;
}

void AssetManager::publishRemoved(const std::vector<std::string>& identifiers) {
    // Clients holding a wrapper learn that the artifact is gone.
    for (auto& identifier : identifiers) publish(identifier, State::INIT, "");
}

std::vector<std::string> AssetManager::enforceBudgetLocked(unsigned long long limit, const std::string& keep) {
    std::vector<std::string> removed;
    while (totalBytesLocked() > limit) {
        auto victim = m_artifacts.end();
        for (auto it = m_artifacts.begin(); it != m_artifacts.end(); ++it) {
            const bool removable = it->first != keep && it->second.state == State::LOADED &&
                                   it->second.priority >= kUnusedPriority;
            if (removable && (victim == m_artifacts.end() || it->second.lastUse < victim->second.lastUse)) victim = it;
        }
        if (victim == m_artifacts.end()) break;
        logger::ocsdkInfo(LogEntry(kTag, "artifactRemoved").d("request", victim->second.request->summary()));
        assetfiles::removeTree(victim->second.folder);
        removed.push_back(victim->first);
        m_artifacts.erase(victim);
    }
    return removed;
}

void AssetManager::handleUpdate(const std::string& identifier, bool accept) {
    logger::ocsdkInfo(LogEntry(kTag, "handleUpdate").d("accept", accept).d("known", [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_artifacts.count(identifier) != 0;
    }()));
}

void AssetManager::freeUpSpace(unsigned bytes) {
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const unsigned long long total = totalBytesLocked();
        removed = enforceBudgetLocked(total > bytes ? total - bytes : 0, "");
    }
    publishRemoved(removed);
}

unsigned AssetManager::getBudget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_budgetMB;
}

void AssetManager::setBudget(unsigned megabytes) {
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_budgetMB = megabytes;
        removed = enforceBudgetLocked(static_cast<unsigned long long>(m_budgetMB) * kMegabyte, "");
    }
    publishRemoved(removed);
}

void AssetManager::onIdleChanged(int idle) {
    m_idle = idle;
}

}  // namespace manager
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK
