/*
 * Creates, lists and closes SIP transports by binding sockets into libre's SIP stack, and prepares
 * the OpenSSL context that a TLS transport hands to it. A new transport passes through address
 * selection, TLS setup where its kind needs it, and the bind; only after that does it receive an
 * id and enter the map. The stack is emptied as a whole, so closing one transport, or failing to
 * bind one, flushes everything and binds the remaining entries again from their stored addresses.
 * For outgoing TLS, the expected peer has to be set before the request that opens the connection.
 */
#include "transport.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cutils/properties.h"
#include "log.h"
#include "util.h"

namespace pjsipx {

namespace {

const char *kSender = "sip_transport";

// What a TLS context checks, kept with the context itself.
struct TlsChecks {
    bool verifyServer = false;
    bool verifyClient = false;
};

// The slot is reserved on the first call and the same index is returned afterwards, so makeTls and
// verifyPeer use the same one. The free callback makes the SSL context own its TlsChecks: OpenSSL
// runs it when the context is destroyed.
int checksIndex() {
    static int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
            delete static_cast<TlsChecks *>(ptr);
        });
    return index;
}

// Chain and name checks are OpenSSL's (the trusted CAs and the expected
// peer name set on the context); this decides which side they apply to.
int verifyPeer(int ok, X509_STORE_CTX *store) {
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto *checks = ssl ? static_cast<TlsChecks *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), checksIndex()))
                             : nullptr;
    if (!checks) return ok;
    bool wanted = SSL_is_server(ssl) ? checks->verifyClient : checks->verifyServer;
    // Returning 1 overrides a failed verdict: with only verifyClient set, a bad server chain does
    // not end an outgoing handshake. On a side that is checked, the verdict is passed on and 0
    // ends the handshake.
    if (!wanted) return 1;
    if (!ok) {
        int error = X509_STORE_CTX_get_error(store);
        logf(kLogWarn, kSender, "TLS peer refused: %s (certificate depth %d)", X509_verify_cert_error_string(error),
             X509_STORE_CTX_get_error_depth(store));
    }
    return ok;
}

// Returns false, leaving the output alone, when the path cannot be opened. An empty file counts as
// read and gives an empty string.
bool readFile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

bool isAddressLiteral(const std::string &host) {
    unsigned char buf[sizeof(struct in6_addr)];
    std::string bare = host;
    // inet_pton takes no brackets, so "[::1]" is tested as "::1".
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    return inet_pton(AF_INET, bare.c_str(), buf) == 1 || inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}

struct Collect {
    int family;
    std::vector<sa> *out;
};

bool collectAddress(const char *ifname, const struct sa *address, void *arg) {
    auto *collect = static_cast<Collect *>(arg);
    // Returning false tells net_if_apply to go on to the next address; true would stop the walk,
    // so even a stored address returns false.
    if (sa_af(address) != collect->family) return false;
    if (sa_is_linklocal(address)) return false;
    for (const sa &known : *collect->out) {
        // SA_ADDR leaves the port out of the comparison. An address present on two interfaces is
        // kept once, since a second bind to it would clash.
        if (sa_cmp(&known, address, SA_ADDR)) return false;
    }
    collect->out->push_back(*address);
    return false;
}

}  // namespace

Transports::~Transports() { closeAll(); }

// The first source that gives something wins: the configured address, then the system property,
// then the interface addresses. The result is never empty, and each address carries the requested
// port, where 0 leaves the choice to addToStack.
std::vector<sa> Transports::bindAddresses(const std::string &bound, int family, unsigned port) const {
    std::vector<sa> out;
    std::string address = bound;
    if (address.empty()) {
        char value[PROPERTY_VALUE_MAX] = {0};
        property_get(kBoundAddressProperty, value, "");
        address = trim(value);
    }
    if (!address.empty()) {
        sa one;
        // The family is compared too, so "::1" for an IPv4 transport is an error. The cast drops
        // nothing because create refuses ports above 65535.
        if (sa_set_str(&one, address.c_str(), uint16_t(port)) != 0 || sa_af(&one) != family) {
            throwError(PJ_EINVAL, "transportCreate()", "bound address \"" + address + "\" is not an address of the family");
        }
        out.push_back(one);
        return out;
    }
    // Every address of the family: libre binds one socket per address.
    Collect collect{family, &out};
    net_if_apply(collectAddress, &collect);
    if (out.empty()) {
        sa loopback;
        sa_set_str(&loopback, family == AF_INET6 ? "::1" : "127.0.0.1", 0);
        out.push_back(loopback);
    }
    for (sa &one : out) sa_set_port(&one, uint16_t(port));
    return out;
}

