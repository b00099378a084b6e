#include "Memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "LibraryBench.h"

namespace ccdlink::bench {
namespace {

/// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return 1024.0 * std::stod(line.substr(prefix.size()));
  }
  return 0;
}

/// Resets the high-water mark to the present resident size; false where the kernel refuses.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

/// One end of a pair of pipes to a child process, carrying one number per message.
struct Channel {
  int in = -1;
  int out = -1;
  void Send(double v) const {
    if (::write(out, &v, sizeof v) != sizeof v) throw std::runtime_error("memory child: pipe closed");
  }
  double Receive() const {
    double v = 0;
    size_t have = 0;
    while (have < sizeof v) {
      const ssize_t got = ::read(in, reinterpret_cast<char*>(&v) + have, sizeof v - have);
      if (got <= 0) throw std::runtime_error("memory child ended early");
      have += static_cast<size_t>(got);
    }
    return v;
  }
};

/// Forks a child that runs `body` with its end of a fresh channel; returns the parent's end.
template <class Body>
Channel Spawn(pid_t& pid, Body body) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe failed");
  pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    int rc = 0;
    try {
      body(Channel{down[0], up[1]});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ccdlink-bench memory child: %s\n", e.what());
      rc = 1;
    }
    std::fflush(nullptr);
    ::_exit(rc);
  }
  ::close(down[0]);
  ::close(up[1]);
  return Channel{up[0], down[1]};
}

void Close(const Channel& c) {
  ::close(c.in);
  ::close(c.out);
}

}  // namespace

MemoryFigures MeasurePeakMemory(int32_t side, bool bulk) {
  const int32_t values = side * side;
  pid_t serverPid = -1, clientPid = -1;

  // The server: serves until told to stop; on request resets its high-water mark and reports
  // its resident size, and later reports the peak.
  const Channel server = Spawn(serverPid, [side](Channel parent) {
    ServingObject serving(side);
    parent.Send(serving.Port());
    parent.Receive();
    const bool exact = ResetPeak();
    parent.Send(exact ? 1 : 0);
    parent.Send(StatusBytes("VmRSS"));
    parent.Receive();
    parent.Send(StatusBytes("VmHWM"));
  });

  MemoryFigures figures;
  try {
    const double port = server.Receive();
    const Channel client = Spawn(clientPid, [side, values, port, bulk](Channel parent) {
      ClientObject client(static_cast<int32_t>(port));
      client.Link().BulkDownload(bulk);
      client.Acquire(side);
      parent.Send(0);  // ready
      parent.Receive();
      ResetPeak();
      parent.Send(StatusBytes("VmRSS"));
      BoundedArray<int32_t> image(1, values);
      client.Link().GetAcquiredData(image, values);
      parent.Send(StatusBytes("VmHWM"));
    });
    try {
      client.Receive();  // the camera holds an image
      server.Send(0);
      figures.exactPeak = server.Receive() != 0;
      figures.server.atStart = server.Receive();
      client.Send(0);
      figures.client.atStart = client.Receive();
      figures.client.peak = client.Receive();
      server.Send(0);
      figures.server.peak = server.Receive();
    } catch (...) {
      Close(client);
      throw;
    }
    Close(client);
  } catch (...) {
    Close(server);
    if (clientPid > 0) ::waitpid(clientPid, nullptr, 0);
    ::waitpid(serverPid, nullptr, 0);
    throw;
  }
  Close(server);
  int status = 0;
  ::waitpid(clientPid, &status, 0);
  ::waitpid(serverPid, &status, 0);
  return figures;
}

}  // namespace ccdlink::bench
