#!/usr/bin/env python3
"""Attacks on `ccdlink web`, measured: what a stranger's requests cost the program and whether
the operator is still served. A measurement, not a test: it prints figures and fails on none.

    bench/web_probe.py [--client build/tools/ccdlink] [--server build/tools/ccdlink-server]
                       [--only NAME[,NAME...]]

Each probe starts its own simulated camera server and web program on loopback addresses (the
attackers' connections come from other 127.0.0.0/8 addresses than the operator's, as other
computers would), reads the web program's memory from /proc, and ends both by their process
ids. Probes: rebinding, headers, chunked, slow, idle, streams, setpoints, downloads, guesses.
Linux only (it reads /proc and binds 127.x source addresses).
"""

import argparse
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

TOKEN = "probe-token-0123456789abcdef"


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


class Sampler:
    """The largest resident size of a process while it runs, sampled every 10 ms."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, rss_mb(pid), False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            self.peak = max(self.peak, rss_mb(self.pid))
            time.sleep(0.01)

    def end(self):
        self.stop = True
        self.thread.join()
        return self.peak


class Programs:
    """A camera server and a web program, started for one probe and ended by their pids."""

    def __init__(self, args, web_args=(), detector="256x64", quiet=True):
        self.args = args
        server = [args.server, "--driver", "sim", "--port", "0", "--bind", "127.0.0.1", "--detector", detector,
                  "--fast-cooling", "--no-warmup"] + (["--quiet"] if quiet else [])
        self.server = subprocess.Popen(server, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.server_lines = []  # (time, line)
        port = None
        deadline = time.time() + 10
        while port is None and time.time() < deadline:
            line = self.server.stdout.readline()
            m = re.search(r"listening on \S*:(\d+)", line)
            if m:
                port = int(m.group(1))
        threading.Thread(target=self._read_server, daemon=True).start()
        self.web = subprocess.Popen([args.client, "--port", str(port), "web", "--listen", "127.0.0.1:0", *web_args],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.port = None
        deadline = time.time() + 10
        while self.port is None and time.time() < deadline:
            line = self.web.stdout.readline()
            m = re.search(r"the page at http://127\.0\.0\.1:(\d+)/", line)
            if m:
                self.port = int(m.group(1))
        threading.Thread(target=lambda: [None for _ in self.web.stdout], daemon=True).start()
        self.wait_connected()

    def _read_server(self):
        for line in self.server.stdout:
            self.server_lines.append((time.time(), line.rstrip()))

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def wait_connected(self):
        deadline = time.time() + 15
        while time.time() < deadline:
            try:
                s = request(self.port, "GET", "/api/state", token=True)
                if s[0] == 200 and json.loads(s[2])["link"]["state"] == "connected":
                    return
            except (OSError, ValueError):
                pass
            time.sleep(0.1)

    def stop(self):
        for p in (self.web, self.server):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
        for p in (self.web, self.server):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def request(port, method, path, body=None, headers=None, token=False, source="127.0.0.1", timeout=30):
    """One request on its own connection; (status, headers, body) or raises OSError."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    try:
        h = {"Host": f"127.0.0.1:{port}", "Connection": "close"}
        if token:
            h["Authorization"] = "Bearer " + TOKEN
        if body is not None:
            h["Content-Type"] = "application/json"
            h["Content-Length"] = str(len(body))
        h.update(headers or {})
        text = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in h.items()) + "\r\n"
        s.sendall(text.encode() + (body.encode() if body else b""))
        data = b""
        while True:
            piece = s.recv(1 << 20)
            if not piece:
                break
            data += piece
    finally:
        s.close()
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    fields = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return status, fields, rest


def timed(fn):
    t = time.perf_counter()
    try:
        r = fn()
    except OSError as e:
        r = e
    return time.perf_counter() - t, r


def source(i):
    """The i-th attacker's address: 127.1.x.y, away from the operator's 127.0.0.1."""
    return f"127.1.{i // 250}.{i % 250 + 1}"


# ---- Probes ----

