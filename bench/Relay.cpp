#include "Relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>

namespace ccdlink::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

/// One direction of a joined pair, on one thread: it waits until bytes arrive on `from` or the
/// oldest bytes held are due, stamps what arrives, and puts on `to` what is due. The end of
/// `from` is passed on as a half-close once everything before it has gone out.
struct DelayRelay::Direction {
  Direction(int from, int to, std::chrono::microseconds delay) : from_(from), to_(to), delay_(delay) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Direction() {
    ::shutdown(from_, SHUT_RDWR);
    ::shutdown(to_, SHUT_RDWR);
    thread_.join();
  }

 private:
  struct Chunk {
    SteadyClock::time_point due;
    std::vector<uint8_t> bytes;
  };

  void Run() {
    // Wake-ups on time: the default timer slack would add tens of microseconds to every delay.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<uint8_t> buffer(256 * 1024);
    std::deque<Chunk> held;
    bool ended = false;
    for (;;) {
      const auto now = SteadyClock::now();
      while (!held.empty() && held.front().due <= now) {
        const bool sent = SendAll(to_, held.front().bytes.data(), held.front().bytes.size());
        held.pop_front();
        if (!sent) {
          ended = true;
          held.clear();
        }
      }
      if (ended && held.empty()) {
        ::shutdown(to_, SHUT_WR);
        return;
      }
      timespec wait{};
      if (!held.empty()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(held.front().due - now).count();
        wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      }
      pollfd p{from_, static_cast<short>(ended ? 0 : POLLIN), 0};
      const int ready = ::ppoll(&p, 1, held.empty() ? nullptr : &wait, nullptr);
      if (ready <= 0 || ended) continue;
      const ssize_t got = ::recv(from_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) {
        held.push_back({SteadyClock::now() + delay_, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)});
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ended = true;
      }
    }
  }

  int from_;
  int to_;
  std::chrono::microseconds delay_;
  std::thread thread_;
};

DelayRelay::DelayRelay(int32_t targetPort, std::chrono::microseconds oneWay)
    : targetPort_(targetPort), oneWay_(oneWay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) Fail("relay socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener_);
    Fail("relay listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

DelayRelay::~DelayRelay() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();  // ends every pair it joined
  ::close(listener_);
}

void DelayRelay::AcceptLoop() {
  std::vector<int> open;
  while (!stopping_) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const int target = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(targetPort_));
    if (target < 0 || ::connect(target, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      if (target >= 0) ::close(target);
      continue;
    }
    NoDelay(client);
    NoDelay(target);
    open.push_back(client);
    open.push_back(target);
    std::lock_guard<std::mutex> lock(mutex_);
    directions_.push_back(std::make_unique<Direction>(client, target, oneWay_));
    directions_.push_back(std::make_unique<Direction>(target, client, oneWay_));
  }
  // Shuts both ends of every pair and joins its threads; the descriptors are closed once no
  // thread uses them.
  std::lock_guard<std::mutex> lock(mutex_);
  directions_.clear();
  for (const int fd : open) ::close(fd);
}

}  // namespace ccdlink::bench
