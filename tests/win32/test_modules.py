"""GetModuleHandleA looks a module up as a host library: name, lib + name and
lib + name + .so, first in the working directory, then on the loader's search path; a
library found is unloaded again at once."""
import shutil

import pytest

from harness import BUILD, programs_are_64bit, run_platform

# A library of the programs' own architecture (the x86-64 programs load no i386 library).
MODULE = BUILD / "tests" / "host64" / "module.so" if programs_are_64bit() else BUILD / "guests" / "modules" / "module.so"


def lookup(tmp_path, names, present):
    for name in present:
        shutil.copy(MODULE, tmp_path / name)
    result = run_platform(tmp_path, guest="modules", files={"names.txt": "\n".join(names).encode()})
    assert result.returncode == 0, result.guest_log() or result.stdout
    answers = dict(line.split(" ") for line in (tmp_path / "Results.txt").read_text().splitlines())
    loaded = [l for l in result.after_loader() if l.startswith("module ")]
    return answers, loaded


@pytest.mark.parametrize("present,found", [
    (["van", "libvan", "libvan.so"], "./van"),
    (["libvan", "libvan.so"], "./libvan"),
    (["libvan.so"], "./libvan.so"),
])
def test_forms_in_the_working_directory(tmp_path, present, found):
    answers, loaded = lookup(tmp_path, ["van"], present)
    assert answers == {"van": "1"}
    assert loaded == [f"module {found} loaded", f"module {found} unloaded"]


def test_working_directory_before_the_loader_path(tmp_path):
    # libm.so.6 is on the loader's path; a file of that name in the working directory wins.
    answers, loaded = lookup(tmp_path, ["libm.so.6"], ["libm.so.6"])
    assert answers == {"libm.so.6": "1"}
    assert loaded == ["module ./libm.so.6 loaded", "module ./libm.so.6 unloaded"]


def test_loader_path_and_missing_modules(tmp_path):
    answers, loaded = lookup(tmp_path, ["libm.so.6", "KERNEL32.DLL", "van"], [])
    assert answers == {"libm.so.6": "1", "KERNEL32.DLL": "0", "van": "0"}
    assert loaded == []