def probe_rebinding(args):
    p = Programs(args)
    try:
        evil = {"Host": f"evil.test:{p.port}"}
        state = request(p.port, "GET", "/api/state", headers=evil)
        cooler = request(p.port, "POST", "/api/cooler", body='{"on": false}',
                         headers={**evil, "Origin": f"http://evil.test:{p.port}"})
        frame = request(p.port, "GET", "/api/frame", headers=evil)
        page = request(p.port, "GET", "/")
        print(f"rebinding: Host evil.test -> /api/state {state[0]}, POST /api/cooler {cooler[0]}, /api/frame {frame[0]}")
        print(f"rebinding: page X-Frame-Options: {page[1].get('x-frame-options', 'none')}; "
              f"CSP: {page[1].get('content-security-policy', 'none')}")
    finally:
        p.stop()


def flood(port, connections, make, source_base=0):
    """Each connection sends what make() yields until the server stops taking it."""
    sent = [0] * connections

    def one(i):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source(source_base + i), 0))
            for piece in make():
                s.sendall(piece)
                sent[i] += len(piece)
            s.settimeout(5)
            s.recv(4096)
            s.close()
        except OSError:
            pass

    threads = [threading.Thread(target=one, args=(i,)) for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(sent)


def probe_headers(args):
    for connections in (5, 20):
        p = Programs(args, ["--require-token", "--token", TOKEN])
        try:
            time.sleep(0.5)
            before = rss_mb(p.web.pid)
            sampler = Sampler(p.web.pid)

            def headers():
                yield f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{p.port}\r\n".encode()
                line = b"X-Flood-Header: value\r\n" * 1000
                for _ in range(1000):  # a million headers
                    yield line

            sent = flood(p.port, connections, headers)
            peak = sampler.end()
            time.sleep(1)
            print(f"headers: {connections} connections x 1 M headers ({sent / 2**10:.0f} KiB taken by the socket): "
                  f"{before:.0f} -> peak {peak:.0f} MB (+{peak - before:.0f}), after {rss_mb(p.web.pid):.0f} MB")
        finally:
            p.stop()


def probe_chunked(args):
    p = Programs(args, ["--require-token", "--token", TOKEN])
    try:
        time.sleep(0.5)
        before = rss_mb(p.web.pid)
        sampler = Sampler(p.web.pid)

        def body():
            yield (f"POST /api/cooler HTTP/1.1\r\nHost: 127.0.0.1:{p.port}\r\nContent-Type: application/json\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n").encode()
            chunk = b"100000\r\n" + b" " * (1 << 20) + b"\r\n"
            for _ in range(400):
                yield chunk

        sent = flood(p.port, 1, body)
        peak = sampler.end()
        print(f"chunked: a 400 MiB chunked POST without the token ({sent / 2**10:.0f} KiB taken by the socket): "
              f"{before:.0f} -> peak {peak:.0f} MB (+{peak - before:.0f})")
    finally:
        p.stop()


def hold_slow(port, count, stop, distinct, state):
    """count connections that each send one byte of a request per second, opened again when cut."""
    socks = {}

    def opened(i):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5,
                                         source_address=(source(i if distinct else 0), 0))
            s.setblocking(False)
            state["opened"] += 1
            return [s, 0]
        except OSError:
            return None

    text = f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: " + "a" * 4000
    for i in range(count):
        socks[i] = opened(i)
    state["ready"] = True
    while not stop.is_set():
        t = time.time()
        for i in range(count):
            c = socks[i]
            if c is None:
                socks[i] = opened(i)
                continue
            try:
                c[0].send(text[c[1] % len(text)].encode())
                c[1] += 1
            except OSError:
                c[0].close()
                socks[i] = opened(i)
        stop.wait(max(0.0, 1.0 - (time.time() - t)))
    for c in socks.values():
        if c:
            c[0].close()


def probe_slow(args):
    for distinct, label in ((True, "1,000 addresses"), (False, "one address")):
        p = Programs(args, ["--require-token", "--token", TOKEN])
        stop = threading.Event()
        state = {"opened": 0, "ready": False}
        holder = threading.Thread(target=hold_slow, args=(p.port, 1000, stop, distinct, state))
        try:
            holder.start()
            while not state["ready"]:
                time.sleep(0.05)
            time.sleep(3)
            waits = []
            for i in range(4):
                d, r = timed(lambda: request(p.port, "GET", "/api/state", token=True, timeout=15))
                waits.append((d, r[0] if isinstance(r, tuple) else str(r)))
                time.sleep(0.5)
            answered = sum(1 for d, s in waits if s == 200 and d < 1)
            print(f"slow: 1,000 slow connections from {label} ({state['opened']} opened in all): "
                  f"{answered} of 4 requests with the token answered within 1 s; slowest "
                  f"{max(d for d, _ in waits):.3f} s; statuses {[s for _, s in waits]}")
            t = time.perf_counter()
            p.web.send_signal(signal.SIGINT)
            try:
                p.web.wait(timeout=15)
                print(f"slow: the first Ctrl-C stopped the program in {time.perf_counter() - t:.2f} s")
            except subprocess.TimeoutExpired:
                print("slow: the first Ctrl-C did not stop the program within 15 s")
        finally:
            stop.set()
            holder.join()
            p.stop()


