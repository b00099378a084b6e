"""The server role from Python: serving the C++ client, the events as Python callables, stopping
from another thread; and the Python client against the C++ server program."""

import errno
import json
import re
import socket
import subprocess

import pytest

import ccdlink
from conftest import SERVER_EXE, cpp_client, fast_camera, needs_tools


@needs_tools
def test_a_python_server_serves_the_cpp_client(tmp_path):
    events = {"Connected": 0, "Disconnected": 0, "Idle": 0, "Busy": 0}
    log = []

    def count(name):
        return lambda: events.__setitem__(name, events[name] + 1)

    camera = fast_camera()
    with ccdlink.Server(0, camera, bind="127.0.0.1", log=log.append, connected=count("Connected"),
                        disconnected=count("Disconnected"), idle=count("Idle"), busy=count("Busy")) as server:
        info = cpp_client(server.port, "info", "--json")
        assert info.returncode == 0, info.stderr
        assert json.loads(info.stdout)["detector"] == {"width": 64, "height": 16}
        assert cpp_client(server.port, "call", "SetTemperature", -35).returncode == 0
        spectrum = tmp_path / "spectrum.csv"
        acquired = cpp_client(server.port, "acquire", "--exposure", "0.01", "--read-mode", "fvb", "--out", spectrum)
        assert acquired.returncode == 0, acquired.stderr
    assert camera.CurrentSettings()["setTemperature"] == -35
    assert spectrum.read_text().startswith("pixel,value\n1,")
    assert log[0].startswith("Server mode started: ")
    assert {"GetDetector", "SetTemperature", "StartAcquisition"} <= set(log)
    # Disconnected once listening, then after each client the server saw leave before it stopped.
    assert events["Connected"] == 3 and 3 <= events["Disconnected"] <= 4
    # Busy for every request executed (most of them logged by name), Idle before every wait.
    assert events["Busy"] >= len(log) - 1 and events["Idle"] >= events["Busy"]


def test_events_come_from_the_attached_sink_unless_given_to_serve():
    class Sink:
        def __init__(self):
            self.messages = []

        def Log(self, message):
            self.messages.append(message)

        def Disconnected(self):
            link.StopServing()  # from a handler: Serve returns

    sink = Sink()
    link = ccdlink.CcdLink(driver=fast_camera())
    link.Client = False
    link.mdssAnswer.LocalAddress("127.0.0.1")
    link.Events(sink)
    link.Serve(0)
    assert len(sink.messages) == 1 and sink.messages[0].startswith("Server mode started: ")
    given = []
    link.Serve(0, Log=given.append)
    assert len(given) == 1 and len(sink.messages) == 1


def test_stop_from_another_thread_ends_serving_and_closes_the_port():
    server = ccdlink.Server(0, fast_camera(), bind="127.0.0.1").start()
    with ccdlink.CcdLink() as link:
        link.Connect("127.0.0.1", server.port, 5)
        assert link.GetDetector() == (64, 16)
        server.stop()
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", server.port), timeout=5)


def test_a_handler_that_raises_ends_serving_with_its_exception():
    class Refused(Exception):
        pass

    def log(message):
        if message == "GetStatus":
            raise Refused(message)

    server = ccdlink.Server(0, fast_camera(), bind="127.0.0.1", log=log).start()
    with ccdlink.CcdLink() as link:
        link.Connect("127.0.0.1", server.port, 5)
        link.GetStatus()  # the request is still answered
    with pytest.raises(Refused):
        server.stop()


def test_a_port_in_use_fails_start():
    with socket.create_server(("127.0.0.1", 0)) as taken:
        with pytest.raises(ccdlink.LinkError) as raised:
            ccdlink.Server(taken.getsockname()[1], fast_camera(), bind="127.0.0.1").start()
    assert raised.value.number == errno.EADDRINUSE


@needs_tools
def test_the_python_client_drives_the_cpp_server_program():
    process = subprocess.Popen([SERVER_EXE, "--driver", "sim", "--bind", "127.0.0.1", "--port", "0", "--detector", "96x32",
                                "--fast-cooling", "--quiet", "--no-warmup"], stdout=subprocess.PIPE, text=True)
    try:
        port = None
        for line in process.stdout:
            match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if match:
                port = int(match.group(1))
                break
        assert port, "the server program did not start"
        with ccdlink.Camera("127.0.0.1", port) as camera:
            assert camera.detector == (96, 32)
            image = camera.acquire(exposure=0.01, read_mode="image", binning=2)
            assert image.shape == (16, 48) and image.min() > 0
            spectrum = camera.acquire(exposure=0.01, read_mode="fvb")
            assert spectrum.shape == (96,) and spectrum.temperature is not None
    finally:
        process.terminate()
        process.wait(30)
