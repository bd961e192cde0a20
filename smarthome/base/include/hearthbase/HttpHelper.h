/* One-shot HTTP client for devices on the local network: description
 * documents, JSON requests, SOAP actions, and URL host and port. Each call
 * builds and releases its own transfer; certificate checks stay on. */
#ifndef HEARTHBASE_HTTP_HELPER_H
#define HEARTHBASE_HTTP_HELPER_H

#include <string>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT HttpHelper {
public:
    // The body of a GET of the URL, or "".
    virtual std::string getDescription(const std::string& locationUrl);
    // "POST" and "PUT" send the body; any other method is a GET.
    virtual std::string request(const std::string& method, const std::string& url, const std::string& body);
    virtual std::string postSoapMessage(const std::string& url, const std::string& soapAction,
                                        const std::string& body);
    virtual ~HttpHelper();

    static std::string getIpAddress(const std::string& url);
    static std::string getPort(const std::string& url);
    static size_t readResponse(const char* data, size_t size, size_t count, std::string* response);
};

}  // namespace smarthome

#endif
