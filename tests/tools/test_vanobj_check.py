"""vanobj-check (the checker built from the loader's code, run as tools/vanobj-check) over crafted
objects, real compiler output and damaged files."""
import os
import random
import re
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "loader"))

import elfcraft  # noqa: E402
from harness import BUILD, limit  # noqa: E402

CHECKER = os.path.join(ROOT, "tools", "vanobj-check")
LINE = re.compile(r"^(?P<file>[^:]+): (?:(?P<severity>error|warning|note): .+|ok|\d+ error\(s\), "
                  r"\d+ warning\(s\), \d+ note\(s\))$")


def run_checker(*args):
    env = dict(os.environ, PLATFORM_BUILD=str(BUILD), I386_PROBE=str(BUILD / "i386probe"))
    result = subprocess.run([CHECKER, *args], capture_output=True, text=True, env=env, timeout=limit(120))
    assert "Traceback" not in result.stderr, result.stderr
    return result


def write(tmp_path, name, data):
    path = tmp_path / (name + ".o")
    path.write_bytes(data)
    return str(path)


def findings(output, severity):
    return [line for line in output.splitlines() if ": %s: " % severity in line]


E, W, N = "error", "warning", "note"

# fixture -> (exit status, [(severity, substring of one finding)]); no findings means the
# checker must print "ok" and nothing else.
EXPECTED = {
    "minimal": (0, []),
    "calls_mov": (0, []),
    "calls_indirect": (0, []),
    "checking": (0, []),
    "rel_upper_case": (0, []),
    "rel_text_startup": (0, []),
    "start_then___start": (0, []),
    "__start_then_start": (0, []),
    "global_then_weak_start": (0, []),
    "rel_before_target": (0, [(W, "section '.rel.text -> .text' link does not exist"),
                              (W, "'.text' comes after it")]),
    "rel_text_startup_mismatch": (0, [(W, "no section '.startup' before it"),
                                      (W, "sh_info names section 1 '.text.startup'")]),
    "rel_info_mismatch": (0, [(N, "sh_info names section 3 '.data', but the loader finds its "
                                  "target by name and relocates section 1 '.text'")]),
    "weak_start": (1, [(E, "no global _start or __start"), (E, "'_start' (weak")]),
    "local_start": (1, [(E, "'_start' (local")]),
    "no_entry": (1, [(E, "no global _start or __start defined in a section")]),
    "undefined_names": (0, [(W, "\"Undefined reference to '_Sleep'\""),
                            (W, "only one leading underscore is dropped"),
                            (W, "'NotAnExport' is not in the export table"),
                            (W, "drop the argument-size suffix '@4'")]),
    "rela_section": (0, [(N, "SHT_RELA relocations are not processed")]),
    "e_machine_62": (0, [(W, "e_machine 62"), (W, "Not valid object file.")]),
    "e_type_2": (0, [(W, "e_type 2"), (W, "Not valid object file.")]),
    "e_shentsize_44": (0, [(W, "e_shentsize 44"), (W, "Incompatible section entry structs")]),
    "symtab_entsize_20": (0, [(W, "entry size 20"), (W, "symbol entry size type mismatch")]),
    "reloc_type_5": (1, [(E, "Unsupported relocation type! 5")]),
    "pc32_undefined": (1, [(E, "R_386_PC32 against undefined symbol 'Sleep'"),
                           (E, "import word")]),
    "plt32_undefined": (1, [(E, "R_386_PLT32 against undefined symbol 'Sleep'"),
                            (E, "Relative undefined?")]),
    "no_symtab": (1, [(E, "no symbol table")]),
    "e_shnum_0": (1, [(E, "no sections")]),
    "many_sections": (1, [(E, "45 sections"), (E, "at most 32")]),
    "nobits": (1, [(E, "SHT_NOBITS"),
                   (E, "objcopy --set-section-flags .bss=alloc,load,contents,data")]),
    "reloc_abs": (1, [(E, "'absval' with special section index 0xfff1 (SHN_ABS)")]),
    "reloc_common": (1, [(E, "'commonval' with special section index 0xfff2 (SHN_COMMON)")]),
    "symtab_entsize_0": (1, [(E, "'.symtab': entry size 0")]),
    "rel_entsize_0": (1, [(E, "'.rel.data': entry size 0")]),
    "shoff_outside": (1, [(E, "section header table (offset 0x100000")]),
    "section_offset_outside": (1, [(E, "section 1: data at offset 0x100000"),
                                   (E, "error: section 1 lies outside the file")]),
    "section_size_outside": (1, [(E, "size 0x100000, lies outside the file")]),
    "shstrndx_outside": (1, [(E, "e_shstrndx 99 is not a section")]),
    "section_name_outside": (1, [(E, "section 1: name offset 0x10000 lies outside")]),
    "symbol_name_outside": (1, [(E, "name offset 0x10000 lies outside section 6 '.strtab'")]),
    "reloc_offset_outside": (1, [(E, "relocated word at 0x1000 lies outside section 3 '.data'")]),
    "reloc_offset_straddles_end": (1, [(E, "relocated word at 0xa lies outside section 3 '.data'")]),
    "reloc_symbol_outside": (1, [(E, "symbol 999 is outside section 5 '.symtab'")]),
    "rel_link_outside": (1, [(E, "'.rel.data': sh_link 99 is not a section")]),
    "truncated_header": (1, [(E, "too short for an ELF32 header")]),
    "truncated_section_headers": (1, [(E, "section header table"), (E, "outside the file")]),
    "truncated_data": (1, [(E, "section 1: data at")]),
    # The loader does not look at e_ident: the checker only notes it.
    "elfclass64": (0, [(N, "EI_CLASS 2 (not ELF32)")]),
    "big_endian": (0, [(N, "EI_DATA 2 (not little-endian)")]),
    "garbage": (1, [(N, "no \\x7fELF magic"), (E, "16629 sections")]),
    "calls_undefined": (0, [(W, "'NotAnExport' is not in the export table"),
                            (W, "bound to a stub that stops the program with its name")]),
    "reloc_over_elf_header": (1, [(E, "section 3 '.data' is relocated by section 4 '.rel.data' "
                                      "but overlaps the ELF header")]),
    "reloc_over_section_headers": (1, [(E, "overlaps the section header table")]),
    "reloc_over_symbols": (1, [(E, "overlaps section '.symtab'")]),
    "empty": (1, [(E, "empty file")]),
}


