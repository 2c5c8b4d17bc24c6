"""Guest threads end to end: the recorded game thread, real threads and their trace lines,
ExitThread, the 16 slots, and concurrent CreateThread calls from several guest threads."""
import re

import pytest

from harness import programs_under_qemu, run_platform

FIRST_LINE = re.compile(r"CreateThread\(Stack=(\d+) , Address=0x[0-9a-f]+ , Parm=(\S+) ,  Flags=0\)$")
HANDLE_LINE = re.compile(r"CreateThread\(Thread=([0-9A-F]+)\)$")


def test_threads(tmp_path):
    result = run_platform(tmp_path, guest="threads", timeout=300)
    assert result.returncode == 0, result.guest_log() or result.stdout
    lines = [l for l in result.after_loader() if l]
    first = [l for l in lines if l.startswith("CreateThread(Stack=")]
    handles = [l for l in lines if l.startswith("CreateThread(Thread=")]
    assert all(FIRST_LINE.match(l) for l in first), first
    assert all(HANDLE_LINE.match(l) for l in handles), [l for l in handles if not HANDLE_LINE.match(l)]
    assert all(int(HANDLE_LINE.match(l).group(1), 16) & 1 for l in handles)

    # The game thread: traced once, no handle line, nothing started.
    assert FIRST_LINE.match(lines[0]).group(2) == "0x1234"
    assert not lines[1].startswith("CreateThread(Thread=")
    # The stack size is ignored with a warning, and the thread is created all the same.
    assert FIRST_LINE.match(lines[1]).group(1) == "65536"
    assert lines[2] == "WARNING: CreateThread() Stack size not implemented!"
    assert HANDLE_LINE.match(lines[3])
    assert lines.count("WARNING: CreateThread() Stack size not implemented!") == 1

    # A handle line for each thread started: two alone, 4 spawners with 40 children each, 15
    # next to the game thread and one in a reused slot (calls refused for want of a slot
    # print only their first line).
    assert len(handles) == 2 + 4 + 160 + 15 + 1
    # ExitThread traces its code: 0 from the thread that leaves early, odd children's indices.
    exits = [l for l in lines if l.startswith("ExitThread(")]
    assert sorted(exits) == sorted(["ExitThread( dwExitCode=0 )"]
                                   + [f"ExitThread( dwExitCode={i} )" for i in range(1, 160, 2)])


@pytest.mark.parametrize("guest", ["threadcycles", "threadcycles_apart"])
def test_exit_thread_under_churn(tmp_path, guest):
    """4 threads creating and ending 1,000 threads each: every ExitThread leaves through its
    own slot, although the host hands the identities of ended threads to new ones
    (bench/threads/run-thread-stress runs the full 4 x 25,000 cycles, 10 times). The guest's
    counters lie on the page of its code, or apart (threadcycles_apart)."""
    if guest == "threadcycles" and programs_under_qemu():
        pytest.skip("qemu-i386 crashes when threads write to the page their code runs from while other "
                    "threads run it (the same run passes with qemu's -singlestep, and with the data apart)")
    result = run_platform(tmp_path, guest=guest, files={"cycles.txt": b"1000"}, timeout=600)
    assert result.returncode == 0, result.guest_log() or result.lines[-3:]
    assert "Failed to exit thread..." not in result.stdout
    assert (tmp_path / "Done.txt").read_text() == "children 4000", result.lines[-3:]
    assert result.guest_log() == ""
