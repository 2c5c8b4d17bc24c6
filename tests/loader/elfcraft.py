#!/usr/bin/env python3
"""Emits ELF32 i386 relocatable objects byte by byte, for the loader's tests.

The loader takes the object file as its guest image unchanged, so every section lives at
its file offset at run time. That makes the distance between two places of the image a
constant known when the object is built, which the test guests here use: their code finds
its own address with `call next; pop ebx` and reaches everything else from there without
any relocation, so a guest can check at run time whether the relocations it carries were
applied, and say so on standard output.

Pieces:
  Blob            bytes with labels, relocation requests and position-independent
                  references; carries a handful of hand-encoded i386 instructions
  ObjectBuilder   sections, symbols and relocations in, object bytes out; builds the
                  section-name and symbol string tables and the symbol table itself
  entries_guest   guests whose entry symbols either return or stop (call GetStdHandle)
  calls_guest     a `_start` that calls entry points with immediate arguments, then returns
  checking_guest  a `_start` that verifies relocated words and calls GetStdHandle (which
                  prints its name and waits for Enter) on the first wrong one
  FIXTURES        the named objects used by the tests, as a table: how each is made and
                  what the platform does with it (expect, stdout, quiet)
  make(name)      the bytes of one fixture

Run as a program to write one fixture:  elfcraft.py NAME OUT  (elfcraft.py --list)
"""
import random
import struct
import sys
from collections import namedtuple
from functools import partial

# Section types, flags and special indexes.
SHT_NULL, SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_RELA, SHT_NOBITS, SHT_REL = 0, 1, 2, 3, 4, 8, 9
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR, SHF_INFO_LINK = 0x1, 0x2, 0x4, 0x40
SHN_UNDEF, SHN_ABS, SHN_COMMON = 0, 0xFFF1, 0xFFF2
# Symbol bindings and types.
STB_LOCAL, STB_GLOBAL, STB_WEAK = 0, 1, 2
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION = 0, 1, 2, 3
# i386 relocation types.
R_386_NONE, R_386_32, R_386_PC32, R_386_PLT32, R_386_COPY = 0, 1, 2, 4, 5

EHDR = struct.Struct("<16sHHIIIIIHHHHHH")   # 52 bytes
SHDR = struct.Struct("<IIIIIIIIII")         # 40 bytes
SYM = struct.Struct("<IIIBBH")              # 16 bytes
REL = struct.Struct("<II")                  # 8 bytes
RELA = struct.Struct("<IIi")                # 12 bytes

TEXT_FLAGS = SHF_ALLOC | SHF_EXECINSTR
DATA_FLAGS = SHF_ALLOC | SHF_WRITE
STD_OUTPUT_HANDLE = -11

# The entry point a test guest calls to show that something went wrong: an unimplemented
# entry, which prints its name and waits for Enter.
STOP_ENTRY = "GetStdHandle"


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


