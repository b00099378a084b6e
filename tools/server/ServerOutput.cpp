#include "ServerOutput.h"

#include <cstdio>
#include <mutex>

namespace ccdlink::tools {
namespace {

std::mutex gOutput;
std::FILE* gFile = nullptr;  ///< where lines and errors go instead of the standard streams

std::FILE* Out() { return gFile != nullptr ? gFile : stdout; }
std::FILE* Err() { return gFile != nullptr ? gFile : stderr; }

std::string Now() { return LocalTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

}  // namespace

std::string LocalTime(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fprintf(Out(), "%s %s\n", Now().c_str(), line.c_str());
  std::fflush(Out());
}

void PrintInPlace(const std::string& text) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fprintf(Out(), "\r%s %s", Now().c_str(), text.c_str());
  std::fflush(Out());
}

void PrintError(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fflush(Out());
  std::fprintf(Err(), "ccdlink-server: %s\n", line.c_str());
  std::fflush(Err());
}

void OutputTo(std::FILE* file) {
  std::lock_guard<std::mutex> lock(gOutput);
  gFile = file;
}

}  // namespace ccdlink::tools
