/*
 * Turns a command line into one run of ccdlink and an exit status. RunClient reads the options
 * before the command into an Endpoint, RunCommand picks the command, and the Run functions check
 * what they can of their arguments before WithSession connects, so most mistakes in typing are
 * told without a server. Failures travel as exceptions up to RunClient, which turns them into a
 * message and a status. The signal handler, the waits and the file writing share userInterrupt, so
 * CatchInterrupt has to run before any work that Ctrl-C should stop in an orderly way.
 */
#include "Client.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "AcquireOptions.h"
#include "Acquisition.h"
#include "ClientUsage.h"
#include "Cooling.h"
#include "Demo.h"
#include "ErrorText.h"
#include "Info.h"
#include "Methods.h"
#include "Options.h"
#include "OutputFiles.h"
#include "ProgressLine.h"
#include "System.h"
#include "Version.h"

namespace ccdlink::tools {
namespace {

// What Ctrl-C (or SIGTERM) requests. The handler is the only writer; the waits are handed it.
Cancellation userInterrupt;
// Found out once, in CatchInterrupt, so that the handler only has to read a bool. It stays false
// until then.
bool stderrIsTerminal = false;

// Runs as a signal handler. False once the work is stopping: one more ends the program at once.
bool OnInterrupt() {
  // On a terminal the notice starts with a line break, because an unfinished progress line may be
  // standing there.
  if (const char* notice = userInterrupt.Request()) {
    // Said at once, from the handler: the work goes on and may not print for a while.
    WriteErrorNow(stderrIsTerminal ? "\nccdlink: " : "ccdlink: ");
    WriteErrorNow(notice);
    WriteErrorNow("\n");
    return true;
  }
  // Without a notice the answer depends on whether the work has already been told to stop: if so,
  // false lets this signal end the program.
  return !userInterrupt.Requested();
}

// The terminal test comes before the handler is installed, since OnInterrupt may run at once and
// reads its result. RunAcquire also passes that result to its ProgressLine, so it calls this
// first.
void CatchInterrupt() {
  stderrIsTerminal = IsTerminal(stderr);
  CatchInterrupts(OnInterrupt);
}

// Arguments after "--" are not looked at: "x -h" asks for help, "-- -h" does not.
bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") return true;
    if (a == "--") break;
  }
  return false;
}

// Runs a command's work on a connected session. A call that fails once the server has closed
// the connection is told as that, not as the camera's or the link's error.
template <class Body>
int WithSession(const Endpoint& endpoint, Body body) {
  // Stands outside the try for two reasons: the constructor's own ConnectError passes up as it is,
  // and the session is still alive in the handler below, which asks it how the connection ended.
  ClientSession session(endpoint, userInterrupt);
  try {
    return body(session);
  } catch (const LinkError&) {
    if (session.ClosedByPeer()) throw ConnectError(session.ClosedText());
    throw;
  }
}

// "1024 x 256 values from 290 to 61234", or "20 frames of ...": what an acquisition without
// outputs tells.
std::string Summary(const Frame& frame) {
  // The results are iterators, hence the dereferencing below. The frame must hold at least one
  // value, as an empty range has no smallest or largest to point to.
  const auto [mn, mx] = std::minmax_element(frame.values.begin(), frame.values.end());
  std::string s = std::to_string(frame.width) + " x " + std::to_string(frame.height) + " values from " +
                  std::to_string(*mn) + " to " + std::to_string(*mx);
  return frame.frames > 1 ? std::to_string(frame.frames) + " frames of " + s : s;
}

// The files of one acquisition: taken as the frames come where they can be, the rest once all
// are in; each output that cannot be written is named, and when none can, the data go to a
// rescue file. Returns the exit status.
class AcquisitionFiles {
 public:
  AcquisitionFiles(std::unique_ptr<OutputFiles> outputs, ProgressLine& line) : outputs_(std::move(outputs)), line_(line) {}