class Blob:
    """Section contents under construction.

    Holds the bytes, named positions (labels), relocation requests (offset, symbol, type)
    and references to other places of the image that are filled in once the builder has
    laid the file out. Instruction methods append one hand-encoded i386 instruction each.
    """

    def __init__(self):
        self.buf = bytearray()
        self.labels = {}
        self.relocs = []      # (offset, symbol, type)
        self.fixups = []      # (offset, callable(place) -> 32-bit value)

    def __len__(self):
        return len(self.buf)

    def label(self, name):
        self.labels[name] = len(self.buf)
        return self

    def emit(self, data):
        self.buf += bytes(data)
        return self

    def word(self, value):
        return self.emit(u32(value))

    def reloc_word(self, symbol, rtype=R_386_32, addend=0):
        """A 32-bit word relocated against `symbol`; its stored value is the addend."""
        self.relocs.append((len(self.buf), symbol, rtype))
        return self.word(addend)

    def late_word(self, compute):
        """A 32-bit word computed at build time: compute(place) where place(section, label)
        gives the file offset of a label."""
        self.fixups.append((len(self.buf), compute))
        return self.word(0)

    def disp_from(self, anchor, section, label, plus=0):
        """A 32-bit displacement from `anchor` (a place of this blob, whose section is
        filled in by the builder) to `label` in `section`."""
        return self.late_word(lambda place: place(section, label) + plus - place(None, anchor))

    def render(self, place):
        out = bytearray(self.buf)
        for offset, compute in self.fixups:
            out[offset:offset + 4] = u32(compute(place))
        return bytes(out)

    # --- instructions -------------------------------------------------------------------

    def ret(self):
        return self.emit(b"\xC3")                               # ret

    def push_ebx(self):
        return self.emit(b"\x53")                               # push ebx

    def pop_ebx(self):
        return self.emit(b"\x5B")                               # pop ebx

    def push_imm(self, value):
        if -128 <= value < 128:
            return self.emit(b"\x6A" + struct.pack("<b", value))   # push imm8 (sign-extended)
        return self.emit(b"\x68").word(value)                       # push imm32

    def anchor_ebx(self, name):
        """call next; next: pop ebx -- ebx holds the run-time address of label `name`."""
        self.emit(b"\xE8").word(0)                              # call rel32 0 (next instruction)
        self.label(name)
        return self.pop_ebx()

    def mov_eax_sym(self, symbol, addend=0):
        self.emit(b"\xB8")                                      # mov eax, imm32
        return self.reloc_word(symbol, R_386_32, addend)

    def call_eax(self):
        return self.emit(b"\xFF\xD0")                           # call eax

    def call_abs_ind(self, slot_symbol):
        """call [slot]: slot is an import word holding the entry point's address."""
        self.emit(b"\xFF\x15")                                  # call dword [abs32]
        return self.reloc_word(slot_symbol, R_386_32)

    def call_rel_sym(self, symbol):
        self.emit(b"\xE8")                                      # call rel32
        return self.reloc_word(symbol, R_386_PC32, -4)

    def call_ebx_ind(self, anchor, section, label):
        self.emit(b"\xFF\x93")                                  # call dword [ebx + disp32]
        return self.disp_from(anchor, section, label)

    def mov_eax_ebx_ind(self, anchor, section, label):
        self.emit(b"\x8B\x83")                                  # mov eax, [ebx + disp32]
        return self.disp_from(anchor, section, label)

    def lea_ecx_ebx(self, anchor, section, label, plus=0):
        self.emit(b"\x8D\x8B")                                  # lea ecx, [ebx + disp32]
        return self.disp_from(anchor, section, label, plus)

    def cmp_eax_ecx(self):
        return self.emit(b"\x39\xC8")                           # cmp eax, ecx

    def cmp_eax_imm_late(self, compute):
        self.emit(b"\x3D")                                      # cmp eax, imm32
        return self.late_word(compute)

    def cmp_eax_ebx_ind(self, anchor, section, label):
        self.emit(b"\x3B\x83")                                  # cmp eax, [ebx + disp32]
        return self.disp_from(anchor, section, label)

    def sub_eax_imm(self, value):
        return self.emit(b"\x2D").word(value)                   # sub eax, imm32

    def jne(self, label):
        """jne label (rel32; label in this blob, may come later)."""
        return self.emit(b"\x0F\x85")._rel32_to(label)          # jne rel32

    def je(self, label):
        """je label (rel32; label in this blob, may come later)."""
        return self.emit(b"\x0F\x84")._rel32_to(label)          # je rel32

    def _rel32_to(self, label):
        end = len(self.buf) + 4
        return self.late_word(lambda place: place(None, label) - (place(None, None) + end))


class Section:
    """One section as the builder lays it out. `data` is bytes or a Blob; `link` and `info`
    may name a section. `size`, `offset` and `name_offset`, when set, replace the values the
    builder would write into the header (the data itself stays where the layout put it)."""

    def __init__(self, name, type=SHT_PROGBITS, data=b"", flags=0, link=0, info=0, entsize=0,
                 addralign=1, size=None, offset=None, name_offset=None, addr=0):
        self.name, self.type, self.data, self.flags = name, type, data, flags
        self.link, self.info, self.entsize, self.addralign = link, info, entsize, addralign
        self.size, self.offset, self.name_offset, self.addr = size, offset, name_offset, addr


Symbol = namedtuple("Symbol", "name section value bind type size name_offset")
Reloc = namedtuple("Reloc", "rel target offset symbol type")


