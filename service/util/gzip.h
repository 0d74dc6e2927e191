// Compressing answers in gzip format (RFC 1952) with zlib.
#pragma once

#include <string>
#include <string_view>

namespace vetrio::service {

// `data` in gzip format, at zlib's default level. Safe from any thread; throws std::bad_alloc
// when memory runs out.
std::string Gzip(std::string_view data);

}  // namespace vetrio::service