  // The callbacks keep a pointer to this object, so it must stay alive and in place until the
  // acquisition that uses them has ended.
  AcquireHooks Hooks() {
    AcquireHooks hooks;
    hooks.cancel = &userInterrupt;
    hooks.exposing = [this](double elapsed, double expected) { line_.Exposing(elapsed, expected); };
    hooks.downloading = [this](int32_t done, int32_t total) { line_.Downloading(done, total); };
    // With no outputs these hooks stay unset and nothing is taken frame by frame; Finish then
    // reads the values from the frame itself.
    if (!outputs_->empty()) {
      hooks.downloadBegins = [this](const Frame& shape) { outputs_->Begin(shape, warnings_); };
      hooks.frameArrived = [this](const Frame& f, int32_t k) { return outputs_->Take(f, k, userInterrupt, warnings_); };
      hooks.discardWritten = outputs_->Streams();
    }
    return hooks;
  }

  // Ends the progress line first, so that the results start on a line of their own. Paths and the
  // summary go to stdout, warnings and failures to stderr, which lets a script read the names
  // alone.
  int Finish(const Frame& frame, const std::string& prefix) {
    line_.End();
    if (outputs_->empty()) {
      std::cout << prefix << Summary(frame) << "\n";
      PrintWarnings(warnings_);
      return 0;
    }
    // Set before the writing starts, so that a Ctrl-C arriving from here on is answered with this
    // text while the files are completed.
    userInterrupt.Finishing("finishing the files; Ctrl-C again to abort");
    outputs_->Finish(frame, userInterrupt, warnings_);
    // Commit follows Finish, as it reports on completed files. A frame whose values were discarded
    // as they were written can no longer be handed over whole, so null goes in its place.
    const WriteReport report = outputs_->Commit(warnings_, frame.discarded ? nullptr : &frame);
    for (const auto& path : report.written) std::cout << prefix << "wrote " << path << "\n";
    PrintWarnings(warnings_);
    for (const auto& failure : report.failures) std::cerr << "ccdlink: cannot write " << failure << "\n";
    if (!report.rescue.empty()) {
      std::cerr << "ccdlink: no output could be written; the data are kept in " << report.rescue << "\n";
      std::cout << prefix << "wrote " << report.rescue << "\n";
    } else if (!report.rescueFailure.empty()) {
      std::cerr << "ccdlink: no output could be written, nor a rescue file: " << report.rescueFailure << "\n";
    } else if (!report.failures.empty()) {
      std::cerr << "ccdlink: the other outputs are written\n";
    }
    // Seen at once where the output goes to a pipe or a file, as a series goes on.
    std::cout.flush();
    // A rescue file does not make up for a failed output: one entry in failures is enough for
    // status 1.
    return report.failures.empty() ? 0 : 1;
  }

 private:
  // Empties the list after printing, so that each warning is told once.
  static void PrintWarnings(std::vector<std::string>& warnings) {
    for (const auto& w : warnings) std::cerr << "ccdlink: warning: " << w << "\n";
    warnings.clear();
  }
  std::unique_ptr<OutputFiles> outputs_;
  // Not owned: in a series one line serves every acquisition, and it must outlive this object.
  ProgressLine& line_;
  // Filled by the hooks during the download and printed only in Finish, where the progress line
  // has already ended.
  std::vector<std::string> warnings_;
};

