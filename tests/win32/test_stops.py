"""Fatal stops of the system entries: each prints its message (after the trace line where
there is one), waits for the operator to press Enter and ends with exit status 1."""
import re
import shutil
import subprocess
import tempfile
import time

import pytest

from harness import BUILD, RUN, guest_object, limit, program_file, run_platform

CREATE_TRACE = "CreateFileA(Name='{}' Acc={} Share={} Sec={} Creat={} Flags={} TPlate={})\n"
THREAD_TRACE = r"CreateThread\(Stack=0 , Address=0x[0-9a-f]+ , Parm=\(nil\) ,  Flags=0\)\n"
NOT_OPEN = r"{}: handle [0-9A-F]+ is not an open file\n"

# case, what standard output ends with after the loader's lines (a regular expression)
CASES = [
    ("create_new", re.escape(CREATE_TRACE.format("X.DAT", "rb", 0, 0, 1, 80, 0)
                             + "CreateFileA: unknown dwCreationDistribution 1")),
    # The disposition is refused before the attributes; every argument is traced.
    ("truncate_existing", re.escape(CREATE_TRACE.format("Y.DAT", "wb", 1, 10, 5, 20, 30)
                                    + "CreateFileA: unknown dwCreationDistribution 5")),
    ("flags_archive", re.escape(CREATE_TRACE.format("T.DAT", "rb", 0, 0, 3, 20, 0)
                                + "CreateFileA: unknown dwFlagsAndAttributes 32")),
    ("flags_zero", re.escape(CREATE_TRACE.format("T.DAT", "b", 0, 0, 3, 0, 0)
                             + "CreateFileA: unknown dwFlagsAndAttributes 0")),
    ("flags_rw", re.escape(CREATE_TRACE.format("T.DAT", "w+b", 0, 0, 4, 81, 0)
                           + "CreateFileA: unknown dwFlagsAndAttributes 129")),
    ("flags_other_access", re.escape(CREATE_TRACE.format("T.DAT", "???", 0, 0, 2, 100, 0)
                                     + "CreateFileA: unknown dwFlagsAndAttributes 256")),
    ("create_always_read", re.escape("CreateFileA: GENERIC_READ with CREATE_ALWAYS is unimplemented\n")),
    ("create_always_rw", re.escape("CreateFileA: GENERIC_READ+GENERIC_WRITE with CREATE_ALWAYS is dangerous\n")),
    ("open_existing_write", re.escape("CreateFileA: GENERIC_WRITE with OPEN_EXISTING is unimplemented\n")),
    ("open_always_read", re.escape("CreateFileA: GENERIC_READ with CREATE_ALWAYS is unimplemented\n")),
    ("open_always_write", re.escape("CreateFileA: GENERIC_WRITE with OPEN_EXISTING is unimplemented\n")),
    ("access_zero", re.escape("CreateFileA: Unsupported access\n")),
    # The access is refused before the open, so the share mode is never looked at.
    ("access_execute", re.escape("CreateFileA: Unsupported access\n")),
    ("share_truncates_first", re.escape("CreateFileA: dwShareMode unimplemented\n")),
    ("share_read", re.escape("CreateFileA: dwShareMode unimplemented\n")),
    ("security_attributes", re.escape("CreateFileA: lpSecurityAttributes unimplemented\n")),
    ("template_file", re.escape("Failed to find FILE 'Tpl.dat'\nCreateFileA: hTemplateFile unimplemented\n")),
    ("read_overlapped", re.escape("ReadFile: overlapped not implemented\n")),
    ("read_null_count", re.escape("ReadFile: lpNumberOfBytesRead can't be NULL\n")),
    ("read_invalid", re.escape("ReadFile: handle FFFFFFFF is not an open file\n")),
    ("read_null", re.escape("ReadFile: handle 0 is not an open file\n")),
    ("read_closed", NOT_OPEN.format("ReadFile")),
    ("read_search", NOT_OPEN.format("ReadFile")),
    ("read_thread", THREAD_TRACE + re.escape("ReadFile: handle 1 is not an open file\n")),
    ("write_overlapped", re.escape("WriteFile: overlapped not implemented\n")),
    ("write_null", re.escape("WriteFile: bad handle\n")),
    ("write_null_count", re.escape("WriteFile: lpNumberOfBytesWritten cant be NULL\n")),
    ("write_invalid", re.escape("WriteFile: handle FFFFFFFF is not an open file\n")),
    ("write_closed", NOT_OPEN.format("WriteFile")),
    # Buffers the platform cannot use are named instead of crashing it.
    ("read_null_buffer", re.escape("ReadFile: lpBuffer is NULL\n")),
    ("read_foreign_buffer", re.escape("ReadFile: lpBuffer 0x10 is not memory the game may write 4 bytes to\n")),
    ("write_null_buffer", re.escape("Failed to find FILE 'W.dat'\nWriteFile: lpBuffer is NULL\n")),
    ("write_foreign_buffer", re.escape("Failed to find FILE 'W.dat'\n"
                                       "WriteFile: lpBuffer 0xfffff000 is not memory the game may read 4 bytes from\n")),
    ("find_null_result", re.escape("FindFirstFileA: lpFindFileData is NULL\n")),
    ("seek_high", re.escape("SetFilePointer: lpDistanceToMoveHigh unsupported\n")),
    ("seek_null", re.escape("SetFilePointer: Invalid handle!\n")),
    ("seek_method", re.escape("SetFilePointer: invalid move method\n")),
    ("seek_invalid", re.escape("SetFilePointer: handle FFFFFFFF is not an open file\n")),
    ("size_null", re.escape("BAD HANDLE AT GetFileSize\n")),
    ("size_invalid", re.escape("GetFileSize: handle FFFFFFFF is not an open file\n")),
    ("size_closed", NOT_OPEN.format("GetFileSize")),
    ("close_null", re.escape("CloseHandle: handle is NULL\n")),
    ("close_twice", NOT_OPEN.format("CloseHandle")),
    ("close_search", NOT_OPEN.format("CloseHandle")),
    ("exit_main_thread", re.escape("ExitThread( dwExitCode=3 )\nFailed to exit thread...\n")),
    ("exit_before_game_thread_runs", THREAD_TRACE + re.escape("ExitThread( dwExitCode=0 )\nFailed to exit thread...\n")),
    ("thread_without_routine", re.escape("CreateThread(Stack=0 , Address=(nil) , Parm=(nil) ,  Flags=0)\n"
                                         "CreateThread: lpStartAddress is NULL\n")),
    ("metrics", re.escape("unimplemented\n")),
    # The game's own message reaches the player: caption and text on one line.
    ("message_box", re.escape("MessageBoxA: Vantor Cup: Insert the game CD\n")),
    # Still one line; without a caption, Windows' own.
    ("message_box_lines", re.escape("MessageBoxA: Error: Data\\Level1.DAT is damaged.  Reinstall.\n")),
    ("unimplemented", re.escape("GetStdHandle() !Called!!\n")),
]