def test_every_fixture_has_an_expectation():
    assert set(EXPECTED) == set(elfcraft.FIXTURES)


@pytest.mark.parametrize("name", list(EXPECTED))
def test_fixture_findings(tmp_path, name):
    status, expected = EXPECTED[name]
    path = write(tmp_path, name, elfcraft.make(name))
    result = run_checker(path)
    assert result.returncode == status, result.stdout
    lines = result.stdout.splitlines()
    for line in lines:
        assert LINE.match(line) and line.startswith(path + ": "), line
    if not expected:
        assert lines == [path + ": ok"]
    for severity, text in expected:
        assert any(text in line for line in findings(result.stdout, severity)), (
            "no %s with %r in:\n%s" % (severity, text, result.stdout))
    if status == 0:
        assert not findings(result.stdout, E)


@pytest.mark.parametrize("args, name, status", [
    (["--strict"], "e_machine_62", 1),       # warnings fail under --strict
    (["--strict"], "checking", 0),
    ([], "e_machine_62", 0),
])
def test_strict(tmp_path, args, name, status):
    path = write(tmp_path, name, elfcraft.make(name))
    assert run_checker(*args, path).returncode == status


def test_quiet_prints_findings_only(tmp_path):
    clean = write(tmp_path, "checking", elfcraft.make("checking"))
    bad = write(tmp_path, "reloc_abs", elfcraft.make("reloc_abs"))
    result = run_checker("-q", clean, bad)
    assert result.returncode == 1
    assert result.stdout.splitlines() == findings(result.stdout, E)
    assert len(findings(result.stdout, E)) == 1 and bad in result.stdout


