// STAND-IN communications client: records each call and lets a test drive
// its observers. Driving commands, one per line, fields separated by tabs:
//   event <interface> <name> <payload>
//   state <callType> <previous> <current> <displayName> <endpointLabel>
//         <inboundCalleeName> <callProvider> <ringtoneUrl> <ringbackUrl>
//         <isCheckIn 0/1> <isDropIn 0/1>
//   focus acquire | focus release
//   dtmf <tones>          dtmf-null
//   context <interface> <name> <payload>
//   wakelock <component> <timeoutMs>      wakerelease <component>
#include "talkclient/TalkClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "port/port_fs.h"
#include "port/port_path.h"
#include "talkutil/Logger.h"

namespace commsPackage {

namespace talkClient {
namespace {

// Keeps a written trace of the calls made on the client and plays observer callbacks to the host
// from commands read off a FIFO. initialize stores the host's observers and starts a driver
// thread; that thread polls the FIFO, cuts the bytes into lines and hands them to drive, which
// calls the matching observer on the same thread. The stored parameters and the power observer
// have no lock, so they are set while the driver is stopped. The context observers have their own
// mutex, because the list may change while the driver runs. shutdown and the destructor end the
// thread through a pipe and wait for it.
constexpr char kTag[] = "TalkClient";
const char kFolder[] = "/data/talkclient";
const char kRecordFile[] = "/data/talkclient/calls";
const char kDriveFifo[] = "/data/talkclient/drive";

// Creation, lookup and deletion of g_instance take this mutex, so two threads that ask first at
// the same moment get the same client.
CommsMutex g_instanceMutex("TalkClientInstanceMutex");
TalkClientInterface *g_instance = nullptr;

// Empty fields in the middle are kept, but an empty last field is dropped because getline finds
// nothing after the final tab: "a\t\tb" gives three fields, "dtmf\t" gives one, and an empty line
// gives none.
std::vector<std::string> splitFields(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

std::string flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// Defined out of line, so the interface's virtual table has its home in this library and not in
// each user of the header.
SipUserAgentContextObserverInterface::~SipUserAgentContextObserverInterface() = default;
TalkClientInterface::~TalkClientInterface() = default;

TalkClientInterface *TalkClientInterface::getInstance() {
    std::lock_guard<CommsMutex> lock(g_instanceMutex);
    if (g_instance == nullptr) {
        Logger::logInfo("CreatedNewTalkClient", kTag);
        g_instance = new TalkClient();
    }
    return g_instance;
}

void TalkClientInterface::destroyInstance() {
    std::lock_guard<CommsMutex> lock(g_instanceMutex);
    if (g_instance == nullptr) {
        Logger::logWarn("TalkClient already destroyed", kTag);
        return;
    }
    // The virtual destructor makes this reach ~TalkClient. Pointers from earlier getInstance calls
    // dangle afterwards; the next getInstance builds a fresh client without observers.
    delete g_instance;
    g_instance = nullptr;
}

TalkClient::TalkClient() : m_observerMutex(std::string(kTag) + "ObserverMutex") { record("created"); }

TalkClient::~TalkClient() {
    // The thread must be joined before the members go: it uses them through this, and destroying a
    // joinable std::thread ends the process.
    stopDriver();
    record("destroyed");
}

// Opens, appends and closes on each call, so a line can be read as soon as the call returns and
// the record survives a new client. If the file cannot be opened the line is dropped silently.
void TalkClient::record(const std::string &line) {
    port::makeFolders(port::path(kFolder));
    int fd = open(port::path(kRecordFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    std::string text = line + "\n";
    port::writeAll(fd, text.data(), text.size());
    close(fd);
}

bool TalkClient::initialize(SipUserAgentInterfaceCreateParameters &parameters,
                            CommsPowerResourceManagerObserverInterface *powerObserver) {
    // A second initialize first ends the old driver, since that thread reads m_parameters and
    // m_powerObserver without a lock. Both are set before startDriver, so the new thread sees them
    // complete. The parameters are copied; the power observer is borrowed and must live until
    // shutdown or the next initialize.
    stopDriver();
    m_parameters = parameters;
    m_powerObserver = powerObserver;
    startDriver();
    // Recorded once the driving FIFO is open: a test may write to it then.
    record("initialize");
    return true;
}

void TalkClient::startDriver() {
    port::makeFolders(port::path(kFolder));
    std::string fifoPath = port::path(kDriveFifo);
    // A FIFO left by an earlier run gives EEXIST and is used again.
    if (mkfifo(fifoPath.c_str(), 0600) != 0 && errno != EEXIST) {
        Logger::logError("initialize: cannot make the driving FIFO", kTag);
        return;
    }
    // Read-write, so the FIFO never reports an end while no test has it open.
    int fifo = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // The pipe is made only if the FIFO opened. When either step fails no thread starts, and
    // stopDriver later finds nothing to join.
    if (fifo < 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        if (fifo >= 0) close(fifo);
        Logger::logError("initialize: cannot open the driving FIFO", kTag);
        return;
    }
    // The thread takes over the FIFO descriptor and closes it when the loop ends. Both pipe ends
    // stay with the object, which closes them in stopDriver.
    m_driver = std::thread(&TalkClient::driveLoop, this, fifo, m_wake[0]);
}

// May be called repeatedly or without a running driver. It must not run on the driver thread, so
// an observer callback may not call shutdown or initialize: a thread cannot join itself.
void TalkClient::stopDriver() {
    if (m_driver.joinable()) {
        char stop = 1;
        // One byte makes the pipe readable and so ends the poll, which has no time-out; without it
        // the join could wait forever.
        ssize_t ignored = write(m_wake[1], &stop, 1);
        (void)ignored;
        m_driver.join();
    }
    // The pipe is closed after the join, as the driver polls its read end until then. Setting -1
    // keeps a later call from closing a reused descriptor number.
    for (int &fd : m_wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void TalkClient::driveLoop(int fifo, int wake) {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{fifo, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tested before the FIFO, so a stop request wins over commands still waiting there.
        if (fds[1].revents != 0) {
            break;
        }
        char buffer[4096];
        ssize_t got = read(fifo, buffer, sizeof buffer);
        // The FIFO is non-blocking, so a read without data returns an error here and the loop goes
        // back to poll.
        if (got <= 0) {
            continue;
        }
        // A read may end in the middle of a line or hold several. After "dtmf\t1\nfoc" the command
        // "dtmf\t1" runs and "foc" waits in pending for the rest.
        pending.append(buffer, static_cast<size_t>(got));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!drive(line)) {
                Logger::logWarn("drive: command not understood: " + line, kTag);
            }
        }
    }
    close(fifo);
}

// Picks the command by its first field and its field count, the kind included. Texts passed to
// observers point into f and are valid only during the callback, so an observer that keeps one
// must copy it.
bool TalkClient::drive(const std::string &command) {
    std::vector<std::string> f = splitFields(command);
    if (f.empty()) return false;
    const std::string &kind = f[0];
    if (kind == "event" && f.size() == 4) {
        // An unset observer still counts as understood, so driveLoop logs no warning.
        if (m_parameters.eventObserver.onEvent == nullptr) return true;
        m_parameters.eventObserver.onEvent(f[1].c_str(), f[2].c_str(), f[3].c_str());
        return true;
    }
    // Twelve fields are the kind and its eleven values. The numbers go through atoi without a
    // range check, and text that is no number becomes 0.
    if (kind == "state" && f.size() == 12) {
        if (m_parameters.stateObserver.onStateChanged == nullptr) return true;
        SipUserAgentStateInfo info{};
        info.callType = static_cast<CallType>(std::atoi(f[1].c_str()));
        info.previousState = static_cast<SipUserAgentState>(std::atoi(f[2].c_str()));
        info.currentState = static_cast<SipUserAgentState>(std::atoi(f[3].c_str()));
        info.displayName = f[4].c_str();
        info.endpointLabel = f[5].c_str();
        info.inboundCalleeName = f[6].c_str();
        info.callProvider = f[7].c_str();
        // The command has no field for this text or for callId; both are sent as empty strings
        // rather than null.
        info.cspImageUrl = "";
        info.inboundRingtoneUrl = f[8].c_str();
        info.outboundRingbackUrl = f[9].c_str();
        info.callId = "";
        info.isCheckIn = f[10] == "1";
        info.isDropIn = f[11] == "1";
        m_parameters.stateObserver.onStateChanged(info);
        return true;
    }
    if (kind == "focus" && f.size() == 2) {
        auto function = f[1] == "acquire" ? m_parameters.focusObserver.acquire : m_parameters.focusObserver.release;
        if (function != nullptr) function(1);
        return f[1] == "acquire" || f[1] == "release";
    }
    // "dtmf" alone and "dtmf\t" both arrive as one field and send empty tones, while "dtmf-null"
    // below sends a null pointer.
    if (kind == "dtmf" && f.size() <= 2) {
        if (m_parameters.dtmfObserver.onDtmfTones != nullptr) {
            m_parameters.dtmfObserver.onDtmfTones(f.size() == 2 ? f[1].c_str() : "");
        }
        return true;
    }
    if (kind == "dtmf-null") {
        if (m_parameters.dtmfObserver.onDtmfTones != nullptr) m_parameters.dtmfObserver.onDtmfTones(nullptr);
        return true;
    }
    if (kind == "context" && f.size() == 4) {
        notifyContext(SipUserAgentStateContext{f[1].c_str(), f[2].c_str(), f[3].c_str()});
        return true;
    }
    // Unlike the observers above, a missing power observer makes this command fall through to
    // false, as happens after shutdown.
    if (kind == "wakelock" && f.size() == 3 && m_powerObserver != nullptr) {
        m_powerObserver->acquireWakeLock(f[1], static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10)));
        return true;
    }
    if (kind == "wakerelease" && f.size() == 2 && m_powerObserver != nullptr) {
        m_powerObserver->releaseWakeLock(f[1]);
        return true;
    }
    return false;
}

void TalkClient::notifyContext(const SipUserAgentStateContext &context) {
    // Held during the callbacks, so a removal from another thread waits until the running round is
    // over and the observer gets no call from it afterwards.
    std::lock_guard<CommsMutex> lock(m_observerMutex);
    for (SipUserAgentContextObserverInterface *observer : m_contextObservers) {
        observer->onContextUpdated(context);
    }
}

void TalkClient::shutdown() {
    record("shutdown");
    // The driver is joined before the pointer is cleared, because drive tests and then uses it
    // without a lock.
    stopDriver();
    m_powerObserver = nullptr;
}

void TalkClient::addSipUserAgentContextObserver(SipUserAgentContextObserverInterface *observer) {
    if (observer == nullptr) {
        Logger::logError("addSipUserAgentContextObserver: null observer", kTag);
        return;
    }
    std::lock_guard<CommsMutex> lock(m_observerMutex);
    // A second registration of the same observer is ignored, so it is told once per round and one
    // removal is enough.
    if (std::find(m_contextObservers.begin(), m_contextObservers.end(), observer) == m_contextObservers.end()) {
        m_contextObservers.push_back(observer);
    }
}

void TalkClient::removeSipUserAgentContextObserver(SipUserAgentContextObserverInterface *observer) {
    if (observer == nullptr) {
        Logger::logError("removeSipUserAgentContextObserver: null observer", kTag);
        return;
    }
    std::lock_guard<CommsMutex> lock(m_observerMutex);
    m_contextObservers.erase(std::remove(m_contextObservers.begin(), m_contextObservers.end(), observer),
                             m_contextObservers.end());
}

bool TalkClient::handleDirective(const char *name, const char *payload) {
    // Null texts are recorded as empty ones, since appending a null pointer to a std::string is
    // undefined.
    record(std::string("handleDirective\t") + (name ? name : "") + "\t" + (payload ? payload : ""));
    return true;
}

bool TalkClient::handleNetworkConnectivityEvent(bool connected) {
    record("handleNetworkConnectivityEvent\t" + flag(connected));
    return true;
}

bool TalkClient::handleQvxConnectivityEvent(bool connected) {
    record("handleQvxConnectivityEvent\t" + flag(connected));
    return true;
}

bool TalkClient::handleRegistrationStatusChange(bool registered) {
    record("handleRegistrationStatusChange\t" + flag(registered));
    return true;
}

void TalkClient::muteOther() { record("muteOther"); }
void TalkClient::unmuteOther() { record("unmuteOther"); }
void TalkClient::muteSelf() { record("muteSelf"); }
void TalkClient::unmuteSelf() { record("unmuteSelf"); }
void TalkClient::acceptCall() { record("acceptCall"); }
void TalkClient::hangupCall() { record("hangupCall"); }
void TalkClient::enableVideo() { record("enableVideo"); }
void TalkClient::disableVideo() { record("disableVideo"); }
// The tone is written as its number: a value of 5 gives "sendDtmf\t5".
void TalkClient::sendDtmf(DTMFTone tone) { record("sendDtmf\t" + std::to_string(static_cast<int32_t>(tone))); }

}  // namespace talkClient
}  // namespace commsPackage