int RunAcquire(const Endpoint& endpoint, const std::vector<std::string>& args) {
  OptionSet o;
  DeclareAcquireOptions(o);
  DeclareSeriesOptions(o);
  o.Value("out", true).Flag("overwrite");
  o.Parse(args);
  if (!o.Operands().empty()) throw UsageError("acquire takes no arguments, only options (see ccdlink acquire --help)");
  const auto settings = ParseAcquireSettings(o);
  const auto series = ParseSeriesSettings(o);
  // A count of 0, which runs until Ctrl-C, is a series too, and --every makes one whatever the
  // count.
  const bool timed = series.count != 1 || o.Has("every");
  const std::vector<std::string> outs = o.All("out");
  const bool overwrite = o.Has("overwrite");
  if (timed) {
    for (const auto& out : outs) {
      if (out.find("{n}") == std::string::npos) {
        throw UsageError("--out " + out + ": each acquisition of the series would replace it: put {n} in the name");
      }
    }
  }
  CatchInterrupt();
  IgnoreFileSizeSignal();
  // Every output is checked, and its temporary file made, before the camera is touched (in a
  // series, before each acquisition).
  auto first = std::make_unique<OutputFiles>(outs, overwrite, PlanOf(settings));
  return WithSession(endpoint, [&](ClientSession& session) {
    ProgressLine line(stderrIsTerminal, settings.kinetics);
    if (!timed) {
      AcquisitionFiles files(std::move(first), line);
      const Frame frame = Acquire(session.Link(), settings, files.Hooks());
      const int status = files.Finish(frame, "");
      // A first Ctrl-C may have let the acquisition finish, so the files can be complete and the
      // status still 130. It replaces the status from Finish.
      if (userInterrupt.AnyRequest()) {
        std::cerr << "ccdlink: interrupted after the acquisition was " << (outs.empty() ? "taken" : "written") << "\n";
        return 130;
      }
      return status;
    }
    int status = 0;
    // Shared by the two hooks below: hooksFor makes the object for acquisition i and taken
    // finishes that same one, so they must alternate.
    std::unique_ptr<AcquisitionFiles> files;
    SeriesHooks seriesHooks;
    seriesHooks.hooksFor = [&](int32_t i) {
      // The first acquisition uses the outputs prepared before connecting. Later ones get a fresh
      // OutputFiles, so that {n} is resolved again once the earlier files exist.
      auto outputs = i == 0 ? std::move(first) : std::make_unique<OutputFiles>(outs, overwrite, PlanOf(settings));
      files = std::make_unique<AcquisitionFiles>(std::move(outputs), line);
      return files->Hooks();
    };
    seriesHooks.taken = [&](int32_t i, Frame& frame) {
      // For i = 2 this gives "acquisition 3 of 5: " with a count of 5, and "acquisition 3: " with
      // a count of 0.
      const std::string prefix = "acquisition " + std::to_string(i + 1) +
                                 (series.count > 0 ? " of " + std::to_string(series.count) : std::string()) + ": ";
      // Keeps the worst status: statuses 0, 1, 0 give 1, so a later success does not hide an
      // earlier failure.
      status = std::max(status, files->Finish(frame, prefix));
    };
    seriesHooks.waiting = [&](double remaining) { line.Waiting(remaining); };
    // Only the cancellation is set here; the hooks that concern files and progress come from
    // hooksFor.
    AcquireHooks hooks;
    hooks.cancel = &userInterrupt;
    const int32_t taken = AcquireSeries(session.Link(), settings, series, hooks, seriesHooks);
    line.End();
    if (userInterrupt.AnyRequest()) {
      std::cerr << "ccdlink: stopped after " << taken << " acquisition" << (taken == 1 ? "" : "s") << "\n";
      return 130;
    }
    return status;
  });
}

// Method arguments may be negative numbers: everything after METHOD belongs to it, so "call"
// looks for its help only there.
int RunCall(const Endpoint& endpoint, const std::vector<std::string>& args) {
  // The usage is printed in both cases, but a missing method name counts as a bad command line (2)
  // and a request for help as success (0).
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << CallUsage();
    return args.empty() ? 2 : 0;
  }
  const CommandRow* m = FindMethod(args[0]);
  if (!m) throw UsageError("no camera method named '" + args[0] + "' (ccdlink call --help lists them)");
  if (WantsHelp({args.begin() + 1, args.end()})) {
    std::cout << MethodUsage(*m);
    return 0;
  }
  ArgumentSlots slots;
  // Done before connecting, so that a malformed argument is reported without reaching the server.
  ParseArguments(*m, {args.begin() + 1, args.end()}, slots);
  return WithSession(endpoint, [&](ClientSession& session) {
    // The outputs land in the same slots that held the arguments, and FormatOutputs reads them
    // from there.
    m->invoke(session.Link(), slots);
    std::cout << FormatOutputs(*m, slots);
    return 0;
  });
}