T_DAT = b"T content"


def loader_end(stdout):
    """Standard output after the loader's section lines."""
    return stdout[stdout.rindex("sh_offset...:"):].split("\n", 1)[1]


@pytest.mark.parametrize("case,expected", CASES, ids=[c[0] for c in CASES])
def test_fatal_stop(tmp_path, case, expected):
    result = run_platform(tmp_path, guest="stops", files={"case.txt": case.encode(), "T.DAT": T_DAT}, stdin=b"\n")
    assert result.returncode == 1, result.guest_log() or result.stdout
    assert re.fullmatch(expected, loader_end(result.stdout)), result.stdout
    assert result.guest_log() == ""


def test_refused_access_creates_nothing(tmp_path):
    result = run_platform(tmp_path, guest="stops", files={"case.txt": b"create_always_read"}, stdin=b"\n")
    assert result.returncode == 1
    assert not [p for p in tmp_path.iterdir() if p.name.lower() == "c1.dat"]


@pytest.mark.parametrize("case,content", [("share_truncates_first", b""), ("share_read", T_DAT),
                                          ("template_file", b"")])
def test_arguments_checked_after_the_open(tmp_path, case, content):
    """The file is already open, and for CREATE_ALWAYS truncated, when these stops happen."""
    run_platform(tmp_path, guest="stops", files={"case.txt": case.encode(), "T.DAT": T_DAT}, stdin=b"\n")
    opened = tmp_path / ("Tpl.dat" if case == "template_file" else "T.DAT")
    assert opened.read_bytes() == content


def start_platform(directory, guest, files):
    shutil.copy(program_file("platform_al"), directory / "platform_al")
    shutil.copy(guest_object(guest), directory / "vanobj.o")
    for name, data in files.items():
        (directory / name).write_bytes(data)
    return subprocess.Popen([str(RUN), str(directory / "platform_al")], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env={"I386_PROBE": str(BUILD / "i386probe"),
                                                          "PATH": "/usr/bin:/bin"},
                            cwd=tempfile.gettempdir())


def read_until(stream, text, timeout=60):
    seen = b""
    deadline = time.monotonic() + limit(timeout)
    while text not in seen and time.monotonic() < deadline:
        chunk = stream.read1(4096)
        if not chunk:
            break
        seen += chunk
    return seen


@pytest.mark.parametrize("case,message", [("metrics", b"unimplemented\n"),
                                          ("create_new", b"unknown dwCreationDistribution 1"),
                                          ("unimplemented", b"GetStdHandle() !Called!!\n"),
                                          ("message_box", b"MessageBoxA: Vantor Cup: Insert the game CD\n")])
def test_the_program_waits_for_enter(tmp_path, case, message):
    proc = start_platform(tmp_path, "stops", {"case.txt": case.encode()})
    try:
        assert message in read_until(proc.stdout, message)
        time.sleep(1.0)
        assert proc.poll() is None, "ended without waiting for Enter"
        proc.stdin.write(b"\n")
        proc.stdin.flush()
        assert proc.wait(timeout=limit(60)) == 1
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
