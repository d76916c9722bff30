/*
 * Runs a program on a pseudo-terminal and keeps an emulated screen of what it draws, so that tests
 * can type keys, wait for text and read characters, colours and the cursor. The constructor
 * prepares the terminal, the emulator and, if asked, a separate standard output, then forks. From
 * then on output is read only in pump(), which feeds the terminal's bytes to the transcript and to
 * libvterm. The waiting methods call pump() in a loop, and the screen queries show only what has
 * been pumped so far.
 */
#include "tests/kit/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace talvo::testkit {

namespace {

using Clock = std::chrono::steady_clock;

// An entry without "=" is returned whole, since substr takes npos as the full length.
std::string nameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// Writes one code point as one to four bytes: the lead byte carries the top bits and each later
// byte six more. U+2550 becomes E2 95 90.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The standard VGA text palette in ANSI order, for terminals that are sent
// colours as RGB rather than as indexes.
constexpr std::array<std::array<std::uint8_t, 3>, 16> kVgaInAnsiOrder{{
    {0x00, 0x00, 0x00},
    {0xAA, 0x00, 0x00},
    {0x00, 0xAA, 0x00},
    {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA},
    {0xAA, 0x00, 0xAA},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0xFF, 0x55, 0x55},
    {0x55, 0xFF, 0x55},
    {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF},
    {0xFF, 0x55, 0xFF},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
}};

// The descriptor is not looked at, so a read or poll on anything counts as waiting for input. The
// older calls stand behind #ifdef because some architectures do not have them.
bool isInputWait(long syscallNumber) {
  switch (syscallNumber) {
    case SYS_read:
    case SYS_readv:
    case SYS_pread64:
    case SYS_pselect6:
    case SYS_ppoll:
    case SYS_epoll_pwait:
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
      return true;
    default:
      return false;
  }
}

// The fields of /proc/<pid>/stat after the command name: state first.
std::vector<std::string> statFields(const std::filesystem::path& stat) {
  std::ifstream file(stat);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" ends
  // it. From "12 (a) b) S 1 12 12" the fields are S, 1, 12 and 12: state, parent, process group
  // and session.
  auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field && fields.size() < 4;) fields.push_back(field);
  return fields;
}

// Whether a process of the session sleeps inside a system call that waits for input.
bool sessionSleepsOnInput(pid_t session) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::string name = entry.path().filename().string();
    // Only entries made up of digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is looked at; its files then fail to read.
    try {
      auto fields = statFields(entry.path() / "stat");
      // Matching the session rather than one pid also takes in programs that the started one runs.
      // "S" is an interruptible sleep.
      if (fields.size() < 4 || fields[3] != std::to_string(session) || fields[0] != "S") continue;
      std::ifstream syscallFile(entry.path() / "syscall");
      long number = -1;
      // The extraction must be tested first: for a process that is not blocked the file holds the
      // word "running", which leaves 0 in number, and 0 is SYS_read on x86-64.
      if (syscallFile >> number && isInputWait(number)) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

// What libvterm tells of the cursor besides its position.
struct CursorTrack {
  bool visible = true;
  int shape = VTERM_PROP_CURSORSHAPE_BLOCK;
};

}  // namespace

// Builds the child's environment from this process's own. An entry in extra replaces an inherited
// one of the same name, and without drops inherited entries only, so a name in both lists is still
// passed with the value from extra.
std::vector<std::string> environmentWith(std::vector<std::string> extra, const std::vector<std::string>& without) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string name = nameOf(*entry);
    bool dropped = false;
    for (const auto& w : without) dropped = dropped || w == name;
    for (const auto& e : extra) dropped = dropped || nameOf(e) == name;
    if (!dropped) result.emplace_back(*entry);
  }
  // Moving the strings out has to wait until the loop above has finished comparing their names.
  for (auto& e : extra) result.push_back(std::move(e));
  return result;
}

// ANSI numbers have red in bit 0 and blue in bit 2, the PC the other way round; bright colours add
// 8 in both. Bright red, 9, gives 4 + 8 = 12. Numbers outside 0 to 15 give -1.
int pcColourFromAnsi(int ansi) {
  static constexpr std::array<int, 8> kPcOfAnsi{0, 4, 2, 6, 1, 5, 3, 7};
  if (ansi < 0 || ansi > 15) return -1;
  return kPcOfAnsi[static_cast<std::size_t>(ansi % 8)] + (ansi >= 8 ? 8 : 0);
}

