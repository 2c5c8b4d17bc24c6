"""The loader's fuzz target runs for a minute on every test run (where clang and its i386
libFuzzer runtime are installed): no sanitizer report, no crash, no hang."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import ROOT, i386_build_only

SECONDS = int(os.environ.get("LOADER_FUZZ_SECONDS", "60"))
pytestmark = i386_build_only("the fuzz target is the loader built as an i386 program by fuzz/run-fuzz, whatever "
                             "the programs under test")


def fuzzer_runtime():
    """The i386 libFuzzer runtime of the installed clang, or None."""
    if not shutil.which("clang++"):
        return None
    found = subprocess.run(["clang++", "-m32", "-print-file-name=libclang_rt.fuzzer-i386.a"],
                           capture_output=True, text=True).stdout.strip()
    return Path(found) if Path(found).is_absolute() and Path(found).is_file() else None


@pytest.mark.skipif(fuzzer_runtime() is None, reason="clang++ with the i386 libFuzzer runtime is not installed")
def test_fuzzing_the_loader_draws_no_report(tmp_path):
    result = subprocess.run([str(ROOT / "fuzz" / "run-fuzz"), str(SECONDS)], capture_output=True, text=True,
                            env=dict(os.environ, FUZZ_WORK=str(tmp_path)), timeout=SECONDS + 600)
    assert result.returncode == 0, result.stdout + result.stderr
    match = re.search(r"run-fuzz: (\d+) executions in \d+ s, no report", result.stdout)
    assert match and int(match.group(1)) > 1000, result.stdout
