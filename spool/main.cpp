// talvo-spool: the upload service.
#include <span>

#include "spool/spool_main.h"

int main(int argc, char** argv) {
  return talvo::spool::spoolMain(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