// libvterm holds pointers to master, to cursorState and, for resizing, to the State itself, so the
// object must stay at one address until vterm_free.
struct PtyTerminal::State {
  Launch launch;
  int master = -1;
  // -1 when standard output is not a pipe, and again once the pipe has been read to its end.
  int pipeRead = -1;
  std::filesystem::path outputFile;
  std::string piped;
  pid_t pid = -1;
  // Empty until running() has reaped the child. Once it is set, the pid may belong to another
  // process and must not be signalled or waited for.
  std::optional<int> exitCode;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  CursorTrack cursorState;
  std::string transcript;
  // False once reading has come to an end; the descriptor itself stays open until the destructor.
  bool masterOpen = true;

  ~State() {
    if (vt != nullptr) vterm_free(vt);
    if (master >= 0) ::close(master);
    if (pipeRead >= 0) ::close(pipeRead);
    std::error_code ignored;
    if (!outputFile.empty()) std::filesystem::remove(outputFile, ignored);
  }

  // Callers count rows and columns from 1, libvterm from 0. A position off the screen leaves the
  // cell zeroed, which character() gives as a blank.
  VTermScreenCell cellAt(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }

  // xterm's resize request, for a terminal that honours it: the emulated
  // screen and the pseudo-terminal take the size asked for (a missing or zero
  // value keeps that dimension), and the program gets SIGWINCH.
  static int resizeOnRequest(const char* leader, const long args[], int count, const char* intermediates, char command,
                             void* user) {
    if (command != 't' || (leader != nullptr && leader[0] != 0) || (intermediates != nullptr && intermediates[0] != 0))
      return 0;
    // "CSI 8 ; 30 ; 100 t" asks for 30 rows and 100 columns. Returning 0 tells libvterm that the
    // sequence was not handled.
    if (count < 3 || CSI_ARG(args[0]) != 8) return 0;
    auto& s = *static_cast<State*>(user);
    // Values above 500 also keep the current size.
    auto value = [](long arg, int current) {
      long given = CSI_ARG(arg);
      return CSI_ARG_IS_MISSING(arg) || given <= 0 || given > 500 ? current : static_cast<int>(given);
    };
    // The new size is stored in launch because rows() and columns() answer from there.
    s.launch.rows = value(args[1], s.launch.rows);
    s.launch.columns = value(args[2], s.launch.columns);
    vterm_set_size(s.vt, s.launch.rows, s.launch.columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(s.launch.rows);
    size.ws_col = static_cast<unsigned short>(s.launch.columns);
    // The signal comes from this call, so the emulated screen already has its new size when the
    // program redraws.
    ioctl(s.master, TIOCSWINSZ, &size);
    return 1;
  }

  static const VTermParserCallbacks& resizeFallbacks() {
    // Static because libvterm keeps the pointer to the table rather than a copy.
    static const VTermParserCallbacks callbacks = [] {
      VTermParserCallbacks table{};
      table.csi = resizeOnRequest;
      return table;
    }();
    return callbacks;
  }

  // Gives the PC colour from 0 to 15, or -1 for a colour that matches none of them. Default
  // colours count as light grey on black, 7 on 0.
  int pcColour(VTermColor colour, bool bold, bool isForeground) const {
    if (isForeground && VTERM_COLOR_IS_DEFAULT_FG(&colour)) return 7;
    if (!isForeground && VTERM_COLOR_IS_DEFAULT_BG(&colour)) return 0;
    int ansi = -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
      if (colour.indexed.idx < 16) ansi = colour.indexed.idx;
    } else {
      // An RGB colour is compared with the emulator's palette and with the VGA one, and the first
      // index that fits wins. A background of AA 55 00 matches VGA entry 3, which is PC colour 6.
      for (int i = 0; i < 16 && ansi < 0; ++i) {
        VTermColor entry;
        vterm_state_get_palette_color(vterm_obtain_state(vt), i, &entry);
        // Palette entries may be held as indexes, so they are converted before their RGB parts are
        // read.
        vterm_state_convert_color_to_rgb(vterm_obtain_state(vt), &entry);
        const auto& vga = kVgaInAnsiOrder[static_cast<std::size_t>(i)];
        bool likePalette =
            entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green && entry.rgb.blue == colour.rgb.blue;
        bool likeVga = vga[0] == colour.rgb.red && vga[1] == colour.rgb.green && vga[2] == colour.rgb.blue;
        if (likePalette || likeVga) ansi = i;
      }
    }
    if (ansi < 0) return -1;
    // Bold stands for the bright half: bold red goes from 1 to 9 and comes out as PC colour 12. A
    // colour that is already bright stays as it is.
    if (isForeground && bold && ansi < 8) ansi += 8;
    return pcColourFromAnsi(ansi);
  }
};

