"""One game directory, one running game: a second program started where one already runs says
so and ends with status 1 before it opens any file; the lock goes with the first program,
however it ends."""
import shutil
import signal
import tempfile

from harness import limit, program_file, run_i386, run_platform
from test_stops import read_until, start_platform

BUSY = "A game is already running in {}: end it first (one game per directory).\n"


def second_program(directory, program):
    """A copy of another program (the first one's file is busy), beside the same vanobj.o;
    returns its exit status, its output and whether the game's files changed meanwhile."""
    copy = directory / f"second_{program}"
    shutil.copy(program_file(program), copy)

    def game_files():
        return {p.name: p.stat().st_mtime_ns for p in directory.iterdir() if p != copy}
    before = game_files()
    proc = run_i386(copy, stdin=b"\n", timeout=60, cwd=tempfile.gettempdir())
    return proc.returncode, proc.stdout.decode("latin-1"), game_files() != before


def waiting_game(directory):
    """A first program holding the directory: stopped at a fatal stop, waiting for Enter."""
    proc = start_platform(directory, "stops", {"case.txt": b"metrics"})
    assert b"unimplemented\n" in read_until(proc.stdout, b"unimplemented\n")
    return proc


def test_a_second_program_in_the_same_directory_is_refused(tmp_path):
    first = waiting_game(tmp_path)
    try:
        for program in ("platform_ao", "platform_al"):
            code, stdout, changed = second_program(tmp_path, program)
            assert code == 1, stdout
            # One line, before the loader's first: the object was never opened.
            assert stdout == BUSY.format(tmp_path)
            assert not changed
        assert first.poll() is None, "the first program must go on"
        first.stdin.write(b"\n")
        first.stdin.flush()
        assert first.wait(timeout=limit(60)) == 1
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    # Released at the end: the next program runs its guest.
    after = run_platform(tmp_path, program="platform_ao", stdin=b"\n")
    assert after.stdout.startswith("starting...\n"), after.stdout
    assert after.lines[-2] == "unimplemented"


def test_the_lock_goes_with_a_killed_program(tmp_path):
    first = waiting_game(tmp_path)
    first.send_signal(signal.SIGKILL)
    first.wait(timeout=limit(30))
    after = run_platform(tmp_path, program="platform_al", stdin=b"\n")
    assert after.returncode == 1
    assert after.lines[-2] == "unimplemented", after.stdout


def test_programs_in_different_directories_run_side_by_side(tmp_path):
    one, two = tmp_path / "one", tmp_path / "two"
    one.mkdir()
    two.mkdir()
    first = waiting_game(one)
    try:
        second = start_platform(two, "stops", {"case.txt": b"metrics"})
        try:
            assert b"unimplemented\n" in read_until(second.stdout, b"unimplemented\n")
        finally:
            second.kill()
            second.wait()
    finally:
        first.kill()
        first.wait()
