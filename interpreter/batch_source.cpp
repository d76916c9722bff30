#include "interpreter/batch_source.h"

#include <array>

namespace talvo::interpreter {
namespace {

constexpr char kEndOfFile = 0x1A;

// Closes a handle when the line has been read.
class OpenFile {
 public:
  OpenFile(platform::Dos& dos, platform::FileHandle handle) : dos_(dos), handle_(handle) {}
  ~OpenFile() { (void)dos_.close(handle_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  platform::FileHandle handle() const { return handle_; }

 private:
  platform::Dos& dos_;
  platform::FileHandle handle_;
};

}  // namespace

SplitLine splitBatchLine(std::string_view data) {
  std::size_t end = data.find_first_of(std::string_view("\n\x1A", 2));
  if (end == std::string_view::npos) return {data, data.size(), true};
  std::string_view text = data.substr(0, end);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (data[end] == kEndOfFile) return {text, end + 1, true};
  return {text, end + 1, false};
}

SourceLine TextBatchSource::nextLine() {
  if (ended_ || position_ >= text_.size()) return {};
  SplitLine line = splitBatchLine(std::string_view(text_).substr(position_));
  position_ += line.consumed;
  ended_ = line.endOfFile;
  return {LineStatus::Line, std::string(line.text)};
}

SourceLine FileBatchSource::nextLine() {
  if (ended_) return {};
  auto opened = dos_.open(name_, platform::OpenAccess::Read);
  if (!opened) return {LineStatus::Missing, {}};
  OpenFile file(dos_, *opened);
  if (!dos_.seek(file.handle(), static_cast<std::int64_t>(position_), platform::SeekOrigin::Start))
    return {LineStatus::Missing, {}};
  std::string data;
  std::array<char, 512> buffer{};
  for (;;) {
    auto count = dos_.read(file.handle(), buffer);
    if (!count || *count == 0) break;
    data.append(buffer.data(), *count);
    if (data.find_first_of(std::string_view("\n\x1A", 2)) != std::string::npos) break;
  }
  if (data.empty()) {
    ended_ = true;
    return {};
  }
  SplitLine line = splitBatchLine(data);
  position_ += line.consumed;
  ended_ = line.endOfFile;
  return {LineStatus::Line, std::string(line.text)};
}

}  // namespace talvo::interpreter
