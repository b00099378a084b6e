// ccdlink-bench: the library's exchange rate, image download speed, CPU use and peak memory,
// measured over loopback side by side with two raw TCP references in the same run (and the C
// interface's client beside the C++ one); the same on
// fewer processors (two, two with one kept busy, one); and downloads through a relay that
// delays each byte, with piece requests in flight, beside raw TCP with as many.
//
//   ccdlink-bench [--rounds N] [--scalar N] [--sides A,B] [--idle SECONDS] [--quick]
//                 [--library-only] [--only PARTS]
//
// Every figure is the median and range of N interleaved rounds. The program reports; it never
// fails on a figure.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if CCDLINK_BENCH_C_INTERFACE
#include "CInterfaceBench.h"
#endif
#include "LibraryBench.h"
#include "Measure.h"
#include "Memory.h"
#include "RawReference.h"
#include "Relay.h"
#include "Rows.h"
#include "ZmqReference.h"

namespace ccdlink::bench {
namespace {

struct Options {
  int rounds = 5;
  int64_t scalarCount = 20000;
  std::vector<int32_t> sides{1024, 4096};
  double idleSeconds = 3;
  bool libraryOnly = false;  ///< leave out the references, for profiling the library
  bool quick = false;
  /// The parts to measure; empty: all of them.
  std::vector<std::string> only;
  /// The Windows build's benchmark, run under Wine for the Wine part; empty: no Wine part.
  std::string wine;
  bool Measures(const std::string& part) const {
    return only.empty() || std::find(only.begin(), only.end(), part) != only.end();
  }
};

const char* const kParts[] = {"loopback", "processors", "delay", "memory", "idle", "wine"};

void Usage() {
  std::fprintf(stderr,
               "usage: ccdlink-bench [--rounds N] [--scalar N] [--sides A,B,...] [--idle SECONDS] [--quick]\n"
               "                     [--library-only] [--only PARTS] [--wine EXE]\n"
               "  --rounds N      interleaved rounds per figure (default 5)\n"
               "  --scalar N      scalar exchanges per round (default 20000)\n"
               "  --sides A,B     images of A x A, B x B values to download (default 1024,4096)\n"
               "  --idle SECONDS  length of each idle CPU measurement (default 3)\n"
               "  --quick         tiny sizes, for a smoke run\n"
               "  --library-only  measure the library alone over loopback (for profiling it; no ratios)\n"
               "  --only A,B      measure these parts only: loopback, processors, delay, memory, idle, wine\n"
               "  --wine EXE      run the Windows build's ccdlink-bench-windows.exe under Wine beside the\n"
               "                  native references (scripts/bench.sh --wine builds it)\n");
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--quick") {
      o.quick = true;
      o.rounds = 2;
      o.scalarCount = 200;
      o.sides = {32, 64};
      o.idleSeconds = 0.3;
    } else if (a == "--wine" && hasValue) {
      o.wine = argv[++i];
    } else if (a == "--library-only") {
      o.libraryOnly = true;
    } else if (a == "--only" && hasValue) {
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string part = list.substr(at, comma - at);
        if (std::find(std::begin(kParts), std::end(kParts), part) == std::end(kParts)) return false;
        o.only.push_back(part);
        at = comma + 1;
      }
    } else if (a == "--rounds" && hasValue) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--scalar" && hasValue) {
      o.scalarCount = std::max(1LL, std::atoll(argv[++i]));
    } else if (a == "--idle" && hasValue) {
      o.idleSeconds = std::max(0.1, std::atof(argv[++i]));
    } else if (a == "--sides" && hasValue) {
      o.sides.clear();
      for (const char* p = argv[++i]; *p;) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 1 || v > 46340) return false;
        o.sides.push_back(static_cast<int32_t>(v));
        p = *end == ',' ? end + 1 : end;
      }
      if (o.sides.empty()) return false;
    } else {
      return false;
    }
  }
  return true;
}

/// One measured variant of a figure: its runs over the rounds.
struct Variant {
  std::string name;
  std::function<ExchangeRun()> measure;
  std::vector<ExchangeRun> runs;
};

