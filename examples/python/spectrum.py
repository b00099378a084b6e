#!/usr/bin/env python3
"""Takes a spectrum (full vertical binning) and plots it.

    spectrum.py --host 192.168.1.20 --exposure 0.5
    spectrum.py --sim                  a simulated camera served in this process

Writes the spectrum to spectrum.csv (--out) and the plot to spectrum.png (--plot) when matplotlib
is installed (pip install matplotlib).
"""

import argparse
import contextlib

import ccdlink


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1", help="server address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=4100, help="server port (default 4100)")
    parser.add_argument("--sim", action="store_true", help="serve a simulated camera in this process and use it")
    parser.add_argument("--exposure", type=float, default=0.1, help="seconds (default 0.1)")
    parser.add_argument("--out", default="spectrum.csv", help="file for the values: .csv, .npy or .fits")
    parser.add_argument("--plot", default="spectrum.png", help="file for the plot (default spectrum.png)")
    args = parser.parse_args()

    with contextlib.ExitStack() as stack:
        host, port = args.host, args.port
        if args.sim:
            camera = ccdlink.SimulatedCamera(time_scale=50)
            server = stack.enter_context(ccdlink.Server(0, camera, bind="127.0.0.1"))
            host, port = "127.0.0.1", server.port
        camera = stack.enter_context(ccdlink.Camera(host, port))
        spectrum = camera.acquire(exposure=args.exposure, read_mode="fvb")

    spectrum.save(args.out)
    print(f"{spectrum.size} values, {spectrum.min()} to {spectrum.max()}, peak at pixel {spectrum.argmax()}; "
          f"written to {args.out}")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed (pip install matplotlib): no plot")
        return
    fig, ax = plt.subplots(figsize=(8, 4))
    ax.plot(spectrum)
    ax.set_xlabel("pixel")
    ax.set_ylabel("counts")
    ax.set_title(f"exposure {spectrum.exposure:g} s, sensor at {spectrum.temperature} C, {spectrum.date} UTC")
    fig.tight_layout()
    fig.savefig(args.plot)
    print(f"plot written to {args.plot}")


if __name__ == "__main__":
    main()
