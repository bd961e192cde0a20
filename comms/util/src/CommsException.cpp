/*
 * Holds the text of a failure as an exception and renders system errors as text.
 */
#include "talkutil/CommsException.h"

#include <sstream>

namespace commsPackage {

CommsException::CommsException(const std::string &message) : m_message(message) {}
CommsException::~CommsException() = default;
const char *CommsException::what() const noexcept { return m_message.c_str(); }

// Streaming an error_code gives category:number, so an invalid argument reads "generic:22 Invalid
// argument".
std::string describeSystemError(const std::system_error &error) {
    std::ostringstream text;
    text << error.code() << " " << error.code().message();
    return text.str();
}

}  // namespace commsPackage