class ObjectBuilder:
    """Collects sections, symbols and relocations and writes an ELF32 i386 object.

    Layout: ELF header, then each section's data in table order (aligned), then the
    section header table -- or, with headers_first, the section header table right after
    the ELF header. The table is: the null section, the sections added, then .symtab,
    .strtab and .shstrtab. Relocation sections are made for every name relocations are
    filed under; they are placed right after their target unless rel_section() says
    otherwise.
    """

    def __init__(self):
        self.header = dict(e_type=1, e_machine=3, e_version=1, e_entry=0, e_phoff=0,
                           e_flags=0, e_ehsize=EHDR.size, e_phentsize=0, e_phnum=0,
                           e_shentsize=SHDR.size)
        self.sections = []
        self.symbols = []
        self.relocs = []
        self.rel_places = {}       # rel name -> (target, "after" | "before" | "end")
        self.overrides = {}        # section name -> {field: value}
        self.with_symtab = True
        self.headers_first = False

    # --- input --------------------------------------------------------------------------

    def section(self, name, data=b"", type=SHT_PROGBITS, flags=0, rel=None, **fields):
        """Adds a section; a Blob's relocations are filed under `rel` (default .rel<name>)."""
        section = Section(name, type, data, flags, **fields)
        self.sections.append(section)
        if isinstance(data, Blob):
            for offset, symbol, rtype in data.relocs:
                self.reloc(name, offset, symbol, rtype, rel)
        return section

    def rel_section(self, name, target, where="after"):
        """Places relocation section `name` for `target`: "after" or "before" the target,
        or at the "end" of the sections added."""
        self.rel_places[name] = (target, where)

    def symbol(self, name, section=SHN_UNDEF, value=0, bind=STB_GLOBAL, type=STT_NOTYPE,
               size=0, name_offset=None):
        """section: a section name or a raw index (0, SHN_ABS, SHN_COMMON, ...);
        value: a number or a label of that section's Blob."""
        self.symbols.append(Symbol(name, section, value, bind, type, size, name_offset))

    def reloc(self, target, offset, symbol, rtype=R_386_32, rel=None):
        """symbol: a symbol name or a raw symbol table index."""
        self.relocs.append(Reloc(rel or ".rel" + target, target, offset, symbol, rtype))

    def override(self, section, **fields):
        """Replaces header fields of a section, generated ones included (.symtab, .rel.text)."""
        self.overrides.setdefault(section, {}).update(fields)

    # --- output -------------------------------------------------------------------------

    def _table(self):
        table = [Section("", SHT_NULL, addralign=0)] + list(self.sections)
        rel_names = list(dict.fromkeys([r.rel for r in self.relocs] + list(self.rel_places)))
        for rel in rel_names:
            target, where = self.rel_places.get(rel, (None, "after"))
            if target is None:
                target = next(r.target for r in self.relocs if r.rel == rel)
            section = Section(rel, SHT_REL, b"", SHF_INFO_LINK, ".symtab", target, REL.size, 4)
            names = [s.name for s in table]
            if where == "end" or target not in names:
                table.append(section)
            else:
                at = names.index(target)
                table.insert(at + 1 if where == "after" else at, section)
        if self.with_symtab:
            table.append(Section(".symtab", SHT_SYMTAB, b"", 0, ".strtab", 0, SYM.size, 4))
            table.append(Section(".strtab", SHT_STRTAB, b""))
        table.append(Section(".shstrtab", SHT_STRTAB, b""))
        return table

    def build(self):
        table = self._table()
        index = {}
        for i, s in enumerate(table):
            index.setdefault(s.name, i)

        def resolve(ref):
            return index.get(ref, 0) if isinstance(ref, str) else ref

        blobs = {s.name: s.data for s in table if isinstance(s.data, Blob)}

        # Symbol table: the null symbol, the locals, then everything else; names that
        # relocations refer to without a symbol of their own become undefined globals.
        known = {s.name for s in self.symbols}
        extra = [Symbol(name, SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE, 0, None)
                 for name in dict.fromkeys(r.symbol for r in self.relocs)
                 if isinstance(name, str) and name not in known]
        symbols = [Symbol("", 0, 0, STB_LOCAL, STT_NOTYPE, 0, 0)]
        symbols += [s for s in self.symbols if s.bind == STB_LOCAL]
        first_global = len(symbols)
        symbols += [s for s in self.symbols + extra if s.bind != STB_LOCAL]
        sym_index = {}
        for i, s in enumerate(symbols):
            sym_index.setdefault(s.name, i)
        strtab = bytearray(b"\0")
        name_offsets = []
        for s in symbols:
            if s.name_offset is not None:
                name_offsets.append(s.name_offset)
            elif s.name:
                name_offsets.append(len(strtab))
                strtab += s.name.encode() + b"\0"
            else:
                name_offsets.append(0)

        def sym_value(s):
            if isinstance(s.value, str):
                return blobs[s.section].labels[s.value]
            return s.value

        symtab = b"".join(
            SYM.pack(off, sym_value(s), s.size, (s.bind << 4) | s.type, 0, resolve(s.section))
            for s, off in zip(symbols, name_offsets))

        shstrtab = bytearray(b"\0")
        sh_names = {}
        for s in table[1:]:
            if s.name not in sh_names:
                sh_names[s.name] = len(shstrtab)
                shstrtab += s.name.encode() + b"\0"

        for s in table:
            if s.type == SHT_REL and not s.data:
                s.data = b"".join(
                    REL.pack(r.offset, (resolve_sym(r.symbol, sym_index) << 8) | r.type)
                    for r in self.relocs if r.rel == s.name)
            elif s.name == ".symtab" and s.type == SHT_SYMTAB:
                s.data, s.info = symtab, first_global
            elif s.name == ".strtab":
                s.data = bytes(strtab)
            elif s.name == ".shstrtab":
                s.data = bytes(shstrtab)
            for field, value in self.overrides.get(s.name, {}).items():
                setattr(s, field, value)

        # Layout.
        shdr_size = SHDR.size * len(table)
        pos = EHDR.size
        if self.headers_first:
            shoff, pos = pos, pos + shdr_size
        offsets = []
        for s in table:
            if s.type == SHT_NULL:
                offsets.append(0)
                continue
            align = max(s.addralign, 1)
            pos = (pos + align - 1) // align * align
            offsets.append(pos)
            if s.type != SHT_NOBITS:
                pos += len(s.data)
        if not self.headers_first:
            shoff = (pos + 3) // 4 * 4
            pos = shoff + shdr_size

        def place_in(owner):
            def place(section, label):
                name = owner if section is None else section
                base = offsets[index[name]]
                return base if label is None else base + blobs[name].labels[label]
            return place

        image = bytearray(pos)
        for s, off in zip(table, offsets):
            if s.type in (SHT_NULL, SHT_NOBITS):
                continue
            data = s.data.render(place_in(s.name)) if isinstance(s.data, Blob) else s.data
            image[off:off + len(data)] = data
        headers = bytearray()
        for s, off in zip(table, offsets):
            name = 0 if s.type == SHT_NULL else sh_names[s.name]
            size = s.size if s.size is not None else len(s.data)
            headers += SHDR.pack(
                s.name_offset if s.name_offset is not None else name, s.type, s.flags, s.addr,
                s.offset if s.offset is not None else off, size, resolve(s.link), resolve(s.info),
                s.addralign, s.entsize)
        image[shoff:shoff + len(headers)] = headers

        header = dict(self.header)
        header.setdefault("e_shoff", shoff)
        header.setdefault("e_shnum", len(table))
        header.setdefault("e_shstrndx", index[".shstrtab"])
        ident = b"\x7fELF\x01\x01\x01" + bytes(9)
        image[:EHDR.size] = EHDR.pack(
            ident, header["e_type"], header["e_machine"], header["e_version"], header["e_entry"],
            header["e_phoff"], header["e_shoff"], header["e_flags"], header["e_ehsize"],
            header["e_phentsize"], header["e_phnum"], header["e_shentsize"], header["e_shnum"],
            header["e_shstrndx"])
        return bytes(image)


