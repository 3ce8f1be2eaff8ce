// The setup log that the command line's "-log FILE" asks for: one line per event, from
// any thread, appended to the file. Without the switch nothing is written.
#pragma once

#include <functional>
#include <string>

#include "system/critical_section.hpp"
#include "system/handles.hpp"

namespace quill {

// Where a part of the program sends its log lines; empty when nothing is logged.
using LogFunction = std::function<void(const std::wstring& line)>;

// Sends `line` to `log` when there is one.
inline void LogLine(const LogFunction& log, const std::wstring& line) {
  if (log) log(line);
}

class SetupLog {
 public:
  // Opens `path` for appending, creating it when missing. False when it cannot be opened.
  bool Open(const std::wstring& path);
  bool IsOpen() const { return static_cast<bool>(file_); }
  // Appends the local time, the line (its line breaks turned into blanks) and CR LF, in
  // UTF-8; written through at once, so a run that ends abruptly keeps its lines.
  void Write(const std::wstring& line);
  // A LogFunction that writes here; empty while no file is open.
  LogFunction Writer();

 private:
  CriticalSection lock_;
  FileHandle file_;
};

}  // namespace quill
