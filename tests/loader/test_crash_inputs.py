"""Objects that once crashed the loader (found by fuzzing it, or made to rewrite what it had
checked) run through the program built with AddressSanitizer and UndefinedBehaviorSanitizer:
each ends with the one line that refuses it, no sanitizer report and no signal."""
import re
import shutil
import tempfile

import pytest

import elfcraft
from harness import ROOT, program_file, programs_under_qemu, run_i386

CRASHES = sorted((ROOT / "tests" / "loader" / "crashes").iterdir())
CRAFTED = ["reloc_over_elf_header", "reloc_over_section_headers", "reloc_over_symbols"]
# The section trace; a name may hold any byte but NUL, line feeds included.
TRACE = re.compile(r"sh_name\.\.\.\.\.: '.*?'\nsh_offset\.\.\.: 0x[0-9A-F]+ \([^)\n]*\)\n", re.S)


def message_patterns(kind):
    """The loader's STOP or NOTE lines as regular expressions (a name may hold line feeds)."""
    patterns = []
    for line in (ROOT / "loader_messages.def").read_text().splitlines():
        match = re.fullmatch(r'%s\(\w+, "(.*)"\)' % kind, line)
        if match:
            parts = re.split(r"%[usX]", match.group(1))
            patterns.append("(?:" + ".*?".join(re.escape(p) for p in parts) + ")")
    return patterns


STOPS, NOTES = message_patterns("STOP"), message_patterns("NOTE")
# starting..., the loader's own warnings, then the one line that refuses the object.
REFUSED = re.compile(r"starting\.\.\.\n(?:(?:%s)\n)*(?:%s)\n" % ("|".join(NOTES), "|".join(STOPS)), re.S)


# LeakSanitizer cannot stop the world under user-mode emulation; natively leaks count too.
SANITIZER_ENV = {"ASAN_OPTIONS": "detect_leaks=%d" % (not programs_under_qemu()), "UBSAN_OPTIONS": "print_stacktrace=1"}


def objects():
    return [(p.name, p.read_bytes()) for p in CRASHES] + [(n, elfcraft.make(n)) for n in CRAFTED]


def test_there_are_former_crash_inputs():
    assert len(CRASHES) >= 20
    assert len(STOPS) >= 20 and len(NOTES) >= 5


@pytest.mark.parametrize("name, data", objects(), ids=[n for n, _ in objects()])
def test_refused_with_one_line_and_a_clean_end(tmp_path, name, data):
    if not program_file("platform_sanitized").exists():
        pytest.skip(f"{program_file('platform_sanitized')} is not built (a player build has no sanitized program)")
    shutil.copy(program_file("platform_sanitized"), tmp_path / "platform_sanitized")
    (tmp_path / "vanobj.o").write_bytes(data)
    result = run_i386(tmp_path / "platform_sanitized", stdin=b"\n", timeout=120, env=SANITIZER_ENV,
                      cwd=tempfile.gettempdir())
    stderr = result.stderr.decode("latin-1")
    # The loader's refusal is a fatal stop: status 1 after the wait for Enter (a crash would
    # end by its signal).
    assert result.returncode == 1, (result.returncode, stderr)
    assert "Sanitizer" not in stderr and "runtime error" not in stderr, stderr
    stdout = TRACE.sub("", result.stdout.decode("latin-1"))
    assert REFUSED.fullmatch(stdout), stdout
