"""The file entries end to end: a guest opens, reads, writes, seeks, searches and deletes
in a fixture directory; the messages of unresolved names and the files left on disk are
checked here."""
import os

from harness import run_platform

FIXTURE = {
    "data/tracks/T1.BIN": b"0123456789",
    "readme.txt": b"readme",
    "SAVE/A.DAT": b"hello",
    "SAVE/b.dat": b"lower",
    "SUBDIR/INNER.TXT": b"inner",
    ".HIDDEN": b"h",
    "LONGNAME_ABCDEFGHIJ.DAT": b"12",
    "RW.DAT": b"abcdefgh",
    "TRUNC.DAT": b"old content",
    "SLOTS/notes.txt": b"not a save",
}


def test_file_entries(tmp_path):
    os.mkfifo(tmp_path / "PIPE")
    result = run_platform(tmp_path, guest="files", files=FIXTURE)
    assert result.returncode == 0, result.guest_log() or result.stdout
    # Every name that does not resolve is reported, in the order the guest used them;
    # the search patterns themselves never exist as names.
    assert [l for l in result.after_loader() if l] == [
        "Failed to find FILE 'Nofile.bin'",
        "Failed to find FILE 'SAVE/*.dat'",
        "Failed to find FILE 'SAVE/*.xyz'",
        "Failed to find FILE 'SAVE/?.dat'",
        "Failed to find FILE 'R?.dat'",
        "Failed to find FILE 'SAVE/Slot1.dat'",
        "Failed to find FILE 'SLOTS/Slot1.dat'",
        "Failed to find FILE 'SLOTS/*.dat'",
        "Failed to find FILE 'SAVE/New.dat'",
        "Failed to find FILE 'SAVE/Two.dat'",
        "Failed to find FILE 'SAVE/Slot1.dat'",
        "Failed to find FILE 'Missing.dat'",
    ]
    d = result.directory
    assert sorted(os.listdir(d / "SAVE")) == ["A.DAT", "New.dat", "Two.dat", "b.dat"]
    assert (d / "SAVE/Two.dat").read_bytes() == b"XYrstsecond"
    assert (d / "SAVE/New.dat").read_bytes() == b"xyz"
    assert sorted(os.listdir(d / "SLOTS")) == ["Slot1.dat", "notes.txt"]
    assert (d / "RW.DAT").read_bytes() == b"abXYefgh"
    assert (d / "TRUNC.DAT").read_bytes() == b"new"
