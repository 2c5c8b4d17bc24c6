"""A crash inside the platform that no check catches: one line naming the entry point that was
running, the guest's files written out, and the process dies of the signal itself."""
import re
import signal

import pytest

from harness import programs_are_64bit, run_platform

OUTSIDE = r"0x[0-9a-f]{8} outside the platform's code"
IN_GAME_CODE = r"Crash: SIGSEGV outside any entry point \(at 0x[0-9a-f]{8} in the game's code\)"

# case, the crash line (a regular expression)
CASES = [
    # The fault is in the method's own code.
    ("method_on_foreign_object", r"Crash: SIGSEGV in IDirectSoundBuffer_GetCaps \(at IDirectSoundBuffer_GetCaps\+0x[0-9a-f]+\)"),
    # The fault is in the C library's formatting, two calls below the entry.
    ("traced_foreign_string", rf"Crash: SIGSEGV in RegOpenKeyA \(at {OUTSIDE}\)"),
    # The platform called a guest routine that is no code.
    ("game_thread_nowhere", r"Crash: SIGSEGV in GetMessageA \(at 0x00000010 outside the platform's code\)"),
    # The stack ran out: the report runs on a stack of its own. The i386 programs run the entry
    # on the guest's stack, so it runs out inside the entry; the x86-64 programs run entries on
    # stacks of their own, so the guest's stack runs out in the game's code.
    ("stack_overflow", IN_GAME_CODE if programs_are_64bit() else rf"Crash: SIGSEGV in RegOpenKeyA \(at (\S+|{OUTSIDE})\)"),
    # A fault in the game's own code, outside every entry point.
    ("game_code", IN_GAME_CODE),
]


@pytest.mark.parametrize("case,line", CASES, ids=[c[0] for c in CASES])
def test_crash_names_the_entry(tmp_path, case, line):
    result = run_platform(tmp_path, guest="crashes", files={"case.txt": case.encode()}, timeout=300)
    assert result.returncode == -signal.SIGSEGV, result.stdout[-1000:]
    assert re.fullmatch(line, result.lines[-2]), result.lines[-3:]
    assert result.lines[-1] == ""
    assert sum(l.startswith("Crash:") for l in result.lines) == 1
    # What WriteFile acknowledged before the crash is on disk, though the file was never closed.
    assert (tmp_path / "Crash.txt").read_bytes() == b"written"
    assert result.guest_log() == ""
