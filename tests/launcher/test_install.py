"""Installing: `cmake --install` puts the programs, the launcher, the demo, a desktop entry, an
icon, a manual page, the copyright notice and the changelog under the prefix, and the installed
launcher plays a game directory anywhere; CPack's .deb holds the same tree under /usr, its
programs stripped, and passes lintian."""
import gzip
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import BUILD, guest_object, limit
from test_play import alsoft

INSTALLED = [
    "bin/vantor-play",
    "lib/vantor-cup/platform_al", "lib/vantor-cup/platform_ao", "lib/vantor-cup/i386probe",
    "lib/vantor-cup/playprobe", "lib/vantor-cup/settingsprobe", "lib/vantor-cup/vantor-confine", "lib/vantor-cup/run",
    "lib/vantor-cup/vanobj-check", "lib/vantor-cup/tools/vanobj-check", "lib/vantor-cup/VERSION",
    "lib/vantor-cup/demo/vanobj.o", "lib/vantor-cup/demo/data/level1.dat",
    "share/applications/vantor-cup.desktop", "share/icons/hicolor/scalable/apps/vantor-cup.svg",
    "share/man/man6/vantor-play.6.gz", "share/doc/vantor-cup/copyright", "share/doc/vantor-cup/changelog.gz",
    "share/lintian/overrides/vantor-cup",
]


def launcher(prefix, args, env, cwd):
    """The installed launcher, with nothing of the source tree in its environment."""
    proc = subprocess.run([str(prefix / "bin" / "vantor-play"), *map(str, args)], capture_output=True,
                          timeout=limit(120), cwd=cwd, env={"PATH": "/usr/bin:/bin", "VANTOR_DIALOG": "no", **env})
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True, capture_output=True)
    return prefix


def test_install_puts_everything_under_the_prefix(prefix):
    files = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file())
    assert files == sorted(INSTALLED)
    for program in ("bin/vantor-play", "lib/vantor-cup/platform_al", "lib/vantor-cup/run"):
        assert os.access(prefix / program, os.X_OK), program
    assert (prefix / "lib/vantor-cup/platform_al").read_bytes() == (BUILD / "platform_al").read_bytes()
    assert (prefix / "lib/vantor-cup/demo/vanobj.o").read_bytes() == guest_object("demo").read_bytes()


def test_the_install_manifest_removes_what_was_installed(tmp_path):
    """The README's way back: cmake --install lists its files in install_manifest.txt."""
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True, capture_output=True)
    assert sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()) == sorted(INSTALLED)
    subprocess.run("xargs rm -f < install_manifest.txt", shell=True, cwd=BUILD, check=True)
    assert [p for p in prefix.rglob("*") if not p.is_dir()] == []


@pytest.mark.skipif(not shutil.which("desktop-file-validate"), reason="desktop-file-utils is not installed")
def test_the_desktop_entry_is_valid(prefix):
    entry = prefix / "share/applications/vantor-cup.desktop"
    proc = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert proc.returncode == 0 and proc.stdout == "", proc.stdout
    text = entry.read_text()
    assert "\nExec=vantor-play --demo\n" in text and "\nIcon=vantor-cup\n" in text


def roff_words(page):
    """The words a manual page shows: its text lines and headings, without requests and fonts."""
    lines = []
    for line in page.splitlines():
        if line.startswith((".SH ", ".SS ", ".B ")):
            lines.append(line.split(" ", 1)[1].strip('"'))
        elif not line.startswith((".", "'")):
            lines.append(line)
    text = "\n".join(lines)
    for escape in ("\\fB", "\\fI", "\\fR", "\\,", "\\/", "\\&"):
        text = text.replace(escape, "")
    return text.replace("\\-", "-").replace("\\e", "\\").split()


def in_order(wanted, words):
    """True when every word of wanted appears in words, in the same order; headings match
    whatever their letter case and colon ("Options:" is the page's OPTIONS)."""
    remaining = (word.lower().rstrip(":") for word in words)
    return all(word.lower().rstrip(":") in remaining for word in wanted)


def test_the_manual_page_is_the_launchers_help(prefix, tmp_path):
    page = gzip.decompress((prefix / "share/man/man6/vantor-play.6.gz").read_bytes()).decode()
    code, help_text, _ = launcher(prefix, ["--help"], {}, tmp_path)
    assert code == 0
    assert "usage: vantor-play [--check] [OPTIONS...] GAME_DIR" in help_text
    version = (prefix / "lib/vantor-cup/VERSION").read_text().strip()
    title = next(line for line in page.splitlines() if line.startswith(".TH "))
    assert title.startswith('.TH VANTOR-PLAY "6" "') and title.endswith(f'"Vantor Cup platform {version}" "Games"')
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", '"SEE ALSO"'):
        assert f"\n.SH {heading}\n" in page
    for heading in ("Programs", "Settings", "Settings files", "Confinement", "Shortcuts while playing", "Exit status"):
        assert f'\n.SS "{heading}:"\n' in page
    for option in ("check", "demo", "help", "version", "fullscreen", "filter", "no\\-sound", "set"):
        assert f"\\fB\\-\\-{option}\\fR" in page
    # Every word of the help, in order (its usage lines in the synopsis, without "usage:").
    words = roff_words(page)
    assert words[:3] == ["NAME", "vantor-play", "-"] and words[-7:] == "The README of the Vantor Cup platform.".split()
    assert in_order([w for w in help_text.split() if w != "usage:"], words)


