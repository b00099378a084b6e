#include "ServerOutput.h"

#include <cstdio>
#include <mutex>

namespace ccdlink::tools {
namespace {

std::mutex gOutput;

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
  std::fprintf(stdout, "%s %s\n", Now().c_str(), line.c_str());
  std::fflush(stdout);
}

void PrintInPlace(const std::string& text) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fprintf(stdout, "\r%s %s", Now().c_str(), text.c_str());
  std::fflush(stdout);
}

void PrintError(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fflush(stdout);
  std::fprintf(stderr, "ccdlink-server: %s\n", line.c_str());
}

}  // namespace ccdlink::tools