def probe_idle(args):
    p = Programs(args)
    socks = []
    try:
        for i in range(1500):
            try:
                socks.append(socket.create_connection(("127.0.0.1", p.port), timeout=5, source_address=(source(i), 0)))
            except OSError:
                break
        time.sleep(1)
        d, r = timed(lambda: request(p.port, "GET", "/api/state", timeout=15))
        print(f"idle: {len(socks)} idle connections: a request answered in {d:.3f} s "
              f"({r[0] if isinstance(r, tuple) else r})")
    finally:
        for s in socks:
            s.close()
        p.stop()


def open_stream(port, src, token=False):
    s = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(src, 0))
    auth = f"Authorization: Bearer {TOKEN}\r\n" if token else ""
    s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{auth}\r\n".encode())
    head = b""
    while b"\r\n" not in head:
        piece = s.recv(4096)
        if not piece:
            break
        head += piece
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
    return s, status


def probe_streams(args):
    # As on a lab network with --public-view: viewing needs no token, controls do.
    p = Programs(args, ["--require-token", "--public-view", "--token", TOKEN])
    held = []
    try:
        granted = 0
        for _ in range(80):
            try:
                s, status = open_stream(p.port, "127.1.0.1")
            except OSError:
                break
            held.append(s)
            granted += status == 200
        # Then other addresses take what is left.
        others = 0
        for i in range(2, 80):
            s, status = open_stream(p.port, f"127.1.0.{i}")
            held.append(s)
            others += status == 200
        op, op_status = open_stream(p.port, "127.0.0.1", token=True)
        viewer, viewer_status = open_stream(p.port, "127.2.0.1")
        viewer.close()
        # The first peer lets its streams go; the viewer, trying again, gets one.
        for s in held[:granted]:
            s.close()
        again = 0
        for attempt in range(50):
            viewer, again = open_stream(p.port, "127.2.0.1")
            if again == 200:
                break
            viewer.close()
            time.sleep(0.1)
        print(f"streams: one peer asked for 80 streams and got {granted}; other addresses got {others} more; "
              f"then the operator with the token: {op_status}; a further viewer without it: {viewer_status}, "
              f"and {again} once the first peer let its streams go (attempt {attempt + 1})")
        op.close()
        viewer.close()
    finally:
        for s in held:
            s.close()
        p.stop()