int RunInfo(const Endpoint& endpoint, const std::vector<std::string>& args) {
  OptionSet o;
  o.Flag("json").Parse(args);
  if (!o.Operands().empty()) throw UsageError("info takes no arguments");
  return WithSession(endpoint, [&](ClientSession& session) {
    // The text is complete before any of it is printed, so a camera call that throws midway leaves
    // no half JSON object on stdout.
    std::cout << InfoText(session.Link(), o.Has("json"));
    return 0;
  });
}

int RunCool(const Endpoint& endpoint, const std::vector<std::string>& args) {
  OptionSet o;
  o.Flag("wait").Value("timeout").Parse(args);
  if (o.Operands().size() != 1) throw UsageError("cool takes one TARGET temperature, e.g. ccdlink cool -40");
  if (o.Has("timeout") && !o.Has("wait")) throw UsageError("--timeout applies to --wait only");
  // A wide first check that needs no camera: 150 is refused here, while -200 passes and is
  // measured against the camera's own range once connected.
  const auto target = static_cast<int32_t>(ParseInteger(o.Operands()[0], -300, 100, "TARGET"));
  const double timeout = ParseReal(o.Get("timeout", "0"), 0, 1e7, "--timeout");
  CatchInterrupt();
  return WithSession(endpoint, [&](ClientSession& session) {
    // The camera's own range, so that a typo is refused in its terms before anything is set.
    int32_t lowest = 0, highest = 0;
    session.Link().GetTemperatureRange(lowest, highest);
    // Called for its check alone; the value is already in target.
    ParseInteger(o.Operands()[0], lowest, highest, "TARGET");
    const bool stable = Cool(session.Link(), target, o.Has("wait"), timeout, IsTerminal(stdout), userInterrupt);
    if (!stable) {
      std::cerr << "ccdlink: the temperature did not stabilise within " << timeout << " s\n";
      return 1;
    }
    if (!o.Has("wait")) std::cout << "cooler on, target " << target << " C\n";
    return 0;
  });
}

int RunWarm(const Endpoint& endpoint, const std::vector<std::string>& args) {
  OptionSet o;
  o.Flag("wait").Value("timeout").Value("to").Parse(args);
  if (!o.Operands().empty()) throw UsageError("warm takes no arguments, only options (see ccdlink warm --help)");
  if ((o.Has("timeout") || o.Has("to")) && !o.Has("wait")) throw UsageError("--timeout and --to apply to --wait only");
  const double timeout = ParseReal(o.Get("timeout", "0"), 0, 1e7, "--timeout");
  // The default goes through the same parser as a typed value, as text.
  const auto target = static_cast<int32_t>(ParseInteger(o.Get("to", std::to_string(kWarmTarget)), -300, 100, "--to"));
  CatchInterrupt();
  return WithSession(endpoint, [&](ClientSession& session) {
    if (o.Has("wait")) {
      int32_t lowest = 0, highest = 0;
      session.Link().GetTemperatureRange(lowest, highest);
      ParseInteger(o.Get("to", std::to_string(kWarmTarget)), lowest, highest, "--to");
    }
    const bool reached = Warm(session.Link(), o.Has("wait"), target, timeout, IsTerminal(stdout), userInterrupt);
    // Printed before the result is looked at, because the cooler goes off after a time-out as
    // well.
    std::cout << "cooler off\n";
    if (!reached) {
      std::cerr << "ccdlink: the sensor did not reach " << target << " C within " << timeout << " s\n";
      return 1;
    }
    return 0;
  });
}

// The demo serves its own camera: the global --host and --port are not used.
int RunDemoCommand(const Endpoint&, const std::vector<std::string>& args) {
  // The unnamed Endpoint is there only to fit the function pointer in BuiltInCommand.
  OptionSet o;
  o.Value("dir").Value("detector");
  o.Parse(args);
  if (!o.Operands().empty()) throw UsageError("demo takes no arguments");
  DemoOptions d;
  d.directory = o.Get("dir", ".");
  // Without --detector, width and height keep the defaults of DemoOptions.
  if (const auto det = o.Get("detector")) std::tie(d.width, d.height) = ParsePair(*det, "--detector");
  CatchInterrupt();
  return RunDemo(d, userInterrupt);
}

