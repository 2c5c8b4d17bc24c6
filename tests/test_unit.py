"""Runs the i386 unit test programs (doctest) through the runner."""
import pytest

from harness import BUILD, run_i386

UNIT_PROGRAMS = ["tests/unit_tests", "kernels/test_kernels"]


@pytest.mark.parametrize("program", UNIT_PROGRAMS)
def test_unit_program(program):
    proc = run_i386(BUILD / program, timeout=600)
    output = proc.stdout.decode(errors="replace") + proc.stderr.decode(errors="replace")
    assert proc.returncode == 0, output
