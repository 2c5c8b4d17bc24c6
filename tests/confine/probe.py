"""Run inside the confinement by the tests (with the host's own Python): makes the one attempt
named by its arguments and prints `ok`, or the name of the error that refused it."""
import ctypes
import errno
import os
import socket
import sys
import threading

libc = ctypes.CDLL(None, use_errno=True)
PTRACE_ATTACH = 16
CLONE_NEWUSER = 0x10000000
X32_GETPID = 0x40000000 | 39


def checked(result):
    if result == -1:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))
    return result


def read(path):
    with open(path, "rb") as f:
        f.read()


def write(path):
    with open(path, "w") as f:
        f.write("written\n")


def visible(path):
    os.stat(path)


def tcp_connect(port):
    socket.create_connection(("127.0.0.1", int(port)), timeout=10).close()


def tcp_connect_inherited(fd, port):
    """Connects a TCP socket opened before the confinement: only Landlock can refuse it."""
    socket.socket(fileno=int(fd)).connect(("127.0.0.1", int(port)))


def tcp_bind_inherited(fd):
    socket.socket(fileno=int(fd)).bind(("127.0.0.1", 0))


def unix_connect(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)


def udp_socket():
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).close()


def unix_socket():
    socket.socket(socket.AF_UNIX, socket.SOCK_STREAM).close()


def fork():
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)


def thread():
    ran = []
    worker = threading.Thread(target=lambda: ran.append(True))
    worker.start()
    worker.join()
    if not ran:
        raise OSError(errno.EIO, "the thread did not run")


def execute():
    # A program other than this one: on success it prints the same `ok`.
    os.execv("/bin/echo", ["echo", "ok"])


def signal_parent():
    os.kill(os.getppid(), 0)


def ptrace_attach(pid):
    checked(libc.ptrace(PTRACE_ATTACH, int(pid), None, None))


def x32_call():
    checked(libc.syscall(X32_GETPID))


def new_namespace():
    checked(libc.unshare(CLONE_NEWUSER))


ATTEMPTS = {f.__name__: f for f in (read, write, visible, tcp_connect, tcp_connect_inherited,
                                    tcp_bind_inherited, unix_connect, udp_socket, unix_socket,
                                    fork, thread, execute, signal_parent, ptrace_attach, x32_call, new_namespace)}

if __name__ == "__main__":
    try:
        ATTEMPTS[sys.argv[1]](*sys.argv[2:])
        print("ok")
    except OSError as e:
        print(errno.errorcode.get(e.errno, str(e)))
