#!/usr/bin/env python3
"""Checks a built drvsetup.exe for what it must carry to start on every
release from Windows 2000 on, and fails on any drift.

    inspect_executable.py EXE BITS MANIFEST

BITS is 32 or 64; MANIFEST is the manifest file the executable must embed.
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

EXE = BITS = MANIFEST = None

# Every import, each of them in KERNEL32.dll since Windows 2000 or earlier.
# Functions that later releases added (GetNativeSystemInfo, GetProductInfo)
# and user32.dll are reached by name at run time, so they must not be here.
EXPECTED_IMPORTS = {
    "KERNEL32.dll": {
        "CloseHandle", "CreateProcessW", "ExitProcess", "GetCommandLineW", "GetLastError",
        "GetModuleFileNameW", "GetModuleHandleW", "GetProcAddress", "GetStdHandle",
        "GetSystemInfo", "GetVersionExW", "LoadLibraryW", "WaitForSingleObject", "WriteFile",
    },
}
SIZE_LIMIT = 20 * 1024
RT_VERSION = 16
RT_MANIFEST = 24


class PortableExecutable:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        (self.machine, sections, self.timestamp, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.os_version = struct.unpack_from("<HH", data, optional + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, optional + 48)
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = []
        for index in range(sections):
            name, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * index)
            self.sections.append((name.rstrip(b"\0").decode(), address,
                                  max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for _, address, size, raw in self.sections:
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} is in no section")

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode()

    def imports(self):
        found = {}
        rva = self.directories[1][0]
        thunk_format, ordinal_bit = ("<I", 1 << 31) if self.magic == 0x10B else ("<Q", 1 << 63)
        width = struct.calcsize(thunk_format)
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if name == 0:
                return found
            functions = found.setdefault(self.text(name), set())
            cursor = self.offset(lookup or first)
            while True:
                thunk = struct.unpack_from(thunk_format, self.data, cursor)[0]
                if thunk == 0:
                    break
                functions.add(f"#{thunk & 0xFFFF}" if thunk & ordinal_bit else self.text(thunk + 2))
                cursor += width
            rva += 20

    def resources(self, kind):
        """The data of every resource of one type, as a list of bytes."""
        base = self.offset(self.directories[2][0])

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for index in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * index)
                yield ident, target

        def leaves(target):
            if target & 0x80000000:
                for _, child in entries(target & 0x7FFFFFFF):
                    yield from leaves(child)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                start = self.offset(rva)
                yield self.data[start:start + size]

        return [leaf for ident, target in entries(0) if ident == kind for leaf in leaves(target)]


def version_blocks(data, start=0):
    """Parses one VS_VERSIONINFO-style block: (key, value bytes, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    end = start + length
    key_start = start + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    value_size = value_length * (2 if kind == 1 else 1)
    value = data[cursor:cursor + value_size]
    cursor = (cursor + value_size + 3) & ~3
    children = []
    while cursor < end:
        child = version_blocks(data, cursor)
        children.append(child[:3])
        cursor = (cursor + child[3] + 3) & ~3
    return key, value, children, length


class Executable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as file:
            cls.data = file.read()
        cls.pe = PortableExecutable(cls.data)

    def test_machine_and_console_subsystem(self):
        self.assertEqual(self.pe.machine, 0x14C if BITS == 32 else 0x8664)
        self.assertEqual(self.pe.subsystem, 3, "IMAGE_SUBSYSTEM_WINDOWS_CUI")

    def test_subsystem_version_accepted_by_the_oldest_release(self):
        # Windows 2000 is 5.0; the first 64-bit release is 5.2.
        oldest = (5, 0) if BITS == 32 else (5, 2)
        self.assertLessEqual(self.pe.subsystem_version, oldest)
        self.assertLessEqual(self.pe.os_version, oldest)

    def test_imports_only_what_windows_2000_has(self):
        self.assertEqual(self.pe.imports(), EXPECTED_IMPORTS)

    def test_no_timestamp_so_builds_are_reproducible(self):
        self.assertEqual(self.pe.timestamp, 0)

    def test_size(self):
        print(f"\n{EXE}: {len(self.data)} bytes", file=sys.stderr)
        self.assertLessEqual(len(self.data), SIZE_LIMIT)

    def test_manifest_is_an_empty_assembly(self):
        manifests = self.pe.resources(RT_MANIFEST)
        self.assertEqual(len(manifests), 1)
        with open(MANIFEST, "rb") as file:
            self.assertEqual(manifests[0], file.read())
        root = ElementTree.fromstring(manifests[0])
        self.assertEqual(root.tag, "{urn:schemas-microsoft-com:asm.v1}assembly")
        self.assertEqual(len(root), 0, "no supported-system list, no execution level")

    def test_version_record(self):
        records = self.pe.resources(RT_VERSION)
        self.assertEqual(len(records), 1)
        key, fixed, children, _ = version_blocks(records[0])
        self.assertEqual(key, "VS_VERSION_INFO")
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        self.assertEqual((file_ms, file_ls), (0x00010000, 0x00000001), "file version 1.0.0.1")
        self.assertEqual((product_ms, product_ls), (0x00010000, 0x00000001), "product version 1.0.0.1")
        blocks = {child[0]: child for child in children}
        tables = blocks["StringFileInfo"][2]
        self.assertEqual([table[0].upper() for table in tables], ["040904B0"])
        strings = {entry[0]: entry[1].decode("utf-16-le").rstrip("\0") for entry in tables[0][2]}
        self.assertEqual(strings["FileVersion"], "1.0.0.1")
        self.assertEqual(strings["ProductVersion"], "1.0.0.1")
        translation = blocks["VarFileInfo"][2][0]
        self.assertEqual(translation[0], "Translation")
        self.assertEqual(struct.unpack("<HH", translation[1]), (0x0409, 1200))


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[2] not in ("32", "64"):
        sys.exit(__doc__)
    EXE, BITS, MANIFEST = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
