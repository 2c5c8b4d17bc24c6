"""The layers point down: compiled with a layer's own flags, a header of a layer it uses is
found and a header of a layer above it is not, so an upward include fails to compile."""
import re
import subprocess

import pytest

from harness import BUILD

# layer library, its directory in the build tree, headers it may include, headers of layers
# above it (or beside it) that it must not see
LAYERS = [
    ("ground", "ground", ["ground/host.h"], ["window/window.h", "win32/trace.h"]),
    ("kernels", "kernels", ["kernels/pixels.h"], ["ground/host.h"]),
    ("window", "window", ["ground/lines.h"], ["Emulated/ring.h", "win32/trace.h"]),
    ("Emulated", "Emulated", ["window/window.h", "kernels/pixels.h"],
     ["win32/trace.h", "d3d/d3d.h", "dinput/dinput.h"]),
    ("loader", ".", ["ground/lines.h", "loader.h"], ["win32/trace.h", "window/window.h"]),
    ("win32", "win32", ["Emulated/ring.h", "loader.h"], ["ddraw/ddraw.h", "dsound/dsound.h", "dinput/dinput.h"]),
    ("ddraw", "ddraw", ["win32/trace.h"], ["d3d/d3d.h", "dinput/dinput.h"]),
    ("d3d", "d3d", ["ddraw/ddraw.h", "kernels/tlvertex.h"], ["dinput/dinput.h", "dsound/dsound.h"]),
    ("dsound_al", "dsound", ["win32/trace.h"], ["ddraw/ddraw.h", "dinput/dinput.h"]),
    ("dinput", "dinput", ["win32/trace.h"], ["d3d/d3d.h", "dsound/dsound.h"]),
]


def layer_flags(library, directory):
    """The compiler flags CMake uses for the layer's sources (Makefile generator)."""
    flags = (BUILD / directory / "CMakeFiles" / f"{library}.dir" / "flags.make").read_text()
    fields = dict(re.findall(r"^CXX_(\w+) = (.*)$", flags, re.M))
    return " ".join([fields.get("DEFINES", ""), fields["INCLUDES"], fields["FLAGS"]]).split()


def compiles(tmp_path, flags, header):
    source = tmp_path / "probe.cpp"
    source.write_text(f'#include "{header}"\n')
    result = subprocess.run(["c++", *flags, "-fsyntax-only", str(source)], capture_output=True, text=True,
                            timeout=120)
    return result.returncode == 0, result.stderr


@pytest.mark.parametrize("library,directory,allowed,above", LAYERS, ids=[layer[0] for layer in LAYERS])
def test_a_layer_sees_the_layers_below_and_not_those_above(tmp_path, library, directory, allowed, above):
    flags = layer_flags(library, directory)
    for header in allowed:
        ok, errors = compiles(tmp_path, flags, header)
        assert ok, f"{library} cannot include {header}:\n{errors}"
    for header in above:
        ok, errors = compiles(tmp_path, flags, header)
        assert not ok, f"{library} can include {header}, a header of a layer above it"
        assert f"{header}: No such file or directory" in errors, errors
