/*
 * Carries Python calls into the link's blocking C++ waits and brings Python exceptions back out. A
 * call takes a Lease, arms the PyPump and releases the GIL; after each pass of the sockets the
 * pump looks for signals and for a failed connection attempt, and leaves the wait by throwing or,
 * when serving, by stopping. Handlers and progress callables run inside the wait with the GIL
 * taken again. Their exceptions are parked in PendingError, where the first one wins, and are
 * raised after Settle has dealt with replies still owed.
 */
#include "Link.h"

#include <pythread.h>

#include "ccdlink/Platform.h"

namespace ccdlink::python {
namespace {

using Steady = std::chrono::steady_clock;

// Stays 0 until RememberMainThread has run; until then OnMainThread is false and no call watches
// for signals.
unsigned long gMainThread = 0;

}  // namespace

std::string TextArgument(std::string text, const char* name) {
  if (text.find('\0') != std::string::npos) {
    throw py::value_error(std::string(name) + " must not contain a NUL character");
  }
  return text;
}

// None comes back as None, not as an empty object. An object holding None still tests true, so a
// caller that stores the result must convert it, as SetProgress does.
py::object CallableArgument(py::object callable, const char* name) {
  if (!callable.is_none() && PyCallable_Check(callable.ptr()) == 0) {
    throw py::type_error(std::string(name) + " must be callable or None, not " +
                         std::string(py::str(py::type::handle_of(callable).attr("__name__"))));
  }
  return callable;
}

// Asks the threading module instead of taking the current thread, so the answer is right even when
// a worker thread imports the package.
void RememberMainThread() {
  gMainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

bool OnMainThread() { return PyThread_get_thread_ident() == gMainThread; }

// PendingError

PendingError::~PendingError() {
  // Dropped with the GIL held: the owning link is destroyed by the interpreter.
  Py_XDECREF(error_);
}

// Leaves the error indicator empty on both paths, so Python code can run again afterwards.
void PendingError::TakeCurrent() {
  if (error_ != nullptr) {
    PyErr_Clear();
    return;
  }
#if PY_VERSION_HEX >= 0x030C0000
  // Returns one owned exception object with its traceback attached, so no reference has to be
  // added.
  error_ = PyErr_GetRaisedException();
#else
  // Older interpreters hand out three owned references. Normalising makes value a real exception
  // instance; once the traceback is attached to it, the other two can be released and value alone
  // is kept.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  error_ = value;
#endif
}

bool PendingError::Restore() {
  if (error_ == nullptr) return false;
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(error_);
#else
  // PyErr_Restore takes over all three references. Py_TYPE only borrows its result, hence the
  // increment; PyException_GetTraceback already returns a new reference.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(error_));
  Py_INCREF(type);
  PyErr_Restore(type, error_, PyException_GetTraceback(error_));
#endif
  // The interpreter owns the exception now; keeping the pointer would make the destructor release
  // it a second time.
  error_ = nullptr;
  return true;
}

// TrackedSocket

void TrackedSocket::Close() {
  // A close asked for from this side ends the attempt, so a Close notification that arrives
  // afterwards is not counted as a failure.
  Inner().Close();
  opening_ = false;
}

void TrackedSocket::Open() {
  // Both flags are set before the inner Open, so a failure reported from within it is noted and
  // one left from an earlier attempt cannot end the new wait.
  openFailed_ = false;
  opening_ = true;
  Inner().Open();
}

void TrackedSocket::Connect() {
  opening_ = false;
  ForwardingSocket::Connect();
}

// Open then Close(code) marks a failed attempt; Open, Connect, then Close(code) is a lost
// connection and leaves openFailed_ false.
void TrackedSocket::Close(int32_t code, const std::string& text) {
  if (opening_) {
    openFailed_ = true;
    failNumber_ = code;
    failText_ = text;
  }
  opening_ = false;
  ForwardingSocket::Close(code, text);
}

// PyPump

void PyPump::Arm(Mode mode, bool watchSignals) {
  mode_ = mode;
  watchSignals_ = watchSignals;
  // An End left over from the previous call would otherwise end this one at its first pass.
  ending_ = false;
  // A signal that came before the call has been handled by the interpreter already.
  nextCheck_ = Steady::now() + kSignalInterval;
}

bool PyPump::CheckSignalsNow() {
  if (!watchSignals_) return false;
  const auto now = Steady::now();
  if (now < nextCheck_) return false;
  nextCheck_ = now + kSignalInterval;
  py::gil_scoped_acquire gil;
  // This runs the Python signal handlers. One that returns normally gives 0 and the wait goes on;
  // only a raised exception ends it.
  if (PyErr_CheckSignals() == 0) return false;
  owner_.pending_.TakeCurrent();
  return true;
}

void PyPump::DoEvents() {
  sockets_->DoEvents();
  AfterPass();
}

void PyPump::DoEventsUntil(const std::function<bool()>& done) {
  // AfterPass follows even when done has come true, so an interruption noticed in this pass still
  // ends the call.
  sockets_->DoEventsUntil(done);
  AfterPass();
}

void PyPump::AfterPass() {
  if (mode_ == Mode::Off) return;
  // Must come before the tests of ending_, which is still true from the call that ended: they
  // would throw at once and no owed reply would be awaited.
  if (mode_ == Mode::Settle) {
    // A second Ctrl-C gives up what is still owed; the first error stays the one raised.
    if (CheckSignalsNow()) throw PythonRaised{};
    return;
  }
  if (!ending_ && CheckSignalsNow()) ending_ = true;
  // Skipped once the call is ending, so a Python error takes precedence over a failed connection.
  if (!ending_ && mode_ == Mode::Connect && owner_.data_->OpenFailed()) {
    const int32_t number = owner_.data_->FailNumber();
    const std::string& text = owner_.data_->FailText();
    throw ConnectFailed{number, text.empty() ? std::string("The connection was closed") : text};
  }
  if (!ending_) return;
  // Serving is asked to stop instead of being thrown out of, and is asked again on each pass until
  // Serve returns; the pending error is raised after that.
  if (mode_ == Mode::Serve) {
    owner_.link_->StopServing();
  } else {
    throw PythonRaised{};
  }
}

// PyLink

PyLink::PyLink(std::shared_ptr<CameraDriver> driver) {
  // The sockets run on a default pump of their own; the link's waits go through the wrapper.
  sockets_ = CreateDefaultEventPump();
  pump_ = std::make_shared<PyPump>(sockets_, *this);
  data_ = std::make_shared<TrackedSocket>(CreateTcpSocket(sockets_));
  CcdLinkParts parts;
  parts.pump = pump_;
  parts.answer = CreateTcpSocket(sockets_);
  parts.data = data_;
  parts.driver = std::move(driver);
  link_ = std::make_unique<CcdLink>(std::move(parts));
  // Read back from the link, since the argument has been moved away by now.
  driver_ = link_->Driver();
}

// Takes no lease, so it works while another thread serves. The lock spans both assignments;
// otherwise two threads setting drivers could leave driver_ and the link with different ones.
void PyLink::SetDriver(std::shared_ptr<CameraDriver> driver) {
  std::lock_guard<std::mutex> lock(driverMutex_);
  driver_ = driver;
  link_->Driver(std::move(driver));
}

void PyLink::Settle(Kind kind) {
  if (kind == Kind::Connect) {
    link_->Disconnect();
    return;
  }
  // An interrupted Serve owes no replies to this side and needs nothing more here.
  if (kind != Kind::Exchange) return;
  // The reply to the request in flight comes as a rule within microseconds; a server that
  // takes longer than the exchange's own time limit, or a second Ctrl-C, costs the connection.
  pump_->Settling();
  // Stays false when the wait is left by an exception, so that path also ends in Disconnect.
  bool settled = false;
  try {
    settled = link_->AwaitRepliesOwed();
  } catch (const PythonRaised&) {
    // The second Ctrl-C.
  }
  if (!settled) link_->Disconnect();
}

void PyLink::RaisePending() {
  if (pending_.Restore()) throw py::error_already_set();
}

// The hook is set only while there is a callable, so other transfers never take the GIL for
// progress. It looks up the callable at each report.
void PyLink::InstallProgress() {
  if (progress_ || callProgress_) {
    link_->AcquiredDataProgress([this](int32_t done, int32_t total) { CallProgress(done, total); });
  } else {
    link_->AcquiredDataProgress(nullptr);
  }
}

void PyLink::SetProgress(py::object callable) {
  CallableArgument(callable, "callback");
  // A bad callable has been refused by now, leaving the old one in place. A Plain call keeps the
  // GIL, which the assignment of Python objects needs.
  Run(Kind::Plain, [&](CcdLink&) {
    progress_ = callable.is_none() ? py::object() : std::move(callable);
    InstallProgress();
  });
}

void PyLink::CallProgress(int32_t done, int32_t total) {
  py::gil_scoped_acquire gil;
  // The callable given for this call alone goes before the lasting one.
  const py::object& callable = callProgress_ ? callProgress_ : progress_;
  try {
    callable(done, total);
  } catch (py::error_already_set& e) {
    e.restore();
    pending_.TakeCurrent();
    // Marks the call as ending, which is what makes Run settle; the throw alone would leave
    // replies owed.
    pump_->End();
    throw PythonRaised{};
  }
}

/// Runs the Python handlers of the events on the serving thread, with the GIL taken for each.
/// A handler that raises ends serving; its exception leaves Serve.
class EventBridge final : public CcdLinkEvents {
 public:
  EventBridge(PyLink& link, EventHandlers handlers) : link_(link), h_(std::move(handlers)) {}

  void Log(std::string& Message) override {
    // Testing for an empty handler only looks at a pointer, so it can come before the GIL is
    // taken.
    if (!h_.log) return;
    py::gil_scoped_acquire gil;
    // The start message has the regional date and time, which need not be UTF-8.
    PyObject* text = PyUnicode_DecodeUTF8(Message.data(), static_cast<Py_ssize_t>(Message.size()), "replace");
    if (text == nullptr) {
      Fail();
      return;
    }
    Call(h_.log, py::reinterpret_steal<py::object>(text));
  }
  void Connected() override { CallWithGil(h_.connected); }
  void Disconnected() override { CallWithGil(h_.disconnected); }
  void Idle() override { CallWithGil(h_.idle); }
  void Busy() override { CallWithGil(h_.busy); }

 private:
  void CallWithGil(const py::object& handler) {
    if (!handler) return;
    py::gil_scoped_acquire gil;
    Call(handler);
  }
  template <class... Args>
  void Call(const py::object& handler, Args&&... args) {
    // After the first failure or Ctrl-C no further handler runs, not even for events caused by
    // stopping.
    if (link_.pump_->Ending()) return;
    try {
      handler(std::forward<Args>(args)...);
    } catch (py::error_already_set& e) {
      e.restore();
      Fail();
    }
  }
  // Needs the GIL and a set error indicator. Unlike CallProgress it does not throw: the event
  // returns normally and serving winds down.
  void Fail() {
    link_.pending_.TakeCurrent();
    link_.pump_->End();
    link_.link_->StopServing();
  }

  PyLink& link_;
  EventHandlers h_;
};

EventHandlers PyLink::HandlersFor(const py::dict& given) const {
  auto pick = [&](const char* name) -> py::object {
    // A keyword that is present decides even when it is None, so Log=None silences the sink's Log
    // method.
    if (given.contains(name)) {
      py::object h = given[name];
      return h.is_none() ? py::object() : h;
    }
    if (eventSink_ && py::hasattr(eventSink_, name)) return eventSink_.attr(name);
    return py::object();
  };
  EventHandlers h{pick("Log"), pick("Connected"), pick("Disconnected"), pick("Idle"), pick("Busy")};
  for (const py::object* o : {&h.log, &h.connected, &h.disconnected, &h.idle, &h.busy}) {
    if (*o && !PyCallable_Check(o->ptr())) throw py::type_error("event handlers must be callable");
  }
  return h;
}

void PyLink::Serve(int16_t port, EventHandlers handlers) {
  // Must be read before the next line moves the handlers away.
  const bool any = handlers.Any();
  // Lives outside the body given to Run, so its Python references are released after the GIL is
  // held again.
  EventBridge bridge(*this, std::move(handlers));
  Run(Kind::Serve, [&](CcdLink& link) {
    link.Events(any ? &bridge : nullptr);
    try {
      int16_t p = port;
      link.Serve(p);
    } catch (...) {
      // The bridge is on this function's stack, so the link must forget its address on the failing
      // path as well.
      link.Events(nullptr);
      throw;
    }
    link.Events(nullptr);
  });
}

py::object PyLink::DriverObject() const {
  std::shared_ptr<CameraDriver> driver;
  {
    std::lock_guard<std::mutex> lock(driverMutex_);
    driver = driver_;
  }
  if (!driver) return py::none();
  // Cast after the lock is released, so no Python code runs under the mutex.
  return py::cast(driver);
}

// Lease

PyLink::Lease::Lease(PyLink& link, Kind kind) : link_(link) {
  const auto me = std::this_thread::get_id();
  // Only this thread can have stored its own id, so the test needs no lock. It must precede
  // try_lock, which a thread may not call on a std::timed_mutex it already holds.
  if (link.owner_.load() == me) {
    if (kind != Kind::Plain) {
      throw std::runtime_error(
          "this CcdLink is in a call on this thread already: its handlers and callbacks may only use what waits "
          "for nothing (properties, StopServing, Disconnect)");
    }
    return;
  }
  if (!link.busy_.try_lock()) {
    const bool main = OnMainThread();
    for (;;) {
      // Tested again each round, because the link may begin to serve while this thread waits.
      if (link.serving_) {
        throw std::runtime_error(
            "this CcdLink is serving on another thread: until Serve returns, only StopServing and Driver may be "
            "used from here");
      }
      bool taken = false;
      {
        py::gil_scoped_release nogil;
        // Waiting in slices of 50 ms with the GIL released lets the holder finish its Python work
        // and gives the main thread regular looks for Ctrl-C.
        taken = link.busy_.try_lock_for(PyPump::kSignalInterval);
      }
      if (taken) break;
      if (main && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
  link.owner_.store(me);
  owned_ = true;
}

PyLink::Lease::~Lease() {
  if (!owned_) return;
  // Cleared before the unlock; afterwards it could wipe out the id of the next holder.
  link_.owner_.store(std::thread::id());
  link_.busy_.unlock();
}

}  // namespace ccdlink::python