/// Runs every variant once per round, rotating their order from round to round so that no
/// variant always runs first or last.
void RunInterleaved(std::vector<Variant>& variants, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < variants.size(); ++k) {
      Variant& v = variants[(k + static_cast<size_t>(r)) % variants.size()];
      v.runs.push_back(v.measure());
    }
  }
}

Summary Figure(const Variant& v, const std::function<double(const ExchangeRun&)>& f) {
  std::vector<double> xs;
  for (const ExchangeRun& run : v.runs) xs.push_back(f(run));
  return Summarise(xs);
}

void PrintRow(const char* label, const Summary& s, const char* unit, int decimals) {
  std::printf("  %-22s %12.*f %-8s [%.*f .. %.*f]\n", label, decimals, s.median, unit, decimals, s.min, decimals,
              s.max);
}

/// The variant of the C interface's client, measured beside the library's (the C++ client).
constexpr const char* kCInterface = "C interface";

/// Prints a figure for every variant and, when `ratios`, the ratios of the library's median (the
/// last variant) to each reference's: above 1 the library is the faster; and the C interface's
/// to the library's: above 1 the C interface is the faster.
void PrintFigure(const char* title, const std::vector<Variant>& variants,
                 const std::function<double(const ExchangeRun&)>& f, const char* unit, int decimals, bool ratios) {
  std::printf("%s\n", title);
  std::vector<Summary> s;
  for (const Variant& v : variants) {
    s.push_back(Figure(v, f));
    PrintRow(v.name.c_str(), s.back(), unit, decimals);
  }
  if (!ratios || variants.size() < 2 || variants.back().name != "library") return;
  for (size_t k = 0; k + 1 < variants.size(); ++k) {
    if (variants[k].name == kCInterface) {
      std::printf("  C interface / library %11.2fx\n", s.back().median > 0 ? s[k].median / s.back().median : 0);
      continue;
    }
    const double ratio = s[k].median > 0 ? s.back().median / s[k].median : 0;
    std::printf("  library / %-11s %12.2fx\n", variants[k].name.substr(0, variants[k].name.find(' ')).c_str(), ratio);
  }
}

void PrintCpuPerExchange(const std::vector<Variant>& variants) {
  std::printf("  CPU per exchange (median, µs):\n");
  for (const Variant& v : variants) {
    const Summary c = Figure(v, [](const ExchangeRun& r) { return 1e6 * r.clientCpu / r.exchanges; });
    const Summary s = Figure(v, [](const ExchangeRun& r) { return 1e6 * r.serverCpu / r.exchanges; });
    const Summary w = Figure(v, [](const ExchangeRun& r) { return 1e6 * r.seconds / r.exchanges; });
    std::printf("    %-22s client %6.1f  server %6.1f  (wall %6.1f)\n", v.name.c_str(), c.median, s.median, w.median);
  }
}

void PrintMemory(const MemoryFigures& m, int32_t side, const char* how) {
  const double mib = 1024.0 * 1024.0;
  const double image = 4.0 * side * side / mib;
  std::printf("\nPeak memory, GetAcquiredData %d x %d %s (client and server in processes of their own)\n", side, side,
              how);
  std::printf("  image data: %.1f MiB (the caller's array; the server's image store; the frame the camera keeps)\n",
              image);
  std::printf("  client: rise %7.1f MiB = array + %.1f MiB   (resident at start %.1f, peak %.1f)\n",
              (m.client.peak - m.client.atStart) / mib, (m.client.peak - m.client.atStart) / mib - image,
              m.client.atStart / mib, m.client.peak / mib);
  std::printf("  server: rise %7.1f MiB = store + camera's frame + %.1f MiB   (resident at start %.1f, peak %.1f)\n",
              (m.server.peak - m.server.atStart) / mib, (m.server.peak - m.server.atStart) / mib - 2 * image,
              m.server.atStart / mib, m.server.peak / mib);
  if (!m.exactPeak) std::printf("  (the high-water mark could not be reset: peaks include earlier use)\n");
}