def resolve_sym(ref, sym_index):
    return sym_index[ref] if isinstance(ref, str) else ref


def section_headers(data):
    """(name, offset, size) of each section of a well-formed object built here."""
    fields = EHDR.unpack_from(data)
    shoff, shnum, shstrndx = fields[6], fields[12], fields[13]
    raw = [SHDR.unpack_from(data, shoff + i * SHDR.size) for i in range(shnum)]
    strings = raw[shstrndx][4]
    result = []
    for h in raw:
        start = strings + h[0]
        name = data[start:data.index(b"\0", start)].decode()
        result.append((name, h[4], h[5]))
    return result


# --- guests ------------------------------------------------------------------------------

def import_table(names):
    """.data with one import word per entry point (label imp_NAME, R_386_32 against NAME)
    and a local data symbol `probe` for relocations against a defined symbol."""
    data = Blob()
    for name in names:
        data.label("imp_" + name).reloc_word(name)
    data.label("probe").emit(b"PROBE...")
    return data


def entries_guest(entries):
    """One section .text with a piece of code per entry symbol, in symbol table order.

    entries: (symbol name, binding, "returns" | "stops"). A "returns" entry is a bare `ret`;
    a "stops" entry calls GetStdHandle(STD_OUTPUT_HANDLE) through `mov eax, imm32` (an
    R_386_32 word) and `call eax`, so entering it shows on standard output.
    """
    b = ObjectBuilder()
    text = Blob()
    for name, _, behaviour in entries:
        text.label(name)
        if behaviour == "stops":
            text.push_imm(STD_OUTPUT_HANDLE).mov_eax_sym(STOP_ENTRY).call_eax()
        text.ret()
    b.section(".text", text, flags=TEXT_FLAGS, addralign=16)
    for name, bind, _ in entries:
        b.symbol(name, ".text", name, bind, STT_FUNC)
    return b


minimal_guest = partial(entries_guest, [("_start", STB_GLOBAL, "returns")])


def calls_guest(calls, style="mov"):
    """`_start` calls each (entry, args) with stdcall (arguments pushed right to left, the
    callee removes them), then returns.

    style "mov":      mov eax, imm32 (R_386_32 against the entry); call eax
    style "indirect": call [imp_ENTRY] (R_386_32 against a .data import word, which is
                      itself R_386_32 against the entry), as through a Windows import table
    style "direct":   call rel32 (R_386_PC32 against the entry), what a compiler emits for
                      a call of an external function, and what the loader refuses
    """
    b = ObjectBuilder()
    text = Blob().label("_start")
    for name, args in calls:
        for arg in reversed(args):
            text.push_imm(arg)
        if style == "mov":
            text.mov_eax_sym(name).call_eax()
        elif style == "direct":
            text.call_rel_sym(name)
        else:
            text.call_abs_ind("imp_" + name)
    text.ret()
    b.section(".text", text, flags=TEXT_FLAGS, addralign=16)
    if style == "indirect":
        data = import_table(dict.fromkeys(name for name, _ in calls))
        b.section(".data", data, flags=DATA_FLAGS, addralign=4)
        for name in dict.fromkeys(name for name, _ in calls):
            b.symbol("imp_" + name, ".data", "imp_" + name, STB_LOCAL, STT_OBJECT, 4)
    b.symbol("_start", ".text", "_start", STB_GLOBAL, STT_FUNC)
    return b


# Expected run-time values of checked words.
Addr = namedtuple("Addr", "section label plus")        # address of a label, plus a constant
Const = namedtuple("Const", "compute")                  # compute(place) -> value
Mem = namedtuple("Mem", "section label")               # equal to the word at a label
MemPlus = namedtuple("MemPlus", "section label plus")   # the word at a label, plus a constant
Not = namedtuple("Not", "value")                        # anything but this value


def pc32_value(section, label, addend, word):
    """What an R_386_PC32 word `word` (index into the checks) against `label` must hold."""
    return Const(lambda place, s=section, l=label, w=word:
                 place(s, l) + addend - place(None, "word%d" % w))


