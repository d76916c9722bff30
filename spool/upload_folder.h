// The host name of a drive's upload folder \INCOMING, in whatever case the
// root has it.
#pragma once

#include <filesystem>
#include <string>

namespace talvo::spool {

// The host name of a drive's upload folder \INCOMING: the one entry of the
// root named "incoming" in any case (incoming, INCOMING, Incoming), or, when
// there is none, a folder "incoming" made for it when `make` is set, or an
// empty name when it is not. Throws SpoolError when the root holds two such
// entries (the drive would match every upload name to both and refuse it),
// when the one there is not a folder, or when the root cannot be read.
std::string uploadFolderName(int root, const std::filesystem::path& shown, bool make);

}  // namespace talvo::spool
