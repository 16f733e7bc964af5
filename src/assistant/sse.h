// Reading a chat-completions event stream: complete lines out of arriving
// pieces, and the text delta of one "data:" line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaran::assistant {

// Collects bytes; hands out every complete line (up to and including "\n").
class LineSplitter {
 public:
  void feed(std::string_view piece) { buffer_.append(piece); }
  // The next complete line with its line feed, or nullopt.
  std::optional<std::string> next();
  // Bytes after the last line feed.
  const std::string& rest() const { return buffer_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

struct SseLine {
  enum Kind { Skip, Delta, Done } kind = Skip;
  std::string delta;  // for Delta: non-empty
};

// One line of the stream: "[DONE]", a non-empty choices[0].delta.content, or
// anything else to skip.
SseLine parse_sse_line(std::string_view raw_line);

}  // namespace tessaran::assistant
