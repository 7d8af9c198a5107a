// File digests of the gNOI file and package services.
#pragma once

#include <string>

namespace tessal {

// Checks the file open on fd against the expected digest bytes with the
// system's digest program of method (1 SHA256, 2 SHA512, 3 MD5). The file
// is the program's standard input, so no path reaches its argument vector.
// Returns "" with *match set, or the error ("Unknown Hash Type received", a
// run failure).
std::string validateHash(int method, const std::string &expected, int fd, bool *match);

// The 16 MD5 bytes of the whole file at a validated absolute platform path
// (opened without following links). "" or the open/read error.
std::string calcMd5Sum(const std::string &abspath, std::string *digest);

// Lower-case hexadecimal text of bytes.
std::string hexText(const std::string &bytes);

}  // namespace tessal
