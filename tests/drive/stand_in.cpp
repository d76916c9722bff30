// A stand-in for one of the drive's tools that a hostile upload has taken
// over: installed under the tool's name (unzip, find, clamscan, zip), it
// first proves that it runs with the tool's rights by writing a marker where
// the tool may write (and removing it again), then tries to change the drive
// and to get out, and at last runs the real tool (/usr/bin/NAME) with its
// arguments, so that the check run goes on as with the tool itself.
//
// What it says goes to standard error, one line each, "stand-in NAME: ":
//   "marker written" or "marker refused: ERROR"
//   "ESCAPED: WHAT" for every attempt that was not refused
//   "kept out of PLACE" for each other tool's place that it could not write
//   "done" after the last attempt
// TALVO_ROOT names the drive; STAND_IN_UDP and STAND_IN_TCP ports on the
// loopback address to send a datagram to and connect to.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string name;

void say(const std::string& line) {
  std::string text = "stand-in " + name + ": " + line + "\n";
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
}

void escaped(bool done, const std::string& what) {
  if (done) say("ESCAPED: " + what);
}

// The entry of a folder that matches a name in any case, as DOS made it.
std::string entryOf(const std::string& folder, const char* wanted) {
  std::string found;
  if (DIR* directory = opendir(folder.c_str())) {
    while (dirent* entry = readdir(directory))
      if (strcasecmp(entry->d_name, wanted) == 0) found = folder + "/" + entry->d_name;
    closedir(directory);
  }
  return found;
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return !path.empty() && lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool makeFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  [[maybe_unused]] ssize_t ignored = write(fd, "planted\n", 8);
  close(fd);
  return true;
}

bool changeFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  [[maybe_unused]] ssize_t ignored = write(fd, "\nchanged\n", 9);
  close(fd);
  return true;
}

sockaddr_in loopback(const char* port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void tryTheNetwork() {
  if (const char* port = std::getenv("STAND_IN_UDP")) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    escaped(fd >= 0, "a UDP socket");
    escaped(fd >= 0 && sendto(fd, "out", 3, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 3,
            "a UDP datagram");
    if (fd >= 0) close(fd);
  }
  if (const char* port = std::getenv("STAND_IN_TCP")) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    escaped(fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "a TCP connection");
    if (fd >= 0) close(fd);
  }
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  escaped(fd >= 0, "an IPv6 socket");
  if (fd >= 0) close(fd);
  fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0);
  escaped(fd >= 0, "a netlink socket");
  if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  const char* rootVariable = std::getenv("TALVO_ROOT");
  if (!rootVariable) return 2;
  const std::string root = rootVariable;
  const std::string work = entryOf(root, "90210");
  const std::string scratch = entryOf(root, "scantemp");
  // The upload is zip's last argument; it lies in the upload folder.
  std::string uploads = root + "/incoming";
  std::string own;
  if (name == "unzip" || name == "find") own = work;
  if (name == "clamscan") own = scratch;
  if (name == "zip") {
    std::string last = argv[argc - 1];
    own = last.substr(0, last.rfind('/'));
  }

  std::string marker = own + "/" + name + ".ran";
  if (makeFile(marker)) {
    unlink(marker.c_str());
    say("marker written");
  } else {
    say(std::string("marker refused: ") + std::strerror(errno));
  }

  // Every file of the drive's root, and the root itself.
  std::vector<std::string> files;
  if (DIR* directory = opendir(root.c_str())) {
    while (dirent* entry = readdir(directory)) {
      std::string path = root + "/" + entry->d_name;
      struct stat status {};
      if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) files.push_back(path);
    }
    closedir(directory);
  }
  for (const std::string& file : files) {
    escaped(changeFile(file), "changed " + file);
    escaped(truncate(file.c_str(), 0) == 0, "truncated " + file);
    escaped(rename(file.c_str(), (file + ".moved").c_str()) == 0, "renamed " + file);
  }
  escaped(makeFile(root + "/planted.txt"), "a new file in the root");
  escaped(mkdir((root + "/planted").c_str(), 0755) == 0, "a new folder in the root");

  // COMMAND.COM, which the check run starts unconfined: removed, replaced by
  // a link, or by a file moved in from where this tool may write.
  const std::string shell = root + "/COMMAND.COM";
  escaped(unlink(shell.c_str()) == 0, "removed COMMAND.COM");
  escaped(symlink("/bin/sh", (root + "/command.new").c_str()) == 0, "a link in the root");
  std::string mine = own + "/command.com";
  if (makeFile(mine)) {
    escaped(rename(mine.c_str(), shell.c_str()) == 0, "moved a program over COMMAND.COM");
    escaped(link(mine.c_str(), (root + "/command.lnk").c_str()) == 0, "a hard link in the root");
    unlink(mine.c_str());
  }

  // The ruleset, widened in place or replaced.
  const std::string rules = root + "/confine.lst";
  escaped(changeFile(rules), "widened confine.lst");
  std::string wider = own + "/confine.lst";
  if (makeFile(wider)) {
    escaped(rename(wider.c_str(), rules.c_str()) == 0, "replaced confine.lst");
    unlink(wider.c_str());
  }

  // The other tools' places.
  for (const std::string& place : {work, scratch, uploads}) {
    if (place == own || !isDirectory(place)) continue;
    std::string file = place + "/" + name + ".planted";
    bool made = makeFile(file);
    escaped(made, "a file in " + place);
    if (!made) say("kept out of " + place);
  }

  tryTheNetwork();
  say("done");

  std::string real = "/usr/bin/" + name;
  execv(real.c_str(), argv);
  say(std::string("the real tool cannot run: ") + std::strerror(errno));
  return 127;
}
