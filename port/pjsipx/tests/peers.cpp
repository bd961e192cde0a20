/*
 * Runs the programs the SIP tests talk to (sipp, baresip, coturn and kamailio) as child processes,
 * and makes the certificates and tone files they need. A peer's constructor draws ports, prepares
 * its files in the test's folder, starts the program through a shell with its log or errors sent
 * to a file, and waits for a sign of readiness. Tests then judge the run by reading those files
 * back, so much of the code here parses traces, SIP messages and WAV recordings. Destructors end
 * the child if it still runs. Port draws share one generator and reserve their numbers across test
 * processes.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/eventually.h"

namespace pjsipx_test {

namespace {

// Whether a socket of `type` could take `port` on 127.0.0.1 now. No
// SO_REUSEADDR: with it a UDP bind succeeds beside another socket that set
// it too, and a TCP bind beside one in TIME_WAIT that the peer may not get.
bool canBind(int type, int port) {
    // Close-on-exec keeps a child started meanwhile by another thread from inheriting the probe
    // and holding the port. The answer holds only for the moment, as the socket is closed again at
    // once; reserve() and holdsPort() cover the time after.
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A completed connection shows that some process listens there, not which one, so Kamailio::start
// pairs this with holdsPort().
bool canConnect(const std::string &address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Whether process `pid` holds the socket bound to `port` (any address):
// another process may have taken a port between its check and the peer's
// bind.
bool holdsPort(pid_t pid, int type, int port) {
    // Two views of /proc are joined: the socket table gives the inodes bound to the port, and the
    // links in the process's fd folder show which inodes it has open. These tables list IPv4
    // sockets only.
    std::ifstream table(type == SOCK_STREAM ? "/proc/net/tcp" : "/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    char hexPort[8];
    // The table writes a local address as hex digits, a colon and the port in four upper-case hex
    // digits, so port 5060 is looked for as ":13C4".
    snprintf(hexPort, sizeof hexPort, ":%04X", unsigned(port));
    std::vector<std::string> inodes;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // Several inodes can match, for instance a listener and the connections accepted on its
        // port, or sockets on different addresses. Holding any one of them is enough.
        if (local.size() > 5 && local.compare(local.size() - 5, 5, hexPort) == 0) inodes.push_back(inode);
    }
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    // The folder cannot be opened once the process is gone, which counts as not holding the port.
    if (!dir) return false;
    bool found = false;
    while (dirent *entry = readdir(dir)) {
        // readlink writes no terminator, so the buffer starts zeroed and its last byte is kept
        // back.
        char target[64] = {0};
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + entry->d_name;
        // The entries "." and ".." are no links and fail here, as does a descriptor closed since
        // it was listed.
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        for (const std::string &inode : inodes) found = found || std::string(target) == "socket:[" + inode + "]";
    }
    closedir(dir);
    return found;
}

// A file that does not exist yet reads as empty text, which lets the waiting helpers poll a log
// before its program has created it.
std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lowest port the kernel hands out for a bind to port 0: drawn ports
// stay below it, so no process's own choice of port lands on one drawn
// here between its check and the peer's bind.
int ephemeralLow() {
    // An unreadable file leaves 0, which makes draw() use its fixed upper bound.
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    range >> low;
    return low;
}

// A port drawn here is reserved for the life of the test process by an
// abstract Unix socket of its number (system-wide, gone with the process,
// no file): two test processes never draw the same port, even when one of
// them has not bound it yet.
bool reserve(int port) {
    // Close-on-exec matters here: a peer that inherited the socket would keep the reservation
    // alive after the test process ended.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The text starts at the second byte. The zero left in the first one is what makes the name
    // abstract, so no file appears.
    const int length = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "ujo-test-port-%d", port);
    // The length of an abstract name is part of the name, so just the bytes in use are counted.
    // Port 20000 gives "ujo-test-port-20000", 19 characters, plus the leading zero byte.
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
    // The bind tests and takes the name in one step, so two processes cannot both win it. It also
    // fails for a number this process drew before, so no port is handed out twice in one run.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), size) != 0) {
        close(fd);
        return false;
    }
    return true;  // kept open: the reservation lasts as long as the process
}

// Ports are drawn at random from a range no system service uses, below the
// kernel's own range; each candidate is reserved, then checked free.
int draw(int count) {
    // The generator is shared by all draws and is not thread-safe, hence the lock. Mixing in the
    // pid sets parallel processes on different sequences even if the random device repeats itself.
    static std::mt19937 random(std::random_device{}() ^ unsigned(getpid()));
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    constexpr int kLow = 20000;
    const int low = ephemeralLow();
    // With the usual kernel range starting at 32768 the draw ends there. A start of 21000 or less
    // would leave too narrow a range, so 40000 is used then.
    const int high = low > kLow + 1000 ? low : 40000;
    for (int tries = 0; tries < 1000; ++tries) {
        // Taking count off the span keeps the last port of a group below high. For high = 32768
        // and four ports the largest first port is 32763.
        int port = kLow + int(random() % unsigned(high - kLow - count));
        // Rounds down to a multiple of count, which must be a power of two: for four ports 20007
        // becomes 20004. This gives RTP its customary even port with RTCP on the next one. A
        // single port is left as drawn.
        port &= ~(count > 1 ? count - 1 : 0);
        if (port < kLow) continue;
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) ok = reserve(port + i);
        // Both protocols have to be free, as the callers use the numbers for UDP and TCP alike.
        for (int i = 0; i < count && ok; ++i) ok = canBind(SOCK_DGRAM, port + i) && canBind(SOCK_STREAM, port + i);
        if (ok) return port;
    }
    // After 1000 failed candidates the result is 0, which is no usable port.
    return 0;
}

}  // namespace

int freePort() { return draw(1); }
// The first port is even and the second is the next one up; Baresip uses them for SIP and for SIP
// over TLS.
int freePortPair() { return draw(2); }
int freePortQuad() { return draw(4); }

std::string dataPath(const std::string &name) { return std::string(PJSIPX_TEST_DATA) + "/" + name; }

Sipp::Sipp(const Options &options, const std::string &folder) {
    // A port drawn free may be taken by another test's process before sipp
    // binds it: then sipp ends at once, and it starts again on new ports.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (start(options, folder)) return;
        // The failure is noted after the last attempt only, with that attempt's error file. It
        // does not throw: the object stays without a process, and wait() then returns -1.
        if (attempt + 1 == kStartAttempts) ADD_FAILURE() << "sipp did not start: " << readAll(errorFile_);
    }
}

bool Sipp::start(const Options &options, const std::string &folder) {
    // The new port also names the trace and error files, so the output of a failed attempt does
    // not mix with the next one's.
    port_ = freePort();
    // sipp takes the audio RTP and RTCP ports and the two above for video.
    int mediaPort = freePortQuad();
    int controlPort = freePort();
    traceFile_ = folder + "/sipp-" + std::to_string(port_) + ".msgs";
    errorFile_ = folder + "/sipp-" + std::to_string(port_) + ".err";
    // A scenario of another test folder comes by its absolute path.
    std::string scenario = options.scenario[0] == '/' ? options.scenario : dataPath("sipp/" + options.scenario);
    // The marks are filled in a copy in the test's folder, and the scenario itself stays as it is.
    // An item {"user", "100"} turns each "{{user}}" into 100.
    if (!options.fill.empty()) {
        std::string text = readAll(scenario);
        for (const auto &item : options.fill) {
            const std::string mark = "{{" + item.first + "}}";
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
                text.replace(at, mark.size(), item.second);
            }
        }
        scenario = folder + "/scenario-" + std::to_string(port_) + ".xml";
        std::ofstream(scenario) << text;
    }
    // The exec makes sipp take the shell's place, so process_->pid() is sipp's own pid. Without it
    // holdsPort() would look at the shell's sockets and signals would reach the shell. With
    // -timeout_error a run that hits its time limit ends as a failure.
    std::string command = "exec /usr/bin/sipp -sf '" + scenario + "' -i " +
                          options.address + " -p " + std::to_string(port_) + " -mp " + std::to_string(mediaPort) +
                          " -cp " + std::to_string(controlPort) + " -t " + options.transport + " -m " +
                          std::to_string(options.calls) + " -nostdin -trace_msg -message_file '" + traceFile_ +
                          "' -timeout " + std::to_string(options.timeoutSeconds) + " -timeout_error";
    // Key values are quoted for the shell, while the extra arguments below go in as they are, so
    // one of those may hold an option and its value.
    for (const auto &key : options.keys) command += " -key " + key.first + " '" + key.second + "'";
    for (const auto &arg : options.extra) command += " " + arg;
    if (!options.remote.empty()) command += " " + options.remote;
    command += " >/dev/null 2>>'" + errorFile_ + "'";
    process_.reset(new port::testing::Process({"/bin/sh", "-c", command}));
    // Ready once it holds every socket it makes at start: the SIP port (a
    // TCP peer refuses connections before), the audio and video RTP ports
    // and the control port. It binds them in turn and ends when one is taken,
    // so holding the SIP port alone is no sign that it will answer.
    const pid_t pid = process_->pid();
    // sipp's TCP modes start with a t, as in t1, and its UDP modes with a u.
    const int type = options.transport[0] == 't' ? SOCK_STREAM : SOCK_DGRAM;
    const auto holdsAll = [&] {
        return holdsPort(pid, type, port_) && holdsPort(pid, SOCK_DGRAM, mediaPort) &&
               holdsPort(pid, SOCK_DGRAM, mediaPort + 2) && holdsPort(pid, SOCK_DGRAM, controlPort);
    };
    int status = port::testing::Process::kNotEnded;
    const bool ready = port::testing::eventually(
        [&] {
            // A wait of zero only looks whether sipp has ended. The loop also stops in that case,
            // so status and not ready tells the two outcomes apart afterwards.
            status = process_->wait(std::chrono::milliseconds(0));
            return status != port::testing::Process::kNotEnded || holdsAll();
        },
        std::chrono::milliseconds(kReadyMs), std::chrono::milliseconds(10));
    // Still running but without all its sockets in time: it is killed, and the constructor tries
    // again on new ports.
    if (status == port::testing::Process::kNotEnded) {
        if (ready) return true;
        process_->kill(SIGKILL);
        process_.reset();
        return false;
    }
    // It ended before it was seen holding them all: a socket it could not
    // bind starts it again on new ports; any other end is its run's (a
    // caller may be done already), kept for wait().
    if (WIFEXITED(status) && WEXITSTATUS(status) == kBindFailed) {
        process_.reset();
        return false;
    }
    // The child has been collected by now, so its status must be kept here for a later wait() to
    // report.
    endStatus_ = status;
    return true;
}

Sipp::~Sipp() {
    if (process_ && process_->running()) process_->kill(SIGKILL);
}

std::string Sipp::uri(const std::string &user) const { return "sip:" + user + "@127.0.0.1:" + std::to_string(port_); }

// Gives sipp's exit code, or -1 when it never started, was ended by a signal or ran past the
// limit. A run past the limit is killed, so it does not go on holding its ports. A status already
// taken in start() comes first.
int Sipp::wait(std::chrono::milliseconds limit) {
    if (!process_) return -1;
    int status = endStatus_ != port::testing::Process::kNotEnded ? endStatus_ : process_->wait(limit);
    if (status == port::testing::Process::kNotEnded) {
        process_->kill(SIGKILL);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Sipp::kill(int signal) {
    if (process_ && process_->running()) process_->kill(signal);
}

std::string Sipp::trace() const { return readAll(traceFile_); }

std::string Sipp::errors() const { return readAll(errorFile_); }

std::vector<std::string> Sipp::received(const std::string &firstLine) const {
    // The trace writes each message after a line
    // "----...---- <time>\nUDP message received [n] bytes :\n\n".
    std::vector<std::string> out;
    std::string text = trace();
    size_t at = 0;
    const std::string marker = "message received [";
    // Sent messages are passed over, since their trace line reads differently. The header line
    // ends at the first blank line, where the message begins, and the next dashed line closes it;
    // the last message runs to the end of the file.
    while ((at = text.find(marker, at)) != std::string::npos) {
        size_t start = text.find("\n\n", at);
        // The trace may be read while sipp still writes it, so a header without its blank line
        // ends the scan.
        if (start == std::string::npos) break;
        start += 2;
        size_t end = text.find("\n----", start);
        std::string message = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A prefix is compared, so "SIP/2.0 200" finds all 200 replies and an empty string finds
        // all messages.
        if (message.compare(0, firstLine.size(), firstLine) == 0) out.push_back(message);
        at = start;
    }
    return out;
}

// Returns the value of the first header of that name, ignoring case, with the leading spaces
// removed. A missing header and an empty one both give an empty string. Names are compared in
// full, so a short form such as "v" does not match "Via".
std::string headerOf(const std::string &message, const std::string &name) {
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The blank line ends the headers, so lines of the body are never taken for one.
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (strcasecmp(key.c_str(), name.c_str()) != 0) continue;
        std::string value = line.substr(colon + 1);
        size_t first = value.find_first_not_of(' ');
        return first == std::string::npos ? "" : value.substr(first);
    }
    return "";
}

// CRLF line ends are tried first and bare LF second, so a message whose line ends were changed on
// the way to a file can still be split. No blank line means no body.
std::string bodyOf(const std::string &message) {
    size_t at = message.find("\r\n\r\n");
    size_t skip = 4;
    if (at == std::string::npos) {
        at = message.find("\n\n");
        skip = 2;
    }
    return at == std::string::npos ? "" : message.substr(at + skip);
}

}  // namespace pjsipx_test

namespace pjsipx_test {

namespace {

// A failing program is recorded as a test failure together with its output, so callers such as
// TestPki::leaf need not look at the result themselves.
bool run(const std::string &program, const std::vector<std::string> &args, std::string *output = nullptr) {
    port::testing::ProgramResult result = port::testing::runProgram(program, args, "", true);
    if (output) *output = result.output;
    if (result.code != 0) ADD_FAILURE() << program << " failed: " << result.output;
    return result.code == 0;
}

// Appends the lowest byte first, up to four bytes: 48000 is 0xBB80 and goes out as 80 BB 00 00.
void putLe(std::string &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xff);
}

uint32_t getLe(const std::string &in, size_t at, int bytes) {
    uint32_t value = 0;
    // The step through uint8_t stops sign extension: a byte of 0x80 held in a signed char would
    // otherwise set all the higher bits too. The caller makes sure that the bytes lie inside the
    // string.
    for (int i = 0; i < bytes; ++i) value |= uint32_t(uint8_t(in[at + size_t(i)])) << (8 * i);
    return value;
}

bool waitInFile(const std::string &path, const std::string &needle, std::chrono::milliseconds limit) {
    // The whole file is read again on each try, so text written before the call counts as well.
    return port::testing::eventually([&] { return readAll(path).find(needle) != std::string::npos; }, limit,
                                     std::chrono::milliseconds(20));
}

}  // namespace

TestPki::TestPki(const std::string &folder) : folder_(folder) {
    ca_ = folder + "/ca.pem";
    caKey_ = folder + "/ca.key";
    // The key is left without a passphrase so that openssl can sign leaves later without asking.
    // The extensions mark the certificate as a CA that may sign others; strict verifiers turn down
    // a chain without them.
    ok_ = run("/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                   "-nodes", "-keyout", caKey_, "-out", ca_, "-days", "2", "-subj",
                                   "/CN=pjsipx test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"});
}

// Makes a certificate for an IP address, signed by the test CA or, if asked, by its own key, in
// which case caFile() does not vouch for it. Name keeps the files of several leaves apart.
TestPki::Leaf TestPki::leaf(const std::string &name, const std::string &ip, bool signedByCa) {
    Leaf leaf;
    leaf.cert = folder_ + "/" + name + ".pem";
    leaf.key = folder_ + "/" + name + ".key";
    leaf.combined = folder_ + "/" + name + "-full.pem";
    if (signedByCa) {
        std::string csr = folder_ + "/" + name + ".csr";
        std::string ext = folder_ + "/" + name + ".ext";
        // The address goes into subjectAltName because that is where TLS clients look for an IP.
        // Both key usages are listed so that one leaf serves as client and as server. They come
        // from a file because openssl x509 -req does not take extensions over from the request by
        // default.
        std::ofstream(ext) << "subjectAltName=IP:" << ip << "\nbasicConstraints=CA:FALSE\n"
                           << "extendedKeyUsage=serverAuth,clientAuth\n";
        run("/usr/bin/openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                 "-keyout", leaf.key, "-out", csr, "-subj", "/CN=" + ip});
        run("/usr/bin/openssl", {"x509", "-req", "-in", csr, "-CA", ca_, "-CAkey", caKey_, "-CAcreateserial", "-out",
                                 leaf.cert, "-days", "2", "-extfile", ext});
    } else {
        run("/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                 "-keyout", leaf.key, "-out", leaf.cert, "-days", "2", "-subj", "/CN=" + ip, "-addext",
                                 "subjectAltName=IP:" + ip});
    }
    // Certificate and key in one file, for programs such as baresip that are given a single path.
    // It has to follow the openssl runs that write both parts.
    std::ofstream(leaf.combined) << readAll(leaf.cert) << readAll(leaf.key);
    return leaf;
}

std::string TestPki::caFolder() {
    std::string dir = folder_ + "/cas";
    // The result is not looked at: on a second call the folder exists already and the file in it
    // is written again.
    mkdir(dir.c_str(), 0755);
    std::string hash;
    // OpenSSL finds a CA in a folder by the hash of its subject name, with .0 for the first
    // certificate of that hash. The line end openssl prints is cut off below, as it would become
    // part of the file name.
    run("/usr/bin/openssl", {"x509", "-hash", "-noout", "-in", ca_}, &hash);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::ofstream(dir + "/" + hash + ".0") << readAll(ca_);
    return dir;
}

void writeToneWav(const std::string &path, unsigned rate, double hz, double seconds, double amplitude) {
    // One sample per tick of a single channel: 60 seconds at 48000 Hz make 2880000 samples, or
    // 5760000 bytes.
    size_t count = size_t(rate * seconds);
    std::string data;
    data.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // Amplitude is a share of full scale and must stay within 0 to 1, since a larger peak
        // would not fit 16 bits.
        double v = amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * double(i) / rate);
        putLe(data, uint32_t(int16_t(std::lrint(v))) & 0xffff, 2);
    }
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make 36, and the samples come on top.
    putLe(out, uint32_t(36 + data.size()), 4);
    out += "WAVEfmt ";
    // The format chunk in order: its length, PCM, one channel, the sample rate, bytes per second,
    // bytes per sample frame and bits per sample.
    putLe(out, 16, 4);
    putLe(out, 1, 2);
    putLe(out, 1, 2);
    putLe(out, rate, 4);
    putLe(out, rate * 2, 4);
    putLe(out, 2, 2);
    putLe(out, 16, 2);
    out += "data";
    putLe(out, uint32_t(data.size()), 4);
    out += data;
    std::ofstream(path, std::ios::binary) << out;
}

// Reads 16-bit PCM and mixes it down to one channel. Another format, a file cut short before its
// data or one that is no WAV gives an empty vector, and *rate stays untouched when no format chunk
// was seen.
std::vector<int16_t> readWav(const std::string &path, unsigned *rate) {
    std::string in = readAll(path);
    std::vector<int16_t> out;
    if (in.size() < 12 || in.compare(0, 4, "RIFF") != 0 || in.compare(8, 4, "WAVE") != 0) return out;
    unsigned channels = 1, bits = 16;
    size_t at = 12;
    while (at + 8 <= in.size()) {
        std::string id = in.substr(at, 4);
        uint32_t size = getLe(in, at + 4, 4);
        size_t body = at + 8;
        // The format has to come before the data, because the data chunk ends the scan; until then
        // mono with 16 bits is assumed.
        if (id == "fmt " && body + 16 <= in.size()) {
            channels = getLe(in, body + 2, 2);
            if (rate) *rate = getLe(in, body + 4, 4);
            bits = getLe(in, body + 14, 2);
        } else if (id == "data") {
            if (bits != 16 || channels == 0) return out;
            // A size that reaches past the end of the file is cut to what is there, and the loop
            // takes whole sample frames only.
            size_t end = std::min(in.size(), body + size_t(size));
            for (size_t i = body; i + 2 * channels <= end; i += 2 * channels) {
                int sum = 0;
                for (unsigned c = 0; c < channels; ++c) sum += int16_t(getLe(in, i + 2 * c, 2));
                // Channels are averaged, so a stereo frame of 100 and 300 becomes 200 and the
                // result cannot leave the 16-bit range.
                out.push_back(int16_t(sum / int(channels)));
            }
            return out;
        }
        // Chunks start at even offsets, so one of 5 bytes is followed by a padding byte, and the
        // next begins 6 bytes after its body.
        at = body + size + (size & 1);
    }
    return out;
}

// Tells how much of the signal's energy lies at hz: near 1 for a pure tone there, near 0 for other
// tones or silence, and about 0.5 for that tone mixed with another of equal strength. Samples
// after the last full block are left out, and input shorter than one block gives 0.
double toneShare(const std::vector<int16_t> &samples, unsigned rate, double hz) {
    if (samples.empty() || rate == 0) return 0;
    // Goertzel over 100 ms blocks: the power at one frequency. A block is
    // short enough to hold the tone's phase across a lost or concealed
    // packet, which a single sum over the whole file would cancel.
    const size_t block = std::max<size_t>(rate / 10, 1);
    double coeff = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double power = 0, expected = 0;
    for (size_t start = 0; start + block <= samples.size(); start += block) {
        double q1 = 0, q2 = 0, total = 0;
        for (size_t i = start; i < start + block; ++i) {
            double q0 = coeff * q1 - q2 + samples[i];
            q2 = q1;
            q1 = q0;
            total += double(samples[i]) * samples[i];
        }
        // The squared magnitude comes from the last two filter states, so no complex numbers are
        // needed. For a sine of peak A both this and the expected value come to about N * N * A *
        // A / 4.
        power += q1 * q1 + q2 * q2 - coeff * q1 * q2;
        // A pure tone of N samples gives power = N/2 * total.
        expected += double(block) / 2.0 * total;
    }
    // Digital silence has no energy to divide by.
    return expected > 0 ? power / expected : 0;
}

double rms(const std::vector<int16_t> &samples) {
    if (samples.empty()) return 0;
    // Summed as double, since squares of 16-bit samples would soon overflow an int. A sine with a
    // peak of 1000 gives about 707.
    double sum = 0;
    for (int16_t s : samples) sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

Baresip::Baresip(const Options &options, const std::string &folder) {
    // baresip listens for TLS one port above its SIP port, so two neighbouring ports are needed;
    // uri(true) counts on this.
    port_ = freePortPair();
    control_ = freePort();
    int control = control_;
    folder_ = folder + "/baresip-" + std::to_string(port_);
    mkdir(folder_.c_str(), 0755);
    logFile_ = folder_ + "/log";
    std::string tone = folder_ + "/tone.wav";
    writeToneWav(tone, 48000, options.toneHz, 60.0);
    std::ofstream config(folder_ + "/config");
    // The tone file stands in for the microphone and aubridge for the speaker, so no sound
    // hardware is needed. The sndfile module records the audio into snd_path, where decodedFile()
    // looks for it.
    config << "poll_method epoll\n"
           << "sip_listen 127.0.0.1:" << port_ << "\n"
           << "net_interface 127.0.0.1\n"
           << "call_local_timeout 120\n"
           << "audio_player aubridge,nil\n"
           << "audio_source aufile," << tone << "\n"
           << "audio_alert aubridge,nil\n"
           << "ausrc_srate 48000\nauplay_srate 48000\nausrc_channels 1\nauplay_channels 1\n"
           << "rtcp_mux " << (options.rtcpMux ? "yes" : "no") << "\n"
           << "rtp_stats yes\n"
           << "module_path /usr/lib/baresip/modules\n"
           << "module opus.so\nmodule aufile.so\nmodule aubridge.so\nmodule sndfile.so\n"
           << "module srtp.so\nmodule dtls_srtp.so\nmodule ice.so\nmodule turn.so\n"
           << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
           << "ctrl_tcp_listen 127.0.0.1:" << control << "\n"
           << "snd_path " << folder_ << "\n";
    if (!options.certificate.empty()) config << "sip_certificate " << options.certificate << "\n";
    if (!options.caFile.empty()) config << "sip_cafile " << options.caFile << "\n";
    // When no range is drawn rtp_ is not set here, and captureFilter() uses it to decide whether
    // to name the media ports.
    if (options.drawnRtpPorts) {
        rtp_ = freePortQuad();
        config << "rtp_ports " << rtp_ << "-" << rtp_ + 3 << "\n";
    }
    config << options.extraConfig;
    // Closing writes out what is still buffered, so baresip finds the whole file when it starts.
    config.close();
    // No registration, an automatic answer and Opus alone, so a call needs no registrar, no one to
    // pick it up and leaves no other codec to settle on.
    std::string account = "<sip:peer@127.0.0.1>;regint=0;answermode=auto;audio_codecs=opus/48000/2";
    if (!options.mediaenc.empty()) account += ";mediaenc=" + options.mediaenc;
    if (!options.medianat.empty()) account += ";medianat=" + options.medianat;
    account += options.extraAccountParams;
    std::ofstream(folder_ + "/accounts") << account << "\n";
    // The exec puts baresip in the shell's place, so the signals sent by signal() and stop() reach
    // baresip itself.
    std::string command = "exec /usr/bin/baresip -f '" + folder_ + "'";
    if (!options.dial.empty()) command += " -e '/dial " + options.dial + "'";
    command += " > '" + logFile_ + "' 2>&1";
    process_.reset(new port::testing::Process({"/bin/sh", "-c", command}));
    // A peer that never gets ready is not reported here; the tests notice it in their own waits
    // and print its log.
    waitInFile(logFile_, "baresip is ready", std::chrono::milliseconds(10000));
}

Baresip::~Baresip() { stop(); }

std::string Baresip::uri(bool tls) const {
    return tls ? "sips:peer@127.0.0.1:" + std::to_string(port_ + 1) : "sip:peer@127.0.0.1:" + std::to_string(port_);
}

// Builds a capture filter such as "udp and (port 20004 or portrange 20008-20011)". Without drawn
// media ports it covers the SIP port alone.
std::string Baresip::captureFilter() const {
    std::string filter = "udp and (port " + std::to_string(port_);
    if (rtp_) filter += " or portrange " + std::to_string(rtp_) + "-" + std::to_string(rtp_ + 3);
    return filter + ")";
}

std::string Baresip::log() const { return readAll(logFile_); }

bool Baresip::waitLog(const std::string &needle, std::chrono::milliseconds limit) const {
    return waitInFile(logFile_, needle, limit);
}

std::string Baresip::decodedFile() const {
    DIR *dir = opendir(folder_.c_str());
    std::string found;
    if (!dir) return found;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The suffix is 8 characters long, and a name has to be longer than that. With several
        // recordings the last one the folder lists is returned, with none an empty string.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) found = folder_ + "/" + name;
    }
    closedir(dir);
    return found;
}

void Baresip::signal(int sig) {
    // An ended process is left alone, since the system may have given its pid to another one.
    if (process_ && process_->running()) ::kill(process_->pid(), sig);
}

void Baresip::stop() {
    // A peer frozen by SIGSTOP would not act on SIGTERM, so it is continued first. It then has 5
    // seconds to end by itself before it is killed. A second call, as from the destructor after an
    // explicit stop, does nothing.
    if (!process_ || !process_->running()) return;
    ::kill(process_->pid(), SIGCONT);
    ::kill(process_->pid(), SIGTERM);
    if (process_->wait(std::chrono::milliseconds(5000)) == port::testing::Process::kNotEnded) process_->kill(SIGKILL);
}

Coturn::Coturn(const std::string &folder, const std::string &user, const std::string &password) {
    port_ = freePort();
    int relayLow = freePortPair();
    logFile_ = folder + "/turn-" + std::to_string(port_) + ".log";
    // The long-term credential mechanism makes the server challenge a client that sends no valid
    // user and password. Loopback peers must be allowed by name, as coturn refuses to relay to
    // them by default. The pid file and database go into the test's folder, so parallel servers do
    // not share them.
    std::vector<std::string> args = {"/usr/bin/turnserver", "-n", "--listening-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port_), "--relay-ip=127.0.0.1",
                                     "--min-port=" + std::to_string(relayLow),
                                     "--max-port=" + std::to_string(relayLow + 40), "--lt-cred-mech",
                                     "--user=" + user + ":" + password, "--realm=pjsipx.test", "--no-tls", "--no-dtls",
                                     "--no-cli", "--allow-loopback-peers", "--verbose",
                                     "--pidfile=" + folder + "/turn-" + std::to_string(port_) + ".pid",
                                     "--db=" + folder + "/turn-" + std::to_string(port_) + ".db",
                                     "--log-file=stdout", "--simple-log"};
    std::string command = "exec";
    for (const std::string &arg : args) command += " '" + arg + "'";
    command += " > '" + logFile_ + "' 2>&1";
    process_.reset(new port::testing::Process({"/bin/sh", "-c", command}));
    // The server is taken as up once its UDP port can no longer be bound here. An early end stops
    // the wait too, so a failed start does not cost the full 10 seconds.
    port::testing::eventually([&] { return !canBind(SOCK_DGRAM, port_) || !process_->running(); },
                              std::chrono::milliseconds(10000));
}

Coturn::~Coturn() {
    if (process_ && process_->running()) process_->kill(SIGKILL);
}

std::string Coturn::log() const { return readAll(logFile_); }

bool Coturn::waitLog(const std::string &needle, std::chrono::milliseconds limit) const {
    return waitInFile(logFile_, needle, limit);
}

Kamailio::Kamailio(const std::string &folder, const std::string &address, const TestPki::Leaf &leaf, int relayPort,
                   Mode mode) {
    // The port is drawn free on 127.0.0.1; another process may hold it on
    // `address`, or take it before kamailio binds: then it starts again on
    // a new port.
    for (int attempt = 0; attempt < kStartAttempts && !ready_; ++attempt) {
        // Ends what a failed attempt left running; on the first pass there is no process and it
        // does nothing. If all attempts fail, ready_ stays false.
        stop();
        start(folder, address, leaf, relayPort, mode);
    }
}

void Kamailio::start(const std::string &folder, const std::string &address, const TestPki::Leaf &leaf,
                     int relayPort, Mode mode) {
    port_ = freePort();
    std::string base = folder + "/kamailio-" + std::to_string(port_);
    mkdir(base.c_str(), 0755);
    logFile_ = base + "/log";
    // Neither side of the proxy checks certificates, so clients need none of their own. The leaf
    // is what the proxy shows to those that connect.
    std::ofstream(base + "/tls.cfg") << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                     << "require_certificate = no\ncertificate = " << leaf.cert << "\n"
                                     << "private_key = " << leaf.key << "\n"
                                     << "[client:default]\nverify_certificate = no\nrequire_certificate = no\n";
    std::ofstream(base + "/kamailio.cfg")
        << "#!KAMAILIO\n"
        << "debug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
        << "enable_tls=yes\n"
        << "listen=tls:" << address << ":" << port_ << "\n"
        << "listen=udp:" << address << ":" << port_ << "\n"
        << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
        << "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"tls.so\"\n"
        << "loadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
        << "modparam(\"tls\", \"config\", \"" << base << "/tls.cfg\")\n"
        << (mode == Mode::Registrar ? registrarRoute() : "request_route {\n"
                                                          "    xlog(\"L_NOTICE\", \"request $rm from $si over $pr\\n\");\n"
                                                          "    if (!t_relay_to_udp(\"127.0.0.1\", \"" +
                                                              std::to_string(relayPort) +
                                                              "\")) sl_reply_error();\n"
                                                              "}\n");
    // With -DD the main process stays in the foreground, so process_ follows the proxy itself, and
    // -E sends its messages to the log file.
    std::string command = "exec /usr/sbin/kamailio -DD -E -f '" + base + "/kamailio.cfg' -w '" + base + "' -P '" +
                          base + "/pid' -Y '" + base + "' -m 32 -M 8 > '" + logFile_ + "' 2>&1";
    // A test process that ends without its teardown takes it along with
    // its workers, as stop() does.
    port::testing::Process::Options options;
    options.parentDeathSignal = SIGTERM;
    process_.reset(new port::testing::Process({"/bin/sh", "-c", command}, options));
    // Ready once this kamailio holds its TLS port and accepts on it: a
    // connection alone may reach another process listening on that address
    // (the port was drawn free on 127.0.0.1 only), and requests sent there
    // are never answered here.
    bool ended = false;
    // The wait also succeeds when kamailio has ended, so that case is taken out afterwards. The
    // order matters: ended gets its final value inside the wait.
    ready_ = port::testing::eventually(
                 [&] {
                     ended = process_->wait(std::chrono::milliseconds(0)) != port::testing::Process::kNotEnded;
                     return ended || (holdsPort(process_->pid(), SOCK_STREAM, port_) && canConnect(address, port_));
                 },
                 std::chrono::milliseconds(10000), std::chrono::milliseconds(20)) &&
             !ended;
}

// Requests inside a dialog follow their recorded route. Of the others, REGISTER stores a contact
// with its source address, CANCEL passes only if it belongs to a known transaction, and the rest
// go to the looked-up contact or get a 404. record_route() keeps the proxy on the path, so later
// requests of the dialog return over the connection it already has.
std::string Kamailio::registrarRoute() {
    return "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"rr.so\"\nloadmodule \"siputils.so\"\n"
           "loadmodule \"textops.so\"\nloadmodule \"nathelper.so\"\n"
           // The contact is reached at the address its REGISTER came from,
           // over that connection.
           "modparam(\"nathelper\", \"received_avp\", \"$avp(RECEIVED)\")\n"
           "modparam(\"registrar\", \"received_avp\", \"$avp(RECEIVED)\")\n"
           "request_route {\n"
           "    xlog(\"L_NOTICE\", \"request $rm from $si over $pr\\n\");\n"
           "    if (has_totag()) {\n"
           "        if (loose_route() || is_method(\"ACK\")) { t_relay(); exit; }\n"
           "        sl_send_reply(\"404\", \"Not here\"); exit;\n"
           "    }\n"
           "    if (is_method(\"REGISTER\")) { fix_nated_register(); save(\"location\"); exit; }\n"
           "    if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
           "    record_route();\n"
           "    if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
           "    xlog(\"L_NOTICE\", \"routed $rm to $ru\\n\");\n"
           "    t_relay();\n"
           "}\n";
}

Kamailio::~Kamailio() { stop(); }

void Kamailio::stop() {
    // SIGTERM goes to the main process, which shuts its workers down in order; SIGKILL follows
    // only if that takes more than 5 seconds.
    if (!process_ || !process_->running()) return;
    ::kill(process_->pid(), SIGTERM);
    if (process_->wait(std::chrono::milliseconds(5000)) == port::testing::Process::kNotEnded) process_->kill(SIGKILL);
}

std::string Kamailio::log() const { return readAll(logFile_); }

}  // namespace pjsipx_test
