/* What an asset is asked for and how the two sides of the asset service
 * talk: artifact requests (one of the artifact service, named by type, key,
 * filters and region, or a plain HTTPS URL), the states an artifact goes
 * through, and the channel between client processes and the asset manager.
 *
 * A request's identifier is its canonical JSON text, so the same request
 * made in two processes names the same artifact. */
#ifndef CLIENTSDK_ASSETS_REQUESTS_H
#define CLIENTSDK_ASSETS_REQUESTS_H

#include <map>
#include <memory>
#include <set>
#include <string>

#include "clientsdk_assets_export.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace commonInterfaces {

enum class State : int { INIT = 0, REQUESTING = 1, DOWNLOADING = 2, INVALID = 3, LOADED = 4 };

enum class Region : int { NA = 0, EU = 1, FE = 2 };

enum class ArtifactType : int { KIVS = 0, URL = 1 };

using Filters = std::map<std::string, std::set<std::string>>;

class CLIENTSDK_ASSETS_EXPORT ArtifactRequest {
public:
    virtual ~ArtifactRequest() = default;
    virtual ArtifactType getArtifactType() const = 0;
    // Whether the artifact is an archive unpacked into a directory.
    virtual bool needsUnpacking() const = 0;
    // A short text for log lines.
    virtual std::string summary() const = 0;
    // The canonical JSON text; equal for equal requests.
    virtual std::string toJsonString() const = 0;
    std::string getUniqueIdentifier() const { return toJsonString(); }
    // The request a JSON text describes; empty when it describes none.
    static std::shared_ptr<ArtifactRequest> fromJsonString(const std::string& text);
};

class CLIENTSDK_ASSETS_EXPORT KivsRequest : public ArtifactRequest {
public:
    // Empty when the type or key is empty or a filter has an empty key.
    static std::shared_ptr<KivsRequest> create(const std::string& type, const std::string& key, const Filters& filters,
                                               Region region, bool unpack);
    static std::shared_ptr<KivsRequest> create(const std::string& type, const std::string& key, const Filters& filters,
                                               int region, bool unpack);
    ArtifactType getArtifactType() const override { return ArtifactType::KIVS; }
    bool needsUnpacking() const override { return m_unpack; }
    std::string summary() const override;
    std::string toJsonString() const override;
    const std::string& getType() const { return m_type; }
    const std::string& getKey() const { return m_key; }
    const Filters& getFilters() const { return m_filters; }
    Region getRegion() const { return m_region; }

private:
    KivsRequest(std::string type, std::string key, Filters filters, Region region, bool unpack);
    std::string m_type;
    std::string m_key;
    Filters m_filters;
    Region m_region;
    bool m_unpack;
};

class CLIENTSDK_ASSETS_EXPORT UrlRequest : public ArtifactRequest {
public:
    // Empty unless the URL is "https://" with a host and the file name a
    // plain name (no "/", not "." or ".."). `certificatePath` (may be empty)
    // names the authorities that sign the server's certificate.
    static std::shared_ptr<UrlRequest> create(const std::string& url, const std::string& fileName, bool unpack,
                                              const std::string& certificatePath);
    ArtifactType getArtifactType() const override { return ArtifactType::URL; }
    bool needsUnpacking() const override { return m_unpack; }
    std::string summary() const override;
    std::string toJsonString() const override;
    const std::string& getUrl() const { return m_url; }
    const std::string& getFileName() const { return m_fileName; }
    const std::string& getCertificatePath() const { return m_certificatePath; }

private:
    UrlRequest(std::string url, std::string fileName, bool unpack, std::string certificatePath);
    std::string m_url;
    std::string m_fileName;
    bool m_unpack;
    std::string m_certificatePath;
};

class QzmdMessageObserverInterface {
public:
    virtual ~QzmdMessageObserverInterface() = default;
    // One message from the other side, on a thread of the channel.
    virtual void onQzmdMessage(const std::string& message) = 0;
};

/* The channel between the asset manager and its client processes. On a
 * client's side a message goes to the manager; on the manager's side it goes
 * to every client. */
class QzmdCommunicationInterface {
public:
    virtual ~QzmdCommunicationInterface() = default;
    virtual bool send(const std::string& message) = 0;
    // The one receiver of the other side's messages (held weakly).
    virtual void setMessageObserver(std::weak_ptr<QzmdMessageObserverInterface> observer) = 0;
};

}  // namespace commonInterfaces
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK

#endif
