#pragma once
// What the web program asks of the operating system: the computer's own name and addresses,
// for the names the page answers to and the addresses it prints, and room for connections.
// One file per system: WebPlatformPosix.cpp, WebPlatformWindows.cpp.

#include <cstddef>
#include <string>
#include <vector>

namespace ccdlink::tools {

/// The computer's name as the system has it; empty when unknown.
std::string ComputerName();

/// The computer's own addresses on its network interfaces that are up (IPv4 and IPv6, link-local
/// IPv6 ones left out: a URL cannot use them without a zone), loopback addresses last.
std::vector<std::string> ComputerAddresses();

/// Makes room for `wanted` open connections if the system limits a process to fewer (POSIX:
/// the soft limit on open files, raised up to the hard one); returns how many there is room
/// for, keeping some for the program's own files.
std::size_t RoomForConnections(std::size_t wanted);

}  // namespace ccdlink::tools
