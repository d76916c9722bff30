#include "check/check_run.h"
#include "platform/host.h"
#include "services/fatal.h"

int main(int argc, char** argv) {
  auto host = talvo::platform::makeHost(argc, argv);
  talvo::services::startRun(*host.dos, *host.display);
  talvo::check::checkRun();
}
