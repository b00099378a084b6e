// ccdlink-bench: the library's exchange rate, image download speed, CPU use and peak memory,
// measured over loopback side by side with two raw TCP references in the same run.
//
//   ccdlink-bench [--rounds N] [--scalar N] [--sides A,B] [--idle SECONDS] [--quick] [--library-only]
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
#include <string>
#include <vector>

#include "LibraryBench.h"
#include "Measure.h"
#include "Memory.h"
#include "RawReference.h"

namespace ccdlink::bench {
namespace {

struct Options {
  int rounds = 5;
  int64_t scalarCount = 20000;
  std::vector<int32_t> sides{1024, 4096};
  double idleSeconds = 3;
  bool libraryOnly = false;  ///< leave out the references, for profiling the library
};

void Usage() {
  std::fprintf(stderr,
               "usage: ccdlink-bench [--rounds N] [--scalar N] [--sides A,B,...] [--idle SECONDS] [--quick]\n"
               "  --rounds N      interleaved rounds per figure (default 5)\n"
               "  --scalar N      scalar exchanges per round (default 20000)\n"
               "  --sides A,B     images of A x A, B x B values to download (default 1024,4096)\n"
               "  --idle SECONDS  length of each idle CPU measurement (default 3)\n"
               "  --quick         tiny sizes, for a smoke run\n"
               "  --library-only  measure the library alone (for profiling it; no ratios)\n");
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--quick") {
      o.rounds = 2;
      o.scalarCount = 200;
      o.sides = {32, 64};
      o.idleSeconds = 0.3;
    } else if (a == "--library-only") {
      o.libraryOnly = true;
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

/// Prints a figure for every variant and, when `ratios`, the ratios of the library's median (the
/// last variant) to each reference's: above 1 the library is the faster.
void PrintFigure(const char* title, const std::vector<Variant>& variants,
                 const std::function<double(const ExchangeRun&)>& f, const char* unit, int decimals,
                 bool ratios) {
  std::printf("%s\n", title);
  std::vector<Summary> s;
  for (const Variant& v : variants) {
    s.push_back(Figure(v, f));
    PrintRow(v.name.c_str(), s.back(), unit, decimals);
  }
  if (!ratios || variants.size() < 2 || variants.back().name != "library") return;
  for (size_t k = 0; k + 1 < variants.size(); ++k) {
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

void PrintMemory(const MemoryFigures& m, int32_t side) {
  const double mib = 1024.0 * 1024.0;
  const double image = 4.0 * side * side / mib;
  std::printf("\nPeak memory, GetAcquiredData %d x %d (client and server in processes of their own)\n", side, side);
  std::printf("  image data: %.1f MiB (the caller's array; the server's image store)\n", image);
  std::printf("  client: rise %7.1f MiB = array + %.1f MiB   (resident at start %.1f, peak %.1f)\n",
              (m.client.peak - m.client.atStart) / mib, (m.client.peak - m.client.atStart) / mib - image,
              m.client.atStart / mib, m.client.peak / mib);
  std::printf("  server: rise %7.1f MiB = store + %.1f MiB   (resident at start %.1f, peak %.1f)\n",
              (m.server.peak - m.server.atStart) / mib, (m.server.peak - m.server.atStart) / mib - image,
              m.server.atStart / mib, m.server.peak / mib);
  if (!m.exactPeak) std::printf("  (the high-water mark could not be reset: peaks include earlier use)\n");
}

int Run(const Options& o) {
  std::printf("ccdlink-bench: loopback, %ld cores online, %d rounds\n", sysconf(_SC_NPROCESSORS_ONLN), o.rounds);
  std::fflush(stdout);
  const int32_t largest = *std::max_element(o.sides.begin(), o.sides.end());

  // First, while this process has no other thread: the memory figures need fork.
  const MemoryFigures memory = MeasurePeakMemory(largest);

  ServingObject server(largest);
  ClientObject client(server.Port());

  {
    std::vector<Variant> v;
    for (RawMode m : {RawMode::Blocking, RawMode::Spinning}) {
      if (o.libraryOnly) break;
      v.push_back({RawModeName(m), [m, &o] { return RawScalarExchanges(m, o.scalarCount); }, {}});
    }
    v.push_back({"library", [&] { return LibraryScalarExchanges(client, server, o.scalarCount); }, {}});
    RunInterleaved(v, o.rounds);
    char title[128];
    std::snprintf(title, sizeof title, "\nScalar exchanges (GetStatus, 30 bytes each way), %lld per round",
                  static_cast<long long>(o.scalarCount));
    PrintFigure(title, v, [](const ExchangeRun& r) { return r.exchanges / r.seconds; }, "/s", 0, true);
    PrintFigure(" time per exchange", v, [](const ExchangeRun& r) { return 1e6 * r.seconds / r.exchanges; }, "µs", 1, false);
    PrintCpuPerExchange(v);
  }

  for (int32_t side : o.sides) {
    const int32_t values = side * side;
    client.Acquire(side);
    std::vector<Variant> v;
    for (RawMode m : {RawMode::Blocking, RawMode::Spinning}) {
      if (o.libraryOnly) break;
      v.push_back({RawModeName(m), [m, values] { return RawDownload(m, values); }, {}});
    }
    v.push_back({"library", [&, side] { return LibraryDownload(client, server, side); }, {}});
    RunInterleaved(v, o.rounds);
    const double mb = 4.0 * values / 1e6;
    char title[160];
    std::snprintf(title, sizeof title, "\nGetAcquiredData %d x %d (%.1f MB of image data, %d exchanges)", side, side, mb,
                  1 + (values + 1023) / 1024);
    PrintFigure(title, v, [](const ExchangeRun& r) { return r.seconds; }, "s", 4, false);
    PrintFigure(" image data rate", v, [mb](const ExchangeRun& r) { return mb / r.seconds; }, "MB/s", 1, true);
    PrintCpuPerExchange(v);
    const Summary aside = Figure(v.back(), [](const ExchangeRun& r) { return r.aside; });
    std::printf("  left out of the library's figures: the camera computing the image into the server's store,\n"
                "  median %.4f s [%.4f .. %.4f] per call\n", aside.median, aside.min, aside.max);
  }

  PrintMemory(memory, largest);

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