/// Requests sent ahead on loopback: the library with PipelineDepth N beside raw TCP with N
/// requests in flight, for each depth.
void Pipelined(const Options& o, ClientObject& client, ServingObject& server) {
  const int32_t side = o.sides.front();
  const int32_t values = side * side;
  const double mb = 4.0 * values / 1e6;
  std::printf("\nGetAcquiredData %d x %d with piece requests in flight (loopback; %d rounds, medians)\n", side, side,
              o.rounds);
  std::printf("  %6s %14s %14s %8s\n", "depth", "library", "raw TCP", "/raw");
  client.Acquire(side);
  const int depths[] = {1, 8, 32};
  std::vector<Variant> v;
  for (const int depth : depths) {
    v.push_back({"library",
                 [&, depth] {
                   client.Link().PipelineDepth(depth);
                   return LibraryDownload(client, server, side);
                 },
                 {}});
    v.push_back({"raw", [=] { return RawDownload(RawMode::Blocking, values, depth); }, {}});
  }
  RunInterleaved(v, o.rounds);
  client.Link().PipelineDepth(1);
  const auto speed = [mb](const ExchangeRun& r) { return mb / r.seconds; };
  for (size_t k = 0; k < std::size(depths); ++k) {
    const double library = Figure(v[2 * k], speed).median, raw = Figure(v[2 * k + 1], speed).median;
    std::printf("  %6d %9.1f MB/s %9.1f MB/s %7.2fx\n", depths[k], library, raw, library / raw);
  }
}

/// The bound of a download that is not made of pieces: one raw TCP stream carrying the image,
/// and ZeroMQ sending it as one message, beside the library's pieces (one after the other, and
/// 32 in flight) and the library's bulk download (BulkDownload), all in the same rounds.
void WholeImage(const Options& o, ClientObject& client, ServingObject& server, int32_t side) {
  const int32_t values = side * side;
  const double mb = 4.0 * values / 1e6;
  client.Acquire(side);
  std::vector<Variant> v;
  v.push_back({"raw TCP stream", [=] { return RawStream(values); }, {}});
  if (HaveZmq()) v.push_back({"ZeroMQ one message", [=] { return ZmqOneMessage(values); }, {}});
  for (const int depth : {1, 32}) {
    v.push_back({depth == 1 ? "library, depth 1" : "library, depth 32",
                 [&, depth] {
                   client.Link().PipelineDepth(depth);
                   return LibraryDownload(client, server, side);
                 },
                 {}});
  }
  v.push_back({"library, bulk",
               [&] {
                 client.Link().PipelineDepth(1);
                 client.Link().BulkDownload(true);
                 ExchangeRun run = LibraryDownload(client, server, side);
                 client.Link().BulkDownload(false);
                 run.exchanges = 2;  // command 4 and the one bulk request
                 return run;
               },
               {}});
  RunInterleaved(v, o.rounds);
  client.Link().PipelineDepth(1);
  const auto speed = [mb](const ExchangeRun& r) { return mb / r.seconds; };
  std::printf("\nThe whole %d x %d image (%.1f MB) at once, the bound for a download not made of pieces\n", side, side,
              mb);
  if (!HaveZmq()) std::printf("  (ZeroMQ's row is left out: the benchmark was built without libzmq)\n");
  const double stream = Figure(v.front(), speed).median;
  for (const Variant& x : v) {
    const Summary s = Figure(x, speed);
    std::printf("  %-22s %9.1f MB/s [%.1f .. %.1f] %7.2fx the stream\n", x.name.c_str(), s.median, s.min, s.max,
                s.median / stream);
  }
}

