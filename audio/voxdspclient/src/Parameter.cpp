/*
 * Holds one command for the signal-processing service: its code, at most one integer and one text
 * input, the reply expected, and the replies that came back. Inputs and replies share one string
 * map under four fixed keys, and the first value stored under a key stays until clear(). Setting
 * an input or a reply expectation recomputes m_requestType, the single number that sums up the
 * combination of input and reply kinds.
 */
#include "voxdspclient/AspClient.h"

#include <cstdlib>

namespace aspclient {

namespace {
constexpr const char *kInputInt = "inputInt";
constexpr const char *kInputString = "inputString";
constexpr const char *kReplyInt = "replyInt";
constexpr const char *kReplyString = "replyString";
}  // namespace

Parameter::Parameter() = default;

Parameter::Parameter(asp_cmd_type_t command) : m_command(command) {}

Parameter::Parameter(asp_cmd_type_t command, int32_t input) : m_command(command) {
    setInputInt(input);
}

Parameter::Parameter(asp_cmd_type_t command, const std::string &input) : m_command(command) {
    setInputString(input);
}

Parameter::~Parameter() = default;

bool Parameter::insert(const char *key, const std::string &value) {
    // emplace leaves an existing entry alone, so false means the key was already taken and the old
    // value stands.
    return m_values.emplace(key, value).second;
}

int32_t Parameter::setCommand(asp_cmd_type_t command) {
    m_command = command;
    return kAspOk;
}

int32_t Parameter::setInputInt(int32_t value) {
    if (!insert(kInputInt, std::to_string(value))) return kAspExists;
    checkRequestType();
    return kAspOk;
}

int32_t Parameter::setInputString(const std::string &value) {
    if (!insert(kInputString, value)) return kAspExists;
    checkRequestType();
    return kAspOk;
}

int32_t Parameter::readInt(const char *key, int32_t &value) const {
    const auto it = m_values.find(key);
    if (it == m_values.end()) return kAspInvalid;
    // Integers are kept as decimal text, so "-42" comes back as -42. On a missing key the function
    // has already returned and value is untouched.
    value = std::atoi(it->second.c_str());
    return kAspOk;
}

int32_t Parameter::readText(const char *key, std::string &value) const {
    const auto it = m_values.find(key);
    if (it == m_values.end()) return kAspInvalid;
    value = it->second;
    return kAspOk;
}

int32_t Parameter::getInputInt(int32_t &value) const { return readInt(kInputInt, value); }
int32_t Parameter::getInputString(std::string &value) const { return readText(kInputString, value); }
int32_t Parameter::getReplyInt(int32_t &value) const { return readInt(kReplyInt, value); }
int32_t Parameter::getReplyString(std::string &value) const { return readText(kReplyString, value); }

int32_t Parameter::setExpectIntReply() {
    m_expectIntReply = true;
    m_expectStringReply = false;
    checkRequestType();
    return kAspOk;
}

int32_t Parameter::setExpectStringReply() {
    m_expectStringReply = true;
    m_expectIntReply = false;
    checkRequestType();
    return kAspOk;
}

int32_t Parameter::setNoReply() {
    m_expectIntReply = m_expectStringReply = false;
    checkRequestType();
    return kAspOk;
}

int32_t Parameter::setReplyInt(int32_t value) {
    // The result of insert is dropped: a second reply is ignored, yet the caller still gets
    // kAspOk.
    insert(kReplyInt, std::to_string(value));
    return kAspOk;
}

int32_t Parameter::setReplyString(const std::string &value) {
    insert(kReplyString, value);
    return kAspOk;
}

int32_t Parameter::clear() {
    m_command = ASP_CMD_NONE;
    m_values.clear();
    m_expectIntReply = m_expectStringReply = false;
    checkRequestType();
    return kAspOk;
}

void Parameter::checkRequestType() {
    // Input: 0 none, 1 integer (also with a text), 2 text.
    const int input = m_values.count(kInputInt) ? 1 : m_values.count(kInputString) ? 2 : 0;
    const int reply = m_expectIntReply ? 1 : m_expectStringReply ? 2 : 0;
    // Gives 1 to 9. An integer input with a text reply is 1 + 1 + 3 * 2 = 8; no input and no reply
    // is 1.
    m_requestType = 1 + input + 3 * reply;
}

}  // namespace aspclient
