"""Fixtures: simulated cameras served in this process on loopback, clients connected to them,
and the C++ command-line client and server when the build has them."""

import _thread
import os
import signal
import subprocess

import pytest

import ccdlink

CLIENT_EXE = os.environ.get("CCDLINK_CLIENT_EXE")
SERVER_EXE = os.environ.get("CCDLINK_SERVER_EXE")
needs_tools = pytest.mark.skipif(not CLIENT_EXE or not SERVER_EXE, reason="the command-line tools are not built")


def fast_camera(**options):
    """A small simulated camera whose clock runs a thousand times fast: exposures, readout and
    cooling take milliseconds."""
    settings = dict(width=64, height=16, time_scale=1000, cooling_rate=40, stabilisation_time=1)
    settings.update(options)
    return ccdlink.SimulatedCamera(**settings)


@pytest.fixture
def ctrl_c():
    """What Ctrl-C does, as a function: raises KeyboardInterrupt in the main thread, even where the
    suite runs with SIGINT ignored (as a background job may)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield _thread.interrupt_main
    signal.signal(signal.SIGINT, previous)


@pytest.fixture
def camera():
    return fast_camera()


@pytest.fixture
def server(camera):
    with ccdlink.Server(0, camera, bind="127.0.0.1") as s:
        yield s


@pytest.fixture
def link(server):
    client = ccdlink.CcdLink()
    client.Connect("127.0.0.1", server.port, 5)
    yield client
    client.Disconnect()


def cpp_client(port, *args, timeout=30):
    """Runs the C++ command-line client against a server on loopback."""
    return subprocess.run([CLIENT_EXE, "--host", "127.0.0.1", "--port", str(port), *map(str, args)],
                          capture_output=True, text=True, timeout=timeout)


def acquire_image(link):
    """Takes one full image with the link's camera and returns its number of values."""
    width, height = link.GetDetector()
    link.SetReadMode(4)
    link.SetImage(1, 1, 1, width, 1, height)
    link.SetExposureTime(0.01)
    link.StartAcquisition()
    while link.GetStatus() != ccdlink.ReturnCode.Idle:
        pass
    return width * height
