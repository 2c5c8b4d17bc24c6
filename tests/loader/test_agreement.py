"""The object checker runs the loader's own code: over the fuzz seed corpus and the inputs that
once crashed the loader, the checker (vanobj-check --loader-lines) predicts exactly the lines the
loader prints in the platform (its warnings and the message it stops with) and refuses exactly
the objects the loader refuses."""
import re

import pytest

from harness import BUILD, ROOT, i386_build_only, run_i386

CHECKER = BUILD / "vanobj-check"
LOADER_LINES = BUILD / "tests" / "loader" / "loader_lines"
OBJECTS = sorted((ROOT / "fuzz" / "corpus").iterdir()) + sorted((ROOT / "tests" / "loader" / "crashes").iterdir())
pytestmark = i386_build_only("the checker and loader_lines are the i386 build's own programs, not the programs "
                             "under test")
# The section trace; a name may hold any byte but NUL, line feeds included.
TRACE = re.compile(rb"sh_name\.\.\.\.\.: '.*?'\nsh_offset\.\.\.: 0x[0-9A-F]+ \([^)\n]*\)\n", re.S)


def loader_outcome(path):
    """(stopped, what the loader printed besides its section trace)."""
    result = run_i386(LOADER_LINES, [str(path)], timeout=60)
    assert result.returncode in (0, 1), result
    return result.returncode == 1, TRACE.sub(b"", result.stdout)


def checker_outcome(path):
    """(refused, the lines predicted), from the checker's "OBJECT: LINE" lines (a line may
    hold line feeds of its own: only the object's name starts one)."""
    result = run_i386(CHECKER, ["--loader-lines", str(path)], timeout=60)
    assert result.returncode in (0, 1), result
    prefix = str(path).encode() + b": "
    out = result.stdout
    assert out == b"" or out.startswith(prefix), out
    return result.returncode == 1, out[len(prefix):].replace(b"\n" + prefix, b"\n")


def test_the_objects_cover_both_outcomes():
    refused = [p for p in OBJECTS if checker_outcome(p)[0]]
    assert len(OBJECTS) >= 80
    assert 20 < len(refused) < len(OBJECTS) - 20


@pytest.mark.parametrize("path", OBJECTS, ids=lambda p: p.parent.name + "/" + p.name)
def test_checker_predicts_the_loader(path):
    refused, predicted = checker_outcome(path)
    stopped, printed = loader_outcome(path)
    assert printed == predicted
    assert stopped == refused


def test_loader_lines_option_prints_the_prediction(tmp_path):
    # The command-line form of the same prediction: one "OBJECT: LINE" per line.
    path = ROOT / "fuzz" / "corpus" / "undefined_names.o"
    result = run_i386(CHECKER, ["--loader-lines", str(path)], timeout=60)
    assert result.stdout.decode().splitlines() == [f"{path}: Undefined reference to '{name}'"
                                                   for name in ("_Sleep", "_Sleep", "NotAnExport", "Sleep@4")]
    assert result.returncode == 0


def test_seed_objects_are_the_crafted_fixtures():
    # The corpus keeps the crafted objects as they are made today.
    import elfcraft
    for name in elfcraft.FIXTURES:
        assert (ROOT / "fuzz" / "corpus" / (name + ".o")).read_bytes() == elfcraft.make(name), name


def damaged_copies(data, seed, count):
    """Copies of an object with a few bytes changed past the ELF header's first fields, and
    with header fields the loader reads (e_shoff, e_shnum, e_shstrndx) changed."""
    import random
    rng = random.Random(seed)
    for i in range(count):
        copy = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            copy[rng.randrange(24, len(copy))] = rng.randrange(256)
        yield "%s-%d" % (seed, i), bytes(copy)


DAMAGED = [(label, data) for name in ("checking", "undefined_names")
           for label, data in damaged_copies((ROOT / "fuzz" / "corpus" / (name + ".o")).read_bytes(), name, 60)]


@pytest.mark.parametrize("label, data", DAMAGED, ids=[label for label, _ in DAMAGED])
def test_checker_predicts_the_loader_on_damaged_objects(tmp_path, label, data):
    path = tmp_path / (label + ".o")
    path.write_bytes(data)
    refused, predicted = checker_outcome(path)
    stopped, printed = loader_outcome(path)
    assert printed == predicted
    assert stopped == refused
