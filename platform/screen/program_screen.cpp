// ProgramScreen: the pseudo-terminal served until the program ends, its
// cells and colours mapped to CP437 and PC attributes, keys passed on.
#include "platform/screen/program_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/screen/cp437.h"
#include "platform/screen/terminal_mode.h"

namespace talvo::platform {

namespace {

// What a character without a CP437 glyph shows as.
constexpr std::uint8_t kStandIn = '?';
constexpr std::uint8_t kBlankAttribute = 0x07;

// The first code point of a UTF-8 text, or nothing when it holds more.
std::optional<std::uint32_t> onlyCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) return std::nullopt;
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return code;
}

// The CP437 code whose glyph is this character.
std::uint8_t cp437Code(std::uint32_t character) {
  if (character >= 0x20 && character < 0x7F) return static_cast<std::uint8_t>(character);
  static const std::unordered_map<std::uint32_t, std::uint8_t> codes = [] {
    std::unordered_map<std::uint32_t, std::uint8_t> table;
    for (int code = 1; code < 256; ++code) {
      auto glyph = onlyCodePoint(cp437Glyph(static_cast<std::uint8_t>(code)));
      if (glyph && *glyph != '?') table.try_emplace(*glyph, static_cast<std::uint8_t>(code));
    }
    return table;
  }();
  auto found = codes.find(character);
  return found == codes.end() ? kStandIn : found->second;
}

// A PC colour (blue, green, red bits) from an ANSI colour index (red, green, blue).
int pcColour(int ansi) {
  static constexpr std::array<int, 8> kPcOfAnsi{0, 4, 2, 6, 1, 5, 3, 7};
  return kPcOfAnsi[static_cast<std::size_t>(ansi & 7)] | (ansi & 8);
}

// The PC colour of a terminal colour: one of the 16, else the default.
int colourOf(const VTermColor& colour, int fallback) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return fallback;
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) return pcColour(colour.indexed.idx);
  return fallback;
}

}  // namespace

struct ProgramScreen::State {
  Terminal& terminal;
  Display& display;
  int rows;
  int columns;
  int master = -1;
  int slave = -1;
  VTerm* vt = nullptr;
  VTermState* vtState = nullptr;
  // The cells as the program leaves them, and per row the columns changed
  // since they were last drawn.
  std::vector<Cell> cells;
  std::vector<std::pair<int, int>> changed;
  // The pen: colours and attributes of what the program writes next.
  int foreground = 7;
  int background = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  std::optional<bool> cursorVisible;
  std::string pendingLead;

  State(Terminal& t, Display& d) : terminal(t), display(d), rows(d.rows()), columns(d.columns()) {}

  ~State() {
    if (vt != nullptr) vterm_free(vt);
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }

  std::uint8_t penAttribute() const {
    int fg = foreground, bg = background & 7;
    if (bold && fg < 8) fg += 8;
    if (reverse) std::swap(fg, bg), bg &= 7;
    return static_cast<std::uint8_t>(fg | (bg << 4) | (blink ? 0x80 : 0));
  }
  std::uint8_t blankAttribute() const { return static_cast<std::uint8_t>((penAttribute() & 0x70) | kBlankAttribute); }

  Cell& at(int row, int column) { return cells[static_cast<std::size_t>(row * columns + column)]; }
  void mark(int row, int from, int to) {
    auto& range = changed[static_cast<std::size_t>(row)];
    range.first = std::min(range.first, from);
    range.second = std::max(range.second, to);
  }

  // The changed cells drawn on the display, and its cursor put where the
  // program's stands.
  void draw() {
    for (int row = 0; row < rows; ++row) {
      auto& range = changed[static_cast<std::size_t>(row)];
      if (range.first > range.second) continue;
      display.writeCells(
          row + 1, range.first + 1,
          std::span<const Cell>(&at(row, range.first), static_cast<std::size_t>(range.second - range.first + 1)));
      range = {INT_MAX, INT_MIN};
    }
    VTermPos position{};
    vterm_state_get_cursorpos(vtState, &position);
    CursorPosition cursor{std::clamp(position.row + 1, 1, rows), std::clamp(position.col + 1, 1, columns)};
    if (display.cursor() != cursor) display.setCursor(cursor);
    if (cursorVisible && *cursorVisible != display.cursorVisible()) display.setCursorVisible(*cursorVisible);
    cursorVisible.reset();
  }

