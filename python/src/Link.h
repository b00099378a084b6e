#pragma once
// The Python face of one CcdLink object: the object itself, the pump that lets a wait notice
// Ctrl-C, the data socket watched for a failed connection attempt, and the discipline every
// call keeps (one thread at a time, the GIL released while it waits, Python errors carried
// across C++).

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "ccdlink/CcdLink.h"
#include "ccdlink/SocketComponent.h"

namespace ccdlink::python {

namespace py = pybind11;

/// Thrown through the library's waits when a Python exception is to end them; the exception
/// itself is kept by the link (PendingError) until the call is back in Python.
struct PythonRaised {};

/// A failed connection attempt, which ends Connect's wait at once instead of at the time limit.
struct ConnectFailed {
  int32_t number;
  std::string text;
};

/// A Python exception taken out of the interpreter's error indicator, to be raised later.
/// Touched only with the GIL held.
class PendingError {
 public:
  PendingError() = default;
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
  ~PendingError();
  /// Takes the current Python error (the indicator must be set); keeps the first one taken.
  void TakeCurrent();
  /// Puts the error back into the indicator; false when there is none.
  bool Restore();

 private:
  PyObject* error_ = nullptr;  // the exception object, with its traceback
};

/// The data connection's socket, passed through, noting whether the attempt begun by the last
/// Open has failed, so that Connect can end at once instead of at its time limit.
class TrackedSocket final : public ForwardingSocket {
 public:
  explicit TrackedSocket(std::shared_ptr<SocketComponent> inner) : ForwardingSocket(std::move(inner)) {}

  /// The attempt begun by the last Open has failed (a Close came before a Connect).
  bool OpenFailed() const { return openFailed_; }
  int32_t FailNumber() const { return failNumber_; }
  const std::string& FailText() const { return failText_; }

  void Close() override;
  void Open() override;

 private:
  // Notifications of the inner socket, passed on to the link.
  void Connect() override;
  void Close(int32_t code, const std::string& text) override;

  bool opening_ = false;
  bool openFailed_ = false;
  int32_t failNumber_ = 0;
  std::string failText_;
};

class PyLink;

/// The link's pump: the default pump's pass, then, while a call from Python is under way, what
/// ends it early. On the interpreter's main thread it looks for signals (Ctrl-C) at most every
/// kSignalInterval, taking the GIL only for that look. A call that is to end is ended by an
/// exception out of the wait (PythonRaised, ConnectFailed), or, for Serve, by StopServing.
/// While a call that ended early settles (Settle), a signal ends that wait too.
class PyPump final : public EventPump {
 public:
  enum class Mode { Off, Exchange, Connect, Serve, Settle };
  static constexpr std::chrono::milliseconds kSignalInterval{50};

  PyPump(std::shared_ptr<EventPump> sockets, PyLink& owner) : sockets_(std::move(sockets)), owner_(owner) {}

  void DoEvents() override;
  /// The sockets' pass of a wait (which ends as soon as the wait is over, and neither spins nor
  /// sleeps when it is over already), then what DoEvents does after it.
  void DoEventsUntil(const std::function<bool()>& done) override;
  void Post(std::function<void()> work) override { sockets_->Post(std::move(work)); }

  /// Set by the call on its own thread before it releases the GIL; Off when it is done.
  void Arm(Mode mode, bool watchSignals);
  void Disarm() { mode_ = Mode::Off; }
  /// The call has ended early and waits for the replies it is still owed.
  void Settling() { mode_ = Mode::Settle; }
  /// A Python error ends the call under way: from the next pass on, the wait is left.
  void End() { ending_ = true; }
  bool Ending() const { return ending_; }
  /// Looks for signals now (the GIL is not held); true when one raised an error. The error is
  /// kept as the pending one, or dropped when one is pending already.
  bool CheckSignalsNow();

 private:
  /// What ends a call early, after the sockets' pass.
  void AfterPass();

  std::shared_ptr<EventPump> sockets_;
  PyLink& owner_;
  Mode mode_ = Mode::Off;
  bool watchSignals_ = false;
  bool ending_ = false;
  std::chrono::steady_clock::time_point nextCheck_{};
};

/// The Python callables of the five events, looked up for the duration of one Serve.
struct EventHandlers {
  py::object log, connected, disconnected, idle, busy;
  bool Any() const { return log || connected || disconnected || idle || busy; }
};

/// One CcdLink object as Python holds it.
class PyLink {
 public:
  /// The kind of call: what it may wait for, and how an interruption is settled.
  enum class Kind {
    Plain,     ///< waits for nothing: properties, Disconnect
    Exchange,  ///< requests and replies: camera methods, SendData
    Connect,
    Serve,
  };

  explicit PyLink(std::shared_ptr<CameraDriver> driver);