namespace {

// Writes to the master, which the program sees as keyboard input. It serves both type() and
// libvterm's own replies to queries, and goes on after a partial write until the bytes are out.
void answerTerminal(const char* bytes, std::size_t length, void* user) {
  int master = *static_cast<int*>(user);
  while (length > 0) {
    ssize_t written = ::write(master, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // The program has gone; nobody needs the answer.
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

int noteTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* cursor = static_cast<CursorTrack*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) cursor->visible = value->boolean != 0;
  if (prop == VTERM_PROP_CURSORSHAPE) cursor->shape = value->number;
  return 1;
}

const VTermScreenCallbacks kScreenCallbacks = [] {
  VTermScreenCallbacks callbacks{};
  callbacks.settermprop = noteTermProp;
  return callbacks;
}();

// The pointers lead into the strings, so the vector must stay unchanged while they are in use. The
// closing null is what execve needs to find the end.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// If a step below throws, state_ is already a complete member, so its destructor still closes and
// frees what State holds by then.
PtyTerminal::PtyTerminal(Launch launch) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.launch = std::move(launch);
  if (s.launch.argv.empty()) throw std::runtime_error("no program to start");

  // O_NOCTTY keeps this terminal from becoming the test process's own, and O_CLOEXEC keeps the
  // master out of the started program.
  s.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s.master < 0 || grantpt(s.master) != 0 || unlockpt(s.master) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  std::string slaveName = ptsname(s.master);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(s.launch.rows);
  size.ws_col = static_cast<unsigned short>(s.launch.columns);
  // Set before the fork, so the program finds the right size at its first query.
  ioctl(s.master, TIOCSWINSZ, &size);

  int outputFd = -1;
  if (s.launch.output == StandardOutput::File) {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo-stdout-XXXXXX").string();
    outputFd = mkstemp(pattern.data());
    if (outputFd < 0) throw std::runtime_error("cannot make the output file");
    // mkstemp has replaced the XXXXXX in place, so pattern now holds the real name.
    s.outputFile = pattern;
  } else if (s.launch.output == StandardOutput::Pipe) {
    int ends[2];
    // Close-on-exec covers both ends; the copy that dup2 makes on descriptor 1 does not inherit
    // it, so that copy is the one the program keeps.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    s.pipeRead = ends[0];
    outputFd = ends[1];
  }

  s.vt = vterm_new(s.launch.rows, s.launch.columns);
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, answerTerminal, &s.master);
  s.screen = vterm_obtain_screen(s.vt);
  vterm_screen_set_callbacks(s.screen, &kScreenCallbacks, &s.cursorState);
  // The callbacks are registered first, so the cursor properties that the reset reports reach
  // cursorState.
  vterm_screen_reset(s.screen, 1);
  if (s.launch.honoursResize) vterm_screen_set_unrecognised_fallbacks(s.screen, &State::resizeFallbacks(), &s);

  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argv = s.launch.argv;
  std::vector<std::string> environment = s.launch.environment;
  auto argvPointers = pointersTo(argv);
  auto environmentPointers = pointersTo(environment);
  std::string directory = s.launch.workingDirectory.string();
  bool nullInput = s.launch.input == StandardInput::Null;