  void writeToProgram(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t written = ::write(master, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        pollfd room{master, POLLOUT, 0};
        ::poll(&room, 1, 100);
        continue;
      }
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Reads what the program has written, as long as there is some; false
  // when the program side is gone.
  bool readProgram() {
    std::array<char, 4096> buffer;
    for (;;) {
      ssize_t got = ::read(master, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got < 0 && errno == EAGAIN;
      std::string text = asScreenText(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      vterm_input_write(vt, text.data(), text.size());
      draw();
    }
  }

  // The program's bytes made into what the PC's screen shows: a C0 control
  // code that the PC's teletype output does not act on (all but bell,
  // backspace, tab, the line and page moves, carriage return and escape),
  // and DEL, which a terminal emulator drops, as its CP437 glyph; a C1
  // control character in UTF-8 (U+0080 to U+009F) as the replacement
  // character, since a terminal emulator gives it no width and moves back
  // over the character before, hiding it. A lead byte at the end waits for
  // the next read.
  std::string asScreenText(std::string_view bytes) {
    std::string text = std::move(pendingLead);
    pendingLead.clear();
    text.append(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto byte = static_cast<unsigned char>(text[i]);
      if ((byte >= 1 && byte < 0x20 && (byte < 7 || byte > 13) && byte != 0x1B) || byte == 0x7F) {
        out += cp437Glyph(byte);
        continue;
      }
      if (byte != 0xC2) {
        out += text[i];
        continue;
      }
      if (i + 1 == text.size()) {
        pendingLead = "\xC2";
        break;
      }
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  // Keys typed earlier that no program has read are waiting for this one
  // before it starts. They were shown when they were typed, so they go in
  // without echo; the wait is for the terminal to have taken them in with
  // that mode, and is bounded.
  void giveEarlierKeys() {
    auto& keys = terminal.keys();
    if (keys.empty()) return;
    std::string earlier(keys.begin(), keys.end());
    keys.clear();
    termios mode{};
    if (::tcgetattr(slave, &mode) != 0) return;
    termios quiet = mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    ::tcsetattr(slave, TCSANOW, &quiet);
    writeToProgram(earlier);
    for (int tries = 0; tries < 200; ++tries) {
      int queued = 0;
      if (::ioctl(slave, TIOCINQ, &queued) != 0 || queued >= static_cast<int>(earlier.size())) break;
      ::usleep(1000);
    }
    ::tcsetattr(slave, TCSANOW, &mode);
  }

  // The keys the program left unread, taken out of its terminal's input.
  void takeBackKeys() {
    termios mode{};
    if (::tcgetattr(slave, &mode) != 0) return;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(slave, TCSANOW, &mode) != 0) return;
    std::array<char, 256> buffer;
    ssize_t got;
    while ((got = ::read(slave, buffer.data(), buffer.size())) > 0)
      terminal.keys().insert(terminal.keys().end(), buffer.begin(), buffer.begin() + got);
  }

  // libvterm's callbacks: what the program's output does to the cells.
  static int putGlyph(VTermGlyphInfo* info, VTermPos position, void* user) {
    auto& s = *static_cast<State*>(user);
    if (position.row < 0 || position.row >= s.rows || position.col < 0 || position.col >= s.columns) return 1;
    s.at(position.row, position.col) = Cell{cp437Code(info->chars[0]), s.penAttribute()};
    int last = position.col;
    // A wide character takes two cells: its stand-in and a blank.
    if (info->width == 2 && position.col + 1 < s.columns) s.at(position.row, ++last) = Cell{' ', s.penAttribute()};
    s.mark(position.row, position.col, last);
    return 1;
  }

  static int scrollRect(VTermRect rect, int downward, int rightward, void* user) {
    auto& s = *static_cast<State*>(user);
    rect.start_row = std::max(rect.start_row, 0);
    rect.end_row = std::min(rect.end_row, s.rows);
    rect.start_col = std::max(rect.start_col, 0);
    rect.end_col = std::min(rect.end_col, s.columns);
    int height = rect.end_row - rect.start_row, width = rect.end_col - rect.start_col;
    if (height <= 0 || width <= 0) return 1;
    if (rightward == 0 && width == s.columns && downward > 0 && downward < height) {
      // The usual case, whole rows moving up: one move of the rows kept.
      auto first = s.cells.begin() + rect.start_row * s.columns;
      auto last = s.cells.begin() + rect.end_row * s.columns;
      auto kept = std::move(first + downward * s.columns, last, first);
      std::fill(kept, last, Cell{' ', s.blankAttribute()});
      for (int row = rect.start_row; row < rect.end_row; ++row) s.mark(row, 0, s.columns - 1);
      return 1;
    }
    std::vector<Cell> moved(static_cast<std::size_t>(height * width), Cell{' ', s.blankAttribute()});
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        int fromRow = row + downward, fromColumn = column + rightward;
        if (fromRow < 0 || fromRow >= height || fromColumn < 0 || fromColumn >= width) continue;
        moved[static_cast<std::size_t>(row * width + column)] =
            s.at(rect.start_row + fromRow, rect.start_col + fromColumn);
      }
    }
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column)
        s.at(rect.start_row + row, rect.start_col + column) = moved[static_cast<std::size_t>(row * width + column)];
      s.mark(rect.start_row + row, rect.start_col, rect.end_col - 1);
    }
    return 1;
  }

