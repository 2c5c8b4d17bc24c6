"""The player build: one configure option builds only what playing needs, the two programs and
their loader, the launcher's probes and object checker, the demo and the manual page; the default build (the one the tests use) has
the tests and benchmarks too."""
import re
import subprocess

import pytest

from harness import BUILD, ROOT

LAYERS = {"ground", "wow64", "kernels", "window", "Emulated", "loader", "win32", "ddraw", "d3d", "dsound_al", "dsound_ao",
          "dsound_absent", "dinput", "exports"}
PLAYING = LAYERS | {"platform_al", "platform_ao", "i386probe", "playprobe", "settingsprobe", "vanobj-check",
                    "vantor_confine", "guest_demo", "demo_data", "manpage", "changelog"}
# Built-in targets every CMake project has.
BUILT_IN = {"all", "clean", "depend", "edit_cache", "install", "install/local", "install/strip",
            "list_install_components", "package", "package_source", "rebuild_cache"}


def targets(build):
    listing = subprocess.run(["cmake", "--build", str(build), "--target", "help"], capture_output=True, text=True,
                             check=True).stdout
    names = set(re.findall(r"^\.\.\. (\S+)", listing, re.M))
    return {n for n in names if not re.search(r"\.(o|i|s)$", n)} - BUILT_IN


@pytest.mark.parametrize("options", [["-DVANTOR_PLAYER_BUILD=ON"], ["-DVANTOR_PLAYER_BUILD=ON", "-DVANTOR_WOW64=ON"]],
                         ids=["i386", "64-bit"])
def test_the_player_build_has_only_what_playing_needs(tmp_path, options):
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tmp_path), *options], check=True, capture_output=True,
                   timeout=300)
    assert targets(tmp_path) == PLAYING


def test_the_full_build_has_the_tests_and_benchmarks_too():
    full = targets(BUILD)
    assert PLAYING <= full
    for needed in ("unit_tests", "test_kernels", "guest_hello", "guest_stops", "bench_loader", "x11close"):
        assert needed in full, needed