void Loopback(const Options& o) {
  const int32_t largest = *std::max_element(o.sides.begin(), o.sides.end());
  if (!o.libraryOnly) {
    // The blocking reference pays this twice per exchange; the spinning one and a library wait
    // that spins do not, which is why the library is compared with the spinning one first.
    const WakeUp w = MeasureWakeUp(o.quick ? 20 : 400);
    std::printf(
        "\nWake-up over loopback (median): a thread blocked in recv sees a byte %.1f µs after it is sent,\n"
        "a thread spinning on recv %.1f µs after: %.1f µs of wake-up, paid twice per blocking exchange\n",
        w.blocked, w.spinning, w.blocked - w.spinning);
  }
  ServingObject server(largest);
  ClientObject client(server.Port());
#if CCDLINK_BENCH_C_INTERFACE
  // The C interface's client, with a serving object of its own (each serves one client).
  std::unique_ptr<ServingObject> cServer;
  std::unique_ptr<CClient> cClient;
  if (!o.libraryOnly) {
    cServer = std::make_unique<ServingObject>(largest);
    cClient = std::make_unique<CClient>(cServer->Port());
  }
#endif
  {
    std::vector<Variant> v;
    for (RawMode m : {RawMode::Spinning, RawMode::Blocking}) {
      if (o.libraryOnly) break;
      v.push_back({RawModeName(m), [m, &o] { return RawScalarExchanges(m, o.scalarCount); }, {}});
    }
#if CCDLINK_BENCH_C_INTERFACE
    if (cClient) v.push_back({kCInterface, [&] { return CScalarExchanges(*cClient, *cServer, o.scalarCount); }, {}});
#endif
    v.push_back({"library", [&] { return LibraryScalarExchanges(client, server, o.scalarCount); }, {}});
    RunInterleaved(v, o.rounds);
    char title[128];
    std::snprintf(title, sizeof title, "\nScalar exchanges (GetStatus, 30 bytes each way), %lld per round",
                  static_cast<long long>(o.scalarCount));
    PrintFigure(
        title, v, [](const ExchangeRun& r) { return r.exchanges / r.seconds; }, "/s", 0, true);
    PrintFigure(
        " time per exchange", v, [](const ExchangeRun& r) { return 1e6 * r.seconds / r.exchanges; }, "µs", 1, false);
    PrintCpuPerExchange(v);
  }

  for (int32_t side : o.sides) {
    const int32_t values = side * side;
    client.Acquire(side);
    std::vector<Variant> v;
    for (RawMode m : {RawMode::Spinning, RawMode::Blocking}) {
      if (o.libraryOnly) break;
      v.push_back({RawModeName(m), [m, values] { return RawDownload(m, values); }, {}});
    }
#if CCDLINK_BENCH_C_INTERFACE
    if (cClient) {
      cClient->Acquire(side);
      v.push_back({kCInterface, [&, side] { return CDownload(*cClient, *cServer, side); }, {}});
    }
#endif
    v.push_back({"library", [&, side] { return LibraryDownload(client, server, side); }, {}});
    RunInterleaved(v, o.rounds);
    const double mb = 4.0 * values / 1e6;
    char title[160];
    std::snprintf(title, sizeof title, "\nGetAcquiredData %d x %d (%.1f MB of image data, %d exchanges)", side, side,
                  mb, 1 + (values + 1023) / 1024);
    PrintFigure(
        title, v, [](const ExchangeRun& r) { return r.seconds; }, "s", 4, false);
    PrintFigure(
        " image data rate", v, [mb](const ExchangeRun& r) { return mb / r.seconds; }, "MB/s", 1, true);
    PrintCpuPerExchange(v);
    const Summary aside = Figure(v.back(), [](const ExchangeRun& r) { return r.aside; });
    std::printf(
        "  left out of the library's figures: the camera copying its frame into the server's store,\n"
        "  median %.4f s [%.4f .. %.4f] per call\n",
        aside.median, aside.min, aside.max);
  }
  if (o.libraryOnly) return;
  Pipelined(o, client, server);
  WholeImage(o, client, server, largest);
}

/// Median of a figure over a variant's runs.
double Median(const Variant& v, const std::function<double(const ExchangeRun&)>& f) { return Figure(v, f).median; }