  static int erase(VTermRect rect, int /*selective*/, void* user) {
    auto& s = *static_cast<State*>(user);
    for (int row = std::max(rect.start_row, 0); row < std::min(rect.end_row, s.rows); ++row) {
      int from = std::max(rect.start_col, 0), to = std::min(rect.end_col, s.columns);
      if (from >= to) continue;
      for (int column = from; column < to; ++column) s.at(row, column) = Cell{' ', s.blankAttribute()};
      s.mark(row, from, to - 1);
    }
    return 1;
  }

  static int initPen(void* user) {
    auto& s = *static_cast<State*>(user);
    s.foreground = 7;
    s.background = 0;
    s.bold = s.blink = s.reverse = false;
    return 1;
  }

  static int setPenAttribute(VTermAttr attribute, VTermValue* value, void* user) {
    auto& s = *static_cast<State*>(user);
    switch (attribute) {
      case VTERM_ATTR_BOLD:
        s.bold = value->boolean != 0;
        break;
      case VTERM_ATTR_BLINK:
        s.blink = value->boolean != 0;
        break;
      case VTERM_ATTR_REVERSE:
        s.reverse = value->boolean != 0;
        break;
      case VTERM_ATTR_FOREGROUND:
        s.foreground = colourOf(value->color, 7);
        break;
      case VTERM_ATTR_BACKGROUND:
        s.background = colourOf(value->color, 0);
        break;
      default:
        break;
    }
    return 1;
  }

  static int setTermProperty(VTermProp property, VTermValue* value, void* user) {
    auto& s = *static_cast<State*>(user);
    if (property == VTERM_PROP_CURSORVISIBLE) s.cursorVisible = value->boolean != 0;
    // Titles, modes and the like belong to the program's terminal alone.
    return 1;
  }

  static int bell(void* user) {
    static_cast<State*>(user)->display.bell();
    return 1;
  }

  static const VTermStateCallbacks& callbacks() {
    static const VTermStateCallbacks table = [] {
      VTermStateCallbacks callbacks{};
      callbacks.putglyph = putGlyph;
      callbacks.scrollrect = scrollRect;
      callbacks.erase = erase;
      callbacks.initpen = initPen;
      callbacks.setpenattr = setPenAttribute;
      callbacks.settermprop = setTermProperty;
      callbacks.bell = bell;
      return callbacks;
    }();
    return table;
  }

  // What the terminal answers to the program (a cursor-position report, say).
  static void answer(const char* bytes, std::size_t length, void* user) {
    static_cast<State*>(user)->writeToProgram(std::string_view(bytes, length));
  }
};

