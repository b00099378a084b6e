// ccdlink._ccdlink: the CcdLink class for Python. Every camera method and property keeps its
// C++ name; inputs are arguments and outputs are returned (one value, or a tuple in parameter
// order). Images come as numpy arrays of int32, filled in place when the caller gives one. The
// camera methods' bindings are made from the command list (CameraMethods.inc) with the helpers
// here; GetAcquiredData's is written out.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "Acquire.h"
#include "Drivers.h"
#include "Link.h"

namespace ccdlink::python {
namespace {

using Kind = PyLink::Kind;
// The kind tells PyLink::Run what sort of call it is carrying. In this file kPlain goes with local
// state, the sockets and Disconnect, while kExchange goes with calls that send on the data
// connection, such as GetAcquiredData and SendData. Connect has a kind of its own.
constexpr Kind kPlain = Kind::Plain;
constexpr Kind kExchange = Kind::Exchange;

// Owns one reference, taken by _set_error_class. While it is null the exception translator raises
// RuntimeError instead. A raw pointer is used because a static py::object would drop its reference
// after the interpreter has ended.
PyObject* gLinkErrorClass = nullptr;  // ccdlink.LinkError, set by the package at import

/// A Py_buffer released with the object (the GIL must be held then).
struct Buffer {
  Py_buffer view{};
  // True only after a successful PyObject_GetBuffer, so that the destructor never releases a view
  // that was not filled. ByteRoom also reads it to tell whether the caller supplied the memory.
  bool held = false;
  Buffer() = default;
  // Not copyable: two copies would release the same view twice.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (held) PyBuffer_Release(&view);
  }
  /// Takes the object's buffer with the given flags; false (and no Python error) when it has none
  /// that fits.
  bool Take(py::handle obj, int flags) {
    if (PyObject_GetBuffer(obj.ptr(), &view, flags) != 0) {
      // The failure is an answer here, not an error. Leaving the Python error set would make a
      // later, unrelated call appear to fail.
      PyErr_Clear();
      return false;
    }
    held = true;
    return true;
  }
};

// True for anything with __index__: int, bool and numpy integer scalars, but not float. Arrays are
// excluded by hand because the ndarray type defines __index__ whatever its shape, so PyIndex_Check
// alone would take an image for a size.
bool IsInteger(py::handle obj) {
  return !py::isinstance<py::array>(obj) && !py::isinstance<py::str>(obj) && PyIndex_Check(obj.ptr()) != 0;
}

/// A port as a Python user writes it (0 to 65535), as the 16-bit value the link takes; -32768
/// to -1 are accepted too, as a 16-bit caller would pass them.
int16_t WirePort(long long port) {
  // The check comes before the mask below, which would otherwise fold an impossible port onto a
  // valid one: 65536 would become 0.
  if (port < -32768 || port > 65535) throw py::value_error("intPort must be 0 to 65535");
  // Keeps the bit pattern, not the value: 40000 goes out as -25536, and -1 stands for 65535. The
  // step through uint16_t discards the upper bits before the sign is reinterpreted.
  return static_cast<int16_t>(static_cast<uint16_t>(port & 0xFFFF));
}

// Takes a long long so that a value such as 256 or -1 reaches the range check whole and is
// refused, instead of being cut down to a byte on the way in.
uint8_t ByteValue(long long value, const char* name) {
  if (value < 0 || value > 255) throw py::value_error(std::string(name) + " must be 0 to 255");
  return static_cast<uint8_t>(value);
}

/// Bytes from anything bytes() takes, except a number or a text.
std::vector<uint8_t> BytesOf(py::handle obj, const char* name) {
  // In Python bytes(5) means five zero bytes, so a number is turned away rather than read as a
  // length or as a single value. A str has no bytes until an encoding is chosen.
  if (IsInteger(obj) || py::isinstance<py::str>(obj)) {
    throw py::type_error(std::string(name) + " must be bytes, a bytearray or another buffer of bytes");
  }
  Buffer b;
  // This takes raw memory without looking at the element type, and view.len counts bytes: an int32
  // array of 3 elements gives 12 bytes, not 3. The bytes are copied, so the view can be released
  // on return.
  if (b.Take(obj, PyBUF_C_CONTIGUOUS)) {
    const auto* p = static_cast<const uint8_t*>(b.view.buf);
    return std::vector<uint8_t>(p, p + b.view.len);
  }
  py::bytes bytes;
  try {
    // Reached by objects without a contiguous buffer, such as the list [1, 2, 255].
    // PyBytes_FromObject returns a new reference, hence the steal. An element outside 0 to 255
    // makes it fail, and the Python error is then replaced by the TypeError below, which names the
    // argument.
    bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromObject(obj.ptr()));
    if (!bytes) throw py::error_already_set();
  } catch (py::error_already_set&) {
    throw py::type_error(std::string(name) + " must be bytes, a bytearray or a sequence of byte values");
  }
  // The conversion goes by length, so zero bytes inside the data survive.
  const std::string s = bytes;
  return std::vector<uint8_t>(s.begin(), s.end());
}