/// Each row: the processors client and server share. Scalar exchanges and a download with the
/// references beside them; the spinning reference only for scalar exchanges, and time-limited,
/// since on a shared processor each of its exchanges can last a scheduler's time slice.
void Processors(const Options& o) {
  const int32_t side = o.quick ? 64 : 512;
  const int64_t scalars = o.quick ? o.scalarCount : std::max<int64_t>(1, o.scalarCount / 2);
  const double cap = o.quick ? 0.05 : 0.5;
  const double mb = 4.0 * side * side / 1e6;
  std::printf("\nProcessors that client and server share (%d rounds, medians; ratios above 1: the library is faster)\n",
              o.rounds);
  std::printf("  %-24s %-22s %10s %10s %10s %9s %9s\n", "row", "figure", "spinning", "blocking", "library", "/spinning",
              "/blocking");
  for (const RowSetting& setting : StandardRows()) {
    ProcessorRow row(setting);
    ServingObject server(side);
    ClientObject client(server.Port());
    client.Acquire(side);
    const auto rate = [](const ExchangeRun& r) { return r.exchanges / r.seconds; };
    const auto speed = [mb](const ExchangeRun& r) { return mb / r.seconds; };
    std::vector<Variant> scalar{
        {"blocking", [&] { return RawScalarExchanges(RawMode::Blocking, scalars, cap); }, {}},
        {"spinning", [&] { return RawScalarExchanges(RawMode::Spinning, scalars, cap); }, {}},
        {"library", [&] { return LibraryScalarExchanges(client, server, scalars, cap); }, {}},
    };
    std::vector<Variant> download{
        {"blocking", [&] { return RawDownload(RawMode::Blocking, side * side); }, {}},
        {"library", [&] { return LibraryDownload(client, server, side); }, {}},
    };
    RunInterleaved(scalar, o.rounds);
    RunInterleaved(download, o.rounds);
    const double b = Median(scalar[0], rate), sp = Median(scalar[1], rate), l = Median(scalar[2], rate);
    std::printf("  %-24s %-22s %10.0f %10.0f %10.0f %8.2fx %8.2fx\n", setting.name.c_str(), "GetStatus per second", sp,
                b, l, l / sp, l / b);
    const double db = Median(download[0], speed), dl = Median(download[1], speed);
    char what[40];
    std::snprintf(what, sizeof what, "%d x %d, MB/s", side, side);
    std::printf("  %-24s %-22s %10s %10.1f %10.1f %9s %8.2fx\n", "", what, "", db, dl, "", dl / db);
    std::fflush(stdout);
  }
}

