// Redirection of standard input and output to files for a command's
// lifetime.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/command_line.h"
#include "platform/dos.h"

namespace talvo::interpreter {

// Points standard input or output at a file for its lifetime, as DOS
// redirection does: the file's handle is forced onto handle 0 or 1, and a
// duplicate of the old handle is kept to put back at the end.
class Redirector {
 public:
  explicit Redirector(platform::Dos& dos) : dos_(dos) {}
  ~Redirector();
  Redirector(const Redirector&) = delete;
  Redirector& operator=(const Redirector&) = delete;

  // Opens the file as the redirection asks and puts it on its handle. ">"
  // creates or truncates; ">>" appends, over a final 0x1A end-of-file mark;
  // "<" needs the file to exist. Errors: those of open and create.
  platform::Status apply(RedirectionKind kind, std::string_view name);

 private:
  platform::Status replace(platform::FileHandle target, platform::FileHandle file);

  platform::Dos& dos_;
  std::vector<std::pair<platform::FileHandle, platform::FileHandle>> saved_;  // target, its old handle
};

}  // namespace talvo::interpreter