/// 32-bit integers from a sequence or an array.
BoundedArray<int32_t> LongsOf(py::handle obj, const char* name) {
  // A str is iterable, so it has to be refused by name; otherwise the complaint would be about its
  // first character.
  if (py::isinstance<py::str>(obj) || !py::hasattr(obj, "__iter__")) {
    throw py::type_error(std::string(name) + " must be a sequence or an array of integers");
  }
  std::vector<int32_t> values;
  // Counts the items only for the error messages, which name the element at fault, as in name[3].
  size_t i = 0;
  for (py::handle item : py::iter(obj)) {
    // IsInteger keeps floats out, so 2.0 is refused rather than truncated. PyNumber_Index may
    // still fail when __index__ itself raises; its null result then takes the same path as an item
    // that is no integer.
    auto index = IsInteger(item) ? py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr())) : py::object();
    if (!index) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + "[" + std::to_string(i) + "] is not an integer");
    }
    int overflow = 0;
    // On overflow the function returns -1, which would pass the 32-bit range check, so the
    // overflow flag must be tested as well.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
      throw py::value_error(std::string(name) + "[" + std::to_string(i) + "] does not fit 32 bits");
    }
    values.push_back(static_cast<int32_t>(v));
    ++i;
  }
  return BoundedArray<int32_t>(0, std::move(values));
}