/// A download through a relay that delays every byte by a fixed time each way, with 1, 8 and
/// 32 piece requests in flight, beside raw TCP with as many in flight and the bound of one
/// exchange after the other (pieces x round trip); then the client's CPU per scalar exchange
/// over the same link, beside the blocking reference's.
void Delayed(const Options& o) {
  struct Delay {
    double ms;     ///< one way
    int32_t side;  ///< image of side x side values
    int64_t scalars;
  };
  const std::vector<Delay> delays = o.quick ? std::vector<Delay>{{0.1, 128, 100}, {0.5, 128, 40}, {5, 64, 6}}
                                            : std::vector<Delay>{{0.1, 1024, 1000}, {0.5, 1024, 400}, {5, 512, 40}};
  const int depths[] = {1, 8, 32};
  const int rounds = std::min(o.rounds, 3);
  std::printf(
      "\nDownload over a link delayed each way (a relay on loopback; %d rounds, medians; stop-and-wait:\n"
      "pieces x the round trip that raw TCP measures over the relay, which adds its own wake-ups)\n",
      rounds);
  std::printf("  %-8s %-22s %6s %12s %12s %7s %15s %9s\n", "delay", "image", "depth", "library", "raw TCP", "/raw",
              "stop-and-wait", "/depth 1");
  std::vector<std::string> cpuLines;
  for (const Delay& delay : delays) {
    const auto oneWay = std::chrono::microseconds(static_cast<int64_t>(delay.ms * 1000));
    const int32_t values = delay.side * delay.side;
    const int32_t exchanges = 1 + (values + 1023) / 1024;
    const double mb = 4.0 * values / 1e6;
    ServingObject server(delay.side);
    DelayRelay relay(server.Port(), oneWay);
    ClientObject client(relay.Port());
    client.Acquire(delay.side);

    // The client's CPU while it waits out the delay, one scalar exchange after another; the
    // blocking reference's wall time per exchange is the link's round trip.
    std::vector<Variant> scalar{
        {"blocking", [&] { return RawScalarExchanges(RawMode::Blocking, delay.scalars, 1e9, RawLink{oneWay}); }, {}},
        {"library", [&] { return LibraryScalarExchanges(client, server, delay.scalars); }, {}},
    };
    RunInterleaved(scalar, rounds);
    const auto cpu = [](const ExchangeRun& r) { return 1e6 * r.clientCpu / r.exchanges; };
    const auto wall = [](const ExchangeRun& r) { return 1e6 * r.seconds / r.exchanges; };
    const double roundTrip = Median(scalar[0], wall);
    const double b = Median(scalar[0], cpu), l = Median(scalar[1], cpu);
    char line[200];
    std::snprintf(line, sizeof line, "  %-8.1f %14.1f µs %14.1f µs %9.2fx   (round trip %.0f µs, library %.0f µs)",
                  delay.ms, b, l, b > 0 ? l / b : 0.0, roundTrip, Median(scalar[1], wall));
    cpuLines.push_back(line);

    std::vector<Variant> v;
    for (const int depth : depths) {
      v.push_back({"library",
                   [&, depth] {
                     client.Link().PipelineDepth(depth);
                     return LibraryDownload(client, server, delay.side);
                   },
                   {}});
      v.push_back({"raw", [=] { return RawDownload(RawMode::Blocking, values, depth, RawLink{oneWay}); }, {}});
    }
    RunInterleaved(v, rounds);
    client.Link().PipelineDepth(1);
    const auto speed = [mb](const ExchangeRun& r) { return mb / r.seconds; };
    const double bound = mb / (exchanges * roundTrip / 1e6);
    double first = 0;
    char image[48];
    std::snprintf(image, sizeof image, "%d x %d, %d exch.", delay.side, delay.side, exchanges);
    for (size_t k = 0; k < std::size(depths); ++k) {
      const double library = Median(v[2 * k], speed), raw = Median(v[2 * k + 1], speed);
      if (k == 0) first = library;
      char label[16];
      std::snprintf(label, sizeof label, "%.1f ms", delay.ms);
      std::printf("  %-8s %-22s %6d %7.2f MB/s %7.2f MB/s %6.2fx %10.2f MB/s %8.2fx\n", k == 0 ? label : "",
                  k == 0 ? image : "", depths[k], library, raw, library / raw, bound, library / first);
      std::fflush(stdout);
    }
  }
  std::printf("\nClient CPU per scalar exchange over the delayed link (GetStatus)\n");
  std::printf("  %-8s %17s %17s %10s\n", "delay ms", "blocking", "library", "/blocking");
  for (const std::string& line : cpuLines) std::printf("%s\n", line.c_str());
}

void IdleCpu(const Options& o) {
  std::printf("\nCPU while waiting (share of one core, over %.1f s each)\n", o.idleSeconds);
  std::fflush(stdout);
  std::printf("  serving object, nobody connected     %6.2f %%\n", 100 * IdleServerCpu(o.idleSeconds, false));
  std::fflush(stdout);
  std::printf("  serving object, idle client          %6.2f %%\n", 100 * IdleServerCpu(o.idleSeconds, true));
  std::fflush(stdout);
  const int32_t timeout = o.idleSeconds >= 2 ? 3 : 1;
  double waited = 0;
  const double share = WaitingClientCpu(timeout, waited);
  std::printf("  client awaiting a reply that never comes (ResponseTimeout %d, gave up after %.2f s) %6.2f %%\n",
              timeout, waited, 100 * share);
}