// Unlike ClientCommand, run takes no Cancellation: the functions here reach userInterrupt
// directly.
struct BuiltInCommand {
  const char* name;
  const char* usage;
  int (*run)(const Endpoint&, const std::vector<std::string>&);
};

// Needs a non-empty rest, since it takes the first element as the command; RunClient has returned
// before this when there is none.
int RunCommand(const Endpoint& endpoint, const std::vector<std::string>& rest,
               const std::vector<ClientCommand>& more) {
  const std::string command = rest.front();
  const std::vector<std::string> args(rest.begin() + 1, rest.end());
  // Comes before the table because the help check there searches all the arguments, while "call"
  // does its own.
  if (command == "call") return RunCall(endpoint, args);

  const BuiltInCommand builtIn[] = {
      {"info", kInfoUsage, RunInfo},          {"cool", kCoolUsage, RunCool}, {"warm", kWarmUsage, RunWarm},
      {"acquire", kAcquireUsage, RunAcquire}, {"demo", kDemoUsage, RunDemoCommand},
  };
  for (const BuiltInCommand& c : builtIn) {
    if (command != c.name) continue;
    if (WantsHelp(args)) {
      std::cout << c.usage;
      return 0;
    }
    return c.run(endpoint, args);
  }
  // Searched after the built-in commands, so a built-in name wins over an added one.
  for (const ClientCommand& c : more) {
    if (command != c.name) continue;
    if (WantsHelp(args)) {
      std::cout << c.usage;
      return 0;
    }
    // The built-in commands do this themselves where they need it; an added command cannot reach
    // the handler, so it is installed for it.
    CatchInterrupt();
    return c.run(endpoint, args, userInterrupt);
  }
  throw UsageError("unknown command '" + command + "' (ccdlink --help lists them)");
}

}  // namespace

int RunClient(const std::vector<std::string>& argv, const std::vector<ClientCommand>& more) {
  try {
    OptionSet global;
    // Parsing stops at the first operand: "--host lab-pc info --json" leaves "info --json" in
    // Rest(), for the command to parse.
    global.Value("host")
        .Value("port")
        .Value("connect-timeout")
        .Value("response-timeout")
        .Flag("help")
        .Flag("version")
        .StopAtOperand();
    global.Alias('h', "help").Parse(argv);
    if (global.Has("version")) {
      std::cout << "ccdlink " << kVersion << "\n";
      return 0;
    }
    // An empty command line gets the same text as --help, but status 2.
    if (global.Has("help") || global.Rest().empty()) {
      std::cout << kClientUsage;
      return global.Has("help") ? 0 : 2;
    }
    Endpoint endpoint;
    endpoint.host = global.Get("host", endpoint.host);
    if (endpoint.host.empty()) throw UsageError("--host is empty");
    endpoint.port = ParsePort(global.Get("port", std::to_string(kDefaultPort)));
    // The bounds, in seconds, also keep the value well inside int32_t for the cast.
    endpoint.connectTimeout =
        static_cast<int32_t>(ParseInteger(global.Get("connect-timeout", "5"), 1, 3600, "--connect-timeout"));
    endpoint.responseTimeout =
        static_cast<int32_t>(ParseInteger(global.Get("response-timeout", "5"), 1, 3600, "--response-timeout"));
    return RunCommand(endpoint, global.Rest(), more);
  } catch (const UsageError& e) {
    std::cerr << "ccdlink: " << e.what() << "\n";
    return 2;
  } catch (const ConnectError& e) {
    std::cerr << "ccdlink: " << e.what() << "\n";
    return 1;
  } catch (const LinkError& e) {
    std::cerr << "ccdlink: " << FormatError(e) << "\n";
    return 1;
  } catch (const Interrupted&) {
    // 130 is the shell convention for a program ended by Ctrl-C, 128 plus signal number 2.
    std::cerr << "ccdlink: interrupted\n";
    return 130;
  } catch (const std::exception& e) {
    // Has to stay last: handlers are tried in order, and this one would take whatever derives from
    // std::exception.
    std::cerr << "ccdlink: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ccdlink::tools
