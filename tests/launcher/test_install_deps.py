"""tools/install-deps on a fresh machine: as root it installs directly, as a user it asks sudo
for itself (the README's command needs no sudo in front), and it says what it does. The system
commands are stand-ins that record how they were called."""
import subprocess

import pytest

from harness import ROOT

INSTALL_DEPS = ROOT / "tools" / "install-deps"


def stand_ins(tmp_path, uid, with_sudo=True, apt_status=0):
    """A PATH of recording stand-ins for id, sudo, dpkg and apt-get."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    log = tmp_path / "calls.log"
    scripts = {
        "id": f'case "$1" in -u) echo {uid} ;; *) echo player ;; esac',
        "dpkg": f'echo "dpkg $*" >> {log}',
        "apt-get": f'echo "apt-get $*" >> {log}; exit {apt_status}',
    }
    if with_sudo:
        scripts["sudo"] = f'echo "sudo $*" >> {log}'
    for name, body in scripts.items():
        (bin_dir / name).write_text(f"#!/bin/sh\n{body}\n")
        (bin_dir / name).chmod(0o755)
    return str(bin_dir), log


def install_deps(path, *args):
    proc = subprocess.run(["/bin/sh", str(INSTALL_DEPS), *args], capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL, env={"PATH": path})
    return proc.returncode, proc.stdout, proc.stderr


def calls(log):
    return log.read_text().splitlines() if log.exists() else []


LOCKED = "apt-get -o DPkg::Lock::Timeout=600"
PLAYING = ("gcc-multilib", "mingw-w64-i686-dev", "python3", "help2man", "libx11-dev", "libopenal-dev", "libao-dev",
           "libsdl2-dev", "libunicorn-dev")
I386 = ("g++-multilib", "libx11-dev:i386", "libopenal-dev:i386", "libao-dev:i386", "qemu-user")
TESTING = ("xvfb", "python3-pytest", "doctest-dev", "desktop-file-utils", "apitrace", "apitrace-tracers:i386",
           "apitrace-tracers", "clang", "imagemagick")


ARCHITECTURE = ["dpkg --print-foreign-architectures", "dpkg --add-architecture i386"]


# Players build the 64-bit programs: no i386 architecture, no i386 package.
@pytest.mark.parametrize("args, wanted, unwanted, architecture", [
    ((), PLAYING + I386 + TESTING, (), ARCHITECTURE),
    (("--player",), PLAYING, I386 + TESTING, []),
], ids=["everything", "player"])
def test_as_root_it_installs_and_shows_each_step(tmp_path, args, wanted, unwanted, architecture):
    path, log = stand_ins(tmp_path, uid=0)
    code, out, err = install_deps(path, *args)
    assert code == 0, err
    made = calls(log)
    assert made[:len(architecture) + 1] == architecture + [f"{LOCKED} update"]
    assert len(made) == len(architecture) + 2
    assert made[-1].startswith(f"{LOCKED} install -y --no-install-recommends")
    installed = made[-1].split()
    assert not [p for p in installed if p.endswith(":i386")] or not args
    assert [p for p in wanted if p not in installed] == []
    assert [p for p in unwanted if p in installed] == []
    steps = [line for line in out.splitlines() if line.startswith("==> tools/install-deps [")]
    assert [s[len("==> tools/install-deps "):][:5] for s in steps] == ["[1/3]", "[2/3]", "[3/3]"]
    assert "waits up to 600 s" in out
    assert out.rstrip().endswith("tools/install-deps: done.")


def test_an_architecture_already_added_is_not_added_again(tmp_path):
    path, log = stand_ins(tmp_path, uid=0)
    (tmp_path / "bin" / "dpkg").write_text(f'#!/bin/sh\necho "dpkg $*" >> {log}\necho armhf\necho i386\n')
    code, out, err = install_deps(path)
    assert code == 0, err
    assert calls(log)[:2] == ["dpkg --print-foreign-architectures", f"{LOCKED} update"]
    assert "i386 is already added." in out


def test_an_unknown_option_is_refused_before_anything_is_done(tmp_path):
    path, log = stand_ins(tmp_path, uid=0)
    code, out, err = install_deps(path, "--tests")
    assert (code, calls(log)) == (2, [])
    assert "usage: tools/install-deps [--player]" in err


def test_as_a_user_it_asks_sudo_for_itself(tmp_path):
    path, log = stand_ins(tmp_path, uid=1000)
    code, out, err = install_deps(path)
    assert code == 0, err
    assert calls(log) == [f"sudo {INSTALL_DEPS}"]
    (tmp_path / "player").mkdir()
    path, log = stand_ins(tmp_path / "player", uid=1000)
    assert install_deps(path, "--player")[0] == 0
    assert calls(log) == [f"sudo {INSTALL_DEPS} --player"]
    assert "asking sudo" in out


def test_as_a_user_without_sudo_it_says_to_run_it_as_root(tmp_path):
    path, log = stand_ins(tmp_path, uid=1000, with_sudo=False)
    code, out, err = install_deps(path)
    assert code == 1
    assert calls(log) == []
    assert "sudo is not installed: run it as root" in err


def test_a_failed_installation_stops_with_its_status(tmp_path):
    path, log = stand_ins(tmp_path, uid=0, apt_status=100)
    code, out, err = install_deps(path)
    assert code == 100
    assert "done" not in out
    assert calls(log) == ["dpkg --print-foreign-architectures", "dpkg --add-architecture i386", f"{LOCKED} update"]


def test_the_readme_commands_need_no_sudo():
    """The README's set-up commands run as they are, as root and as a user alike."""
    readme = (ROOT / "README.md").read_text()
    setup = readme[readme.index("## Set-up"):readme.index("## Playing the demo")]
    commands = [line.strip() for line in setup.splitlines() if line.startswith("    ")]
    assert len(commands) >= 2
    for command in commands:
        assert command.startswith(("tools/install-deps && ", "tools/install-deps --player && ")), command
        assert "sudo" not in command, command
    # Players install only what playing needs; the test command installs the test tools too.
    assert [c.split(" && ")[0] for c in commands[:2]] == ["tools/install-deps --player", "tools/install-deps"]
