/*
 * Runs all camera traffic on one worker thread, fed by requests that the owner's thread leaves
 * under mutex_. Connect and Disconnect raise flags, while Call, Poll and Acquire append to jobs_.
 * Run picks these up in a fixed priority, and RunJob hands the open session's link to a job.
 * Results return through PostFor, which ties each one to the ownerGeneration_ current when it was
 * asked for, so a later Connect or Disconnect silences it. An error that costs the connection
 * leads through MarkLost to periodic Reconnect calls, which end on success or when the connection
 * is closed on request.
 */
#include "CameraWorker.h"

#include <stdexcept>

#include "ErrorText.h"

namespace ccdlink::indi {
namespace {

using Steady = std::chrono::steady_clock;

CameraReading Read(CcdLink& link) {
  CameraReading r;
  r.temperature = tools::ReadTemperature(link);
  int32_t status = 0;
  link.GetStatus(status);
  r.status = status;
  return r;
}

// The position in the result is the camera's speed index. At most 64 entries are read, whatever
// count is reported: a count of 4 reads indexes 0 to 3, a count of 100 stops after index 63, and
// zero or less gives an empty list.
std::vector<int32_t> Speeds(CcdLink& link, bool horizontal) {
  int32_t count = 0;
  if (horizontal) {
    link.GetNumberHorizontalSpeeds(count);
  } else {
    link.GetNumberVerticalSpeeds(count);
  }
  std::vector<int32_t> speeds;
  for (int32_t i = 0; i < count && i < 64; ++i) {
    int32_t speed = 0;
    if (horizontal) {
      link.GetHorizontalSpeed(i, speed);
    } else {
      link.GetVerticalSpeed(i, speed);
    }
    speeds.push_back(speed);
  }
  return speeds;
}

CameraFacts ReadFacts(CcdLink& link) {
  CameraFacts f;
  link.GetDetector(f.width, f.height);
  link.GetTemperatureRange(f.lowest, f.highest);
  f.hspeeds = Speeds(link, true);
  f.vspeeds = Speeds(link, false);
  return f;
}

}  // namespace

CameraWorker::CameraWorker(Post post, Events events, std::chrono::milliseconds retry)
    : post_(std::move(post)), events_(std::move(events)), retry_(retry) {
  // Started in the body, when every member that Run uses has been initialised.
  thread_ = std::thread([this] { Run(); });
}

CameraWorker::~CameraWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    if (current_) {
      current_->Request();
      current_->Request();
    }
  }
  // Interrupts an Open or Reconnect in progress, which current_ does not cover. stopping_ is
  // already set by then, so Run leaves its loop instead of trying again.
  quit_.Request();
  wake_.notify_all();
  thread_.join();
}

void CameraWorker::PostFor(uint64_t generation, std::function<void()> fn) {
  if (!fn) return;
  post_([this, generation, fn = std::move(fn)] {
    // Compared when the function runs on the owner's thread, not when it is posted. If Connect
    // makes the generation 1 and a Poll is queued with 1, a Disconnect raises it to 2 and the
    // reading, even if already posted, is dropped.
    if (generation == ownerGeneration_) fn();
  });
}

CameraFacts CameraWorker::Connect(const tools::Endpoint& endpoint) {
  std::future<CameraFacts> result;
  {
    std::lock_guard lock(mutex_);
    ++ownerGeneration_;
    jobs_.clear();
    // Goes with clearing jobs_: a flag left set for a discarded poll would make Poll return early
    // from then on.
    pollQueued_ = false;
    // Set together with connect_; Run looks at close_ first, so the old session is gone before the
    // new one opens.
    close_ = true;
    connect_.emplace(ConnectRequest{endpoint, ownerGeneration_, {}});
    result = connect_->result.get_future();
  }
  wake_.notify_all();
  // Waits without the mutex, which the worker needs to take the request. An exception stored by
  // Open is rethrown here.
  return result.get();
}

