// SHA-256 (FIPS 180-4), for telling whether a kept file is still the bytes
// that were kept, and whether the file in a bank is what a mend wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kosound::tools {

// The digest of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256Hex(const void* data, std::size_t size);

}  // namespace kosound::tools
