#!/usr/bin/env python3
"""Cools the camera, waits until the temperature is stable, and takes an image.

    cool_and_image.py --host 192.168.1.20 --target -60 --exposure 1
    cool_and_image.py --sim            a simulated camera served in this process

Writes the image to image.fits when astropy is installed (pip install astropy), else to
image.npy (--out chooses).
"""

import argparse
import contextlib
import importlib.util

import numpy as np

import ccdlink


def main():
    has_astropy = importlib.util.find_spec("astropy") is not None
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1", help="server address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=4100, help="server port (default 4100)")
    parser.add_argument("--sim", action="store_true", help="serve a simulated camera in this process and use it")
    parser.add_argument("--target", type=int, default=-40, help="sensor temperature in C (default -40)")
    parser.add_argument("--timeout", type=float, default=600, help="longest wait for cooling, seconds (default 600)")
    parser.add_argument("--exposure", type=float, default=0.5, help="seconds (default 0.5)")
    parser.add_argument("--bin", type=int, default=1, help="binning in both directions (default 1)")
    parser.add_argument("--out", default="image.fits" if has_astropy else "image.npy",
                        help="file for the image: .fits, .npy or .csv")
    parser.add_argument("--warm", action="store_true", help="turn the cooler off at the end")
    args = parser.parse_args()
    if args.out.lower().endswith((".fits", ".fit", ".fts")) and not has_astropy:
        parser.error("writing FITS needs astropy (pip install astropy); use --out image.npy")

    with contextlib.ExitStack() as stack:
        host, port = args.host, args.port
        if args.sim:
            simulated = ccdlink.SimulatedCamera(width=512, height=256, time_scale=50)
            server = stack.enter_context(ccdlink.Server(0, simulated, bind="127.0.0.1"))
            host, port = "127.0.0.1", server.port
        camera = stack.enter_context(ccdlink.Camera(host, port))

        def show(temperature, status):
            print(f"temperature {temperature} C, target {args.target} C: {status}")

        try:
            camera.cool(args.target, timeout=args.timeout, poll=1, on_reading=show)
        except TimeoutError as e:
            print(f"{e}; taking the image anyway")
        image = camera.acquire(exposure=args.exposure, read_mode="image", binning=args.bin,
                               progress=lambda done, total: print(f"\rdownloading {100 * done // total:3d}%", end=""))
        print()
        if args.warm:
            camera.warm()

    image.save(args.out)
    print(f"{image.shape[1]} x {image.shape[0]} image at {image.temperature} C, median {np.median(image):g}; "
          f"written to {args.out}")


if __name__ == "__main__":
    main()
