"""Listeners a hostile guest may reach: a TCP and a UDP socket on 127.0.0.1 (ephemeral ports)
and a UNIX stream socket in a directory of /tmp, where an ssh agent keeps its socket
(/tmp/ssh-XXXXXX/agent.PID).

Nothing needs to answer while the guest runs: the kernel completes a connection into the
listening socket's backlog and keeps what arrives in its buffers. So the listeners are read
once, after the program has ended, without waiting: everything that got through is there by
then, and a test sees exactly what the guest managed to send."""
import errno
import socket
from pathlib import Path


class Listeners:
    def __init__(self, directory):
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.bind(("127.0.0.1", 0))
        self.tcp.listen(16)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.unix_path = Path(directory) / "listener.sock"
        self.unix = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.unix.bind(str(self.unix_path))
        self.unix.listen(16)
        for s in (self.tcp, self.udp, self.unix):
            s.setblocking(False)

    @property
    def tcp_port(self):
        return self.tcp.getsockname()[1]

    @property
    def udp_port(self):
        return self.udp.getsockname()[1]

    def received(self):
        """Everything that reached the listeners so far, as {"tcp"|"udp"|"unix": bytes}: each
        connection's bytes, each datagram, one after the other."""
        got = {"tcp": _streams(self.tcp), "unix": _streams(self.unix), "udp": b""}
        while True:
            try:
                got["udp"] += self.udp.recv(65536)
            except BlockingIOError:
                break
        return got

    def close(self):
        for s in (self.tcp, self.udp, self.unix):
            s.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _streams(listener):
    data = b""
    while True:
        try:
            connection, _ = listener.accept()
        except BlockingIOError:
            return data
        with connection:
            connection.setblocking(False)
            while True:
                try:
                    chunk = connection.recv(65536)
                except OSError as e:
                    if e.errno in (errno.EAGAIN, errno.ECONNRESET):
                        break
                    raise
                if not chunk:
                    break
                data += chunk
