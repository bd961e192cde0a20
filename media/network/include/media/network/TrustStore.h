// The certificate authorities that the media library's HTTPS transfers
// (playlists, segments, keys) check servers against. By default libcurl's
// own trust store is used; a device or a test may name a PEM bundle of its
// own instead. Certificate checks stay on either way.
#ifndef MEDIA_NETWORK_TRUST_STORE_H
#define MEDIA_NETWORK_TRUST_STORE_H

#include <string>

#include "lyrant_media_export.h"

namespace Media {
namespace Network {

class LYRANT_MEDIA_EXPORT TrustStore {
public:
    // A PEM file of trusted authorities; "" goes back to libcurl's default.
    static void setCaBundle(const std::string &path);
    static std::string caBundle();
    // Sets the bundle on a libcurl handle when one is named; returns the
    // libcurl result (CURLE_OK when nothing was to be set).
    static int apply(void *curlHandle);
};

}  // namespace Network
}  // namespace Media

#endif