def test_the_installed_launcher_plays_a_game_anywhere(prefix, tmp_path, xdisplay):
    game = tmp_path / "some" / "game"
    game.mkdir(parents=True)
    shutil.copy(guest_object("hello"), game / "vanobj.o")
    env = {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave"), "HOME": str(tmp_path)}
    code, out, err = launcher(prefix, ["--version"], env, tmp_path)
    assert (code, out) == (0, f"vantor-play (Vantor Cup platform) {(prefix / 'lib/vantor-cup/VERSION').read_text()}")
    code, out, err = launcher(prefix, [game], env, "/")
    assert code == 0, out + err
    assert out.startswith("starting...\n")
    assert (game / "platform_al").read_bytes() == (prefix / "lib/vantor-cup/platform_al").read_bytes()
    # The demo: each player plays a copy in a directory of their own, made at the first play;
    # checking makes no copy.
    code, out, err = launcher(prefix, ["--check", "--demo"], env, "/")
    copy = tmp_path / ".local/share/vantor-cup/demo"
    assert code == 0, err
    assert f"ready to run {copy} with platform_al (the demo is copied there when it is first played)." in err
    assert not (tmp_path / ".local").exists()
    # Playing makes the copy (here the missing display then stops the game from starting).
    code, out, err = launcher(prefix, ["--demo"], {k: v for k, v in env.items() if k != "DISPLAY"}, "/")
    assert code == 2 and "no display: DISPLAY is not set" in err, err
    assert f"the demo's game directory is {copy}" in err
    assert (copy / "vanobj.o").read_bytes() == (prefix / "lib/vantor-cup/demo/vanobj.o").read_bytes()


def build_64bit():
    """The 64-bit build the i386 build's tests also run (its VANTOR_PROGRAMS64), or None."""
    cache = BUILD / "CMakeCache.txt"
    for line in cache.read_text().splitlines() if cache.exists() else []:
        if line.startswith("VANTOR_PROGRAMS64:") and line.split("=", 1)[1]:
            return Path(line.split("=", 1)[1])
    return None


# The package of each build: its architecture, the fields that differ, and where it comes from.
PACKAGES = [
    pytest.param("i386", "Recommends: qemu-user\n", lambda: BUILD, id="i386"),
    # The 64-bit programs: amd64 libraries only, and the Unicorn engine for machines without a
    # 32-bit code segment.
    pytest.param("amd64", "", build_64bit, id="amd64"),
]


@pytest.mark.skipif(not shutil.which("cpack") or not shutil.which("dpkg-deb"), reason="needs cpack and dpkg-deb")
@pytest.mark.parametrize("architecture, recommends, build", PACKAGES)
def test_the_deb_package_installs_a_working_launcher(tmp_path, xdisplay, architecture, recommends, build):
    build = build()
    if build is None:
        pytest.skip("the 64-bit build is not configured beside this one (VANTOR_PROGRAMS64)")
    proc = subprocess.run(["cpack", "-G", "DEB", "--config", str(build / "CPackConfig.cmake"), "-B", str(tmp_path)],
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    [deb] = tmp_path.glob("*.deb")
    fields = subprocess.run(["dpkg-deb", "-f", str(deb), "Package", "Architecture", "Section", "Recommends"],
                            capture_output=True, text=True, check=True).stdout
    assert fields == f"Package: vantor-cup\nArchitecture: {architecture}\nSection: otherosfs\n{recommends}"
    # Everything installed is a program or a shell script: no Python. No i386 package.
    depends = subprocess.run(["dpkg-deb", "-f", str(deb), "Depends"], capture_output=True, text=True, check=True).stdout
    assert "libc6" in depends and "python" not in depends and ":i386" not in depends, depends
    assert ("libunicorn2" in depends) == (architecture == "amd64"), depends
    root = tmp_path / "root"
    subprocess.run(["dpkg", "-x", str(deb), str(root)], check=True)
    usr = root / "usr"
    assert sorted(str(p.relative_to(usr)) for p in usr.rglob("*") if p.is_file()) == sorted(INSTALLED)
    env = {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave"), "HOME": str(tmp_path)}
    for program in ("platform_al", "platform_ao", "i386probe", "playprobe", "settingsprobe", "vanobj-check",
                    "vantor-confine"):
        sections = subprocess.run(["readelf", "-S", str(usr / "lib/vantor-cup" / program)], capture_output=True,
                                  text=True, check=True).stdout
        assert ".text" in sections and ".symtab" not in sections and ".debug_info" not in sections, program
    code, out, err = launcher(usr, ["--check", usr / "lib/vantor-cup/demo"], env, tmp_path)
    assert code == 0, err
    assert f"ready to run {usr / 'lib/vantor-cup/demo'} with platform_al." in err
    if shutil.which("lintian"):
        report = subprocess.run(["lintian", "--tag-display-limit", "0", str(deb)], capture_output=True, text=True)
        assert not [line for line in report.stdout.splitlines() if line.startswith("E:")], report.stdout
