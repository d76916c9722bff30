#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::testkit {

// Where a program's standard output goes while the pty stays its controlling terminal.
enum class StandardOutput { Terminal, File, Pipe };
// Where its standard input comes from.
enum class StandardInput { Terminal, Null };

struct Launch {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::vector<std::string> environment;  // the whole environment, "NAME=value" entries
  std::filesystem::path workingDirectory = ".";
  int columns = 80;
  int rows = 25;
  StandardOutput output = StandardOutput::Terminal;
  StandardInput input = StandardInput::Terminal;
  // Whether the terminal takes the size that xterm's resize request asks for
  // (CSI 8 ; rows ; columns t), as an xterm that allows window operations does.
  bool honoursResize = false;
};

// This process's environment without the entries named, plus the extra ones
// (an extra entry replaces one of the same name).
std::vector<std::string> environmentWith(std::vector<std::string> extra, const std::vector<std::string>& without = {});

// The time that any wait of the kit allows before it gives up. Waits end as
// soon as their condition holds, so the bound only matters for a fault.
inline constexpr std::chrono::seconds kGenerousBound{60};

// A PC colour index (0-15: black, blue, green, cyan, red, magenta, brown,
// light grey, then the bright ones), from an ANSI colour index (0-15: black,
// red, green, yellow, blue, magenta, cyan, white, then the bright ones).
int pcColourFromAnsi(int ansi);

// A program on a new pseudo-terminal whose output a libvterm screen reads.
// The terminal answers the requests libvterm answers (such as a
// cursor-position report), the test types keys, and asks what each cell shows.
// Rows and columns count from 1 at the top left.
class PtyTerminal {
 public:
  // Starts the program; throws std::runtime_error when it cannot.
  explicit PtyTerminal(Launch launch);
  // Kills the program if it still runs and reaps it.
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Writes bytes to the terminal as typed keys.
  void type(std::string_view keys);

  // Reads what the program writes until the condition holds or the bound
  // passes; gives whether it holds.
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kGenerousBound);
  bool waitForText(std::string_view text, std::chrono::milliseconds bound = kGenerousBound);
  // Waits until the program, or a program it started on the terminal, sleeps
  // in a read or poll (not in a busy loop); false when the program ends or the
  // bound passes first.
  bool waitUntilWaitingForInput(std::chrono::milliseconds bound = kGenerousBound);
  // Waits for the program to end and reads everything it wrote; gives its
  // exit code, or 128 + the signal that killed it, or nothing when the bound passed.
  std::optional<int> waitForExit(std::chrono::milliseconds bound = kGenerousBound);
  bool running();

  // The terminal's size now (which a resize request may have changed).
  int columns() const;
  int rows() const;
  // The cells of a row as UTF-8, blank cells as blanks, the whole width.
  std::string row(int row) const;
  // The same without the trailing blanks.
  std::string rowText(int row) const;
  // Every row's text, numbered, for failure messages.
  std::string dump() const;
  // The character of one cell as UTF-8 (a blank for an empty cell).
  std::string character(int row, int column) const;
  // The foreground and background as PC colour indexes (0-15), -1 when the
  // colour is none of the 16. Bold text of colours 0-7 counts as bright.
  int foreground(int row, int column) const;
  int background(int row, int column) const;
  bool blinks(int row, int column) const;
  struct Cursor {
    int row;
    int column;
    bool visible;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };
  Cursor cursor() const;
  // The cursor shape last set with DECSCUSR (a block until then).
  enum class CursorShape { Block, Underline, Bar };
  CursorShape cursorShape() const;
  // Whether the terminal is in the mode a shell leaves it in: canonical
  // input, echo and interrupt keys.
  bool inOrdinaryMode() const;
  // Every byte the program wrote to the terminal.
  const std::string& transcript() const;
  // The bytes of standard output when it went to a file or pipe.
  std::string output() const;
  pid_t pid() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  void pump(std::chrono::milliseconds wait);
};

}  // namespace talvo::testkit
