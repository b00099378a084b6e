"""Waits: the GIL released, Ctrl-C ending a wait with the link left usable, a refused connection
failing at once, calls from several threads taking turns, and callbacks that raise."""

import errno
import socket
import struct
import threading
import time

import numpy as np
import pytest

import ccdlink
from conftest import acquire_image, fast_camera
from wire import ScriptedServer

STATUS = 12  # command code of GetStatus


def status_reply(value):
    return struct.pack("<i", value)


def test_other_python_threads_run_while_a_call_waits():
    # The server runs in this process, and its Busy handler needs the GIL for every request it
    # answers: a client that kept the GIL while it waited would never get a reply.
    busy = []
    with ccdlink.Server(0, fast_camera(width=128, height=64), bind="127.0.0.1",
                        busy=lambda: busy.append(threading.get_ident())) as server:
        with ccdlink.CcdLink() as link:
            link.Connect("127.0.0.1", server.port, 5)
            n = acquire_image(link)
            before = len(busy)
            link.GetAcquiredData(n)
    assert len(busy) - before == 1 + n // 1024
    assert threading.get_ident() not in busy


def test_ctrl_c_during_a_reply_wait_takes_the_late_reply_in_first(ctrl_c):
    # The reply to the interrupted request comes after the interrupt; the next request of the
    # same command and size must get its own reply, not that one.
    asked = threading.Event()

    def script(conn):
        command, _ = conn.request()
        asked.set()
        time.sleep(0.3)
        conn.reply(command, 20002, status_reply(11111))
        command, _ = conn.request()
        conn.reply(command, 20002, status_reply(22222))
        assert conn.closed_by_peer()

    server = ScriptedServer(script)
    link = ccdlink.CcdLink()
    link.Connect("127.0.0.1", server.port, 5)
    threading.Thread(target=lambda: asked.wait(10) and ctrl_c(), daemon=True).start()
    with pytest.raises(KeyboardInterrupt):
        link.GetStatus()
    assert link.Connected
    assert link.GetStatus() == 22222
    link.Disconnect()
    server.join()


def test_a_reply_after_its_time_limit_is_never_taken_for_a_later_requests():
    # The first GetStatus times out; its reply comes only once the next request (of another
    # command) has arrived, ahead of that one's own reply; then a GetStatus again, whose reply
    # could not be told from the late one by its size and command.
    timed_out = threading.Event()

    def script(conn):
        first, _ = conn.request()
        assert timed_out.wait(10)
        second, _ = conn.request()
        conn.reply(first, 20002, status_reply(11111))  # late
        conn.reply(second, 20036, struct.pack("<i", -40))
        third, _ = conn.request()
        conn.reply(third, 20002, status_reply(33333))
        assert conn.closed_by_peer()

    server = ScriptedServer(script)
    link = ccdlink.CcdLink()
    link.ResponseTimeout = 1
    link.Connect("127.0.0.1", server.port, 5)
    with pytest.raises(ccdlink.LinkError) as raised:
        link.GetStatus()
    assert raised.value.code == 20202
    timed_out.set()
    assert link.GetTemperature() == (-40, 20036)
    assert link.GetStatus() == 33333
    link.Disconnect()
    server.join()


def test_ctrl_c_with_a_reply_that_does_not_come_in_time_closes_the_connection(ctrl_c):
    asked = threading.Event()

    def script(conn):
        conn.request()
        asked.set()
        assert conn.closed_by_peer()  # no reply, ever: the client gives the connection up

    server = ScriptedServer(script)
    link = ccdlink.CcdLink()
    link.ResponseTimeout = 2  # the reply wait lasts 1 to 2 s: Ctrl-C comes before its end
    link.Connect("127.0.0.1", server.port, 5)
    threading.Thread(target=lambda: asked.wait(10) and ctrl_c(), daemon=True).start()
    with pytest.raises(KeyboardInterrupt):
        link.GetStatus()
    assert not link.Connected
    server.join()


