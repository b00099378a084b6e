"""The server role: a camera served to one client at a time."""

import atexit
import threading
import weakref

from ._ccdlink import CcdLink

_EVENTS = ("Log", "Connected", "Disconnected", "Idle", "Busy")

# Servers serving on threads of their own, stopped before the interpreter shuts down, so that no
# serving thread is left to call a handler then.
_started = weakref.WeakSet()


@atexit.register
def _stop_all():
    for server in list(_started):
        server.link.StopServing()
        if server._thread is not None:
            server._thread.join(10)


class Server:
    """Serves a camera on a TCP port, in the calling thread (serve_forever) or in a thread of its
    own (start, or a with block):

        with ccdlink.Server(port=0, bind="127.0.0.1") as server:
            print("listening on", server.port)
            ...                          # clients connect here
        # leaving the block stops serving

    driver: "sim" (a simulated camera), the path of the driver library, or a CameraDriver.
    bind: the local address to listen on ("" for all interfaces: then anyone who can reach the
        port can control the camera).
    directory: the directory of the driver's files, given to its Initialize.
    log, connected, disconnected, idle, busy: callables of the events (log takes the message).
        They run on the serving thread; one that raises ends serving, and serve_forever (or stop)
        raises its exception.
    """

    def __init__(self, port=4100, driver="sim", *, bind="", directory=None, log=None, connected=None,
                 disconnected=None, idle=None, busy=None):
        self.link = CcdLink(driver=driver)
        self.link.Client = False
        if directory is not None:
            self.link.Directory = directory
        if bind:
            self.link.mdssAnswer.LocalAddress(bind)
        self._wanted_port = port
        self._handlers = dict(zip(_EVENTS, (log, connected, disconnected, idle, busy)))
        self.port = None
        self._listening = threading.Event()
        self._thread = None
        self._error = None

    def _disconnected(self):
        # Raised once listening has begun, then after each client: the first gives the port.
        if self.port is None:
            self.port = self.link.mdssAnswer.ListeningPort()
            self._listening.set()
        if self._handlers["Disconnected"] is not None:
            self._handlers["Disconnected"]()

    def serve_forever(self):
        """Serves in the calling thread until stop() is called from another thread (or Ctrl-C on
        the main thread, which raises KeyboardInterrupt)."""
        handlers = {name: h for name, h in self._handlers.items() if h is not None}
        handlers["Disconnected"] = self._disconnected
        self.link.Serve(self._wanted_port, **handlers)

    def start(self, timeout=10):
        """Serves in a thread of its own; returns once listening has begun. Raises the error that
        kept the server from listening (a port in use, a driver that cannot be loaded)."""
        if self._thread is not None:
            raise RuntimeError("the server has been started already")
        self._thread = threading.Thread(target=self._run, name="ccdlink-server", daemon=True)
        _started.add(self)
        self._thread.start()
        if not self._listening.wait(timeout):
            self.stop()
            raise TimeoutError(f"the server did not begin to listen within {timeout} s")
        if self._error is not None:
            self._thread.join()
            error, self._error = self._error, None
            raise error
        return self

    def _run(self):
        try:
            self.serve_forever()
        except BaseException as e:  # handed to the thread that stops or started the server
            self._error = e
        finally:
            self._listening.set()

    def stop(self):
        """Ends serving and waits for the serving thread. Raises the exception of an event
        handler that ended serving."""
        self.link.StopServing()
        if self._thread is not None:
            self._thread.join()
            self._thread = None
        _started.discard(self)
        if self._error is not None:
            error, self._error = self._error, None
            raise error

    def __enter__(self):
        if self._thread is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def serve(port=4100, driver="sim", **options):
    """Serves a camera on a TCP port in the calling thread until Ctrl-C (KeyboardInterrupt).
    Takes the options of Server."""
    Server(port, driver, **options).serve_forever()
