// splitBatchLine and the batch sources: the file kept open and read ahead,
// and opened anew when the host says it was removed, replaced or changed.
#include "interpreter/batch_source.h"

#include <array>

namespace talvo::interpreter {
namespace {

constexpr char kEndOfFile = 0x1A;

// Where the first line end or end-of-file mark of data lies, npos for none.
std::size_t lineEnd(std::string_view data) {
  std::size_t end = data.find('\n');
  std::size_t mark = data.substr(0, end).find(kEndOfFile);
  return mark != std::string_view::npos ? mark : end;
}

}  // namespace

SplitLine splitBatchLine(std::string_view data) {
  std::size_t end = lineEnd(data);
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

void FileBatchSource::close() {
  if (file_) (void)dos_.close(*file_);
  file_.reset();
  state_.reset();
  ahead_.clear();
  aheadReachesEnd_ = false;
}

// The file open as its name now leads to it, and what is read ahead of it
// still what the file holds.
bool FileBatchSource::openCurrent() {
  if (file_ && state_) {
    auto now = platform::openFileState(*file_);
    if (now && now->named) {
      // What was read ahead while the file's times were too recent to show
      // a change made since is read again.
      if (!now->sameAs(*state_) || !state_->settled) {
        state_ = now;
        ahead_.clear();
        aheadReachesEnd_ = false;
      }
      return true;
    }
  }
  close();
  auto opened = dos_.open(name_, platform::OpenAccess::Read);
  if (!opened) return false;
  file_ = *opened;
  state_ = platform::openFileState(*file_);
  return true;
}

// Reads ahead from the position until a line end or the end of the file.
bool FileBatchSource::fill() {
  if (position_ < aheadStart_ || position_ > aheadStart_ + ahead_.size()) {
    ahead_.clear();
    aheadReachesEnd_ = false;
  }
  if (ahead_.empty()) aheadStart_ = position_;
  if (!dos_.seek(*file_, static_cast<std::int64_t>(aheadStart_ + ahead_.size()), platform::SeekOrigin::Start))
    return false;
  std::array<char, 4096> buffer{};
  for (;;) {
    auto count = dos_.read(*file_, buffer);
    if (!count) return false;
    if (*count == 0) {
      aheadReachesEnd_ = true;
      return true;
    }
    ahead_.append(buffer.data(), *count);
    if (lineEnd(std::string_view(buffer.data(), *count)) != std::string_view::npos) return true;
  }
}

SourceLine FileBatchSource::nextLine() {
  if (ended_) return {};
  if (!openCurrent()) return {LineStatus::Missing, {}};
  return lineFromOpenFile();
}

SourceLine FileBatchSource::nextSearchedLine() {
  if (ended_) return {};
  if (!file_) return nextLine();
  return lineFromOpenFile();
}

SourceLine FileBatchSource::lineFromOpenFile() {
  auto waiting = [&] {
    if (position_ < aheadStart_ || position_ > aheadStart_ + ahead_.size()) return std::string_view();
    return std::string_view(ahead_).substr(static_cast<std::size_t>(position_ - aheadStart_));
  };
  std::string_view data = waiting();
  if (lineEnd(data) == std::string_view::npos && !aheadReachesEnd_) {
    if (!fill()) return {LineStatus::Missing, {}};
    data = waiting();
  }
  SourceLine result;
  if (data.empty()) {
    ended_ = true;
  } else {
    SplitLine line = splitBatchLine(data);
    position_ += line.consumed;
    ended_ = line.endOfFile;
    result = {LineStatus::Line, std::string(line.text)};
  }
  // A file that is no host file is read as DOS reads it: opened for each line.
  if (!state_) close();
  return result;
}

}  // namespace talvo::interpreter
