#pragma once
// The Python face of one CcdLink object: the object itself, the pump that lets a wait notice
// Ctrl-C, the data socket watched for replies still owed, and the discipline every call keeps
// (one thread at a time, the GIL released while it waits, Python errors carried across C++).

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

/// The data connection's socket, passed through, counting the reply bytes still owed: every
/// whole request frame handed over owes as many bytes back (a reply is as long as its request),
/// and every byte received pays one off. A connection that opens or ends owes nothing.
class TrackedSocket final : public ForwardingSocket {
 public:
  explicit TrackedSocket(std::shared_ptr<SocketComponent> inner) : ForwardingSocket(std::move(inner)) {}

  /// Requests count only while this link is in the client role.
  void CountRequestsOf(const CcdLink* link) { client_ = link; }
  int64_t Owed() const { return owed_; }
  /// When the last request was handed over.
  std::chrono::steady_clock::time_point LastRequest() const { return lastRequest_; }
  /// The attempt begun by the last Open has failed (a Close came before a Connect).
  bool OpenFailed() const { return openFailed_; }
  int32_t FailNumber() const { return failNumber_; }
  const std::string& FailText() const { return failText_; }

  using ForwardingSocket::Accept;
  void Close() override;
  void Accept(int16_t id) override;
  void Open() override;
  void Send(std::span<const uint8_t> data) override;

 private:
  // Notifications of the inner socket, passed on to the link.
  void Connect() override;
  void Close(int32_t code, const std::string& text) override;
  void Receive(std::span<const uint8_t> data) override;

  const CcdLink* client_ = nullptr;
  int64_t owed_ = 0;
  std::chrono::steady_clock::time_point lastRequest_{};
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
class PyPump final : public EventPump {
 public:
  enum class Mode { Off, Exchange, Connect, Serve };
  static constexpr std::chrono::milliseconds kSignalInterval{50};

  PyPump(std::shared_ptr<EventPump> sockets, PyLink& owner) : sockets_(std::move(sockets)), owner_(owner) {}

  void DoEvents() override;
  void Post(std::function<void()> work) override { sockets_->Post(std::move(work)); }

  /// Set by the call on its own thread before it releases the GIL; Off when it is done.
  void Arm(Mode mode, bool watchSignals);
  void Disarm() { mode_ = Mode::Off; }
  /// A Python error ends the call under way: from the next pass on, the wait is left.
  void End() { ending_ = true; }
  bool Ending() const { return ending_; }
  /// Looks for signals now (the GIL is not held); true when one raised an error. The error is
  /// kept as the pending one, or dropped when one is pending already.
  bool CheckSignalsNow();

 private:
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
  ~PyLink();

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
  /// to a later request. Waits (without the GIL) for what is owed, until ResponseTimeout has
  /// passed since the request went out or a second Ctrl-C; what is still owed then closes the
  /// connection.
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