@pytest.mark.parametrize("depth", [1, 8])
def test_ctrl_c_during_a_download_ends_it_and_the_next_download_is_whole(ctrl_c, depth):
    # With pieces asked for ahead, the replies still on their way when the download ends must
    # not be taken by the next one.
    requests = []
    armed = threading.Event()
    pieces = 256 * 256 // 1024

    def busy():
        # Once armed, the server answers slowly and the client is interrupted at the tenth request.
        if not armed.is_set():
            return
        requests.append(1)
        if len(requests) == 10:
            ctrl_c()
        time.sleep(0.002)

    with ccdlink.Server(0, fast_camera(width=256, height=256), bind="127.0.0.1", busy=busy) as server, \
         ccdlink.CcdLink() as link:
        link.Connect("127.0.0.1", server.port, 5)
        link.PipelineDepth = depth
        n = acquire_image(link)
        reference = link.GetAcquiredData(n)
        armed.set()
        with pytest.raises(KeyboardInterrupt):
            link.GetAcquiredData(np.zeros(n, np.int32))
        armed.clear()
        assert 10 <= len(requests) < 1 + pieces  # ended before the last piece
        assert link.Connected
        assert np.array_equal(link.GetAcquiredData(n), reference)


def test_ctrl_c_ends_serve_on_the_main_thread(ctrl_c):
    link = ccdlink.CcdLink(driver=fast_camera())
    link.Client = False
    link.mdssAnswer.LocalAddress("127.0.0.1")
    port = []

    def listening():
        if not port:
            port.append(link.mdssAnswer.ListeningPort())
            threading.Thread(target=ctrl_c, daemon=True).start()

    with pytest.raises(KeyboardInterrupt):
        link.Serve(0, Disconnected=listening)
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port[0]), timeout=5)


def test_a_refused_connection_fails_at_once_with_the_systems_error():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]  # nobody listens on it
    link = ccdlink.CcdLink()
    with pytest.raises(ccdlink.LinkError) as raised:
        link.Connect("127.0.0.1", port, 60)
    assert raised.value.number == errno.ECONNREFUSED
    assert not link.Connected


def test_calls_from_two_threads_take_turns(link):
    n = acquire_image(link)
    reference = link.GetAcquiredData(n)
    statuses, failures = [], []

    def poll():
        try:
            for _ in range(300):
                statuses.append(link.GetStatus())
        except Exception as e:
            failures.append(e)

    other = threading.Thread(target=poll)
    other.start()
    downloads = [link.GetAcquiredData(n) for _ in range(5)]
    other.join()
    assert not failures
    assert statuses == [ccdlink.ReturnCode.Idle] * 300
    assert all(np.array_equal(d, reference) for d in downloads)


def test_a_callback_cannot_start_an_exchange_on_its_own_link(link):
    n = acquire_image(link)
    with pytest.raises(RuntimeError, match="in a call on this thread"):
        link.GetAcquiredData(n, progress=lambda done, total: link.GetStatus())
    assert link.GetStatus() == ccdlink.ReturnCode.Idle


def test_an_exception_in_the_progress_callback_ends_the_download(server):
    class Enough(Exception):
        pass

    def progress(done, total):
        calls.append(done)
        if done >= 2048:
            raise Enough

    calls = []
    with ccdlink.CcdLink() as link:
        link.Connect("127.0.0.1", server.port, 5)
        link.SetReadMode(0)
        link.SetExposureTime(0.01)
        link.StartAcquisition()
        while link.GetStatus() != ccdlink.ReturnCode.Idle:
            pass
        # Twice the spectrum's values are asked for; the camera refuses a size too small only.
        with pytest.raises(Enough):
            link.GetAcquiredData(64 * 64, progress=progress)
        assert calls == [1024, 2048]
        assert link.GetAcquiredData(64).shape == (64,)


def test_a_serving_link_refuses_other_threads_at_once(server):
    with pytest.raises(RuntimeError, match="serving on another thread"):
        server.link.Connected
    assert isinstance(server.link.Driver, ccdlink.SimulatedCamera)