/// The int32 elements of a writable, C-contiguous buffer (numpy array of any shape, array.array).
std::span<int32_t> Int32Elements(Buffer& b, py::handle obj) {
  // Asks for writable memory because the download is stored straight into it, and for C order
  // because it is then treated as one flat run of values. The span returned points into the view,
  // so b must outlive every use of it.
  if (!b.Take(obj, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) {
    throw py::value_error("lngArray must be a writable, C-contiguous array of int32");
  }
  // In the buffer protocol a missing format means unsigned bytes, "B", which the test below then
  // refuses.
  std::string format = b.view.format ? b.view.format : "B";
  // Drops one byte-order mark so that "<i" and "i" compare equal. The big-endian mark ">" is left
  // in place, which makes such an array fail the test instead of receiving swapped values.
  if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.erase(0, 1);
  // Both letters are needed because the platform's C types decide which one an int32 array
  // reports. "l" is 4 bytes on Windows but 8 on 64-bit Linux, so the item size is checked too.
  if (b.view.itemsize != 4 || (format != "i" && format != "l")) {
    throw py::type_error("lngArray must hold int32 values (its format is '" +
                         std::string(b.view.format ? b.view.format : "B") + "')");
  }
  // The shape is flattened: a (256, 1024) array has a len of 1048576 bytes and becomes 262144
  // elements, row after row.
  return {static_cast<int32_t*>(b.view.buf), static_cast<size_t>(b.view.len / 4)};
}

// Callers run this before they allocate an array or narrow the size to int32_t; both of those
// steps rely on the range 1 to 2147483647.
void CheckSize(long long size) {
  // The server leaves a request for fewer than one value unanswered: refused here instead of
  // waiting out the time limit.
  if (size < 1) throw py::value_error("lngSize must be at least 1");
  if (size > std::numeric_limits<int32_t>::max()) throw py::value_error("lngSize does not fit 32 bits");
}

/// 32-bit integers for an array parameter: at least one, since the server leaves a request
/// without values unanswered.
BoundedArray<int32_t> LongArrayOf(py::handle obj, const char* name) {
  BoundedArray<int32_t> values = LongsOf(obj, name);
  if (values.size() == 0) throw py::value_error(std::string(name) + " must hold at least one value");
  return values;
}

/// Bytes for a byte array parameter: at least one, as for LongArrayOf.
BoundedArray<uint8_t> ByteArrayOf(py::handle obj, const char* name) {
  std::vector<uint8_t> bytes = BytesOf(obj, name);
  if (bytes.empty()) throw py::value_error(std::string(name) + " must hold at least one byte");
  return BoundedArray<uint8_t>(0, std::move(bytes));
}

/// Room for the bytes an output byte array receives: a writable buffer (filled in place and
/// returned), a length, or None for the count that goes with it (a new bytes object is returned).
class ByteRoom {
 public:
  // The second argument of bytes is its upper index, not its length: room for 16 bytes gives the
  // bounds 0 to 15. Room throws for a target that is unfit, so a ByteRoom that exists has room for
  // at least one byte.
  ByteRoom(py::object target, int32_t count, const char* name)
      : target_(std::move(target)), bytes(0, static_cast<int32_t>(Room(count, name) - 1)) {}

  /// The bytes after the call: the caller's buffer, or a new bytes object.
  py::object Result() {
    // Only a writable buffer is held. For a count, None or read-only bytes the result is a new
    // object.
    if (buffer_.held) {
      std::memcpy(buffer_.view.buf, bytes.data(), bytes.size());
      return target_;
    }
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

 private:
  // Settles the room from the target: None gives count, the number 8 gives 8, and bytearray(8)
  // gives 8 and keeps its buffer held for Result. Read-only bytes such as b"abcd" cannot be held,
  // so only their length, 4, is used. As a side effect it fills buffer_, which must therefore be
  // constructed already.
  long long Room(int32_t count, const char* name) {
    long long room = count;
    if (!target_.is_none()) {
      if (IsInteger(target_)) {
        room = target_.cast<long long>();
      } else if (buffer_.Take(target_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) {
        room = buffer_.view.len;
      } else {
        room = static_cast<long long>(BytesOf(target_, name).size());
      }
    }
    // The server leaves a request without room unanswered: refused here instead.
    if (room < 1) throw py::value_error(std::string(name) + " must have room for at least one byte");
    if (room > std::numeric_limits<int32_t>::max() - 5) throw py::value_error(std::string(name) + " is too large");
    return room;
  }

  // Keeps the caller's object alive until Result hands it back.
  py::object target_;
  Buffer buffer_;

 public:
  // Must stay declared after target_ and buffer_. Members are constructed in declaration order,
  // and the initialiser of bytes calls Room, which reads the first and fills the second.
  BoundedArray<uint8_t> bytes;  ///< what the method fills
};

/// GetAcquiredData: into a new numpy array, or into the caller's array in place.
void BindGetAcquiredData(py::class_<PyLink>& cls) {
  cls.def(
      "GetAcquiredData",
      [](PyLink& s, py::object lngArray, py::object lngSize, py::object progress) -> py::object {
        // Checked before any array is made or request sent, so an unusable callback does not cost
        // a download.
        CallableArgument(progress, "progress");
        // A size alone may arrive in either parameter: GetAcquiredData(1024) puts it in lngArray,
        // GetAcquiredData(lngSize=1024) in lngSize. Both lead to a new array, and a number in both
        // places is refused below as ambiguous.
        if (lngArray.is_none() || IsInteger(lngArray)) {
          // A new array of lngSize values.
          if (!lngArray.is_none() && !lngSize.is_none()) {
            throw py::type_error("GetAcquiredData takes an array and a size, or a size alone");
          }
          const long long size = (lngArray.is_none() ? lngSize : lngArray).cast<long long>();
          CheckSize(size);
          // One-dimensional and not cleared; the download supplies the values. If Run throws, the
          // array is dropped with the exception and the caller never sees it.
          py::array_t<int32_t> out(static_cast<py::ssize_t>(size));
          // The raw span is taken before Run so that the lambda touches no Python object and needs
          // no interpreter state.
          std::span<int32_t> into(out.mutable_data(), static_cast<size_t>(size));
          s.Run(
              kExchange, [&](CcdLink& l) { l.GetAcquiredData(into, static_cast<int32_t>(size)); }, progress);
          return out;
        }
        // The caller's array, filled in place: the pieces go straight into its memory.
        Buffer b;
        // The buffer stays held until this function returns, through the whole of Run. An exporter
        // such as array.array refuses to be resized during that time, so the span cannot be left
        // pointing at memory that has moved.
        const std::span<int32_t> into = Int32Elements(b, lngArray);
        const long long size = lngSize.is_none() ? static_cast<long long>(into.size()) : lngSize.cast<long long>();
        CheckSize(size);
        // The cast is sound only because CheckSize has already ruled out negative sizes. A (3, 4)
        // array holds 12 values: lngSize=10 is accepted, lngSize=13 is refused before anything is
        // sent.
        if (static_cast<unsigned long long>(size) > into.size()) {
          throw py::value_error("lngArray holds " + std::to_string(into.size()) + " values; lngSize asks for " +
                                std::to_string(size));
        }
        s.Run(
            kExchange, [&](CcdLink& l) { l.GetAcquiredData(into, static_cast<int32_t>(size)); }, progress);
        // Returns the same object, not a copy, so its shape is kept and the call can be used in an
        // expression.
        return lngArray;
      },
      py::arg("lngArray") = py::none(), py::arg("lngSize") = py::none(), py::kw_only(),
      py::arg("progress") = py::none(),
      R"(GetAcquiredData(lngSize) -> new numpy.ndarray of lngSize int32 values
GetAcquiredData(lngArray, lngSize=None) -> lngArray, filled in place

lngArray: a writable, C-contiguous int32 array of any shape (e.g. (height, width)); its memory
receives the values directly. lngSize defaults to its number of elements.
progress: a callable (done, total), called after each piece of this download (see also
AcquiredDataProgress). An exception it raises ends the download and leaves GetAcquiredData.)");
}

// The other camera methods' bindings: BindCameraMethods.
#include "CameraMethods.inc"

/// The two sockets of a link, for the few things a host asks of them.
struct SocketView {
  // Without this reference, a socket kept after its link was dropped, as in s =
  // CcdLink().mdssAnswer, would leave the raw pointer below dangling.
  py::object owner;  // the Python CcdLink, kept alive
  PyLink* link;
  // True selects the listening socket, false the data socket. The socket is looked up afresh in
  // With on each call, so no socket pointer is kept between calls.
  bool answer;

  template <class F>
  auto With(F f) {
    // The result is created first and assigned inside the lambda, so f must return a
    // default-constructible value and not void. That is why the LocalAddress binding returns a
    // dummy 0.
    decltype(f(std::declval<SocketComponent&>())) result{};
    link->Run(kPlain, [&](CcdLink& l) {
      auto s = answer ? l.mdssAnswer() : l.mdssData();
      // pybind11 turns this into a RuntimeError; the translator for LinkError does not come into
      // it.
      if (!s) throw std::runtime_error("the link has no such socket");
      result = f(*s);
    });
    return result;
  }
};

constexpr const char* kClassDoc = R"(One end of a camera link.

In the client role (the default) every camera method is a remote call to a server: Connect first.
In the server role (Client = False, then Serve) the object runs the camera through its driver and
answers one client at a time.

Methods and properties have the names of the C++ class, so its documentation applies one to one.
Inputs are arguments; outputs are returned: one value, or a tuple in parameter order. Failures
raise ccdlink.LinkError with .number and .description.

Waits release the GIL. On the main thread, Ctrl-C ends a wait within about 0.05 s and raises
KeyboardInterrupt; a reply still owed for the interrupted request is taken in first (until
ResponseTimeout seconds have passed since the request, or a second Ctrl-C; else the connection is
closed), so that the next call gets its own reply. One object serves one call at a time: a call from another thread waits
for the current one to end.

driver: for the server role, "sim" (a simulated camera), the path of the driver library, or a
CameraDriver (SimulatedCamera, LibraryDriver). The default is the library "atmcd32d.dll".)";

}  // namespace
}  // namespace ccdlink::python