void Transports::makeTls(Entry &entry) {
    const pj::TlsConfig &cfg = entry.config.tlsConfig;
    int err = tls_alloc(&entry.tls, TLS_METHOD_SSLV23, nullptr, nullptr);
    if (err) throwError(statusOfErrno(err), "transportCreate()", "TLS context: " + std::string(strerror(err)));
    auto *ctx = static_cast<SSL_CTX *>(tls_openssl_context(entry.tls));
    auto fail = [&](const std::string &reason) {
        // Entry has no destructor that releases the context, and create calls makeTls outside its
        // try block, so the reference is dropped here before throwing.
        entry.tls = static_cast<struct tls *>(mem_deref(entry.tls));
        throwError(PJ_EINVAL, "transportCreate()", reason);
    };
    if (!cfg.CaListFile.empty()) {
        struct stat st;
        if (stat(cfg.CaListFile.c_str(), &st) != 0) fail("CA list \"" + cfg.CaListFile + "\" not found");
        // OpenSSL searches a CA directory by hashed file names during verification, so loading an
        // empty directory succeeds here, whereas a file is parsed at once.
        bool loaded = S_ISDIR(st.st_mode) ? SSL_CTX_load_verify_locations(ctx, nullptr, cfg.CaListFile.c_str()) == 1
                                          : tls_add_ca(entry.tls, cfg.CaListFile.c_str()) == 0;
        if (!loaded) fail("CA list \"" + cfg.CaListFile + "\" could not be loaded");
    }
    if (!cfg.CaBuf.empty()) {
        BIO *bio = BIO_new_mem_buf(cfg.CaBuf.data(), int(cfg.CaBuf.size()));
        X509_STORE *store = SSL_CTX_get_cert_store(ctx);
        int added = 0;
        // Reading stops at the end of the buffer or at the first block that does not parse. The
        // store holds its own reference, so each certificate is freed after being added.
        while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            added += X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        BIO_free(bio);
        if (!added) fail("CA buffer holds no certificate");
    }
    std::string cert = cfg.certBuf, key = cfg.privKeyBuf;
    // A file, when named, replaces the buffer's content.
    if (!cfg.certFile.empty() && !readFile(cfg.certFile, cert)) fail("certificate \"" + cfg.certFile + "\" not readable");
    if (!cfg.privKeyFile.empty() && !readFile(cfg.privKeyFile, key)) fail("key \"" + cfg.privKeyFile + "\" not readable");
    if (!cert.empty()) {
        // Without a separate key, the certificate text has to contain the private key as well.
        err = key.empty() ? tls_set_certificate(entry.tls, cert.data(), cert.size())
                          : tls_set_certificate_pem(entry.tls, cert.data(), cert.size(), key.data(), key.size());
        if (err) fail("certificate and key do not load");
    }
    if (cfg.verifyServer || cfg.verifyClient) {
        // The context owns this object from the next call on.
        auto *checks = new TlsChecks{cfg.verifyServer, cfg.verifyClient};
        SSL_CTX_set_ex_data(ctx, checksIndex(), checks);
        int mode = SSL_VERIFY_PEER;
        // This flag only affects the server side: a client that presents no certificate is then
        // refused instead of let through.
        if (cfg.requireClientCert) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        SSL_CTX_set_verify(ctx, mode, verifyPeer);
    }
}

// Binds each address of an entry, both for a new transport and when the stack is rebuilt after a
// flush. An exception leaves the entry's earlier addresses bound, which is why create flushes when
// it catches one.
void Transports::addToStack(Entry &entry, bool firstTime) {
    for (size_t i = 0; i < entry.addresses.size(); ++i) {
        sa &address = entry.addresses[i];
        int err = entry.kind == SIP_TRANSP_TLS ? sip_transp_add(sip_, entry.kind, &address, entry.tls)
                                               : sip_transp_add(sip_, entry.kind, &address);
        if (err) {
            throwError(statusOfErrno(err), "transportCreate()",
                       "cannot bind " + addressText(address) + ": " + std::string(strerror(err)));
        }
        // With two addresses and port 0, the first bind might yield 40123; both stored ports
        // become 40123, and the second address is then bound to it. A rebuild finds the real port
        // already stored and asks for the same one again.
        if (firstTime && sa_port(&address) == 0) {
            // The port libre chose; the other addresses take the same one.
            sa local;
            if (sip_transp_laddr(sip_, &local, entry.kind, &address) == 0) {
                for (size_t j = i; j < entry.addresses.size(); ++j) sa_set_port(&entry.addresses[j], sa_port(&local));
            }
        }
    }
}

