// Debian's SIP peers as the tests run them: sipp with a scenario, on free
// loopback ports, its messages traced to a file the test reads.
#ifndef PJSIPX_TESTS_PEERS_H
#define PJSIPX_TESTS_PEERS_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/process.h"

namespace pjsipx_test {

// A port nobody holds now (UDP and TCP, on 127.0.0.1) and that no other
// test process draws.
int freePort();
// Two consecutive free ports (an even RTP port and its RTCP port).
int freePortPair();
// Four consecutive free ports, the first a multiple of four.
int freePortQuad();

// The folder of the test data (scenarios, configurations).
std::string dataPath(const std::string &name);

class Sipp {
public:
    struct Options {
        std::string scenario;  // file name under the test data's sipp/ folder
        std::string transport = "u1";  // "u1" UDP, "t1" TCP
        std::string remote;  // "127.0.0.1:port" for a caller; empty for a server
        std::vector<std::pair<std::string, std::string>> keys;  // -key name value
        // "{{name}}" in the scenario becomes the value (where sipp takes no
        // key, as in a status line).
        std::vector<std::pair<std::string, std::string>> fill;
        std::vector<std::string> extra;
        int calls = 1;
        int timeoutSeconds = 60;
        std::string address = "127.0.0.1";
    };
    Sipp(const Options &options, const std::string &folder);
    ~Sipp();
    Sipp(const Sipp &) = delete;
    Sipp &operator=(const Sipp &) = delete;

    int port() const { return port_; }
    std::string uri(const std::string &user = "peer") const;
    bool running() const { return process_ && process_->running(); }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // Waits (scaled) for sipp to end; its exit code, -1 when it is still
    // running at the limit (it is then killed) or was killed.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    void kill(int signal = 9);
    // Every message sipp sent or received so far (its message trace).
    std::string trace() const;
    // The messages of the trace that start with `firstLine` (a request
    // method "INVITE" or a status "SIP/2.0 200"), received by sipp.
    std::vector<std::string> received(const std::string &firstLine) const;
    std::string errors() const;

private:
    static constexpr int kStartAttempts = 5;
    // The bound (scaled) on sipp taking its sockets; one that neither holds
    // them nor ended by then is stopped and started again.
    static constexpr int kReadyMs = 30000;
    static constexpr int kBindFailed = 254;  // sipp's exit code when a socket of it cannot bind
    bool start(const Options &options, const std::string &folder);

    std::unique_ptr<port::testing::Process> process_;
    std::string traceFile_;
    std::string errorFile_;
    int port_;
    int endStatus_ = port::testing::Process::kNotEnded;  // when it ended while starting
};

// A test PKI made with openssl in `folder`: a CA, and leaf certificates
// for an IP address signed by it or by nobody.
class TestPki {
public:
    explicit TestPki(const std::string &folder);
    const std::string &caFile() const { return ca_; }
    struct Leaf {
        std::string cert, key, combined;  // PEM files; combined = cert then key
    };
    // A certificate naming `ip` (subjectAltName), signed by the CA, or
    // self-signed when `signedByCa` is false.
    Leaf leaf(const std::string &name, const std::string &ip, bool signedByCa = true);
    // A folder with the CA under its hashed name (as a CA folder is read).
    std::string caFolder();
    bool ok() const { return ok_; }

private:
    std::string folder_;
    std::string ca_, caKey_;
    bool ok_ = false;
};

// A 16-bit mono WAV file of a sine tone.
void writeToneWav(const std::string &path, unsigned rate, double hz, double seconds, double amplitude = 0.5);
// The samples of a 16-bit PCM WAV file (channels mixed to mono); empty when
// it is not one.
std::vector<int16_t> readWav(const std::string &path, unsigned *rate = nullptr);
// The power of `hz` in the samples relative to their total power (0..1).
double toneShare(const std::vector<int16_t> &samples, unsigned rate, double hz);
double rms(const std::vector<int16_t> &samples);

// baresip with Opus, SRTP, DTLS-SRTP, ICE and TURN, a WAV file as capture
// and its received audio dumped to a file, answering calls itself.
class Baresip {
public:
    struct Options {
        std::string mediaenc;  // "", "srtp-mand", "dtls_srtp"
        std::string medianat;  // "", "ice"
        double toneHz = 440;
        std::string certificate;  // PEM with cert and key, for TLS
        std::string caFile;
        std::string dial;  // a URI to call at start
        std::string extraAccountParams;
        bool rtcpMux = true;
        std::string extraConfig;  // lines added to its configuration
        // Its RTP on four drawn ports (its own choice otherwise), so that a
        // capture can keep to its call (captureFilter).
        bool drawnRtpPorts = false;
    };
    Baresip(const Options &options, const std::string &folder);
    ~Baresip();
    Baresip(const Baresip &) = delete;
    Baresip &operator=(const Baresip &) = delete;

    int port() const { return port_; }  // UDP and TCP; TLS on port() + 1
    int controlPort() const { return control_; }  // ctrl_tcp: netstring JSON commands and events
    std::string uri(bool tls = false) const;
    // A capture filter for its UDP traffic alone: its SIP port and, with
    // drawn RTP ports, those (every packet of its calls has one at one end).
    std::string captureFilter() const;
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    std::string log() const;
    bool waitLog(const std::string &needle, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) const;
    // The audio it decoded from its peer (after its call ended).
    std::string decodedFile() const;
    void signal(int sig);
    void stop();

private:
    std::unique_ptr<port::testing::Process> process_;
    std::string folder_;
    std::string logFile_;
    int port_;
    int control_;
    int rtp_ = 0;  // the first of its drawn RTP ports
};

// coturn on loopback with one long-term user.
class Coturn {
public:
    Coturn(const std::string &folder, const std::string &user, const std::string &password);
    ~Coturn();
    int port() const { return port_; }
    std::string log() const;
    bool waitLog(const std::string &needle, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) const;

private:
    std::unique_ptr<port::testing::Process> process_;
    std::string logFile_;
    int port_;
};

// kamailio as a TLS registrar on `address` (a loopback address), with the
// given certificate, relaying every request to a UDP registrar on
// 127.0.0.1; it logs each request it takes.
// As `Mode::Registrar` it is the registrar and a record-routing proxy
// itself: REGISTERs are kept, a new request from elsewhere (the UDP side)
// goes to the registered contact over the connection its REGISTER came
// on, and in-dialog requests follow their routes.
class Kamailio {
public:
    enum class Mode { Relay, Registrar };
    Kamailio(const std::string &folder, const std::string &address, const TestPki::Leaf &leaf, int relayPort,
             Mode mode = Mode::Relay);
    ~Kamailio();
    Kamailio(const Kamailio &) = delete;
    Kamailio &operator=(const Kamailio &) = delete;
    int port() const { return port_; }  // TLS
    bool ready() const { return ready_; }
    std::string log() const;

private:
    static constexpr int kStartAttempts = 5;
    void start(const std::string &folder, const std::string &address, const TestPki::Leaf &leaf, int relayPort,
               Mode mode);
    static std::string registrarRoute();
    // Ends it with its worker processes: SIGTERM, which it passes on to
    // them (SIGKILL ends only the main process and leaves them running).
    void stop();
    std::unique_ptr<port::testing::Process> process_;
    std::string logFile_;
    int port_;
    bool ready_ = false;
};

// The header value of `name` in one message ("" when absent).
std::string headerOf(const std::string &message, const std::string &name);
// The body of one message.
std::string bodyOf(const std::string &message);

}  // namespace pjsipx_test

#endif
