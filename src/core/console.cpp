/*
 * Formats console lines and hands each one either to standard output or to a sink set by tests.
 * One mutex guards both the sink and the write, so a line from LogLine never interleaves with
 * another thread's line or with a SetLogSink swap.
 */
#include "core/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "util/unicode.h"

namespace guild {
namespace {

std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

// Retries a write cut short by a signal and carries on after a partial write. It gives up silently
// on an error or a zero-byte write, so a closed standard output only loses lines.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Only a CR directly followed by LF is dropped; a lone CR stays, so "a\r\nb\r" becomes "a\nb\r".
std::string WithUnixLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

void LogLine(std::string_view text) {
  // The cut is measured on the caller's text before line breaks are rewritten, so the count of
  // bytes left out refers to the original. For example, a 20000-byte text cut at 16384 reports
  // 3616 more bytes.
  const std::size_t shown = CutAtCharBoundary(text, kLongestLogLine);
  std::string line = WithUnixLineBreaks(text.substr(0, shown));
  if (shown < text.size()) {
    line += "...(" + std::to_string(text.size() - shown) + " more bytes not shown)";
  }
  // Formatting happens before the lock, so only the hand-off to the sink or to standard output is
  // serialized.
  std::lock_guard lock(ConsoleMutex());
  if (Sink()) {
    Sink()(line);
    return;
  }
  line.push_back('\n');
  WriteAll(STDOUT_FILENO, line);
}

void SetLogSink(LogSink sink) {
  std::lock_guard lock(ConsoleMutex());
  Sink() = std::move(sink);
}

}  // namespace guild
