"""The loader end to end on crafted objects: what it links, what it reports, what it refuses.
An object that runs ends with exit status 0; a refused object ends with one clear message and
status 1."""
import subprocess
import time

import pytest

import elfcraft
from harness import BUILD, RUN, limit, program_file, run_platform

# Objects outside what the loader handles, with the message that refuses each.
REFUSALS = {
    "weak_start": "error: no global _start or __start symbol found: the guest has no entry point",
    "local_start": "error: no global _start or __start symbol found: the guest has no entry point",
    "no_entry": "error: no global _start or __start symbol found: the guest has no entry point",
    "many_sections": "error: object has 45 sections, more than the 32 the loader handles",
    "nobits": "error: section '.bss' (SHT_NOBITS) needs 64 bytes of memory: lay it out in the file as data",
    "reloc_abs": "error: symbol 'absval' has the special section index 0xFFF1, which the loader cannot place",
    "reloc_common": "error: symbol 'commonval' has the special section index 0xFFF2, which the loader cannot place",
    "symtab_entsize_0": "error: symbol table '.symtab' has entry size 0",
    "rel_entsize_0": "error: relocation section '.rel.data' has entry size 0",
    "shoff_outside": "error: section header table lies outside the file",
    "section_offset_outside": "error: section 1 lies outside the file",
    "section_size_outside": "error: section 1 lies outside the file",
    "shstrndx_outside": "error: the section name table index refers to section 99, outside the section table",
    "section_name_outside": "error: section name at 0x10000 lies outside its string table (section 4)",
    "symbol_name_outside": "error: symbol name at 0x10000 lies outside its string table (section 6)",
    "reloc_offset_outside": "error: relocation offset 0x1000 lies outside section '.data'",
    "reloc_offset_straddles_end": "error: relocation offset 0xA lies outside section '.data'",
    "reloc_symbol_outside": "error: relocation in '.rel.data' refers to symbol 999, outside its symbol table",
    "rel_link_outside": "error: a relocation section's symbol table link refers to section 99, outside the section table",
    "truncated_header": "error: object file of 30 bytes is too small for an ELF header",
    "truncated_section_headers": "error: section header table lies outside the file",
    "truncated_data": "error: section 1 lies outside the file",
    "garbage": "error: object has 16629 sections, more than the 32 the loader handles",
    "reloc_over_elf_header": "error: section '.data' is relocated in place but overlaps the ELF header, "
                             "which the loader reads while linking",
    "reloc_over_section_headers": "error: section '.data' is relocated in place but overlaps the section "
                                  "header table, which the loader reads while linking",
    "reloc_over_symbols": "error: section '.data' is relocated in place but overlaps section '.symtab', "
                          "which the loader reads while linking",
}


def non_empty(lines):
    return [l for l in lines if l]


def line_index(lines, expected):
    """Where a fixture's expected line appears: a whole line, or an entry's trace by its name."""
    for i, line in enumerate(lines):
        if line == expected or line.startswith(expected + "("):
            return i
    return -1


@pytest.mark.parametrize("name", sorted(elfcraft.FIXTURES))
def test_crafted_object(tmp_path, name):
    fixture = elfcraft.FIXTURES[name]
    result = run_platform(tmp_path, obj_bytes=elfcraft.make(name), stdin=b"\n", timeout=30)
    out = result.lines
    # A guest that links and returns ends with 0; every stop and refusal with 1.
    assert result.returncode == (0 if "exit 0" in fixture.expect else 1), result.stdout
    assert out[0] == "starting..."
    if fixture.stdout is None:
        assert non_empty(out)[-1] == REFUSALS[name]
        return
    # The lines the loader's rules fix appear in this order.
    positions = [line_index(out, line) for line in fixture.stdout]
    assert -1 not in positions, f"missing {fixture.stdout} in:\n{result.stdout}"
    assert positions == sorted(positions)
    for word in fixture.quiet:
        assert not any(word in line for line in out), result.stdout
    if fixture.expect.endswith(elfcraft.RUNS):
        # Nothing follows the loader's own lines once the guest's entry has returned.
        tail = non_empty(result.after_loader())
        assert all(any(line_index([line], e) == 0 for e in fixture.stdout) for line in tail), result.stdout


def test_missing_object_is_reported(tmp_path):
    result = run_platform(tmp_path, stdin=b"\n")
    assert result.returncode == 1
    assert result.lines == ["starting...", "Failed to open object file",
                            "Failed to allocate memory for elf object", ""]


def test_section_trace_shows_each_section_and_its_address(tmp_path):
    data = elfcraft.make("minimal")
    result = run_platform(tmp_path, obj_bytes=data)
    headers = elfcraft.section_headers(data)
    trace = [l for l in result.lines if l.startswith("sh_")]
    assert len(trace) == 2 * len(headers)
    base = None
    for i, (name, offset, _size) in enumerate(headers):
        name_line, offset_line = trace[2 * i], trace[2 * i + 1]
        assert name_line == f"sh_name.....: '{name}'"
        hex_offset, address = offset_line[len("sh_offset...: "):].split(" ")
        assert hex_offset == f"0x{offset:X}"
        address = int(address.strip("()"), 16)
        base = address - offset if base is None else base
        assert address == base + offset, "every section lies at the image base plus its file offset"


UNIMPLEMENTED = [line[len("UNIMPLEMENTED("):-1] for line in
                 (BUILD.parent / "exports.def").read_text().split("\n") if line.startswith("UNIMPLEMENTED(")]


@pytest.mark.parametrize("entry", UNIMPLEMENTED)
def test_unimplemented_entry_names_itself_and_ends(tmp_path, entry):
    obj = elfcraft.calls_guest([(entry, [1, 2, 3])]).build()
    result = run_platform(tmp_path, obj_bytes=obj, stdin=b"\n")
    assert result.returncode == 1
    assert non_empty(result.after_loader()) == [f"{entry}() !Called!!"]


def test_fatal_stop_waits_for_the_operator(tmp_path):
    """A fatal stop prints its message, then the program waits until Enter is pressed."""
    (tmp_path / "vanobj.o").write_bytes(elfcraft.make("reloc_type_5"))
    program = tmp_path / "platform_al"
    program.write_bytes(program_file("platform_al").read_bytes())
    program.chmod(0o755)
    proc = subprocess.Popen([str(RUN), str(program)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env={"I386_PROBE": str(BUILD / "i386probe"), "PATH": "/usr/bin:/bin"})
    lines = []
    while not lines or lines[-1] != b"Unsupported relocation type! 5\n":
        line = proc.stdout.readline()
        assert line, b"".join(lines)
        lines.append(line)
    time.sleep(0.5)
    assert proc.poll() is None, "ended without waiting for Enter"
    proc.stdin.write(b"\n")
    proc.stdin.close()
    assert proc.wait(timeout=limit(30)) == 1
    assert proc.stdout.read() == b""