void CameraWorker::Disconnect() {
  {
    std::lock_guard lock(mutex_);
    ++ownerGeneration_;
    jobs_.clear();
    pollQueued_ = false;
    connect_.reset();
    close_ = true;
    // Twice: the first ends an exposure, the second a download.
    if (current_) {
      current_->Request();
      current_->Request();
    }
  }
  wake_.notify_all();
}

void CameraWorker::Call(std::function<void(CcdLink&)> call, std::function<void()> done,
                        std::function<void(const std::string& error)> failed) {
  const uint64_t generation = ownerGeneration_;
  Job job;
  job.generation = generation;
  job.failed = std::move(failed);
  // If call throws, done is not posted; the exception reaches RunJob, which posts failed instead.
  job.run = [this, generation, call = std::move(call), done = std::move(done)](CcdLink& link) {
    call(link);
    PostFor(generation, done);
  };
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void CameraWorker::Poll(std::function<void(const CameraReading&)> done) {
  const uint64_t generation = ownerGeneration_;
  Job job;
  job.generation = generation;
  job.poll = true;
  job.run = [this, generation, done = std::move(done)](CcdLink& link) {
    {
      std::lock_guard lock(mutex_);
      // Cleared before the read, so that a read that throws cannot leave it set and block later
      // polls.
      pollQueued_ = false;
    }
    const CameraReading r = Read(link);
    PostFor(generation, [done, r] { done(r); });
  };
  {
    std::lock_guard lock(mutex_);
    if (pollQueued_) return;
    pollQueued_ = true;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void CameraWorker::Acquire(const tools::AcquireSettings& settings, Finish finish, AcquisitionHooks hooks,
                           std::chrono::milliseconds every) {
  const uint64_t generation = ownerGeneration_;
  Job job;
  job.generation = generation;
  // Copied, because hooks itself is moved into run just below.
  job.failed = hooks.failed;
  job.run = [this, generation, settings, finish = std::move(finish), hooks = std::move(hooks),
             every](CcdLink& link) {
    auto cancel = std::make_shared<tools::Cancellation>();
    {
      std::lock_guard lock(mutex_);
      // A Disconnect may come after the job left jobs_ but before current_ was set, and would find
      // nothing to cancel. Checking and setting under one lock closes that gap.
      if (generation != ownerGeneration_ || stopping_) return;
      current_ = cancel;
    }
    // Resets current_ on every way out, exceptions included, so Abort cannot reach a finished
    // acquisition.
    struct Clear {
      CameraWorker* self;
      ~Clear() {
        std::lock_guard lock(self->mutex_);
        self->current_.reset();
      }
    } clear{this};
    tools::AcquireHooks recipe;
    recipe.cancel = cancel.get();
    Steady::time_point lastTold{}, lastRead = Steady::now();
    recipe.exposing = [&](double elapsed, double) {
      const auto now = Steady::now();
      if (now - lastTold >= every) {
        lastTold = now;
        PostFor(generation, [exposing = hooks.exposing, elapsed] {
          if (exposing) exposing(elapsed);
        });
      }
      // The temperature goes on being told through a long exposure; a failing read is left
      // to the status requests of the recipe to find.
      if (now - lastRead >= every && hooks.reading) {
        // Set before the attempt, so a failing read also waits a full period before the next one.
        lastRead = now;
        try {
          CameraReading r;
          r.temperature = tools::ReadTemperature(link);
          PostFor(generation, [reading = hooks.reading, r] { reading(r); });
        } catch (const LinkError&) {
        }
      }
    };
    std::function<void()> finished;
    try {
      tools::Frame frame = tools::Acquire(link, settings, recipe);
      // Runs on the worker thread while the frame is alive; only the function it returns goes to
      // the owner.
      finished = finish(frame);
    } catch (const tools::Interrupted&) {
      PostFor(generation, hooks.aborted);
      return;
    }
    PostFor(generation, std::move(finished));
  };
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

// Only a running acquisition has current_ set, so one still queued is unaffected.
void CameraWorker::Abort() {
  std::lock_guard lock(mutex_);
  if (current_) {
    current_->Request();
    current_->Request();
  }
}

void CameraWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool retrying = lost_ && endpoint_;
    // The order of the tests below matters: stop, close, connect, jobs, then retry. Each branch
    // releases the lock for its slow work, so the owner can go on queueing, and then starts over
    // to see what arrived.
    auto ready = [&] { return stopping_ || close_ || connect_ || !jobs_.empty(); };
    if (retrying) {
      wake_.wait_until(lock, nextAttempt_, ready);
    } else {
      wake_.wait(lock, ready);
    }
    if (stopping_) break;
    if (close_) {
      close_ = false;
      lock.unlock();
      session_.reset();
      endpoint_.reset();
      lost_ = false;
      lock.lock();
      continue;
    }
    if (connect_) {
      ConnectRequest request = std::move(*connect_);
      connect_.reset();
      lock.unlock();
      Open(request);
      lock.lock();
      continue;
    }
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      RunJob(job);
      lock.lock();
      continue;
    }
    if (retrying && Steady::now() >= nextAttempt_) {
      lock.unlock();
      Reconnect();
      lock.lock();
    }
  }
  lock.unlock();
  session_.reset();
}

// endpoint_ is set only after the facts are read, so a failed first connection is reported to the
// caller and not retried.
void CameraWorker::Open(ConnectRequest& request) {
  try {
    auto session = std::make_unique<tools::ClientSession>(request.endpoint, quit_);
    const CameraFacts facts = ReadFacts(session->Link());
    session_ = std::move(session);
    endpoint_ = request.endpoint;
    sessionGeneration_ = request.generation;
    lost_ = false;
    request.result.set_value(facts);
  } catch (...) {
    request.result.set_exception(std::current_exception());
  }
}

void CameraWorker::MarkLost(const std::string& text) {
  session_.reset();
  lost_ = true;
  lostText_ = text;
  // Reconnect increments this first, so failed attempts are told as 1, 2 and so on after the 0
  // posted here.
  attempts_ = 0;
  nextAttempt_ = Steady::now() + retry_;
  PostFor(sessionGeneration_, [lost = events_.lost, text] {
    if (lost) lost(text, 0);
  });
}

void CameraWorker::Reconnect() {
  ++attempts_;
  // Counted from the start of the attempt: with a period of 2 s, an attempt that fails after 5 s
  // is followed by the next without a pause.
  nextAttempt_ = Steady::now() + retry_;
  try {
    auto session = std::make_unique<tools::ClientSession>(*endpoint_, quit_);
    const CameraFacts facts = ReadFacts(session->Link());
    session_ = std::move(session);
    lost_ = false;
    PostFor(sessionGeneration_, [recovered = events_.recovered, facts] {
      if (recovered) recovered(facts);
    });
  } catch (const tools::Interrupted&) {
  } catch (const std::exception& e) {
    lostText_ = e.what();
    PostFor(sessionGeneration_, [lost = events_.lost, text = lostText_, attempt = attempts_] {
      if (lost) lost(text, attempt);
    });
  }
}

void CameraWorker::RunJob(Job& job) {
  auto fail = [&](const std::string& text) {
    PostFor(job.generation, [failed = job.failed, text] {
      if (failed) failed(text);
    });
  };
  if (!session_) {
    if (job.poll) {
      std::lock_guard lock(mutex_);
      // The job's own code, which normally clears the flag, will not run. The poll is dropped
      // silently.
      pollQueued_ = false;
    } else {
      fail(lost_ ? "the camera server is not connected (" + lostText_ + ")" : "the camera server is not connected");
    }
    return;
  }
  try {
    job.run(session_->Link());
  } catch (const LinkError& e) {
    const std::string text = tools::FormatError(e);
    const bool lost = session_->Lost(e);
    // Posted before MarkLost, so the job's failure is handed over ahead of the lost event.
    fail(lost && session_->ClosedByPeer() ? session_->ClosedText() + " (" + text + ")" : text);
    if (lost) MarkLost(session_->ClosedByPeer() ? session_->ClosedText() : text);
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

}  // namespace ccdlink::indi
