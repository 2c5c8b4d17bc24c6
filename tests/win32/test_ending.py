"""No data lost: whatever way the program ends, files the guest wrote and never closed are
complete on disk."""
import pytest

from harness import run_platform

EXPECTED_OUT = bytes(i * 7 % 251 for i in range(10000))

# case, exit status
CASES = [
    ("returns_from_start", 0),
    ("exit_process", 7),
    ("fatal_stop_on_main", 1),
    ("unimplemented_entry", 1),
    ("message_box", 1),
    ("exit_process_on_thread", 7),
    ("fatal_stop_on_thread", 1),
    ("written_on_thread", 7),
]


@pytest.mark.parametrize("case,status", CASES, ids=[c[0] for c in CASES])
def test_unclosed_files_are_complete(tmp_path, case, status):
    result = run_platform(tmp_path, guest="ending", files={"case.txt": case.encode()}, stdin=b"\n")
    assert result.returncode == status, result.guest_log() or result.stdout
    assert (tmp_path / "Out.dat").read_bytes() == EXPECTED_OUT
    assert (tmp_path / "Log.txt").read_bytes() == b"written and never closed\n"
