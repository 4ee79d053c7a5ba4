#pragma once
// SHA-256 of a byte string, so a downloaded file is checked against its source without
// pulling a crypto library into the tests.

#include <string>

namespace tq::test {

// The digest as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);

} // namespace tq::test
