// The command line's acquisition recipe for Python: the same options with the same ranges and
// errors, the same set-up, time limit, download, header and files. Camera.acquire (camera.py)
// turns its keywords into the command line's options and calls _acquire here; Frame.save
// writes through the same writers.

#include "Acquire.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AcquireOptions.h"
#include "Acquisition.h"
#include "ErrorText.h"
#include "HeaderCards.h"
#include "Link.h"
#include "Options.h"
#include "OutputFiles.h"
#include "PixelBuffer.h"

namespace ccdlink::python {
namespace {

using tools::Frame;

/// How an acquisition was taken, without its values: what a numpy frame carries along so that
/// it can give its header and be saved as the command line saves it.
struct FrameInfo {
  Frame shape;  ///< values empty
};

/// The shape of the numpy array of a frame: (W,) for a spectrum, (rows, W) for tracks and
/// images, and the frames of a series first.
std::vector<py::ssize_t> ArrayShape(const Frame& f) {
  std::vector<py::ssize_t> shape;
  if (f.frames > 1) shape.push_back(f.frames);
  if (f.height > 1 || !f.spectral) shape.push_back(f.height);
  shape.push_back(f.width);
  return shape;
}

/// The frame's values handed to numpy without a copy: the array owns them.
py::array_t<int32_t> ArrayOf(Frame& f) {
  auto* values = new tools::PixelBuffer(std::move(f.values));
  py::capsule owner(values, [](void* p) { delete static_cast<tools::PixelBuffer*>(p); });
  return py::array_t<int32_t>(ArrayShape(f), values->data(), owner);
}

py::object CardValue(const tools::HeaderCard& c) {
  if (const auto* i = std::get_if<int64_t>(&c.value)) return py::int_(*i);
  // As the file writes it: 0.3, not the single's 0.30000001192092896.
  if (const auto* f = std::get_if<float>(&c.value)) return py::float_(std::stod(tools::SingleText(*f)));
  if (const auto* d = std::get_if<double>(&c.value)) return py::float_(*d);
  return py::str(std::get<std::string>(c.value));
}

py::list Cards(const Frame& f) {
  std::vector<std::string> warnings;
  py::list cards;
  for (const auto& c : tools::HeaderCards(f, warnings)) cards.append(py::make_tuple(c.key, CardValue(c), c.comment));
  return cards;
}

py::dict Fields(const Frame& f) {
  const tools::FrameInfo& i = f.info;
  py::dict d;
  d["exposure"] = i.exposure;
  d["temperature"] = i.temperature ? py::object(py::int_(*i.temperature)) : py::none();
  d["temperature_code"] = i.temperatureCode ? py::object(py::int_(*i.temperatureCode)) : py::none();
  d["date"] = i.dateObs;
  d["date_end"] = i.dateEnd;
  d["read_mode"] = i.readMode;
  d["hbin"] = i.hbin;
  d["vbin"] = i.vbin;
  d["accumulations"] = i.accumulations;
  d["detector"] = py::make_tuple(i.detectorWidth, i.detectorHeight);
  d["frames"] = f.frames;
  d["frame_times"] = i.frameTimes;
  d["kinetic_cycle"] =
      i.kineticCycle ? py::object(py::float_(std::stod(tools::SingleText(*i.kineticCycle)))) : py::none();
  if (i.columns && i.rows) {
    d["region"] =
        py::make_tuple(py::make_tuple(i.columns->first, i.columns->last), py::make_tuple(i.rows->first, i.rows->last));
  } else {
    d["region"] = py::none();
  }
  py::list tracks;
  for (const auto& t : i.tracks) tracks.append(py::make_tuple(t.first, t.last));
  d["tracks"] = tracks;
  d["track_center"] = i.trackCenter > 0 ? py::object(py::int_(i.trackCenter)) : py::none();
  d["track_height"] = i.trackHeight > 0 ? py::object(py::int_(i.trackHeight)) : py::none();
  return d;
}

/// A Python error raised inside a callback of the recipe, kept until the GIL is held again.
struct CallbackError {
  std::optional<py::error_already_set> error;
  tools::Cancellation* cancel = nullptr;
  /// Calls the callable with the GIL; an exception it raises is kept and stops the acquisition.
  template <class... Args>
  void Call(const py::object& callable, Args... args) {
    if (!callable || callable.is_none()) return;
    py::gil_scoped_acquire gil;
    if (error) return;
    try {
      callable(args...);
    } catch (py::error_already_set& e) {
      error = std::move(e);
      // Stops the work under way as a second Ctrl-C would: the camera is aborted, nothing kept.
      cancel->Request();
      cancel->Request();
    }
  }
};

/// While an acquisition runs on the main thread, Ctrl-C is a request to the recipe, as it is
/// on the command line (the first lets a download finish, the second stops it), instead of a
/// KeyboardInterrupt that would leave the camera exposing.
class InterruptsToCancellation {
 public:
  explicit InterruptsToCancellation(tools::Cancellation& cancel) {
    if (!OnMainThread()) return;
    signal_ = py::module_::import("signal");
    const py::object sigint = signal_.attr("SIGINT");
    auto handler = py::cpp_function([&cancel](py::args) {
      if (const char* notice = cancel.Request()) {
        py::module_::import("sys").attr("stderr").attr("write")(std::string("ccdlink: ") + notice + "\n");
      }
    });
    previous_ = signal_.attr("signal")(sigint, handler);
    // A handler not set from Python reads as None: Python's own is put back then.
    if (previous_.is_none()) previous_ = signal_.attr("default_int_handler");
  }
  ~InterruptsToCancellation() {
    if (!signal_) return;
    try {
      signal_.attr("signal")(signal_.attr("SIGINT"), previous_);
    } catch (py::error_already_set&) {
    }
  }
  InterruptsToCancellation(const InterruptsToCancellation&) = delete;
  InterruptsToCancellation& operator=(const InterruptsToCancellation&) = delete;

