#!/usr/bin/env python3
"""A download of a side x side image from Python, and the same download from C++, measured in
one run against one serving object over loopback, in interleaved rounds; and beside it the rate
of scalar exchanges (GetStatus) from both.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/download_bench.py [--side 2048] [--rounds 9]

The serving object runs on a thread of its own with the simulated camera; the time it spends in
the camera computing the image is left out of every figure. Each round runs each variant once,
the order rotating from round to round. Printed: the median and range of the seconds per
download, the image data rate, the exchanges per second, and the ratios of Python's medians to
C++'s (1.00: as fast).
The script reports; it never fails on a figure.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

import ccdlink

try:
    import _ccdlink_bench
except ImportError:
    sys.exit("download_bench: _ccdlink_bench is missing; build it first: cmake --build build --target "
             "ccdlink_python_bench, and run with PYTHONPATH=build/python")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--side", type=int, default=2048, help="image of side x side values (default 2048)")
    parser.add_argument("--rounds", type=int, default=9, help="interleaved rounds (default 9)")
    parser.add_argument("--quick", action="store_true", help="a 64 x 64 image, 2 rounds: a smoke run")
    args = parser.parse_args()
    side, rounds = (64, 2) if args.quick else (args.side, max(1, args.rounds))
    n = side * side
    calls = 200 if args.quick else 20000

    server = _ccdlink_bench.BenchServer(side)
    cpp = _ccdlink_bench.CppClient()
    py = ccdlink.CcdLink()
    cpp.connect(server.port)
    cpp.acquire(side)
    cpp.disconnect()
    into = np.empty(n, dtype=np.int32)

    def python_download(new_array):
        py.Connect("127.0.0.1", server.port, 5)
        py.GetStatus()  # the server has taken this client by now
        fill = server.fill_seconds()
        start = time.perf_counter()
        if new_array:
            py.GetAcquiredData(n)
        else:
            py.GetAcquiredData(into, n)
        seconds = time.perf_counter() - start - (server.fill_seconds() - fill)
        py.Disconnect()
        return seconds

    def cpp_download():
        cpp.connect(server.port)
        seconds = cpp.download(n, server)
        cpp.disconnect()
        return seconds

    def python_status():
        py.Connect("127.0.0.1", server.port, 5)
        py.GetStatus()
        start = time.perf_counter()
        for _ in range(calls):
            py.GetStatus()
        seconds = time.perf_counter() - start
        py.Disconnect()
        return seconds

    def cpp_status():
        cpp.connect(server.port)
        seconds = cpp.status_calls(calls)
        cpp.disconnect()
        return seconds

    variants = [
        ("C++ (into a std::vector)", cpp_download),
        ("python (into a numpy array)", lambda: python_download(False)),
        ("python (a new numpy array)", lambda: python_download(True)),
        ("C++ GetStatus", cpp_status),
        ("python GetStatus", python_status),
    ]
    runs = {name: [] for name, _ in variants}
    for r in range(rounds + 1):  # round 0 warms up and is not counted
        for k in range(len(variants)):
            name, measure = variants[(k + r) % len(variants)]
            seconds = measure()
            if r > 0:
                runs[name].append(seconds)
    server.stop()
    downloads, exchanges = variants[:3], variants[3:]

    mb = 4.0 * n / 1e6
    print(f"GetAcquiredData {side} x {side} ({mb:.1f} MB of image data, {1 + (n + 1023) // 1024} exchanges), "
          f"{rounds} rounds, {os.cpu_count()} cores")
    medians = {name: statistics.median(xs) for name, xs in runs.items()}
    for name, _ in downloads:
        xs = runs[name]
        print(f"  {name:30s} {medians[name]:.4f} s [{min(xs):.4f} .. {max(xs):.4f}]  {mb / medians[name]:8.1f} MB/s")
    cpp_median = medians[downloads[0][0]]
    for name, _ in downloads[1:]:
        print(f"  python / C++ {name[7:]:24s} {medians[name] / cpp_median:.3f} (time ratio of the medians)")
    print(f"Scalar exchanges (GetStatus), {calls} per round")
    for name, _ in exchanges:
        xs = runs[name]
        print(f"  {name:30s} {calls / medians[name]:8.0f} /s [{calls / max(xs):.0f} .. {calls / min(xs):.0f}]  "
              f"{1e6 * medians[name] / calls:6.1f} us each")
    print(f"  python / C++ GetStatus{'':11s} {medians[exchanges[1][0]] / medians[exchanges[0][0]]:.3f} "
          "(time ratio of the medians)")


if __name__ == "__main__":
    main()
