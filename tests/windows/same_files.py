#!/usr/bin/env python3
"""Whether two files of the same frame, written by two builds of ccdlink, hold the same thing.

  same_files.py fits A B   the same axes, values and header keywords, but for the times of
                           writing and acquiring (DATE, DATE-OBS, DATE-END)
  same_files.py png A B    the same size, colour type and pixels (the compressed bytes may differ)

Prints what differs and exits 1, or exits 0. Reads the files itself: FITS headers are cards of
80 characters in blocks of 2880 bytes, and a PNG's pixels are its IDAT chunks inflated.
"""
import struct
import sys
import zlib

TIMES = {"DATE", "DATE-OBS", "DATE-END"}


def fits(path):
    with open(path, "rb") as f:
        data = f.read()
    keys, order, at = {}, [], 0
    while True:
        card = data[at:at + 80].decode("ascii")
        at += 80
        name = card[:8].strip()
        if name == "END":
            break
        if card[8:10] == "= ":
            keys[name] = card[10:].split(" /")[0].strip()
            order.append(name)
    at = (at + 2879) // 2880 * 2880
    axes = [int(keys["NAXIS%d" % (i + 1)]) for i in range(int(keys["NAXIS"]))]
    count = 1
    for a in axes:
        count *= a
    size = count * abs(int(keys["BITPIX"])) // 8
    return keys, order, axes, data[at:at + size]


def same_fits(a, b):
    ka, oa, axes_a, da = fits(a)
    kb, ob, axes_b, db = fits(b)
    faults = []
    if axes_a != axes_b:
        faults.append("axes %s and %s" % (axes_a, axes_b))
    if da != db:
        faults.append("the values differ")
    if [k for k in oa if k not in TIMES] != [k for k in ob if k not in TIMES]:
        faults.append("keywords %s and %s" % (oa, ob))
    for k in oa:
        if k not in TIMES and k in kb and ka[k] != kb[k]:
            faults.append("%s = %s and %s" % (k, ka[k], kb[k]))
    return faults


def png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is no PNG file")
    at, header, compressed = 8, None, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    return header, zlib.decompress(compressed)


def same_png(a, b):
    ha, pa = png(a)
    hb, pb = png(b)
    faults = []
    if ha != hb:
        faults.append("headers %r and %r" % (ha, hb))
    if pa != pb:
        faults.append("the pixels differ")
    return faults


def main():
    kind, a, b = sys.argv[1:4]
    faults = same_fits(a, b) if kind == "fits" else same_png(a, b)
    for f in faults:
        print("%s, %s: %s" % (a, b, f))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