/// The Windows build under Wine: the library beside a raw Winsock blocking reference that the
/// same compiler built and Wine runs the same way, and the same raw reference natively, which
/// names what Wine alone costs.
void Wine(const Options& o) {
  const int32_t side = o.quick ? 64 : 1024;
  const int64_t scalars = o.quick ? 200 : std::max<int64_t>(1, o.scalarCount / 4);
  const int rounds = std::min(o.rounds, 5);
  const std::string command = "WINEDEBUG=-all wine '" + o.wine + "' --rounds " + std::to_string(rounds) +
                              " --scalar " + std::to_string(scalars) + " --side " + std::to_string(side) + " 2>&1";
  std::printf("\nUnder Wine (%s; %d rounds, medians)\n", o.wine.c_str(), rounds);
  std::fflush(stdout);
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) {
    std::printf("  could not run wine\n");
    return;
  }
  // "figure variant median min max" per line.
  std::map<std::string, double> median;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    char figure[64], variant[64];
    double m = 0, lo = 0, hi = 0;
    if (std::sscanf(line, "%63s %63s %lf %lf %lf", figure, variant, &m, &lo, &hi) == 5) {
      median[std::string(figure) + " " + variant] = m;
    } else {
      std::printf("  wine: %s", line);
    }
  }
  const int status = ::pclose(out);
  const auto has = [&](const char* key) { return median.count(key) != 0 && median[key] > 0; };
  if (status != 0 || !has("scalar-seconds-per-exchange library") || !has("download-seconds library")) {
    std::printf("  the Windows benchmark did not report its figures (exit status %d)\n", status);
    return;
  }
  // The same raw reference natively, in this run.
  std::vector<Variant> native{
      {"scalar", [&] { return RawScalarExchanges(RawMode::Blocking, scalars); }, {}},
      {"download", [&] { return RawDownload(RawMode::Blocking, side * side); }, {}},
  };
  RunInterleaved(native, rounds);
  const double mb = 4.0 * side * side / 1e6;
  const double nativeScalar = Median(native[0], [](const ExchangeRun& r) { return r.exchanges / r.seconds; });
  const double nativeDownload = Median(native[1], [mb](const ExchangeRun& r) { return mb / r.seconds; });
  const double rawScalar = 1 / median["scalar-seconds-per-exchange raw-blocking"];
  const double libScalar = 1 / median["scalar-seconds-per-exchange library"];
  const double rawDownload = mb / median["download-seconds raw-blocking"];
  const double libDownload = mb / median["download-seconds library"];
  std::printf("  %-22s %12s %12s %8s %14s %12s\n", "figure", "raw Winsock", "library", "/raw", "raw on Linux",
              "Wine's cost");
  std::printf("  %-22s %12.0f %12.0f %7.2fx %14.0f %11.1fx\n", "GetStatus per second", rawScalar, libScalar,
              libScalar / rawScalar, nativeScalar, nativeScalar / rawScalar);
  char what[48];
  std::snprintf(what, sizeof what, "%d x %d, MB/s", side, side);
  std::printf("  %-22s %12.1f %12.1f %7.2fx %14.1f %11.1fx\n", what, rawDownload, libDownload,
              libDownload / rawDownload, nativeDownload, nativeDownload / rawDownload);
  std::printf("  (raw: blocking sockets, one exchange after the other; Wine's cost: the raw reference's rate on\n"
              "  Linux over its rate under Wine)\n");
}

int Run(const Options& o) {
  std::printf("ccdlink-bench: loopback, %ld cores online, %d rounds\n", sysconf(_SC_NPROCESSORS_ONLN), o.rounds);
  std::fflush(stdout);
  const int32_t largest = *std::max_element(o.sides.begin(), o.sides.end());

  // First, while this process has no other thread: the memory figures need fork.
  MemoryFigures memory, bulkMemory;
  if (o.Measures("memory")) {
    memory = MeasurePeakMemory(largest);
    bulkMemory = MeasurePeakMemory(largest, true);
  }

  if (o.Measures("loopback")) Loopback(o);
  if (o.Measures("processors")) Processors(o);
  if (o.Measures("delay")) Delayed(o);
  if (o.Measures("memory")) {
    PrintMemory(memory, largest, "in pieces");
    PrintMemory(bulkMemory, largest, "in bulk");
  }
  if (o.Measures("idle")) IdleCpu(o);
  if (!o.wine.empty() && o.Measures("wine")) Wine(o);

  std::printf("\nccdlink-bench: all figures measured\n");
  return 0;
}

}  // namespace
}  // namespace ccdlink::bench

int main(int argc, char** argv) {
  ccdlink::bench::Options options;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    ccdlink::bench::Usage();
    return 0;
  }
  if (!ccdlink::bench::Parse(argc, argv, options)) {
    ccdlink::bench::Usage();
    return 2;
  }
  try {
    return ccdlink::bench::Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ccdlink-bench: %s\n", e.what());
    return 1;
  }
}
