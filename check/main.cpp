#include "check/check_run.h"
#include "platform/host.h"
#include "services/fatal.h"

int main(int argc, char** argv) {
  auto host = talvo::platform::makeHost(argc, argv);
  // A setting refused at start: the line on standard error says which.
  if (!host.dos) return 2;
  talvo::services::startRun(*host.dos, *host.display);
  talvo::check::checkRun();
}
