// DOS file handles as host descriptors: opening devices, and reading,
// writing, seeking, closing and duplicating handles.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/dos.h"
#include "platform/files/dos_names.h"
#include "platform/result.h"

namespace talvo::platform {

// DOS file handles are host descriptors: close-on-exec except the standard
// three, so that a program started gets exactly those.

// The handle for a descriptor just opened (none when the open failed: the
// error from errno). A descriptor beyond what a handle can hold is closed
// again: TooManyOpenFiles. One on a free standard handle is made inheritable.
Result<FileHandle> handleFor(int fd);

// open(2), retried when a signal interrupts it.
int openRetrying(const char* path, int flags, mode_t mode = 0);

// The terminal that CON names: that of the standard handle for the direction
// asked for, else the controlling terminal.
std::string consolePath(bool forReading);
// NUL or CON opened with these open(2) flags. Errors from errno, device-level.
Result<FileHandle> openDevice(DeviceName device, int flags);

// The handle operations on host descriptors. A read gives what there is
// (0 at the end); a write that the disk or the file-size limit stops gives
// its short count; a seek on a device succeeds at 0; forcing a handle onto
// itself checks only that it is open. Errors from errno (InvalidHandle for a
// handle not open).
Result<std::size_t> readHandle(FileHandle file, std::span<char> buffer);
Result<std::size_t> writeHandle(FileHandle file, std::span<const char> bytes);
Result<std::uint64_t> seekHandle(FileHandle file, std::int64_t offset, SeekOrigin origin);
Status closeHandle(FileHandle file);
Result<FileHandle> duplicateHandle(FileHandle file);
Status forceDuplicateHandle(FileHandle file, FileHandle target);

}  // namespace talvo::platform
