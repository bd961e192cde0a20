// Small helpers shared by the stack's parts.
#ifndef PJSIPX_UTIL_H
#define PJSIPX_UTIL_H

#include <cstdint>
#include <string>

#include "pjsua2.hpp"

struct pl;
struct sa;

namespace pjsipx {

// Throws pj::Error with the status, the failed operation and the reason.
[[noreturn]] void throwError(pj_status_t status, const std::string &title, const std::string &reason);

// The text of a status code.
std::string statusText(pj_status_t status);
// The status of a libre error number (an errno value).
pj_status_t statusOfErrno(int err);

std::string toString(const pl &p);
// "address:port", with brackets for IPv6.
std::string addressText(const sa &address);
std::string hostText(const sa &address);

bool startsWith(const std::string &text, const std::string &prefix);
bool equalsNoCase(const std::string &a, const std::string &b);
std::string lowerCase(std::string text);
std::string trim(const std::string &text);

// The reason phrase of a SIP status code ("" for unknown codes).
const char *reasonPhrase(int code);

// Monotonic milliseconds.
uint64_t nowMs();
// Monotonic microseconds.
uint64_t nowUs();

}  // namespace pjsipx

#endif