def test_several_objects_fail_if_one_fails(tmp_path):
    clean = write(tmp_path, "minimal", elfcraft.make("minimal"))
    bad = write(tmp_path, "pc32_undefined", elfcraft.make("pc32_undefined"))
    result = run_checker(clean, bad)
    assert result.returncode == 1
    assert clean + ": ok" in result.stdout.splitlines()


def test_missing_object_is_a_finding(tmp_path):
    result = run_checker(str(tmp_path / "absent.o"))
    assert result.returncode == 1
    assert "absent.o: error: cannot read" in result.stdout


def test_export_table_override(tmp_path):
    table = tmp_path / "exports.def"
    table.write_text("// two entries only\nEXPORT(GetTickCount)\nUNIMPLEMENTED(GetStdHandle)\n")
    path = write(tmp_path, "calls_mov", elfcraft.make("calls_mov"))
    result = run_checker("--exports", str(table), path)
    assert result.returncode == 0
    assert [line for line in findings(result.stdout, W) if "'Sleep'" in line]
    assert not [line for line in findings(result.stdout, W) if "GetTickCount" in line]


def test_default_export_table_is_the_trees(tmp_path):
    # Every name of the tree's table binds: a guest importing all 84 has no finding.
    with open(os.path.join(ROOT, "exports.def")) as f:
        names = re.findall(r"^(?:EXPORT|UNIMPLEMENTED)\((\w+)\)", f.read(), re.M)
    assert len(names) == 84
    builder = elfcraft.calls_guest([(name, []) for name in names])
    path = write(tmp_path, "all_entries", builder.build())
    assert run_checker(path).stdout.splitlines() == [path + ": ok"]


@pytest.mark.parametrize("content", ["", "EXPORT(Sleep\n"])
def test_unreadable_export_table(tmp_path, content):
    table = tmp_path / "exports.def"
    if content:
        table.write_text(content)
    path = write(tmp_path, "minimal", elfcraft.make("minimal"))
    result = run_checker("--exports", str(table), path)
    assert result.returncode == 2
    assert "cannot read export table" in result.stderr


def test_usage_text_explains_requirements():
    result = run_checker("-h")
    assert result.returncode == 0
    for text in ("_start", "SHT_NOBITS", "R_386_PC32", "import word", "--strict", "--exports"):
        assert text in result.stdout


# --- damaged files: every finding is a line, never a traceback ---------------------------

def damaged_copies(data, seed):
    rng = random.Random(seed)
    for length in range(0, len(data), 3):
        yield "cut%d" % length, data[:length]
    for i in range(150):
        copy = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            copy[rng.randrange(52, len(copy))] = rng.randrange(256)
        yield "flip%d" % i, bytes(copy)
    for i in range(40):
        copy = bytearray(data)
        # Header fields: e_shoff, e_shnum, e_shstrndx, e_shentsize.
        offset = rng.choice([32, 33, 46, 48, 49, 50])
        copy[offset] = rng.randrange(256)
        yield "head%d" % i, bytes(copy)


@pytest.mark.parametrize("name", ["checking", "undefined_names", "symtab_entsize_20"])
def test_damaged_objects_give_findings_not_crashes(tmp_path, name):
    paths = []
    for label, data in damaged_copies(elfcraft.make(name), seed=name):
        paths.append(write(tmp_path, label, data))
    result = run_checker("-q", *paths)
    assert result.returncode == (1 if findings(result.stdout, E) else 0), result.stdout
    assert result.stderr == ""
    for line in result.stdout.splitlines():
        assert LINE.match(line), line
        # Every malformation has a finding of its own, not the catch-all.
        assert "malformed object" not in line, line


# --- real compiler output ----------------------------------------------------------------

