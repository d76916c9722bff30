// Bytes to and from files, for the service: every byte of a write, a job's
// upload written to a new file, a file read back whole, and the name an
// upload is filed under.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace talvo::spool {

// Writes every byte of BYTES to the descriptor, again after an interrupted
// call; false, with errno set, when a write fails.
bool writeAll(int fd, std::string_view bytes);

// Makes PATH, new (never over an entry, never through a link), readable by
// this account only, and writes BYTES into it. Throws SpoolError.
void writeNewFile(const std::filesystem::path& path, std::string_view bytes);

// Every byte of the open file from where it stands to its end; WHAT names
// it in the message of the SpoolError thrown when it cannot be read.
std::string readToEnd(int fd, std::string_view what);

// Every byte of the regular file PATH, not through a link. Throws SpoolError.
std::string readWholeFile(const std::filesystem::path& path);

// The last component of NAME, the name an upload is filed under: never a
// path, and "upload.zip" when NAME has none.
std::string uploadFileName(const std::filesystem::path& name);

}  // namespace talvo::spool
