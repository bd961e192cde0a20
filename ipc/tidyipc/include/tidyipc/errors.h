/* Exceptions of the parcel IPC: every failure is reported by throwing one of
 * these (or a standard error they derive from). */
#ifndef TIDYIPC_ERRORS_H
#define TIDYIPC_ERRORS_H

#include "tidyipc_vipc_export.h"

#include <stdexcept>
#include <string>

namespace tidyipc {
namespace impl {

class TIDYIPC_VIPC_EXPORT runtime_error : public std::runtime_error {
public:
    explicit runtime_error(const std::string &what);
    explicit runtime_error(const char *what);
    ~runtime_error() override;
    const char *what() const noexcept override;
};

/* A type, method or root method that does not exist. */
class TIDYIPC_VIPC_EXPORT out_of_range : public runtime_error {
public:
    explicit out_of_range(const std::string &what);
    ~out_of_range() override;
};

}  // namespace impl

/* The peer connection or the remote object is gone. */
class TIDYIPC_VIPC_EXPORT dead_object : public impl::runtime_error {
public:
    dead_object();
    ~dead_object() override;
};

/* The text a dead object travels as in an error reply. */
extern TIDYIPC_VIPC_EXPORT const char *const DEAD_OBJECT_TEXT;

}  // namespace tidyipc

#endif
