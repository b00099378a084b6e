/*
 * Replaces a file's content in one step by writing a temporary file beside it and renaming that
 * over the path. The order matters: all bytes are written, flushed and the file closed before the
 * rename.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ccdlink::tools {

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  const auto slash = path.find_last_of('/');
  // A file directly under the root keeps "/" as its folder instead of an empty name.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A new hidden name next to the target, created exclusively with the usual permissions.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // Only a name already taken is tried again, with the next counter value; other errors end the
  // loop at once.
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir + "/." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) {
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
  }
  // Saves errno first, since close and unlink may change it. It always throws, so the write loop
  // never adds a negative count.
  auto fail = [&](const std::string& what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot write");
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
  }
}

}  // namespace ccdlink::tools
