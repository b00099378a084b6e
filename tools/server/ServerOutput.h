#pragma once
// The server program's lines: timestamped on the standard output, errors on the standard
// error, one writer at a time (the stop requests come on a thread of their own).

#include <cstdio>
#include <ctime>
#include <string>

namespace ccdlink::tools {

/// The local time of day in a strftime format.
std::string LocalTime(std::time_t t, const char* format);

/// The line after the local date and time, flushed at once.
void Print(const std::string& line);

/// The text after the local date and time over the line before ("\r"), not ended: a line that
/// shows progress. The caller ends it with a new line before anything else is printed.
void PrintInPlace(const std::string& text);

/// "ccdlink-server: " and the line on the standard error.
void PrintError(const std::string& line);

/// From now on the lines and the errors go to this file (a service's log), or with null to the
/// standard output and error again.
void OutputTo(std::FILE* file);

}  // namespace ccdlink::tools