  s.pid = fork();
  if (s.pid < 0) throw std::runtime_error("cannot fork");
  if (s.pid == 0) {
    // Makes the child leader of a new session whose id is its pid. TIOCSCTTY needs such a leader,
    // and sessionSleepsOnInput() searches by that id.
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);
    // 126 marks a failed set-up in the child, 127 a program that could not be executed.
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    int input = slave;
    if (nullInput) input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    dup2(outputFd >= 0 ? outputFd : slave, 1);
    // Standard error goes to the terminal even when standard output is a file or a pipe.
    dup2(slave, 2);
    // A descriptor of 2 or less is itself one of the standard three, and closing it would take
    // that stream from the program.
    if (slave > 2) close(slave);
    if (outputFd > 2) close(outputFd);
    if (nullInput && input > 2) close(input);
    // An ignored signal stays ignored across execve, so the default is put back in case the test
    // process ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(directory.c_str()) != 0) _exit(126);
    // No search along PATH takes place, and a relative argv[0] is resolved from the working
    // directory just entered.
    execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
    _exit(127);
  }
  // While this process held a write end, the pipe would never report its end to pump().
  if (outputFd >= 0) ::close(outputFd);
}

PtyTerminal::~PtyTerminal() {
  State& s = *state_;
  // Without an exit code the child has not been reaped, so the pid is still its own and the signal
  // cannot hit another process. The wait then leaves no zombie.
  if (!s.exitCode) {
    kill(s.pid, SIGKILL);
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void PtyTerminal::type(std::string_view keys) { answerTerminal(keys.data(), keys.size(), &state_->master); }

// Waits up to the given time for output and does at most one read of 4096 bytes from each source,
// so long output takes several calls.
void PtyTerminal::pump(std::chrono::milliseconds wait) {
  State& s = *state_;
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  // Sources that have ended are left out; a terminal that has hung up would make poll return at
  // once each time.
  if (s.masterOpen) fds[count++] = {s.master, POLLIN, 0};
  if (s.pipeRead >= 0) fds[count++] = {s.pipeRead, POLLIN, 0};
  if (count == 0) {
    // Keeps the callers' loops from spinning when nothing is left to read.
    std::this_thread::sleep_for(wait);
    return;
  }
  if (poll(fds.data(), count, static_cast<int>(wait.count())) <= 0) return;
  std::array<char, 4096> buffer;
  for (nfds_t i = 0; i < count; ++i) {
    // A hang-up or error also leads to a read, since the read is what shows that the source has
    // ended.
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (fds[i].fd == s.master) {
      // The master reads EIO once no process holds the terminal any more.
      if (got <= 0) {
        s.masterOpen = false;
        continue;
      }
      s.transcript.append(buffer.data(), static_cast<std::size_t>(got));
      // If these bytes hold a query, libvterm answers through answerTerminal during this call.
      vterm_input_write(s.vt, buffer.data(), static_cast<std::size_t>(got));
    } else {
      if (got <= 0) {
        ::close(s.pipeRead);
        // Also keeps the destructor of State from closing the descriptor a second time.
        s.pipeRead = -1;
        continue;
      }
      s.piped.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
}

// Reaps the child the first time it is found ended and keeps its code for later calls. Death by a
// signal gives 128 plus its number, so SIGKILL gives 137.
bool PtyTerminal::running() {
  State& s = *state_;
  if (s.exitCode) return false;
  int status = 0;
  if (waitpid(s.pid, &status, WNOHANG) != s.pid) return true;
  s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

// The condition is tested before the clock, so a bound of zero still succeeds when it already
// holds.
bool PtyTerminal::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  auto end = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    // Sampled before pump(), so an end noticed here is still followed by a read before the loop
    // may give up.
    bool ended = !running();
    pump(std::chrono::milliseconds(20));
    // Once the program has ended and its output is read, nothing more can change.
    if (ended && !state_->masterOpen && state_->pipeRead < 0) return condition();
  }
  return true;
}

bool PtyTerminal::waitForText(std::string_view text, std::chrono::milliseconds bound) {
  return waitFor(
      [&] {
        // Each row is searched on its own, so text that wraps onto the next row is not found.
        // rows() is asked afresh because a resize may change it.
        for (int r = 1; r <= rows(); ++r)
          if (row(r).find(text) != std::string::npos) return true;
        return false;
      },
      bound);
}

bool PtyTerminal::waitUntilWaitingForInput(std::chrono::milliseconds bound) {
  bool waiting = false;
  waitFor(
      [&] {
        // An ended program will not wait again, so this stops the loop early with waiting still
        // false.
        if (!running()) return true;
        waiting = sessionSleepsOnInput(state_->pid);
        return waiting;
      },
      bound);
  // Asks once more, because the program may have ended after it was seen asleep.
  return waiting && running();
}

// One deadline covers both waiting and draining. Nothing is returned if the program is still
// running by then; a drain cut short still gives the exit code.
std::optional<int> PtyTerminal::waitForExit(std::chrono::milliseconds bound) {
  State& s = *state_;
  auto end = Clock::now() + bound;
  while (running()) {
    if (Clock::now() >= end) return std::nullopt;
    pump(std::chrono::milliseconds(20));
  }
  // Read what is left. A process the program left behind may still hold the
  // terminal or the pipe, so this drain is bounded too.
  while ((s.masterOpen || s.pipeRead >= 0) && Clock::now() < end) pump(std::chrono::milliseconds(100));
  return s.exitCode;
}

int PtyTerminal::columns() const { return state_->launch.columns; }
int PtyTerminal::rows() const { return state_->launch.rows; }

std::string PtyTerminal::character(int row, int column) const {
  VTermScreenCell cell = state_->cellAt(row, column);
  std::string text;
  // 0 is an empty cell, and -1 marks the second column of a wide character.
  if (cell.chars[0] == 0 || cell.chars[0] == static_cast<std::uint32_t>(-1)) return " ";
  // A cell may hold combining marks after its base character, so every code point up to the first
  // 0 is joined.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) appendUtf8(text, cell.chars[i]);
  return text;
}

std::string PtyTerminal::row(int row) const {
  std::string text;
  for (int column = 1; column <= columns(); ++column) {
    text += character(row, column);
    // Steps over the second column of a wide character, which would otherwise add a blank.
    if (state_->cellAt(row, column).width == 2) ++column;
  }
  return text;
}

std::string PtyTerminal::rowText(int row) const {
  std::string text = this->row(row);
  // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string PtyTerminal::dump() const {
  std::ostringstream out;
  for (int r = 1; r <= rows(); ++r) out << (r < 10 ? " " : "") << r << "|" << rowText(r) << "\n";
  Cursor c = cursor();
  out << "cursor " << c.row << "," << c.column << (c.visible ? " visible" : " hidden") << "\n";
  return out.str();
}

int PtyTerminal::foreground(int row, int column) const {
  VTermScreenCell cell = state_->cellAt(row, column);
  return state_->pcColour(cell.fg, cell.attrs.bold != 0, true);
}

int PtyTerminal::background(int row, int column) const {
  VTermScreenCell cell = state_->cellAt(row, column);
  // Bold is passed as false because it brightens the foreground alone.
  return state_->pcColour(cell.bg, false, false);
}

bool PtyTerminal::blinks(int row, int column) const { return state_->cellAt(row, column).attrs.blink != 0; }

PtyTerminal::Cursor PtyTerminal::cursor() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &position);
  return Cursor{position.row + 1, position.col + 1, state_->cursorState.visible};
}

PtyTerminal::CursorShape PtyTerminal::cursorShape() const {
  switch (state_->cursorState.shape) {
    case VTERM_PROP_CURSORSHAPE_UNDERLINE:
      return CursorShape::Underline;
    case VTERM_PROP_CURSORSHAPE_BAR_LEFT:
      return CursorShape::Bar;
    default:
      return CursorShape::Block;
  }
}

bool PtyTerminal::inOrdinaryMode() const {
  termios mode{};
  // On Linux the master answers for the terminal's settings, so they can be read here without
  // opening the slave side.
  if (tcgetattr(state_->master, &mode) != 0) return false;
  tcflag_t wanted = ICANON | ECHO | ISIG;
  // Line editing, echo, signal keys and the translation of carriage return to newline must all be
  // on.
  return (mode.c_lflag & wanted) == wanted && (mode.c_iflag & ICRNL) != 0;
}

const std::string& PtyTerminal::transcript() const { return state_->transcript; }

// Piped output is what pump() has read so far, while a file is read anew from its start on each
// call. Output that went to the terminal gives an empty string here and is found in transcript().
std::string PtyTerminal::output() const {
  if (state_->launch.output == StandardOutput::Pipe) return state_->piped;
  if (state_->outputFile.empty()) return {};
  std::ifstream in(state_->outputFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t PtyTerminal::pid() const { return state_->pid; }

}  // namespace talvo::testkit
