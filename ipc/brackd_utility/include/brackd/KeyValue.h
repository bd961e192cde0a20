/* An ordered set of text options read from and written to lines of the
 * form key<separator>value.
 *
 * Reading: blank lines (spaces only) and lines starting with '#' in the
 * first column are skipped; the key ends at the first separator, the rest
 * of the line is the value; nothing is trimmed. A line without a separator
 * or with an empty value is a parse error (std::runtime_error); options of
 * earlier lines stay. A stream with no line at all fails with
 * "Empty stream". Writing gives one line per option in key order. */
#ifndef BRACKD_KEYVALUE_H
#define BRACKD_KEYVALUE_H

#include "brackd-utility_export.h"

#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

namespace util {

class BRACKD_UTILITY_EXPORT KeyValue {
public:
    class RequiredOptionNotFound : public std::runtime_error {
    public:
        explicit RequiredOptionNotFound(const std::string &key);
    };
    /* For callers whose conversion of an option's text failed. */
    class BadOptionType : public std::runtime_error {
    public:
        explicit BadOptionType(const std::string &key);
    };

    KeyValue();
    KeyValue(std::istream &in, char separator);
    KeyValue(const std::string &path, char separator);

    void parseInput(std::istream &in, char separator);
    void setOption(const std::string &key, const std::string &value);
    std::string getOption(const std::string &key, const std::string &defaultValue) const;
    unsigned getOptionCount() const;
    void getOptionAt(unsigned index, std::string &key, std::string &value);
    std::string getOptionRequired(const std::string &key) const;
    void getAllOptions(std::ostream &out) const;
    void getAllOptions(std::ostream &out, char separator) const;
    unsigned eraseOption(const std::string &key);

private:
    std::map<std::string, std::string> options_;
    char separator_ = '=';
};

}  // namespace util

#endif