def probe_setpoints(args):
    for addresses in (16, 1):
        p = Programs(args, quiet=False)
        stop = threading.Event()
        counts = {"accepted": 0, "refused": 0}

        def flooder(i):
            # Requests a hundred at a time on a kept connection, as fast as they are answered.
            body = '{"value": -10}'
            one = (f"POST /api/setpoint HTTP/1.1\r\nHost: 127.0.0.1:{p.port}\r\nContent-Type: application/json\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
            while not stop.is_set():
                try:
                    c = socket.create_connection(("127.0.0.1", p.port), timeout=10,
                                                 source_address=(source(i % addresses), 0))
                    while not stop.is_set():
                        c.sendall(one * 100)
                        got = b""
                        closed = False
                        while got.count(b"HTTP/1.1 ") < 100 or not got.endswith(b"}"):
                            piece = c.recv(1 << 16)
                            if not piece:
                                closed = True  # a server that answers a few on a connection only
                                break
                            got += piece
                        counts["accepted"] += got.count(b"HTTP/1.1 200")
                        counts["refused"] += got.count(b"HTTP/1.1 ") - got.count(b"HTTP/1.1 200")
                        if closed:
                            break
                    c.close()
                except OSError:
                    counts["refused"] += 1

        threads = [threading.Thread(target=flooder, args=(i,)) for i in range(16)]
        try:
            started = time.time()
            for t in threads:
                t.start()
            time.sleep(2)
            results = []
            for value in (-55, -56, -57):
                sent = time.time()
                status = request(p.port, "POST", "/api/setpoint", body=json.dumps({"value": value}), timeout=10)[0]
                applied = None
                while time.time() < sent + 60 and applied is None:
                    for t, line in list(p.server_lines):
                        if t >= sent - 0.001 and re.search(rf"\bSetTemperature {value} ", line):
                            applied = t - sent
                            break
                    time.sleep(0.01)
                results.append((value, status, applied))
                time.sleep(1)
            print(f"setpoints: a flood from 16 connections of {addresses} address(es), {counts['accepted']} accepted "
                  f"in {time.time() - started:.1f} s: " + "; ".join(
                      f"{v} C ({s}) applied after " + (f"{a:.3f} s" if a is not None else "more than 60 s")
                      for v, s, a in results))
        finally:
            stop.set()
            for t in threads:
                t.join()
            p.stop()


def probe_downloads(args):
    p = Programs(args, detector="2048x2048")
    try:
        status = request(p.port, "POST", "/api/acquire", body='{"exposure": 0.01, "read-mode": "image"}')[0]
        deadline = time.time() + 60
        while time.time() < deadline:
            s = json.loads(request(p.port, "GET", "/api/state")[2])
            if s["result"] and s["acquisition"]["phase"] == "idle":
                break
            time.sleep(0.2)
        frame_mb = 2048 * 2048 * 4 / 2**20
        for path in ("/api/frame", "/api/download/fits", "/api/download/csv"):
            time.sleep(1)
            before = rss_mb(p.web.pid)
            sampler = Sampler(p.web.pid)
            sizes = []

            def one():
                try:
                    r = request(p.port, "GET", path, timeout=120)
                    sizes.append((r[0], len(r[2])))
                except OSError as e:
                    sizes.append((str(e), 0))

            threads = [threading.Thread(target=one) for _ in range(30)]
            t = time.perf_counter()
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            took = time.perf_counter() - t
            peak = sampler.end()
            whole = sum(1 for s, n in sizes if s == 200 and n > 0)
            print(f"downloads: 30 at once of {path} (2048 x 2048, {frame_mb:.0f} MiB of values, acquire {status}): "
                  f"{whole} whole, {sizes[0][1] / 2**20:.1f} MiB each, in {took:.1f} s; memory {before:.0f} -> "
                  f"peak {peak:.0f} MB (+{peak - before:.0f}, {(peak - before) / frame_mb:.2f} x the frame)")
    finally:
        p.stop()


def probe_guesses(args):
    p = Programs(args, ["--require-token", "--token", TOKEN])
    try:
        answered = {}
        t = time.perf_counter()
        tried = 0
        while time.perf_counter() - t < 10:
            status = request(p.port, "GET", "/api/state", headers={"Authorization": "Bearer wrong-token-0000000000"})[0]
            answered[status] = answered.get(status, 0) + 1
            tried += 1
        checked = answered.get(401, 0)
        print(f"guesses: {tried} requests with a wrong token in 10 s from one address: {checked} were checked "
              f"({checked / 10:.1f} guesses/s), the others refused unchecked: {answered}")
    finally:
        p.stop()
    # A short token is refused at start.
    # (Against port 1, where no camera server is, should it be taken.)
    try:
        r = subprocess.run([args.client, "--port", "1", "web", "--listen", "127.0.0.1:0", "--token", "abc"],
                           capture_output=True, text=True, timeout=5)
        print(f"guesses: ccdlink web --token abc: status {r.returncode}: {r.stderr.strip()}")
    except subprocess.TimeoutExpired:
        print("guesses: ccdlink web --token abc: taken (still serving after 5 s)")


PROBES = {"rebinding": probe_rebinding, "headers": probe_headers, "chunked": probe_chunked, "slow": probe_slow,
          "idle": probe_idle, "streams": probe_streams, "setpoints": probe_setpoints, "downloads": probe_downloads,
          "guesses": probe_guesses}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--client", default=os.path.join(here, "..", "build", "tools", "ccdlink"))
    ap.add_argument("--server", default=os.path.join(here, "..", "build", "tools", "ccdlink-server"))
    ap.add_argument("--only", default="", help="comma-separated probes: " + ", ".join(PROBES))
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    names = [n for n in args.only.split(",") if n] or list(PROBES)
    for n in names:
        if n not in PROBES:
            sys.exit(f"web_probe: no probe '{n}' (there are {', '.join(PROBES)})")
    for n in names:
        PROBES[n](args)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