# Default checks: an R_386_32 word against a local symbol of another section (with addend),
# one against the global entry symbol of its own section, and an R_386_PC32 word against a
# symbol of another section (with addend): (symbol, type, stored addend, expected value).
DEFAULT_CHECKS = (
    ("probe", R_386_32, 0x10, Addr(".data", "probe", 0x10)),
    ("_start", R_386_32, 0, Addr(None, "_start", 0)),
    ("probe", R_386_PC32, -4, pc32_value(".data", "probe", -4, 2)),
)


def checking_guest(code=".text", rel=None, rel_where="after", checks=DEFAULT_CHECKS,
                   calls=()):
    """A `_start` in section `code` that verifies words relocated through relocation
    section `rel` (default .rel<code>, placed `rel_where` its target).

    First it makes each (entry, args) of `calls`, then it compares each checked word with
    the value it must have after relocation. On the first mismatch it calls GetStdHandle,
    which prints its name and waits; when all match it returns, and the program ends
    quietly with status 0. The code uses no relocation of its own: it finds its address
    with call/pop and reaches the import words in .data (relocated through .rel.data, which
    follows .data) by fixed displacements, so it runs correctly even when the relocations
    under test are not applied.

        _start: push ebx
                call anchor
        anchor: pop ebx                       ; ebx = address of anchor
                ; per call: push args; call [ebx + (imp_ENTRY - anchor)]
                ; per check i:
                mov eax, [ebx + (word_i - anchor)]
                lea ecx, [ebx + (label - anchor + plus)] ; cmp eax, ecx     (Addr)
                cmp eax, imm32                                               (Const)
                cmp eax, [ebx + (label - anchor)]                            (Mem)
                jne fail
                pop ebx
                ret
        fail:   push -11
                call [ebx + (imp_GetStdHandle - anchor)]
                pop ebx
                ret
        word_i: dd addend_i                   ; relocated against symbol_i
    """
    b = ObjectBuilder()
    text = Blob().label("_start").push_ebx().anchor_ebx("anchor")
    for name, args in calls:
        for arg in reversed(args):
            text.push_imm(arg)
        text.call_ebx_ind("anchor", ".data", "imp_" + name)
    for i, (_, _, _, expected) in enumerate(checks):
        text.mov_eax_ebx_ind("anchor", code, "word%d" % i)
        if isinstance(expected, Addr):
            text.lea_ecx_ebx("anchor", expected.section or code, expected.label, expected.plus)
            text.cmp_eax_ecx()
        elif isinstance(expected, Const):
            text.cmp_eax_imm_late(expected.compute)
        elif isinstance(expected, Not):
            text.cmp_eax_imm_late(lambda place, v=expected.value: v).je("fail")
            continue
        elif isinstance(expected, MemPlus):
            text.sub_eax_imm(expected.plus)
            text.cmp_eax_ebx_ind("anchor", expected.section or code, expected.label)
        else:
            text.cmp_eax_ebx_ind("anchor", expected.section or code, expected.label)
        text.jne("fail")
    text.pop_ebx().ret()
    text.label("fail").push_imm(STD_OUTPUT_HANDLE)
    text.call_ebx_ind("anchor", ".data", "imp_" + STOP_ENTRY).pop_ebx().ret()
    for i, (symbol, rtype, addend, _) in enumerate(checks):
        text.label("word%d" % i).reloc_word(symbol, rtype, addend)

    names = [STOP_ENTRY] + [name for name, _ in calls]
    b.section(code, text, flags=TEXT_FLAGS, addralign=16, rel=rel)
    if rel:
        b.rel_section(rel, code, rel_where)
    else:
        b.rel_section(".rel" + code, code, rel_where)
    b.section(".data", import_table(dict.fromkeys(names)), flags=DATA_FLAGS, addralign=4)
    b.symbol("probe", ".data", "probe", STB_LOCAL, STT_OBJECT, 8)
    b.symbol("_start", code, "_start", STB_GLOBAL, STT_FUNC)
    return b


def sleep_guest():
    """Calls Sleep(0) through undefined symbols `_Sleep` and `Sleep`, and checks that a word
    relocated against each holds the address the other one's import word holds, while the
    words relocated against `__Sleep`, `NotAnExport` and `_Sleep@4` (none of them in the
    export table) were bound to something other than their addends: the stub that stops
    with the import's name; two words against `__Sleep` with addends 4 apart hold the same
    stub's address."""
    checks = (
        ("_Sleep", R_386_32, 0, Mem(".data", "imp_Sleep")),
        ("Sleep", R_386_32, 0, Mem(".data", "imp__Sleep")),
        ("__Sleep", R_386_32, 0x1234, Not(0x1234)),
        ("__Sleep", R_386_32, 0x1238, MemPlus(None, "word2", 4)),
        ("NotAnExport", R_386_32, 0x5678, Not(0x5678)),
        ("_Sleep@4", R_386_32, 0x9ABC, Not(0x9ABC)),
    )
    return checking_guest(checks=checks, calls=[("_Sleep", [0]), ("Sleep", [0])])


