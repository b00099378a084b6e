"""Frames of the wire protocol, and a scripted server for the faults a real one does not make."""

import socket
import struct
import threading

HEAD = struct.Struct("<B3xiBxhiiBB2x")  # the 24-byte header with its gaps


def frame(command, error, payload=b""):
    return HEAD.pack(0xAA, len(payload) + 26, 0xAB, command, error, len(payload), 0xAC, 0xAD) + payload + b"\xae\xaf"


class ScriptedServer:
    """Accepts one client on loopback and runs script(connection) on a thread of its own;
    connection.request() reads one request frame as (command, payload), connection.reply()
    answers it."""

    def __init__(self, script):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self.error = None
        self._script = script
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            self._listener.settimeout(10)
            conn, _ = self._listener.accept()
            with conn:
                conn.settimeout(10)
                self._script(_Connection(conn))
        except Exception as e:  # reported by join()
            self.error = e
        finally:
            self._listener.close()

    def join(self):
        self._thread.join(15)
        assert not self._thread.is_alive(), "the scripted server did not finish"
        if self.error is not None:
            raise self.error


class _Connection:
    def __init__(self, sock):
        self.sock = sock

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("the client closed the connection")
            data += chunk
        return data

    def request(self):
        _, _, _, command, _, size, _, _ = HEAD.unpack(self._exact(HEAD.size))
        return command, self._exact(size + 2)[:size]

    def reply(self, command, error, payload=b""):
        self.sock.sendall(frame(command, error, payload))

    def closed_by_peer(self):
        """True once the client has closed the connection (waits for it)."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
