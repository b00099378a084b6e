/*
 * Starts a program with its stdout and stderr on two pipes, and gathers both as text while it
 * runs. A reader thread runs Drain from the constructor on, so a child that writes much does not
 * block on a full pipe. It appends under the mutex, and the waiting functions look at the texts
 * every 5 ms. Wait collects the exit status and then joins the reader, after which the texts are
 * complete.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace ccdlink::test {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
  int out[2], err[2];
  // Close-on-exec keeps these ends out of other children, which would otherwise hold the pipes
  // open. The copies made as 1 and 2 below do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so args[0] must be a path.
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Were the write ends kept open here, the reader would never see the end of the output and
  // joining it would hang.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  outFd_ = out[0];
  errFd_ = err[0];
  reader_ = std::thread([this] { Drain(); });
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  if (reader_.joinable()) reader_.join();
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!reaped_) {
    int status = 0;
    rusage usage{};
    const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
    if (r == pid_) {
      reaped_ = true;
      // A child ended by SIGKILL, signal 9, gives 137.
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      maxRssKiB_ = usage.ru_maxrss;
      break;
    }
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      exit_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reader_.joinable()) reader_.join();
  return exit_;
}

void ChildProcess::Signal(int sig) {
  // Once reaped, the process number may belong to another process.
  if (!reaped_) kill(pid_, sig);
}

std::string ChildProcess::Out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ChildProcess::Err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

// The whole output so far is searched, so text that came before the call counts too.
bool ChildProcess::WaitForText(const std::string& text, const std::string& which, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if ((which == "err" ? err_ : out_).find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string ChildProcess::WaitFor(const std::regex& re, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The text is searched at least once, even with a limit of zero.
  do {
    std::smatch m;
    const std::string text = Out();
    if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return {};
}

bool ChildProcess::WaitForErr(const std::string& text, std::chrono::milliseconds limit) {
  return WaitForText(text, "err", limit);
}
bool ChildProcess::WaitForOut(const std::string& text, std::chrono::milliseconds limit) {
  return WaitForText(text, "out", limit);
}

void ChildProcess::Drain() {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, 1000) < 0) break;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        close(f.fd);
        // poll skips a negative descriptor, so the other pipe is read on alone until it ends too.
        f.fd = -1;
        --open;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      (f.fd == outFd_ ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace ccdlink::test