namespace {

bool childEnded(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

}  // namespace

ProgramScreen::ProgramScreen(Terminal& terminal, Display& display)
    : state_(std::make_unique<State>(terminal, display)) {}

ProgramScreen::~ProgramScreen() = default;

int ProgramScreen::programSide() const { return state_->slave; }

bool ProgramScreen::open() {
  State& s = *state_;
  if (s.rows <= 0 || s.columns <= 0) return false;
  s.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s.master < 0 || ::grantpt(s.master) != 0 || ::unlockpt(s.master) != 0) return false;
  std::array<char, 128> name{};
  if (::ptsname_r(s.master, name.data(), name.size()) != 0) return false;
  s.slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s.slave < 0) return false;
  ::fcntl(s.master, F_SETFL, ::fcntl(s.master, F_GETFL) | O_NONBLOCK);
  if (const auto& mode = s.terminal.originalMode()) ::tcsetattr(s.slave, TCSANOW, &*mode);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(s.rows);
  size.ws_col = static_cast<unsigned short>(s.columns);
  ::ioctl(s.master, TIOCSWINSZ, &size);

  s.cells.resize(static_cast<std::size_t>(s.rows * s.columns));
  for (int row = 0; row < s.rows; ++row)
    for (int column = 0; column < s.columns; ++column) s.at(row, column) = s.display.cell(row + 1, column + 1);
  s.changed.assign(static_cast<std::size_t>(s.rows), {INT_MAX, INT_MIN});

  s.vt = vterm_new(s.rows, s.columns);
  if (s.vt == nullptr) return false;
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, State::answer, &s);
  s.vtState = vterm_obtain_state(s.vt);
  vterm_state_reset(s.vtState, 1);
  // The program's output starts where the display's cursor stands.
  CursorPosition cursor = s.display.cursor();
  std::string home = "\x1b[" + std::to_string(std::clamp(cursor.row, 1, s.rows)) + ";" +
                     std::to_string(std::clamp(cursor.column, 1, s.columns)) + "H";
  vterm_input_write(s.vt, home.data(), home.size());
  vterm_state_set_callbacks(s.vtState, &State::callbacks(), &s);
  s.giveEarlierKeys();
  return true;
}

void ProgramScreen::run(pid_t child, int ended) {
  State& s = *state_;
  bool passKeys = s.terminal.isThis(STDIN_FILENO) && s.terminal.inForeground();
  std::optional<RawModeScope> raw;
  if (passKeys) raw.emplace(s.terminal.input(), RawKind::PassThrough);

  for (;;) {
    std::array<pollfd, 3> waiting{};
    nfds_t count = 0;
    waiting[count++] = {s.master, POLLIN, 0};
    if (ended >= 0) waiting[count++] = {ended, POLLIN, 0};
    if (passKeys) waiting[count++] = {s.terminal.input(), POLLIN, 0};
    int ready = ::poll(waiting.data(), count, ended >= 0 ? -1 : 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0 && ended >= 0) continue;
    bool done = ended >= 0 ? (waiting[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 : childEnded(child);
    if (!s.readProgram()) break;
    if (passKeys && (waiting[count - 1].revents & POLLIN) != 0) {
      std::array<char, 256> keys;
      ssize_t got = ::read(s.terminal.input(), keys.data(), keys.size());
      if (got > 0) s.writeToProgram(std::string_view(keys.data(), static_cast<std::size_t>(got)));
      if (got == 0) passKeys = false;
    }
    // What the program wrote before it ended has been read above.
    if (done) break;
  }
  s.readProgram();
  s.takeBackKeys();
}

void writeToScreen(Display& display, std::string_view bytes) {
  const int rows = display.rows(), columns = display.columns();
  if (rows <= 0 || columns <= 0) return;
  CursorPosition cursor = display.cursor();
  cursor.row = std::clamp(cursor.row, 1, rows);
  cursor.column = std::clamp(cursor.column, 1, columns);
  std::vector<Cell> run;
  int runColumn = cursor.column;
  auto flush = [&] {
    if (!run.empty()) display.writeCells(cursor.row, runColumn, run);
    run.clear();
  };
  auto lineFeed = [&] {
    flush();
    if (cursor.row < rows) {
      ++cursor.row;
    } else {
      display.scrollUp(1, rows, kBlankAttribute);
    }
  };
  auto glyph = [&](std::uint8_t code) {
    if (run.empty()) runColumn = cursor.column;
    run.push_back(Cell{code, display.cell(cursor.row, cursor.column).attribute});
    if (++cursor.column > columns) {
      lineFeed();
      cursor.column = 1;
    }
  };
  for (char byte : bytes) {
    auto code = static_cast<std::uint8_t>(byte);
    switch (code) {
      case 7:
        flush();
        display.bell();
        break;
      case 8:
        flush();
        cursor.column = std::max(cursor.column - 1, 1);
        break;
      case 9:
        do glyph(' ');
        while ((cursor.column - 1) % 8 != 0);
        break;
      case 10:
        lineFeed();
        break;
      case 13:
        flush();
        cursor.column = 1;
        break;
      default:
        glyph(code);
        break;
    }
  }
  flush();
  display.setCursor(cursor);
}

}  // namespace talvo::platform
