/* A message a connector carries between processes as bytes. */
#ifndef DREML_SERIALIZABLE_H
#define DREML_SERIALIZABLE_H

#include <string>

namespace devicefw {
namespace dreml {

class Serializable {
public:
    virtual ~Serializable() = default;
    // The encoded message replaces `out`; false when it cannot be encoded.
    virtual bool serialize(std::string& out) const = 0;
    // False (and the object unchanged) for bytes that are no such message.
    virtual bool parse(const std::string& in) = 0;
};

}  // namespace dreml
}  // namespace devicefw

#endif
