#!/usr/bin/python3
"""What only the emulated path has (tools/wine/emulated/), without Wine: the
signs that the emulation lost a process, the preload for every name glibc
can give the processor's platform, the layout made again while a Wine may
run from it, and which of the layout's text shapes a prefix. A reader of the
native path can skip this file."""
import contextlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "wine"
EMULATED = TOOLS / "emulated"
sys.path.insert(0, str(TOOLS))
import code_path  # noqa: E402
from emulated import emulation  # noqa: E402
from error_outputs import CLIENT_ERROR, ORDINARY, PAGE_FAULT, QEMU_FAULT  # noqa: E402
from wine_session import loader_error  # noqa: E402

class Signs(unittest.TestCase):
    def test_which_error_output_shows_a_loss(self):
        cases = (
            (b"", None),
            (ORDINARY, None),
            (PAGE_FAULT, None),  # the program's own exception is no loss
            (b"noise\n" + QEMU_FAULT + b"\nmore\n", QEMU_FAULT.decode()),
            (CLIENT_ERROR + b"\r\n", CLIENT_ERROR.decode()),
        )
        for output, sign in cases:
            with self.subTest(output=output):
                self.assertEqual(emulation.sign_of_loss(output), sign)


class LayoutCode(unittest.TestCase):
    """What of the layout's files shapes a prefix: its code, not its comments."""

    def test_comments_and_blank_lines_do_not_count(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            for name in emulation.LAYOUT_FILES:
                shutil.copy(EMULATED / name, folder / name)
            saved = emulation.HERE
            emulation.HERE = folder
            try:
                first = emulation.layout_code()
                with open(folder / "prepare.sh", "a") as script:
                    script.write("\n# a comment more\n\n")
                with open(folder / "map_fixed_noreplace.cpp", "a") as source:
                    source.write("    // and another\n")
                self.assertEqual(emulation.layout_code(), first)
                with open(folder / "preload.sh", "a") as script:
                    script.write("true\n")
                self.assertNotEqual(emulation.layout_code(), first)
            finally:
                emulation.HERE = saved
        self.assertIn("#!/usr/bin/env bash", first, "a shebang is code")
        self.assertNotIn("# Lays out", first)


# Every name glibc 2.36 gives $PLATFORM on x86 (sysdeps/x86/cpu-features.c),
# the word size of the loaders that give it, and a processor of qemu-user's
# on which a real loader of that size chooses it (None: none qemu 7.2 has).
PLATFORMS = (
    ("x86_64", 64, "qemu64"),    # the kernel's AT_PLATFORM; processors not Intel's
    ("haswell", 64, "Haswell"),  # Intel's with AVX2, FMA, BMI1, BMI2, LZCNT, MOVBE, POPCNT
    ("xeon_phi", 64, None),      # Intel's with AVX512ER, which qemu does not emulate
    # qemu-i386's AT_PLATFORM, by the processor's family; glibc makes it
    # i586 or i686 by CX8 and CMOV, and Debian's 32-bit glibc needs an i686.
    ("i386", 32, None),
    ("i486", 32, None),
    ("i586", 32, None),
    ("i686", 32, "qemu32"),
)
# A word size's qemu, loader, and a program or library of that size to list.
LOADERS = {64: ("qemu-x86_64-static", "/lib64/ld-linux-x86-64.so.2", "/bin/true"),
           32: ("qemu-i386-static", "/lib/ld-linux.so.2", "/lib/i386-linux-gnu/libc.so.6")}
# (EI_CLASS, e_machine) of each word size: ELFCLASS64 x86-64, ELFCLASS32 i386.
ELF_KIND = {64: (2, 62), 32: (1, 3)}


class Preload(unittest.TestCase):
    """The emulated path's preload (tools/wine/emulated/preload.sh) is found, with a
    library of its own word size, by a loader of either size on any
    processor: every name glibc can give $PLATFORM has its folder."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.value = cls.lay_out(pathlib.Path(cls.folder.name) / "preload")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @staticmethod
    def lay_out(folder):
        """Lays out the preload in `folder`; returns the LD_PRELOAD value."""
        made = subprocess.run([str(EMULATED / "preload.sh"), str(folder)], capture_output=True, text=True)
        if made.returncode != 0:
            raise AssertionError(f"preload.sh failed: {made.stderr}")
        return made.stdout.strip()

    @staticmethod
    def library(value, platform):
        """The file LD_PRELOAD=value names for a loader of `platform`."""
        return pathlib.Path(value.replace("$PLATFORM", platform))

    @staticmethod
    def listed(value, bits, cpu=None):
        """What a real loader of `bits` (run by qemu-user on processor `cpu`,
        or natively) says: (its platform, what it lists for a program with
        the preload, its error output included)."""
        qemu, loader, program = LOADERS[bits]
        runner = [qemu, "-cpu", cpu] if cpu else []
        diagnostics = subprocess.run([*runner, loader, "--list-diagnostics"], capture_output=True,
                                     text=True, check=True).stdout
        platform = re.search(r'^dl_platform="(.*)"$', diagnostics, re.M).group(1)
        if cpu:  # qemu's -E: only the loader it runs sees the preload, not qemu
            listing = subprocess.run([*runner, "-E", f"LD_PRELOAD={value}", loader, "--list", program],
                                     capture_output=True, text=True)
        else:
            listing = subprocess.run([loader, "--list", program], capture_output=True, text=True,
                                     env=dict(os.environ, LD_PRELOAD=value))
        return platform, listing.stdout + listing.stderr

    def test_every_name_finds_a_library_of_its_word_size(self):
        for name, bits, _ in PLATFORMS:
            with self.subTest(name):
                header = self.library(self.value, name).read_bytes()[:20]
                self.assertEqual(header[:4], b"\x7fELF")
                self.assertEqual((header[4], int.from_bytes(header[18:20], "little")), ELF_KIND[bits])
        for bits in (32, 64):  # one library per word size, under each of its names
            copies = {self.library(self.value, name).read_bytes() for name, size, _ in PLATFORMS if size == bits}
            self.assertEqual(len(copies), 1, bits)

    def test_real_loaders_choose_a_name_and_load_its_library(self):
        for name, bits, cpu in PLATFORMS:
            if cpu is None:
                continue
            with self.subTest(name, cpu=cpu):
                platform, listing = self.listed(self.value, bits, cpu)
                self.assertEqual(platform, name)
                self.assertIn(f"{self.value} => {self.library(self.value, name)} (", listing)
                self.assertIsNone(loader_error(listing.encode()), listing)

    def test_this_machines_loaders_find_it(self):
        # The name this processor gets natively, and the one the emulated
        # 32-bit loader gets on qemu-i386's own processor (prepare.sh).
        platform, listing = self.listed(self.value, 64)
        self.assertIn((platform, 64), [(name, bits) for name, bits, _ in PLATFORMS])
        self.assertIn(f"{self.value} => {self.library(self.value, platform)} (", listing)
        self.assertIsNone(loader_error(listing.encode()), listing)
        qemu, loader, _ = LOADERS[32]
        diagnostics = subprocess.run([qemu, loader, "--list-diagnostics"], capture_output=True,
                                     text=True, check=True).stdout
        self.assertIn(re.search(r'^dl_platform="(.*)"$', diagnostics, re.M).group(1),
                      [name for name, bits, _ in PLATFORMS if bits == 32])

    def test_a_name_without_its_folder_is_what_the_loader_reports(self):
        # As on "haswell" processors when only x86_64 was laid out: the checks
        # above would see it, and so would a session (LOADER_ERROR).
        with tempfile.TemporaryDirectory() as folder:
            value = self.lay_out(pathlib.Path(folder) / "preload")
            shutil.rmtree(self.library(value, "haswell").parent)
            _, listing = self.listed(value, 64, "Haswell")
        self.assertRegex(loader_error(listing.encode()) or "",
                         r"^ERROR: ld\.so: object '.*/\$PLATFORM/libmapfix\.so' from LD_PRELOAD cannot be "
                         r"preloaded \(cannot open shared object file\): ignored\.$")


class Layout(unittest.TestCase):
    """tools/wine/emulated/prepare.sh lays the emulated path's Wine out again while a
    Wine may run from it (tools/test-all.sh makes the prefixes beside the
    build): each file is replaced whole, never rewritten in place, so that a
    file in use stays as it was."""

    def test_laying_out_again_replaces_each_file_whole(self):
        with tempfile.TemporaryDirectory() as folder:
            build = pathlib.Path(folder)
            loaders = build / "wine" / "root" / "lib" / "wine"
            files = [loaders / "wine", loaders / "wine64", loaders / "wine-i386",
                     *(build / "wine" / "preload" / name / "libmapfix.so" for name, _, _ in PLATFORMS)]
            links = [loaders / "wineserver", build / "wine" / "root" / "share" / "wine"]

            def lay_out():
                made = subprocess.run([str(EMULATED / "prepare.sh"), str(build)], capture_output=True, text=True)
                self.assertEqual(made.returncode, 0, made.stderr)
                return {path: os.lstat(path).st_ino for path in files + links}

            first = lay_out()
            with contextlib.ExitStack() as stack:
                opened = {path: stack.enter_context(open(path, "rb")) for path in files}
                contents = {path: file.read() for path, file in opened.items()}
                second = lay_out()
                for path in files + links:
                    with self.subTest(str(path.relative_to(build))):
                        self.assertNotEqual(second[path], first[path], "rewritten in place")
                for path, file in opened.items():
                    with self.subTest(str(path.relative_to(build))):
                        file.seek(0)
                        self.assertEqual(file.read(), contents[path], "changed under a reader")
                        self.assertEqual(path.read_bytes(), contents[path])
            self.assertEqual(sorted(path.name for path in loaders.iterdir()),
                             ["wine", "wine-i386", "wine64", "wineserver"], "nothing half made is left")

    def test_the_path_command_lays_out_the_emulated_path_alone(self):
        """tools/wine/code_path.py --prepare BUILD, as the commands that run
        Wine call it: the layout on the emulated path, nothing natively (or,
        where the kernel runs no 32-bit code, a native path refused)."""
        refusal = code_path.kernel_refusal()
        native = ((0, "32-bit Windows programs run native: as DRVSETUP_WINE32=native asks; this kernel runs "
                      "32-bit x86 code\n", "") if refusal is None
                  else (1, "", f"DRVSETUP_WINE32=native, but {refusal}\n"))
        for value, (status, output, errors) in (
                ("native", native),
                ("emulated", (0, "32-bit Windows programs run emulated: through qemu-user, as DRVSETUP_WINE32="
                                 "emulated asks\nIts Wine is laid out under {build}/wine\n", ""))):
            with self.subTest(value=value), tempfile.TemporaryDirectory() as folder:
                build = pathlib.Path(folder) / "build"
                ran = subprocess.run([sys.executable, "-B", str(TOOLS / "code_path.py"), "--prepare", str(build)],
                                     capture_output=True, text=True, env=dict(os.environ, DRVSETUP_WINE32=value),
                                     timeout=300)
                self.assertEqual((ran.returncode, ran.stdout, ran.stderr),
                                 (status, output.format(build=build), errors))
                if value == "native":
                    self.assertFalse(build.exists(), "nothing is laid out natively")
                else:
                    self.assertEqual(sorted(os.listdir(build / "wine")), ["preload", "root"])
                    for name in ("wine", "wine64"):
                        self.assertTrue(os.access(emulation.loader(build, name), os.X_OK), name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
