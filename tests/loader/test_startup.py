"""Start-up end to end: the bundled hello guest is loaded, linked and entered."""
from harness import run_platform


def test_hello_guest_runs_and_returns(tmp_path):
    result = run_platform(tmp_path, guest="hello")
    assert result.returncode == 0, result.stdout + result.guest_log()
    lines = result.lines
    assert lines[0] == "starting..."
    names = [l for l in lines if l.startswith("sh_name.....: ")]
    offsets = [l for l in lines if l.startswith("sh_offset...: ")]
    assert names[:3] == ["sh_name.....: ''", "sh_name.....: '.text'", "sh_name.....: '.rel.text'"]
    assert len(names) == len(offsets)
    # Each section's name line is followed by its offset line.
    for i, line in enumerate(lines):
        if line.startswith("sh_name"):
            assert lines[i + 1].startswith("sh_offset...: 0x")
    after = result.after_loader()
    assert after[0].startswith("GetUserNameA( lpBuffer=0x")
    assert after[0].endswith(")32 )")
    assert after[1].startswith("RegOpenKeyA( hKey=0x80000001 , lpSubkey='Software\\Vantor' , phkResult=0x")
    # Nothing follows once the guest's entry has returned.
    assert after[2:] == [""]
