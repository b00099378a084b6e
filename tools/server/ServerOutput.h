#pragma once
// The server program's lines: timestamped on the standard output or in the log file, errors on
// the standard error (and in the log file), one writer at a time (the stop requests come on a
// thread of their own). Into the systemd journal without a time of their own, with the
// priorities of errors and warnings.

#include <ctime>
#include <string>

namespace ccdlink::tools {

/// The local time of day in a strftime format.
std::string LocalTime(std::time_t t, const char* format);

/// The line after the local date and time, flushed at once.
void Print(const std::string& line);

/// The text after the local date and time over the line before ("\r"), not ended: a line that
/// shows progress. The caller ends it with a new line before anything else is printed. Only
/// where LogIsTerminal.
void PrintInPlace(const std::string& text);

/// Ends a line that PrintInPlace began.
void EndInPlace();

/// "ccdlink-server: " and the line on the standard error; also in the log file, timestamped.
void PrintError(const std::string& line);

/// True when the lines go to a terminal, where a line may be redrawn in place.
bool LogIsTerminal();

/// From now on the lines are appended to the file (made if missing) instead of the standard
/// output. The reason it cannot be opened, or "" once it is.
std::string OpenLogFile(const std::string& path);

/// Opens the log file again by its name, for log rotation: the lines go to the file now at that
/// path. When it cannot be opened, tells why and goes on with the file it has. Nothing without
/// a log file.
void ReopenLogFile();

/// Closes the log file; the lines go to the standard output again.
void CloseLogFile();

}  // namespace ccdlink::tools
