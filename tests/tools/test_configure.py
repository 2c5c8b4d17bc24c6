"""Configuring names what is missing: a library the programs link that has no pkg-config
file for the build's architecture stops the configuration with its module and the Debian package to install."""
import subprocess

import pytest

from harness import ROOT


@pytest.mark.parametrize("arch, suffix", [("i386", ":i386"), ("x86_64", "")])
def test_a_missing_library_stops_the_configuration_naming_its_package(tmp_path, arch, suffix):
    (tmp_path / "CMakeLists.txt").write_text(f"""cmake_minimum_required(VERSION 3.18)
project(probe NONE)
list(APPEND CMAKE_MODULE_PATH {ROOT / "cmake"})
set(HOST_ARCH {arch})
include(Packages)
host_package(X11 x11 libx11-dev)
host_package(MISSING vantor-no-such-module libvantor-nothing-dev)
message(STATUS "configured past the missing library")
""")
    result = subprocess.run(["cmake", "-S", str(tmp_path), "-B", str(tmp_path / "build")], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode != 0
    said = " ".join(result.stderr.split())  # CMake wraps its messages
    assert f"The {arch} library 'vantor-no-such-module' is missing: install libvantor-nothing-dev{suffix} " in said, said
    assert "'x11'" not in said  # the library that is there passes
    assert "configured past" not in result.stdout
