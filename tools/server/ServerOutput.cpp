/*
 * Writes the server's lines to the standard output or to a log file that replaces it, and errors
 * to the standard error and the log file. One mutex guards the file, its path and each write, so
 * lines from several threads do not mix and no file is closed while another thread writes to it.
 */
#include "ServerOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "System.h"

namespace ccdlink::tools {
namespace {

std::mutex gOutput;
/// The log file and its name; null: the standard output.
std::FILE* gLogFile = nullptr;
std::string gLogPath;

std::string Now() { return LocalTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

std::FILE* Log() { return gLogFile != nullptr ? gLogFile : stdout; }

/// Under systemd the standard output and error may be the journal, which stamps the lines
/// itself and takes a leading "<N>" as their priority: errors are 3, warnings 4.
bool OutIsJournal() {
  // Asked once, at the first call, and remembered for the life of the process.
  static const bool journal = IsJournal(stdout);
  return journal;
}
bool ErrIsJournal() {
  static const bool journal = IsJournal(stderr);
  return journal;
}

std::FILE* Append(const std::string& path) { return std::fopen(path.c_str(), "a"); }

}  // namespace

std::string LocalTime(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The formatted text must fit in 31 characters; the one Now uses takes 19.
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  if (gLogFile == nullptr && OutIsJournal()) {
    std::fprintf(stdout, "%s%s\n", line.rfind("warning: ", 0) == 0 ? "<4>" : "", line.c_str());
  } else {
    std::fprintf(Log(), "%s %s\n", Now().c_str(), line.c_str());
  }
  std::fflush(Log());
}

void PrintInPlace(const std::string& text) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fprintf(Log(), "\r%s %s", Now().c_str(), text.c_str());
  std::fflush(Log());
}

void EndInPlace() {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fputc('\n', Log());
  std::fflush(Log());
}

void PrintError(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  // Pushes out earlier lines first, so the order holds when both streams lead to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%sccdlink-server: %s\n", ErrIsJournal() ? "<3>" : "", line.c_str());
  if (gLogFile != nullptr) {
    std::fprintf(gLogFile, "%s ccdlink-server: %s\n", Now().c_str(), line.c_str());
    std::fflush(gLogFile);
  }
}

bool LogIsTerminal() {
  std::lock_guard<std::mutex> lock(gOutput);
  return gLogFile == nullptr && IsTerminal(stdout);
}

std::string OpenLogFile(const std::string& path) {
  // Opened before the current file is closed, so a failure leaves the log as it was.
  std::FILE* file = Append(path);
  if (file == nullptr) return std::strerror(errno);
  std::lock_guard<std::mutex> lock(gOutput);
  if (gLogFile != nullptr) std::fclose(gLogFile);
  gLogFile = file;
  gLogPath = path;
  return "";
}

void ReopenLogFile() {
  std::unique_lock<std::mutex> lock(gOutput);
  if (gLogFile == nullptr) return;
  std::FILE* file = Append(gLogPath);
  if (file == nullptr) {
    const std::string line =
        "cannot reopen the log file " + gLogPath + " (" + std::strerror(errno) + "); going on with the one open";
    // PrintError locks the same mutex, which is not recursive; calling it with the lock held would
    // deadlock. The message is built beforehand, while gLogPath is still guarded.
    lock.unlock();
    PrintError(line);
    return;
  }
  std::fclose(gLogFile);
  gLogFile = file;
}

void CloseLogFile() {
  std::lock_guard<std::mutex> lock(gOutput);
  if (gLogFile != nullptr) std::fclose(gLogFile);
  gLogFile = nullptr;
  gLogPath.clear();
}

}  // namespace ccdlink::tools
