#!/usr/bin/python3
"""The rule for a file the builds have not made (tools/wine/builds.py): the
test command (DRVSETUP_TEST_COMMAND) and CI (CI) fail, naming the file and the
command that makes it; a test run by hand is skipped (77) and says that only
then. Every script that applies the rule runs here against scratch build
folders, so one that bypasses it fails this test; none needs a build or Wine.

    builds_test.py
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(ROOT / "tools/wine"))
import builds  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's, which sees Debian's python3-pefile
MANIFEST = ROOT / "launcher/resources/drvsetup.manifest"
SKIP_NOTE = "SKIPPED (only when run by hand; the test command and CI fail here): "
# (environment, status, the line before the message): set and not empty is
# what counts, as in CI, which sets CI=true.
ENVIRONMENTS = (
    ({"CI": "true"}, 1, "FAILED: "),
    ({"DRVSETUP_TEST_COMMAND": "1"}, 1, "FAILED: "),
    ({"CI": "true", "DRVSETUP_TEST_COMMAND": "1"}, 1, "FAILED: "),
    ({}, 77, SKIP_NOTE),
    ({"CI": "", "DRVSETUP_TEST_COMMAND": ""}, 77, SKIP_NOTE),
)


SITUATIONS = ("no file list", "files missing", "stand-ins off")
NO_LIST = ("{b}/win32/windows-files.txt is missing: {b}/win32 holds no Windows build "
           "(tools/build.sh win32 win64 makes it)")
NO_LAUNCHER = ("{b}/win32/drvsetup.exe is missing: the win32 build in {b}/win32 has not made its launcher yet "
               "(tools/build.sh win32 win64 makes it)")
STAND_INS_OFF = ("(configured with DRVSETUP_STAND_INS=OFF): cmake --preset win32 -DDRVSETUP_STAND_INS=ON, "
                 "then tools/build.sh win32 win64")
# (script, situation, the message, where {b} is the folder of the builds).
CASES = (
    ("inspect_executable.py", "no file list", NO_LIST),
    ("inspect_executable.py", "files missing", NO_LAUNCHER),
    ("reproducible.sh", "no file list", NO_LIST),
    ("reproducible.sh", "files missing", NO_LAUNCHER),
    ("release_test.py", "no file list", NO_LIST),
    ("release_test.py", "files missing", NO_LAUNCHER),
    ("signing_test.py", "no file list", NO_LIST),
    ("signing_test.py", "files missing", NO_LAUNCHER),
    ("signing_test.py", "stand-ins off", "the win32 build in {b}/win32 makes no stand-in installer " + STAND_INS_OFF),
    ("wine_e2e_test.py", "no file list", NO_LIST),
    ("wine_e2e_test.py", "stand-ins off", "the win32 build in {b}/win32 makes no stand-in installer " + STAND_INS_OFF),
    ("interruption_test.py", "files missing", NO_LAUNCHER),
    ("builds.py stand_in", "files missing",
     "{b}/win32/stand-ins/dpinst.exe is missing: the win32 build in {b}/win32 has not made its stand-in installer "
     "yet (tools/build.sh win32 win64 makes it)"),
    ("builds.py minimal_launcher", "stand-ins off", "the win32 build in {b}/win32 makes no minimal launcher "
     + STAND_INS_OFF),
)


def lay_out(b, situation):
    """A folder of builds (build/) in one situation: "no file list" (nothing
    configured), "files missing" (configured, not built) or "stand-ins off"
    (built with DRVSETUP_STAND_INS=OFF), each list as the build writes it
    (cmake/windows_executable.cmake)."""
    for bits, stand_in in ((32, "dpinst.exe"), (64, "dpinst64.exe")):
        folder = b / f"win{bits}"
        folder.mkdir(parents=True)
        files = {"launcher": folder / "drvsetup.exe"}
        if situation == "files missing":
            files.update(stand_in=folder / "stand-ins" / stand_in,
                         minimal_launcher=folder / "benchmark" / "minimal_launcher.exe")
        if situation != "no file list":
            builds.write_file_list(folder, bits, files)
        if situation == "stand-ins off":
            files["launcher"].write_bytes(b"MZ")


def scripts(b):
    """Each script that applies the rule, as run on the folder of builds b."""
    return {
        "inspect_executable.py": [PYTHON, ROOT / "tests/executable/inspect_executable.py", b, "32", MANIFEST],
        "reproducible.sh": [ROOT / "tests/executable/reproducible.sh", "win32", b / "win32"],
        "release_test.py": [PYTHON, ROOT / "tests/release/release_test.py", b],
        "signing_test.py": [PYTHON, ROOT / "tests/executable/signing_test.py", b],
        "wine_e2e_test.py": [PYTHON, ROOT / "tests/wine/wine_e2e_test.py", "wow64", b],
        "interruption_test.py": [PYTHON, ROOT / "tests/wine/interruption_test.py", b, "wow64", "--", "false"],
        "builds.py stand_in": [PYTHON, ROOT / "tools/wine/builds.py", b / "win32", "stand_in"],
        "builds.py minimal_launcher": [PYTHON, ROOT / "tools/wine/builds.py", b / "win32", "minimal_launcher"],
    }


class Rule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.scratch.name).resolve()
        cls.builds = {situation: root / situation.replace(" ", "-") for situation in SITUATIONS}
        for situation, b in cls.builds.items():
            lay_out(b, situation)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_each_script_fails_in_the_test_command_and_ci_and_skips_only_by_hand(self):
        # The environment this test runs in (the test command's, maybe) is
        # not the one a case is about.
        base = {name: value for name, value in os.environ.items() if name not in ("CI", "DRVSETUP_TEST_COMMAND")}
        for script, situation, message in CASES:
            b = self.builds[situation]
            for environment, status, note in ENVIRONMENTS:
                with self.subTest(script, situation=situation, environment=environment):
                    ran = subprocess.run(list(map(str, scripts(b)[script])), capture_output=True, text=True,
                                         env={**base, **environment}, timeout=60)
                    self.assertEqual((ran.returncode, ran.stdout, ran.stderr),
                                     (status, "", f"{note}{message.format(b=b)}\n"))


class Files(unittest.TestCase):
    """Each file is the one its build lists, by role and word size."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.b = pathlib.Path(scratch.name)

    def test_each_role_is_the_file_its_build_lists(self):
        # Names no build gives them: the names are the list's alone.
        for bits in (32, 64):
            folder = self.b / f"win{bits}"
            folder.mkdir()
            files = {role: folder / f"{role}-{bits}.bin" for role in ("launcher", "stand_in", "minimal_launcher")}
            builds.write_file_list(folder, bits, files)
            for path in files.values():
                path.touch()
        for bits in (32, 64):
            with self.subTest(bits=bits):
                self.assertEqual([builds.launcher(self.b, bits), builds.stand_in(self.b, bits),
                                  builds.minimal_launcher(self.b, bits)],
                                 [self.b / f"win{bits}/{role}-{bits}.bin"
                                  for role in ("launcher", "stand_in", "minimal_launcher")])

    def test_a_build_of_the_other_word_size_is_not_this_one(self):
        (self.b / "win32").mkdir()
        launcher = self.b / "win32/drvsetup.exe"
        launcher.touch()
        builds.write_file_list(self.b / "win32", 64, {"launcher": launcher})
        with self.assertRaises(builds.Missing) as raised:
            builds.launcher(self.b, 32)
        self.assertEqual(str(raised.exception), f"{self.b}/win32 holds a 64-bit build, not the 32-bit one "
                                                "(tools/build.sh win32 win64 makes it)")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
