#include "tidyipc/errors.h"

namespace tidyipc {

const char *const DEAD_OBJECT_TEXT = "dead vipc object";

namespace impl {

runtime_error::runtime_error(const std::string &what) : std::runtime_error(what) {}
runtime_error::runtime_error(const char *what) : std::runtime_error(what) {}
runtime_error::~runtime_error() = default;
const char *runtime_error::what() const noexcept { return std::runtime_error::what(); }

out_of_range::out_of_range(const std::string &what) : runtime_error(what) {}
out_of_range::~out_of_range() = default;

}  // namespace impl

dead_object::dead_object() : impl::runtime_error(DEAD_OBJECT_TEXT) {}
dead_object::~dead_object() = default;

}  // namespace tidyipc