 private:
  py::object signal_, previous_;
};

/// The files of one acquisition, as the command line writes them; what failed is named.
class Files {
 public:
  Files(const std::vector<std::string>& outs, bool overwrite, tools::SeriesPlan plan)
      : outputs_(std::make_unique<tools::OutputFiles>(outs, overwrite, plan)) {}
  void Into(tools::AcquireHooks& hooks, const tools::Cancellation& cancel) {
    if (outputs_->empty()) return;
    hooks.downloadBegins = [this](const Frame& shape) { outputs_->Begin(shape, warnings); };
    hooks.frameArrived = [this, &cancel](const Frame& f, int32_t k) { return outputs_->Take(f, k, cancel, warnings); };
  }
  void Finish(const Frame& frame, tools::Cancellation& cancel) {
    if (outputs_->empty()) return;
    cancel.Finishing("finishing the files; Ctrl-C again to abort");
    outputs_->Finish(frame, cancel, warnings);
    report = outputs_->Commit(warnings, &frame);
  }
  std::unique_ptr<tools::OutputFiles> outputs_;
  std::vector<std::string> warnings;
  tools::WriteReport report;
};

py::dict ReportOf(const Files& files) {
  py::dict d;
  d["written"] = files.report.written;
  d["failures"] = files.report.failures;
  d["rescue"] = files.report.rescue;
  d["rescue_failure"] = files.report.rescueFailure;
  d["warnings"] = files.warnings;
  return d;
}

/// One acquisition or a timed series, through the recipe: a list of (array, info, report).
py::list Acquire(PyLink& link, const std::vector<std::string>& args, py::object exposing, py::object downloading,
                 py::object waiting) {
  tools::OptionSet o;
  tools::DeclareAcquireOptions(o);
  tools::DeclareSeriesOptions(o);
  o.Value("out", true).Flag("overwrite");
  tools::AcquireSettings settings;
  tools::SeriesSettings series;
  std::vector<std::string> outs;
  try {
    o.Parse(args);
    settings = tools::ParseAcquireSettings(o);
    series = tools::ParseSeriesSettings(o);
    outs = o.All("out");
  } catch (const tools::UsageError& e) {
    throw py::value_error(e.what());
  }
  const bool timed = series.count != 1 || o.Has("every");
  const bool overwrite = o.Has("overwrite");
  for (const auto& out : outs) {
    if (timed && out.find("{n}") == std::string::npos) {
      throw py::value_error("--out " + out + ": each acquisition of the series would replace it: put {n} in the name");
    }
  }

  tools::Cancellation cancel;
  CallbackError callbacks{std::nullopt, &cancel};
  std::vector<Frame> frames;
  std::vector<std::unique_ptr<Files>> files;
  std::optional<std::string> usage;
  bool interrupted = false;
  try {
    // Checked before the camera is touched, as on the command line.
    files.push_back(std::make_unique<Files>(outs, overwrite, tools::PlanOf(settings)));
  } catch (const tools::UsageError& e) {
    throw py::value_error(e.what());
  }
  {
    InterruptsToCancellation interrupts(cancel);
    link.Run(PyLink::Kind::Exchange, [&](CcdLink& l) {
      tools::AcquireHooks hooks;
      hooks.cancel = &cancel;
      hooks.exposing = [&](double elapsed, double expected) { callbacks.Call(exposing, elapsed, expected); };
      hooks.downloading = [&](int32_t done, int32_t total) { callbacks.Call(downloading, done, total); };
      try {
        if (!timed) {
          files.back()->Into(hooks, cancel);
          frames.push_back(tools::Acquire(l, settings, hooks));
          files.back()->Finish(frames.back(), cancel);
          return;
        }
        tools::SeriesHooks seriesHooks;
        seriesHooks.hooksFor = [&](int32_t i) {
          if (i > 0) files.push_back(std::make_unique<Files>(outs, overwrite, tools::PlanOf(settings)));
          tools::AcquireHooks h = hooks;
          files.back()->Into(h, cancel);
          return h;
        };
        seriesHooks.taken = [&](int32_t, Frame& frame) {
          files.back()->Finish(frame, cancel);
          frames.push_back(std::move(frame));
        };
        seriesHooks.waiting = [&](double remaining) { callbacks.Call(waiting, remaining); };
        tools::AcquireSeries(l, settings, series, hooks, seriesHooks);
      } catch (const tools::Interrupted&) {
        interrupted = true;
      } catch (const tools::UsageError& e) {
        usage = e.what();
      }
    });
  }
  if (callbacks.error) throw std::move(*callbacks.error);
  if (usage) throw py::value_error(*usage);
  if (interrupted) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }

