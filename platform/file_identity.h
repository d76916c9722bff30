#pragma once

#include <string>

namespace talvo::platform {

// Whether two host paths lead to one and the same regular file (the same
// device and inode, links followed): a name through an in-drive link, or a
// second hard link, is the same file as the name it leads to. Devices and
// paths that lead nowhere are never the same file.
bool sameHostFile(const std::string& first, const std::string& second);

}  // namespace talvo::platform