# --- fixtures ----------------------------------------------------------------------------
# A fixture is a guest builder, changes made to it before it is built (tweaks) and changes
# made to the bytes afterwards (post). `expect` says what the platform does with it;
# `stdout` lists what its standard output must contain where that is fixed by the loader's
# rules (None where refusing the object is the loader's own choice), `quiet` what it must not
# contain. `tools_accept`: readelf and `ld -r` take it without complaint.

Fixture = namedtuple("Fixture", "base tweaks post expect stdout quiet tools_accept")


def fixture(base, tweaks=(), post=(), expect="", stdout=(), quiet=(STOP_ENTRY,),
            tools_accept=False):
    return Fixture(base, tweaks, post, expect, stdout, quiet, tools_accept)


def header(**fields):
    return lambda b: b.header.update(fields)


def override(section, **fields):
    return lambda b: b.override(section, **fields)


def add_section(name, data=b"", **fields):
    return lambda b: b.section(name, data, **fields)


def add_symbol(*args, **fields):
    return lambda b: b.symbol(*args, **fields)


def add_reloc(*args, **fields):
    return lambda b: b.reloc(*args, **fields)


def reloc_near_end(section, back, symbol):
    """A relocation whose word starts `back` bytes before the end of `section`."""
    def tweak(b):
        data = next(s.data for s in b.sections if s.name == section)
        b.reloc(section, len(data) - back, symbol)
    return tweak


def set_attr(**fields):
    return lambda b: [setattr(b, k, v) for k, v in fields.items()]


def many_sections(count):
    def tweak(b):
        for i in range(count):
            b.section(".x%d" % i, b"\0", flags=SHF_ALLOC)
    return tweak


def truncate(where):
    """Cuts the file at where(data) bytes."""
    return lambda data: data[:where(data)]


def section_end(name, back):
    """Offset `back` bytes before the end of section `name`'s data."""
    def where(data):
        for sec_name, offset, size in section_headers(data):
            if sec_name == name:
                return offset + size - back
        raise KeyError(name)
    return where


def shoff_plus(n):
    return lambda data: EHDR.unpack_from(data)[6] + n


def patch(offset, raw):
    return lambda data: data[:offset] + raw + data[offset + len(raw):]


def relocate_over(region, field):
    """Moves .data onto a part of the file the loader reads (region(headers) gives its offset
    and size) and points the first relocation of .rel.data at field(headers) there, so that
    relocating .data rewrites it. headers: {name: (index, offset, size)} plus "shoff"."""
    def step(data):
        fields = EHDR.unpack_from(data)
        headers = {name: (i, offset, size)
                   for i, (name, offset, size) in enumerate(section_headers(data))}
        headers["shoff"] = fields[6]
        start, size = region(headers)
        out = bytearray(data)
        struct.pack_into("<II", out, fields[6] + SHDR.size * headers[".data"][0] + 16, start, size)
        struct.pack_into("<I", out, headers[".rel.data"][1], field(headers) - start)
        return bytes(out)
    return step


def garbage(_builder):
    return random.Random(20240601).randbytes(700)


def empty(_builder):
    return b""


def replace(make):
    """A post step that discards the object and yields make(None) instead."""
    return lambda data: make(None)


RUNS = "links and returns: exit 0, nothing after the load trace"
STOPS = "calls GetStdHandle, which prints its name and waits for Enter"
REFUSE = "outside what the loader handles: refused with a message (the loader's choice)"

