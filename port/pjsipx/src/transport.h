// SIP transports (UDP, TCP, TLS over IPv4 and IPv6) on libre's SIP stack,
// and the server checks of outgoing TLS connections.
#ifndef PJSIPX_TRANSPORT_H
#define PJSIPX_TRANSPORT_H

#include <map>
#include <string>
#include <vector>

#include "pjsua2.hpp"
#include "re_incl.h"

namespace pjsipx {

class Transports {
public:
    explicit Transports(struct sip *stack) : sip_(stack) {}
    ~Transports();
    Transports(const Transports &) = delete;
    Transports &operator=(const Transports &) = delete;

    // Throws pj::Error when the address does not parse or cannot be bound.
    int create(pjsip_transport_type_e type, const pj::TransportConfig &config);
    void close(int id);
    void closeAll();
    pj::TransportInfo info(int id) const;
    std::vector<int> ids() const;
    bool empty() const { return entries_.empty(); }
    // Whether some transport of this kind exists (for any family).
    bool has(enum sip_transp kind) const;

    // Before a request that may open a TLS connection to `host` (a name or
    // an address): new connections are checked against it.
    void expectPeer(const std::string &host);

    // The property naming the address transports bind when none is given.
    static constexpr const char *kBoundAddressProperty = "persist.pjsipx.bound_address";

private:
    struct Entry {
        int id = -1;
        pjsip_transport_type_e type = PJSIP_TRANSPORT_UNSPECIFIED;
        enum sip_transp kind = SIP_TRANSP_NONE;
        int family = AF_INET;
        std::vector<sa> addresses;  // bound (ports filled in once bound)
        struct tls *tls = nullptr;
        pj::TransportConfig config;
    };
    void addToStack(Entry &entry, bool firstTime);
    void makeTls(Entry &entry);
    std::vector<sa> bindAddresses(const std::string &bound, int family, unsigned port) const;

    struct sip *sip_;
    std::map<int, Entry> entries_;
    int nextId_ = 0;
};

}  // namespace pjsipx

#endif
