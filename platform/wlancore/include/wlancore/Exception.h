// Failures inside the Wi-Fi daemon travel as these exceptions; they become
// status values only at the library's exported interface.
#ifndef WLANCORE_EXCEPTION_H
#define WLANCORE_EXCEPTION_H

#include <exception>
#include <string>

namespace wlan {

// A standard exception owning its message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A broken internal invariant (a corrupt job, a singleton used after its end).
class InternalException : public Exception {
public:
    using Exception::Exception;
};

// A failed system call: the call's text followed by " (<errno>)".
class SyscallException : public Exception {
public:
    SyscallException(const std::string &call, int error)
        : Exception(call + " (" + std::to_string(error) + ")"), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

// A failure the manager's command handlers catch and report.
class WiNetException : public Exception {
public:
    using Exception::Exception;
};

}  // namespace wlan

#endif