FIXTURES = {
    # Objects the loader takes.
    "minimal": fixture(minimal_guest, expect=RUNS, tools_accept=True),
    "calls_mov": fixture(partial(calls_guest, [("Sleep", [0]), ("GetTickCount", [])]),
                         expect="calls Sleep(0) and GetTickCount through mov eax/call eax; "
                         + RUNS, tools_accept=True),
    "calls_undefined": fixture(
        partial(calls_guest, [("NotAnExport", [1, 2])]),
        expect="binds NotAnExport to a stub, which names it and stops when the guest calls it",
        stdout=("Undefined reference to 'NotAnExport'",
                "Undefined reference to 'NotAnExport' called"), tools_accept=True),
    "calls_indirect": fixture(partial(calls_guest, [("Sleep", [0]), ("GetTickCount", [])],
                                      "indirect"),
                              expect="calls Sleep(0) and GetTickCount through import words; "
                              + RUNS, tools_accept=True),
    "checking": fixture(checking_guest, expect="its relocated words check out; " + RUNS,
                        tools_accept=True),
    "rel_upper_case": fixture(partial(checking_guest, rel=".REL.TEXT"),
                              expect=".REL.TEXT relocates .text; " + RUNS, tools_accept=True),
    "rel_before_target": fixture(
        partial(checking_guest, rel_where="before"),
        expect="prints the link-does-not-exist line, leaves .text unrelocated; " + STOPS,
        stdout=("section '.rel.text -> .text' link does not exist", STOP_ENTRY), quiet=(),
        tools_accept=True),
    "rel_text_startup": fixture(partial(checking_guest, code=".startup", rel=".rel.text.startup"),
                                expect=".rel.text.startup relocates .startup; " + RUNS,
                                tools_accept=True),
    "rel_text_startup_mismatch": fixture(
        partial(checking_guest, code=".text.startup", rel=".rel.text.startup"),
        expect="gcc's naming: .rel.text.startup looks for .startup, finds none, so "
        ".text.startup stays unrelocated; " + STOPS,
        stdout=("section '.rel.text.startup -> .startup' link does not exist", STOP_ENTRY),
        quiet=(), tools_accept=True),
    "rel_info_mismatch": fixture(
        checking_guest, [override(".rel.text", info=".data")],
        expect="sh_info of .rel.text names .data; relocates .text, found by name; " + RUNS),
    "weak_start": fixture(partial(entries_guest, [("_start", STB_WEAK, "stops")]),
                          expect="no qualifying entry: not entered, refused with a message",
                          stdout=None, tools_accept=True),
    "local_start": fixture(partial(entries_guest, [("_start", STB_LOCAL, "stops")]),
                           expect="no qualifying entry: not entered, refused with a message",
                           stdout=None, tools_accept=True),
    "no_entry": fixture(partial(entries_guest, [("main", STB_GLOBAL, "stops")]),
                        expect="no entry symbol: refused with a message", stdout=None,
                        tools_accept=True),
    "start_then___start": fixture(
        partial(entries_guest, [("_start", STB_GLOBAL, "stops"),
                                ("__start", STB_GLOBAL, "returns")]),
        expect="enters __start, the later one, which returns: exit 0", tools_accept=True),
    "__start_then_start": fixture(
        partial(entries_guest, [("__start", STB_GLOBAL, "stops"),
                                ("_start", STB_GLOBAL, "returns")]),
        expect="enters _start, the later one, which returns: exit 0", tools_accept=True),
    "global_then_weak_start": fixture(
        partial(entries_guest, [("__start", STB_GLOBAL, "returns"),
                                ("_start", STB_WEAK, "stops")]),
        expect="enters the global __start, ignoring the later weak _start: exit 0",
        tools_accept=True),
    "undefined_names": fixture(
        sleep_guest,
        expect="binds _Sleep and Sleep to Sleep; reports __Sleep as '_Sleep', NotAnExport and "
        "'Sleep@4' as undefined references and binds them to stubs; " + RUNS,
        stdout=("Undefined reference to '_Sleep'", "Undefined reference to 'NotAnExport'",
                "Undefined reference to 'Sleep@4'"), tools_accept=True),
    "rela_section": fixture(
        checking_guest,
        [add_section(".rela.data", struct.pack("<IIi", 0, (1 << 8) | R_386_32, 0x40),
                     type=SHT_RELA, flags=SHF_INFO_LINK, link=".symtab", info=".data",
                     entsize=RELA.size, addralign=4)],
        expect="ignores the SHT_RELA section; " + RUNS, tools_accept=True),
    # Header warnings: loaded anyway.
    "e_machine_62": fixture(checking_guest, [header(e_machine=62)],
                            expect='prints "Not valid object file."; ' + RUNS,
                            stdout=("Not valid object file.",)),
    "e_type_2": fixture(checking_guest, [header(e_type=2)],
                        expect='prints "Not valid object file."; ' + RUNS,
                        stdout=("Not valid object file.",)),
    "e_shentsize_44": fixture(checking_guest, [header(e_shentsize=44)],
                              expect='prints "Incompatible section entry structs" and reads '
                              "40-byte headers; " + RUNS,
                              stdout=("Incompatible section entry structs",)),
    "symtab_entsize_20": fixture(
        checking_guest,
        [add_symbol("pad%d" % i, ".data", "probe", STB_GLOBAL) for i in range(6)]
        + [override(".symtab", entsize=20)],
        expect='prints "error: symbol entry size type mismatch", reads size/20 records of 16 '
        "bytes (the entry among them); " + RUNS,
        stdout=("error: symbol entry size type mismatch",)),
    # Relocations the loader stops at.
    "reloc_type_5": fixture(checking_guest, [add_reloc(".data", 8, "probe", R_386_COPY)],
                            expect='stops with "Unsupported relocation type! 5"',
                            stdout=("Unsupported relocation type! 5",), tools_accept=True),
    "pc32_undefined": fixture(
        partial(calls_guest, [("Sleep", [0])], "direct"),
        expect='stops with "Relative undefined?"', stdout=("Relative undefined?",),
        tools_accept=True),
    "plt32_undefined": fixture(
        checking_guest, [add_reloc(".data", 8, "Sleep", R_386_PLT32)],
        expect='stops with "Relative undefined?"', stdout=("Relative undefined?",),
        tools_accept=True),
    # Outside what the loader handles.
    "no_symtab": fixture(minimal_guest, [set_attr(with_symtab=False)],
                         expect='stops with "error: no symbol string found!"',
                         stdout=("error: no symbol string found!",), tools_accept=True),
    "e_shnum_0": fixture(minimal_guest, [header(e_shnum=0)],
                         expect='stops with "error: no symbol string found!"',
                         stdout=("error: no symbol string found!",)),
    "many_sections": fixture(minimal_guest, [many_sections(40)], expect=REFUSE, stdout=None,
                             tools_accept=True),
    "nobits": fixture(checking_guest,
                      [add_section(".bss", type=SHT_NOBITS, flags=DATA_FLAGS, size=64,
                                   addralign=4)],
                      expect=REFUSE, stdout=None, tools_accept=True),
    "reloc_abs": fixture(checking_guest,
                         [add_symbol("absval", SHN_ABS, 0x1234), add_reloc(".data", 8, "absval")],
                         expect=REFUSE, stdout=None, tools_accept=True),
    "reloc_common": fixture(checking_guest,
                            [add_symbol("commonval", SHN_COMMON, 4, size=4, type=STT_OBJECT),
                             add_reloc(".data", 8, "commonval")],
                            expect=REFUSE, stdout=None, tools_accept=True),
    "symtab_entsize_0": fixture(checking_guest, [override(".symtab", entsize=0)],
                                expect=REFUSE, stdout=None),
    "rel_entsize_0": fixture(checking_guest, [override(".rel.data", entsize=0)],
                             expect=REFUSE, stdout=None),
    "shoff_outside": fixture(minimal_guest, [header(e_shoff=0x100000)], expect=REFUSE,
                             stdout=None),
    "section_offset_outside": fixture(minimal_guest, [override(".text", offset=0x100000)],
                                      expect=REFUSE, stdout=None),
    "section_size_outside": fixture(minimal_guest, [override(".text", size=0x100000)],
                                    expect=REFUSE, stdout=None),
    "shstrndx_outside": fixture(minimal_guest, [header(e_shstrndx=99)], expect=REFUSE,
                                stdout=None),
    "section_name_outside": fixture(minimal_guest, [override(".text", name_offset=0x10000)],
                                    expect=REFUSE, stdout=None),
    "symbol_name_outside": fixture(
        checking_guest, [add_symbol("lost", name_offset=0x10000), add_reloc(".data", 8, "lost")],
        expect=REFUSE, stdout=None),
    "reloc_offset_outside": fixture(checking_guest,
                                    [add_reloc(".data", 0x1000, "probe")],
                                    expect=REFUSE, stdout=None, tools_accept=True),
    "reloc_offset_straddles_end": fixture(
        checking_guest, [reloc_near_end(".data", 2, "probe")],
        expect=REFUSE, stdout=None, tools_accept=True),
    "reloc_symbol_outside": fixture(checking_guest, [add_reloc(".data", 8, 999)],
                                    expect=REFUSE, stdout=None),
    "rel_link_outside": fixture(checking_guest, [override(".rel.data", link=99)],
                                expect=REFUSE, stdout=None),
    "truncated_header": fixture(minimal_guest, post=[truncate(lambda data: 30)],
                                expect=REFUSE, stdout=None),
    "truncated_section_headers": fixture(minimal_guest, post=[truncate(shoff_plus(100))],
                                         expect=REFUSE, stdout=None),
    "truncated_data": fixture(checking_guest, [set_attr(headers_first=True)],
                              post=[truncate(section_end(".text", 6))],
                              expect=REFUSE, stdout=None),
    # e_ident claims another class or byte order; the rest is the usual ELF32 layout, and
    # the loader reads its fields at their fixed offsets without looking at e_ident.
    "elfclass64": fixture(minimal_guest, post=[patch(4, b"\x02")], expect=RUNS),
    "big_endian": fixture(minimal_guest, post=[patch(5, b"\x02")], expect=RUNS),
    "garbage": fixture(minimal_guest, post=[replace(garbage)], expect=REFUSE, stdout=None),
    # A relocated section over what the loader reads: relocating it would rewrite the number
    # of sections and the name table index, a section's offset, a symbol's section index.
    "reloc_over_elf_header": fixture(
        checking_guest, post=[relocate_over(lambda h: (0, EHDR.size), lambda h: 48)],
        expect=REFUSE, stdout=None, tools_accept=True),
    "reloc_over_section_headers": fixture(
        checking_guest,
        post=[relocate_over(lambda h: (h["shoff"], SHDR.size * (len(h) - 1)),
                            lambda h: h["shoff"] + SHDR.size * h[".symtab"][0] + 16)],
        expect=REFUSE, stdout=None, tools_accept=True),
    "reloc_over_symbols": fixture(
        checking_guest,
        post=[relocate_over(lambda h: h[".symtab"][1:], lambda h: h[".symtab"][1] + 16 + 12)],
        expect=REFUSE, stdout=None, tools_accept=True),
    "empty": fixture(minimal_guest, post=[replace(empty)],
                     expect='nothing to map: stops with "Failed to allocate memory for elf '
                     'object"',
                     stdout=("Failed to allocate memory for elf object",)),
}


def make(name):
    """The bytes of fixture `name`."""
    f = FIXTURES[name]
    builder = f.base()
    for tweak in f.tweaks:
        tweak(builder)
    data = builder.build()
    for step in f.post:
        data = step(data)
    return data


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        for name, f in FIXTURES.items():
            print("%-28s %s" % (name, f.expect))
        return 0
    if len(argv) != 3 or argv[1] not in FIXTURES:
        sys.stderr.write("usage: elfcraft.py NAME OUT | elfcraft.py --list\n")
        return 2
    with open(argv[2], "wb") as out:
        out.write(make(argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
