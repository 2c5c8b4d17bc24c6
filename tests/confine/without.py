"""Runs a program as on a kernel that lacks some system calls: a seccomp filter makes each
named call fail with the given error before the program starts (x86-64 numbers).

    without.py NUMBER:ERRNO[:FIRST_ARGUMENT]... -- PROGRAM [ARGS...]"""
import ctypes
import os
import struct
import sys

AUDIT_ARCH_X86_64 = 0xC000003E
LD_ABS_W, JEQ, RET = 0x20, 0x15, 0x06
ALLOW, ERRNO = 0x7FFF0000, 0x00050000
NR, ARCH, ARG0 = 0, 4, 16
PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2


def instruction(code, k, jt=0, jf=0):
    return struct.pack("HBBI", code, jt, jf, k)


def failing(number, error, argument=None):
    """The test of one system call: the number, then the first argument if one is given."""
    fail = instruction(RET, ERRNO | error)
    if argument is None:
        return [instruction(LD_ABS_W, NR), instruction(JEQ, number, 0, 1), fail]
    return [instruction(LD_ABS_W, NR), instruction(JEQ, number, 0, 3), instruction(LD_ABS_W, ARG0),
            instruction(JEQ, argument, 0, 1), fail]


def filter_for(rules):
    code = [instruction(LD_ABS_W, ARCH), instruction(JEQ, AUDIT_ARCH_X86_64, 1, 0), instruction(RET, ALLOW)]
    for rule in rules:
        code += failing(*(int(part) for part in rule.split(":")))
    return b"".join(code + [instruction(RET, ALLOW)])


class SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]


def main():
    split = sys.argv.index("--")
    code = filter_for(sys.argv[1:split])
    libc = ctypes.CDLL(None, use_errno=True)
    program = SockFprog(len(code) // 8, code)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) or libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(program), 0, 0):
        sys.exit(f"without.py: cannot install the filter: {os.strerror(ctypes.get_errno())}")
    os.execv(sys.argv[split + 1], sys.argv[split + 1:])


if __name__ == "__main__":
    main()
