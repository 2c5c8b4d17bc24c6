"""Time, system information and the minor entries end to end."""
import datetime
import re
import struct

from harness import run_platform


def test_system_entries(tmp_path):
    before = datetime.datetime.now().replace(microsecond=0)
    result = run_platform(tmp_path, guest="system", timeout=120)
    after = datetime.datetime.now()
    assert result.returncode == 0, result.guest_log() or result.stdout
    lines = [l for l in result.after_loader() if l]

    # The first local time the guest read lies within the run, to the second.
    year, month, weekday, day, hour, minute, second, ms = struct.unpack(
        "<8H", (tmp_path / "Time.bin").read_bytes())
    seen = datetime.datetime(year, month, day, hour, minute, second)
    assert before <= seen <= after, (before, seen, after)
    assert weekday == (seen.weekday() + 1) % 7  # Sunday is 0
    assert ms < 1000

    assert lines[0] == "Failed to find FILE 'Time.bin'"
    assert re.fullmatch(r"GetUserNameA\( lpBuffer=0x[0-9a-f]+ , nSize=\(0x[0-9a-f]+\)256 \)", lines[1]), lines[1]
    assert lines[2] == "Failed to find FILE 'Nope*.x'"
    assert re.fullmatch(r"RegOpenKeyA\( hKey=0x80000001 , lpSubkey='Software\\Vantor' , phkResult=0x[0-9a-f]+ \)",
                        lines[3]), lines[3]
    # RegSetValueExA's line has no closing parenthesis.
    assert re.fullmatch(r"RegSetValueExA\( hKey=0x5555 , lpValueName='Best' , dwType=4 , lpData=0x[0-9a-f]+ , "
                        r"cbData=4", lines[4]), lines[4]
    assert lines[5:] == ["RegCloseKey( hKey=0x5555 )", "__AUXGETNUMDEVS", "__AUXSETVOLUME", "__AUXGETVOLUME",
                         "__AUXGETDEVCAPSA"]
