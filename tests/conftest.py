import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import how_programs_run  # noqa: E402


def pytest_report_header(config):
    return how_programs_run()


@pytest.fixture(scope="session", autouse=True)
def no_player_settings(tmp_path_factory):
    """The programs under test read no settings of the user running the tests: their settings
    directory is an empty one of the session's, and no launcher options are passed on."""
    os.environ["XDG_CONFIG_HOME"] = str(tmp_path_factory.mktemp("config"))
    os.environ.pop("VANTOR_SETTINGS", None)


@pytest.fixture(scope="session")
def xdisplay():
    """A private Xvfb display for the session, as a DISPLAY string."""
    from xtools import start_xvfb
    if not shutil.which("Xvfb"):
        pytest.skip("Xvfb is not installed")
    proc, display = start_xvfb()
    yield display
    proc.terminate()
    proc.wait()


@pytest.fixture
def runs():
    """Running games (LiveRun) a test started: each is killed at the end of the test."""
    started = []
    yield started
    for run in started:
        run.kill()


@pytest.fixture
def other_window(xdisplay):
    """Another client's window, away from the game's, that can take the focus."""
    from xtools import wait_until
    if shutil.which("xeyes") is None:
        pytest.skip("xeyes is not installed")
    proc = subprocess.Popen(["xeyes", "-geometry", "100x100+0+0"], env={**os.environ, "DISPLAY": xdisplay})
    find = lambda: subprocess.run(["xdotool", "search", "--name", "^xeyes$"], capture_output=True, text=True,
                                  env={**os.environ, "DISPLAY": xdisplay}).stdout.split()
    try:
        assert wait_until(find, timeout=30)
        yield find()[0]
    finally:
        proc.kill()
        proc.wait()