GCC_CASES = [
    # (C source, extra flags, exit status, substrings of findings)
    ("extern void __attribute__((stdcall)) Sleep(unsigned);\n"
     "int ready = 1;\nvoid _start(void) { Sleep(0); ready = 2; }\n",
     ["-fno-pic", "-fno-pie"], 1, ["R_386_PC32 against undefined symbol 'Sleep'"]),
    ("int counter;\nvoid _start(void) { counter++; }\n",
     ["-fno-pic", "-fno-pie", "-fno-common"], 1,
     ["'.bss': SHT_NOBITS", "--set-section-flags .bss=alloc,load,contents,data"]),
    # The loader stops at the first relocation it cannot take: the GOT base's.
    ("extern void Sleep(unsigned);\nvoid _start(void) { Sleep(0); }\n",
     ["-fpie"], 1, ["R_386_GOTPC against undefined symbol '_GLOBAL_OFFSET_TABLE_'",
                    "-fno-pic -fno-pie", "Relative undefined?"]),
    ("int ready = 1;\nvoid _start(void) { ready = 2; }\n",
     ["-fno-pic", "-fno-pie"], 0, []),
]


@pytest.mark.parametrize("source, flags, status, expected", GCC_CASES)
def test_gcc_objects(tmp_path, source, flags, status, expected):
    if shutil.which("gcc") is None:
        pytest.skip("no gcc")
    src = tmp_path / "guest.c"
    src.write_text(source)
    obj = str(tmp_path / "guest.o")
    compiled = subprocess.run(["gcc", "-m32", "-O1", *flags, "-c", str(src), "-o", obj],
                              capture_output=True, text=True)
    if compiled.returncode != 0:
        pytest.skip("gcc -m32 unavailable: " + compiled.stderr[:200])
    result = run_checker(obj)
    assert result.returncode == status, result.stdout
    for text in expected:
        assert any(text in line for line in findings(result.stdout, E)), result.stdout
    if not expected:
        assert result.stdout.splitlines() == [obj + ": ok"]


# --- the fixtures themselves --------------------------------------------------------------

@pytest.mark.parametrize("name", list(elfcraft.FIXTURES))
def test_fixture_is_what_it_claims(tmp_path, name):
    """Fixtures marked tools_accept pass readelf and ld -r silently; the others draw a
    complaint from at least one of them."""
    if shutil.which("readelf") is None or shutil.which("ld") is None:
        pytest.skip("binutils missing")
    path = write(tmp_path, name, elfcraft.make(name))
    readelf = subprocess.run(["readelf", "-a", "-W", path], capture_output=True, text=True)
    ld = subprocess.run(["ld", "-m", "elf_i386", "-r", "-o", str(tmp_path / "out.o"), path],
                        capture_output=True, text=True)
    complaints = [line for line in readelf.stderr.splitlines() + ld.stderr.splitlines()
                  if line.strip()]
    if ld.returncode != 0 or readelf.returncode != 0:
        complaints.append("exit status")
    assert (not complaints) == elfcraft.FIXTURES[name].tools_accept, complaints


def test_checking_guest_disassembles_as_documented(tmp_path):
    if shutil.which("objdump") is None:
        pytest.skip("binutils missing")
    path = write(tmp_path, "checking", elfcraft.make("checking"))
    dump = subprocess.run(["objdump", "-d", "-r", "--no-show-raw-insn", path],
                          capture_output=True, text=True).stdout
    body = dump.split("<_start>:", 1)[1]
    code = [re.match(r"^\s+([0-9a-f]+):\t(\S+)\s*(.*)$", line) for line in body.splitlines()]
    code = [(int(m.group(1), 16), m.group(2), m.group(3)) for m in code if m]
    # The checked words follow the 20 instructions; objdump decodes them as anything.
    assert [mnemonic for _, mnemonic, _ in code[:20]] == [
        "push", "call", "pop",
        "mov", "lea", "cmp", "jne",
        "mov", "lea", "cmp", "jne",
        "mov", "cmp", "jne",
        "pop", "ret",
        "push", "call", "pop", "ret",
    ]
    fail = code[16]
    assert fail[2] == "$0xfffffff5"
    assert all(int(operands.split()[0], 16) == fail[0]
               for _, mnemonic, operands in code[:20] if mnemonic == "jne")
    relocs = re.findall(r"R_386_(\w+)\s+(\w+)", dump)
    assert relocs == [("32", "probe"), ("32", "_start"), ("PC32", "probe")]