  py::list results;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto info = std::make_unique<FrameInfo>();
    Frame& f = frames[i];
    info->shape.width = f.width;
    info->shape.height = f.height;
    info->shape.frames = f.frames;
    info->shape.spectral = f.spectral;
    info->shape.info = f.info;
    py::array_t<int32_t> array = ArrayOf(f);
    results.append(
        py::make_tuple(array, py::cast(info.release(), py::return_value_policy::take_ownership), ReportOf(*files[i])));
  }
  return results;
}

/// Frame.save: the values (as acquired, or changed by the caller) with the acquisition's header,
/// through the command line's writers and its rules for the file.
py::dict Save(const FrameInfo& info, py::array_t<int32_t, py::array::c_style | py::array::forcecast> values,
              const std::string& path, bool overwrite) {
  const Frame& shape = info.shape;
  const std::size_t expected = shape.FrameValues() * static_cast<std::size_t>(std::max(1, shape.frames));
  if (static_cast<std::size_t>(values.size()) != expected) {
    throw py::value_error("this array holds " + std::to_string(values.size()) + " values, the acquisition " +
                          std::to_string(expected) + ": a part of a frame is saved with numpy, not with its header");
  }
  Frame f;
  f.width = shape.width;
  f.height = shape.height;
  f.frames = shape.frames;
  f.spectral = shape.spectral;
  f.info = shape.info;
  f.values = tools::PixelBuffer(expected);
  std::copy_n(values.data(), expected, f.values.data());
  tools::SeriesPlan plan{1, true};  // a file of the frame as it is, whatever its name
  std::unique_ptr<Files> files;
  try {
    files = std::make_unique<Files>(std::vector<std::string>{path}, overwrite, plan);
  } catch (const tools::UsageError& e) {
    throw py::value_error(e.what());
  }
  {
    py::gil_scoped_release nogil;
    tools::Cancellation cancel;
    files->outputs_->Write(f, cancel, files->warnings);
    files->report = files->outputs_->Commit(files->warnings, nullptr);
  }
  if (!files->report.failures.empty()) throw py::value_error("cannot write " + files->report.failures.front());
  return ReportOf(*files);
}

}  // namespace

void BindAcquisition(py::module_& m) {
  py::class_<FrameInfo>(m, "_FrameInfo", "How an acquisition was taken (the recipe's header), without its values.")
      .def("cards", [](const FrameInfo& i) { return Cards(i.shape); })
      .def("fields", [](const FrameInfo& i) { return Fields(i.shape); })
      .def("save", &Save, py::arg("values"), py::arg("path"), py::arg("overwrite"));
  m.def("_acquire", &Acquire, py::arg("link"), py::arg("args"), py::arg("exposing") = py::none(),
        py::arg("downloading") = py::none(), py::arg("waiting") = py::none(),
        "Runs the command line's acquisition with its options; a list of (array, info, report).");
  m.def("_turned_away_text", [] { return std::string(tools::TurnedAwayText()); });
  m.def("_format_error", [](uint32_t number, const std::string& description) {
    return tools::FormatError(LinkError(static_cast<int32_t>(number), description));
  });
}

}  // namespace ccdlink::python