using namespace ccdlink;
using namespace ccdlink::python;

PYBIND11_MODULE(_ccdlink, m) {
  m.doc() = "CcdLink: drive a cooled CCD camera on this computer or on another one over TCP/IP.";
  RememberMainThread();

  // Called by the package rather than by users. release() hands the argument's reference over to
  // the global, and the class set before loses the one that was held for it.
  m.def(
      "_set_error_class",
      [](py::object cls) {
        Py_XDECREF(gLinkErrorClass);
        gLinkErrorClass = cls.release().ptr();
      },
      "Sets the class of the errors raised for LinkError.");
  // Only LinkError is caught. Any other exception leaves the rethrow and goes on to pybind11's
  // next translator, so the standard conversions keep working.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const LinkError& e) {
      // Numbers as unsigned 32-bit values: coded errors read 0x8004xxxx.
      const auto number = static_cast<uint32_t>(e.Number());
      PyObject* cls = gLinkErrorClass ? gLinkErrorClass : PyExc_RuntimeError;
      py::tuple args = py::make_tuple(number, e.Description());
      // A tuple as the value is unpacked into constructor arguments, so the class is called as
      // cls(number, description) and has to accept those two.
      PyErr_SetObject(cls, args.ptr());
    }
  });

  BindDrivers(m);
  BindAcquisition(m);

  py::class_<SocketView>(m, "Socket", "One of a link's two sockets (mdssAnswer listens, mdssData carries the data).")
      .def(
          "ListeningPort", [](SocketView& s) { return s.With([](SocketComponent& c) { return c.ListeningPort(); }); },
          "The port listened on, once listening (useful with port 0); 0 otherwise.")
      .def(
          "PeerAddress", [](SocketView& s) { return s.With([](SocketComponent& c) { return c.PeerAddress(); }); },
          "Numeric address of the peer of the data connection; empty when none.")
      .def(
          "LocalAddress",
          [](SocketView& s, const std::string& address) {
            const std::string text = TextArgument(address, "address");
            s.With([&](SocketComponent& c) {
              c.LocalAddress(text);
              return 0;
            });
          },
          py::arg("address"), "Local address to listen on (empty: all interfaces); set before Serve.");

  py::class_<PyLink> cls(m, "CcdLink", kClassDoc);
  // The factory hands a new PyLink to pybind11, whose holder owns it from then on and deletes it
  // with the Python object.
  cls.def(py::init([](py::object driver) { return new PyLink(DriverFrom(driver)); }), py::arg("driver") = py::none());

  // Properties.
  cls.def_property(
      "Client",
      [](PyLink& s) {
        bool v = false;
        s.Run(kPlain, [&](CcdLink& l) { v = l.Client(); });
        return v;
      },
      [](PyLink& s, bool v) { s.Run(kPlain, [&](CcdLink& l) { l.Client(v); }); },
      "The role: True for client (the default), False for server.");
  cls.def_property_readonly(
      "Connected",
      [](PyLink& s) {
        bool v = false;
        s.Run(kPlain, [&](CcdLink& l) { v = l.Connected(); });
        return v;
      },
      "True while the data connection is open.");
  cls.def_property(
      "Directory",
      [](PyLink& s) {
        std::string v;
        s.Run(kPlain, [&](CcdLink& l) { v = l.Directory(); });
        return v;
      },
      [](PyLink& s, const std::string& v) {
        const std::string text = TextArgument(v, "Directory");
        s.Run(kPlain, [&](CcdLink& l) { l.Directory(text); });
      },
      "Directory of the driver's files, given to the driver when a server initialises it.");
  cls.def_property(
      "ResponseTimeout",
      [](PyLink& s) {
        int32_t v = 0;
        s.Run(kPlain, [&](CcdLink& l) { v = l.ResponseTimeout(); });
        return v;
      },
      [](PyLink& s, int32_t v) { s.Run(kPlain, [&](CcdLink& l) { l.ResponseTimeout(v); }); },
      "Seconds that a client waits for each reply (default 5).");
  cls.def_property(
      "PipelineDepth",
      [](PyLink& s) {
        int32_t v = 0;
        s.Run(kPlain, [&](CcdLink& l) { v = l.PipelineDepth(); });
        return v;
      },
      [](PyLink& s, int32_t v) { s.Run(kPlain, [&](CcdLink& l) { l.PipelineDepth(v); }); },
      "Piece requests of GetAcquiredData kept in flight (1 to 256, default 1: one after the other). More\n"
      "are used with a server that answers every request it receives (this version's), which the first\n"
      "download on a connection finds out; with another, downloads go one after the other.");
  cls.def_property(
      "BulkDownload",
      [](PyLink& s) {
        bool v = false;
        s.Run(kPlain, [&](CcdLink& l) { v = l.BulkDownload(); });
        return v;
      },
      [](PyLink& s, bool v) { s.Run(kPlain, [&](CcdLink& l) { l.BulkDownload(v); }); },
      "Whether GetAcquiredData takes the image in one request, in frames of up to 4 MiB (default False).\n"
      "Only a server of this version sends bulk, which the first download on a connection asks in a way\n"
      "any server answers as usual; with another, downloads go in pieces, told once through Notice.");
  cls.def_property(
      "FrameTimeout",
      [](PyLink& s) {
        int32_t v = 0;
        s.Run(kPlain, [&](CcdLink& l) { v = l.FrameTimeout(); });
        return v;
      },
      [](PyLink& s, int32_t v) { s.Run(kPlain, [&](CcdLink& l) { l.FrameTimeout(v); }); },
      "Server role: seconds within which a begun request must be complete, else the client is cut off\n"
      "(0, the default: no limit).");
  cls.def_property(
      "IdleTimeout",
      [](PyLink& s) {
        int32_t v = 0;
        s.Run(kPlain, [&](CcdLink& l) { v = l.IdleTimeout(); });
        return v;
      },
      [](PyLink& s, int32_t v) { s.Run(kPlain, [&](CcdLink& l) { l.IdleTimeout(v); }); },
      "Server role: seconds without a request after which the client is cut off (0, the default: never).");
  cls.def_property(
      "MaxImageValues",
      [](PyLink& s) {
        int32_t v = 0;
        s.Run(kPlain, [&](CcdLink& l) { v = l.MaxImageValues(); });
        return v;
      },
      [](PyLink& s, int32_t v) { s.Run(kPlain, [&](CcdLink& l) { l.MaxImageValues(v); }); },
      "Server role: the largest image, in values, a request may ask the server to store (1 or more;\n"
      "default 2147483647, no limit but memory).");
  // Takes self as a py::object rather than a PyLink& because SocketView has to hold a reference to
  // the Python object as well as the pointer inside it.
  cls.def_property_readonly(
      "mdssAnswer",
      [](py::object self) {
        return SocketView{self, &self.cast<PyLink&>(), true};
      },
      "The listening socket.");
  cls.def_property_readonly(
      "mdssData",
      [](py::object self) {
        return SocketView{self, &self.cast<PyLink&>(), false};
      },
      "The data socket.");
  cls.def_property(
      "Driver", [](PyLink& s) { return s.DriverObject(); },
      [](PyLink& s, py::object driver) {
        // The argument is converted before Run, so one that cannot be turned into a driver raises
        // while the old driver is still in place. The swap itself happens inside Run and so waits
        // its turn behind a call in progress on another thread.
        auto d = DriverFrom(driver);
        s.Run(kPlain, [&](CcdLink&) { s.SetDriver(std::move(d)); });
      },
      "The camera driver that the server role calls.");

  // Camera methods, made from the command list.
  BindCameraMethods(cls);
  // Bound by hand next to the generated methods: both outputs are locals that the C++ call fills
  // by reference, and they come back as a tuple in parameter order.
  cls.def(
      "GetTemperatureReading",
      [](PyLink& s) {
        int32_t lngTemperature = 0;
        int32_t lngTempStatus = 0;
        s.Run(kExchange, [&](CcdLink& l) { l.GetTemperatureReading(lngTemperature, lngTempStatus); });
        return py::make_tuple(lngTemperature, lngTempStatus);
      },
      R"(GetTemperatureReading() -> (lngTemperature, lngTempStatus)

GetTemperature's exchange with every temperature state taken as a state rather than raised:
the temperature as the camera reports it, with the cooler off too, and the state's code
(20034 cooler off, 20035 not stabilized, 20036 stabilized, 20037 not reached, ...).)");

  // Link methods.
  cls.def(
      "Serve",
      [](PyLink& s, long long port, py::kwargs handlers) {
        // py::kwargs accepts any keyword, so a misspelt or wrongly cased handler, such as log for
        // Log, would be dropped without a word if it were not refused here. This runs before the
        // port is opened.
        for (auto item : handlers) {
          const auto name = item.first.cast<std::string>();
          if (name != "Log" && name != "Connected" && name != "Disconnected" && name != "Idle" && name != "Busy") {
            throw py::type_error("Serve() got an unexpected keyword argument '" + name + "'");
          }
        }
        const int16_t p = WirePort(port);
        // Serve is called on PyLink itself, not through Run as the other link methods are, because
        // Python handlers have to run while it is in progress.
        s.Serve(p, s.HandlersFor(handlers));
      },
      py::arg("intPort"),
      R"(Serve(intPort, *, Log=None, Connected=None, Disconnected=None, Idle=None, Busy=None)

Serves the camera on a TCP port (0 lets the system choose; see mdssAnswer.ListeningPort()) until
StopServing is called, from a handler or from another thread, or Ctrl-C on the main thread. Set
Client = False first. The handlers are Python callables of the events (Log takes the message);
those not given come from the sink attached with Events. They run on the serving thread; one that
raises ends serving, and its exception leaves Serve.)");
  cls.def(
      "Connect",
      [](PyLink& s, std::string address, long long port, int32_t timeout) {
        address = TextArgument(std::move(address), "strAddress");
        int16_t p = WirePort(port);
        // The address and port are converted before this point, so a port out of range raises
        // ValueError without touching the link.
        s.Run(Kind::Connect, [&](CcdLink& l) { l.Connect(address, p, timeout); });
      },
      py::arg("strAddress"), py::arg("intPort"), py::arg("lngTimeout") = 5,
      "Connect(strAddress, intPort, lngTimeout=5): opens the connection to a server and waits up to lngTimeout "
      "seconds for it (0: does not wait). A refused or failed attempt ends the wait at once with the socket's error.");
  cls.def(
      "Disconnect", [](PyLink& s) { s.Run(kPlain, [](CcdLink& l) { l.Disconnect(); }); }, "Disconnect()");
  cls.def(
      "SendData",
      [](PyLink& s, py::object data, py::object size) {
        // The data is copied before Run, so the caller's buffer is no longer in use while the
        // bytes are being sent, and another thread may change it.
        BoundedArray<uint8_t> bytes(0, BytesOf(data, "data"));
        int32_t n = size.is_none() ? static_cast<int32_t>(bytes.size()) : size.cast<int32_t>();
        s.Run(kExchange, [&](CcdLink& l) { l.SendData(bytes, n); });
      },
      py::arg("data"), py::arg("lngMsgSize") = py::none(),
      "SendData(data, lngMsgSize=None): puts raw bytes on the data connection, all of data.");
  cls.def(
      "IsDotAddress",
      [](PyLink& s, const std::string& address) {
        const std::string text = TextArgument(address, "szAddress");
        bool v = false;
        s.Run(kPlain, [&](CcdLink& l) { v = l.IsDotAddress(text); });
        return v;
      },
      py::arg("szAddress"), "IsDotAddress(szAddress) -> True for a dotted numeric IPv4 address");

  // Extensions.
  cls.def("StopServing", &PyLink::StopServing,
          "Ends Serve: it closes both sockets and returns. Callable from the handlers and from any thread.");
  cls.def("AcquiredDataProgress", &PyLink::SetProgress, py::arg("callback"),
          "AcquiredDataProgress(callback): callback(done, total) after each piece of every GetAcquiredData; None "
          "for none.");
  cls.def(
      "Events",
      [](PyLink& s, py::object sink) {
        // None becomes an empty py::object, so PyLink can test for no sink with a null check and
        // does not look for handlers on None.
        s.Run(kPlain, [&](CcdLink&) { s.SetEventSink(sink.is_none() ? py::object() : sink); });
      },
      py::arg("sink"),
      "Events(sink): an object whose methods Log(message), Connected(), Disconnected(), Idle() and Busy() (any of "
      "them) handle the events of Serve; None detaches it.");
  // Entering a with block neither connects nor serves; it only gives the object its name. The
  // connection is closed on the way out.
  cls.def("__enter__", [](py::object self) { return self; });
  cls.def("__exit__", [](PyLink& s, py::args) {
    s.Run(kPlain, [](CcdLink& l) { l.Disconnect(); });
    // False tells Python not to swallow an exception raised in the with block.
    return false;
  });
}
