#pragma once
// A program run as a child process with its output on pipes, for the tests of the programs.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ccdlink::test {

class ChildProcess {
 public:
  /// Starts args[0] with the arguments; stdin reads nothing.
  explicit ChildProcess(const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Waits for the exit; kills the child when it takes longer than the limit (status -1).
  /// The status is the exit status, or 128 + the signal that ended it.
  int Wait(std::chrono::milliseconds limit);
  void Signal(int sig);
  std::string Out();
  std::string Err();
  /// Waits until stderr (or stdout) contains the text; false when the limit passes first.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds limit);
  bool WaitForOut(const std::string& text, std::chrono::milliseconds limit);
  /// Waits until stdout matches; returns the first group of the match, or the whole match when
  /// it has none ("" when the limit passes first).
  std::string WaitFor(const std::regex& re, std::chrono::milliseconds limit);
  /// The most memory the child had resident, in KiB, once it has been waited for.
  long MaxResidentKiB() const { return maxRssKiB_; }

 private:
  void Drain();
  bool WaitForText(const std::string& text, const std::string& which, std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool reaped_ = false;
  int exit_ = -1;
  long maxRssKiB_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string out_, err_;
};

}  // namespace ccdlink::test