int Transports::create(pjsip_transport_type_e type, const pj::TransportConfig &config) {
    Entry entry;
    entry.type = type;
    entry.config = config;
    entry.family = (type & PJSIP_TRANSPORT_IPV6) ? AF_INET6 : AF_INET;
    switch (type & ~PJSIP_TRANSPORT_IPV6) {
    case PJSIP_TRANSPORT_UDP: entry.kind = SIP_TRANSP_UDP; break;
    case PJSIP_TRANSPORT_TCP: entry.kind = SIP_TRANSP_TCP; break;
    case PJSIP_TRANSPORT_TLS: entry.kind = SIP_TRANSP_TLS; break;
    default: throwError(PJ_EINVAL, "transportCreate()", "unsupported transport type " + std::to_string(type));
    }
    if (config.port > 65535) throwError(PJ_EINVAL, "transportCreate()", "port out of range");
    entry.addresses = bindAddresses(config.boundAddress, entry.family, config.port);
    if (entry.kind == SIP_TRANSP_TLS) makeTls(entry);
    try {
        addToStack(entry, true);
    } catch (...) {
        // libre has no way to take out one transport: rebuild from the others.
        mem_deref(entry.tls);
        sip_transp_flush(sip_);
        for (auto &other : entries_) addToStack(other.second, false);
        throw;
    }
    // Ids start at 0 and are taken only after a successful bind, so a failed attempt uses none up.
    // The copy in a local is needed because the entry is moved into the map.
    entry.id = nextId_++;
    int id = entry.id;
    entries_.emplace(id, std::move(entry));
    pj::TransportInfo made = info(id);
    logf(kLogInfo, kSender, "SIP %s transport %d listening on %s", made.typeName.c_str(), id, made.localAddress.c_str());
    return id;
}

void Transports::close(int id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) throwError(PJ_ENOTFOUND, "transportClose()", "no transport " + std::to_string(id));
    mem_deref(it->second.tls);
    // The entry leaves the map before the flush so that the loop below does not bind it again. The
    // other transports lose their sockets for a moment, and one that fails to come back does not
    // keep the rest from being tried.
    entries_.erase(it);
    sip_transp_flush(sip_);
    for (auto &other : entries_) {
        try {
            addToStack(other.second, false);
        } catch (const pj::Error &error) {
            logf(kLogError, kSender, "transport %d could not be restored: %s", other.first, error.reason.c_str());
        }
    }
    logf(kLogInfo, kSender, "SIP transport %d closed", id);
}

void Transports::closeAll() {
    // With no entries the stack pointer is not touched, so the destructor does nothing further
    // after an explicit closeAll.
    if (entries_.empty()) return;
    sip_transp_flush(sip_);
    for (auto &entry : entries_) mem_deref(entry.second.tls);
    entries_.clear();
}

pj::TransportInfo Transports::info(int id) const {
    pj::TransportInfo out;
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        // A negative id yields a default-constructed result, while an unknown id from 0 upwards
        // throws.
        if (id < 0) return out;
        throwError(PJ_ENOTFOUND, "transportGetInfo()", "no transport " + std::to_string(id));
    }
    const Entry &entry = it->second;
    out.id = id;
    out.type = entry.type;
    static const char *names[] = {"?", "UDP", "TCP", "TLS"};
    // create admits only UDP, TCP and TLS, which keeps the index inside the table. Masking the
    // IPv6 bit gives both families the same name, and "6" is appended below, as in "UDP6".
    out.typeName = names[entry.type & ~PJSIP_TRANSPORT_IPV6];
    if (entry.family == AF_INET6) out.typeName += "6";
    // Only the first address is reported, even when several are bound.
    if (!entry.addresses.empty()) out.localAddress = addressText(entry.addresses.front());
    out.localName = out.localAddress;
    out.info = out.typeName + " to " + out.localAddress;
    return out;
}

std::vector<int> Transports::ids() const {
    std::vector<int> out;
    for (const auto &entry : entries_) out.push_back(entry.first);
    return out;
}

bool Transports::has(enum sip_transp kind) const {
    for (const auto &entry : entries_) {
        if (entry.second.kind == kind) return true;
    }
    return false;
}

void Transports::expectPeer(const std::string &host) {
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    for (auto &item : entries_) {
        if (!item.second.tls) continue;
        auto *ctx = static_cast<SSL_CTX *>(tls_openssl_context(item.second.tls));
        X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
        // A new connection copies the context's expected name when libre
        // makes it, which it does while the request is being sent.
        if (isAddressLiteral(bare)) {
            // OpenSSL requires every identity set on the parameters to match, so the kind not in
            // use is cleared. Otherwise a host name left from an earlier request would make a
            // connection to a bare address fail.
            X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
            X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip(param, nullptr, 0);
            X509_VERIFY_PARAM_set1_host(param, bare.c_str(), bare.size());
        }
    }
}

}  // namespace pjsipx