  /// Runs body(link) as one call of the given kind. The GIL is released while a call that may
  /// wait runs; a Python error raised inside it (Ctrl-C, an exception of a callback) ends the
  /// call and is raised once it is back. `progress`, when not None, is the progress callable of
  /// this call alone. Call with the GIL held.
  template <class Body>
  void Run(Kind kind, Body&& body, py::object progress = py::object());

  /// The progress callable of every GetAcquiredData (None for none).
  void SetProgress(py::object callable);

  /// The host's sink of events (any object with methods of the events' names), and the handlers
  /// of one Serve: the keywords given, else the sink's methods.
  void SetEventSink(py::object sink) { eventSink_ = std::move(sink); }
  EventHandlers HandlersFor(const py::dict& given) const;
  void Serve(int16_t port, EventHandlers handlers);

  void StopServing() { link_->StopServing(); }

  /// The driver, readable from any thread (a serving thread holds the link itself).
  py::object DriverObject() const;
  void SetDriver(std::shared_ptr<CameraDriver> driver);

 private:
  friend class PyPump;
  friend class EventBridge;
  class Lease;

  /// After a call that a Python error ended: no reply still owed may be taken for the answer
  /// to a later request. Waits (without the GIL) for what is owed (CcdLink::AwaitRepliesOwed),
  /// until the time limit of the wait that ended or a second Ctrl-C; what is still owed then
  /// closes the connection.
  void Settle(Kind kind);
  void RaisePending();
  void InstallProgress();
  void CallProgress(int32_t done, int32_t total);

  std::shared_ptr<EventPump> sockets_;
  std::shared_ptr<PyPump> pump_;
  std::shared_ptr<TrackedSocket> data_;
  std::unique_ptr<CcdLink> link_;

  std::timed_mutex busy_;
  std::atomic<std::thread::id> owner_{};
  std::atomic<bool> serving_{false};
  mutable std::mutex driverMutex_;
  std::shared_ptr<CameraDriver> driver_;

  PendingError pending_;
  py::object progress_;
  py::object callProgress_;
  py::object eventSink_;
};

/// A text argument as the library takes it: refused with ValueError when it holds a NUL
/// character, which C strings further down (addresses, paths) would end at, silently dropping
/// the rest. `name` is the parameter's.
std::string TextArgument(std::string text, const char* name);
/// A callable argument (or None): refused with TypeError at once when it cannot be called.
py::object CallableArgument(py::object callable, const char* name);

/// True on the interpreter's main thread, the one on which signals are handled. GIL held.
bool OnMainThread();
void RememberMainThread();

/// Takes the link for the calling thread for the lifetime of the lease. A call from another
/// thread waits for the current one to end (without the GIL, and Ctrl-C ends that wait on the
/// main thread), except while the link serves, which lasts until StopServing: then it is
/// refused at once. A call from a handler or callback on the thread that holds the link may only
/// be one that waits for nothing.
class PyLink::Lease {
 public:
  Lease(PyLink& link, Kind kind);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

 private:
  PyLink& link_;
  bool owned_ = false;
};

template <class Body>
void PyLink::Run(Kind kind, Body&& body, py::object progress) {
  Lease lease(*this, kind);
  if (kind == Kind::Plain) {
    body(*link_);
    return;
  }
  struct ProgressOfCall {
    PyLink& link;
    ProgressOfCall(PyLink& l, py::object p) : link(l) {
      if (!p || p.is_none()) return;
      link.callProgress_ = std::move(p);
      link.InstallProgress();
    }
    ~ProgressOfCall() {
      if (!link.callProgress_) return;
      link.callProgress_ = py::object();
      link.InstallProgress();
    }
  } progressOfCall(*this, std::move(progress));
  const PyPump::Mode mode = kind == Kind::Exchange  ? PyPump::Mode::Exchange
                            : kind == Kind::Connect ? PyPump::Mode::Connect
                                                    : PyPump::Mode::Serve;
  pump_->Arm(mode, OnMainThread());
  struct Serving {
    std::atomic<bool>& flag;
    bool on;
    ~Serving() {
      if (on) flag = false;
    }
  } serving{serving_, kind == Kind::Serve};
  if (serving.on) serving_ = true;
  std::exception_ptr failure;
  {
    py::gil_scoped_release nogil;
    try {
      body(*link_);
    } catch (const PythonRaised&) {
      // The error is pending.
    } catch (const ConnectFailed& f) {
      link_->Disconnect();
      failure = std::make_exception_ptr(LinkError(f.number, f.text));
    } catch (...) {
      failure = std::current_exception();
    }
    if (pump_->Ending()) Settle(kind);
    pump_->Disarm();
  }
  RaisePending();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ccdlink::python
