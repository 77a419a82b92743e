#!/usr/bin/python3
"""Signing as driver packages ship the launcher: tools/sign.sh with a
throwaway self-signed certificate, the signatures checked by osslsigncode
and pefile, and the signed 32-bit file run once under 64-bit Wine.

    signing_test.py BUILD_DIR

Works on a copy of the built executables, so build/*/signed stays as a
packager left it. Exits with SKIPPED (77) when the Windows builds are missing.
"""
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(ROOT / "tests/wine"))
import wine_prefix  # noqa: E402
from wine_session import windows_path  # noqa: E402

SKIPPED = 77
SIGNER = "drvsetup throwaway test signer"
PASSWORD = "throwaway password"
BUILD = None
WORK = None


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def self_signed(folder, name):
    """A code-signing certificate and key: (name.pem, name.pfx)."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
            "-addext", "extendedKeyUsage=codeSigning",
            "-keyout", str(folder / "key.pem"), "-out", str(folder / f"{name}.pem"))
    openssl("pkcs12", "-export", "-inkey", str(folder / "key.pem"), "-in", str(folder / f"{name}.pem"),
            "-out", str(folder / f"{name}.pfx"), "-passout", f"pass:{PASSWORD}")
    return folder / f"{name}.pem", folder / f"{name}.pfx"


def sign(certificate, *more, build=None):
    return subprocess.run([str(ROOT / "tools/sign.sh"), str(certificate), *more],
                          env={"PATH": "/usr/bin:/bin", "DRVSETUP_BUILD": str(build or WORK / "build")},
                          capture_output=True, text=True)


def verify(path, certificate):
    return subprocess.run(["osslsigncode", "verify", "-in", str(path), "-CAfile", str(certificate)],
                          capture_output=True, text=True)


def setUpModule():
    global WORK
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="drvsetup-signing-"))
    unittest.addModuleCleanup(shutil.rmtree, WORK)
    Signing.certificate, Signing.pfx = self_signed(WORK, SIGNER)
    for bits in (32, 64):
        (WORK / f"build/win{bits}").mkdir(parents=True)
        shutil.copy(BUILD / f"win{bits}/drvsetup.exe", WORK / f"build/win{bits}")
    Signing.unsigned_before = {bits: unsigned(bits).read_bytes() for bits in (32, 64)}
    Signing.signing = sign(Signing.pfx, PASSWORD)


def unsigned(bits):
    return WORK / f"build/win{bits}/drvsetup.exe"


def signed(bits):
    return WORK / f"build/win{bits}/signed/drvsetup.exe"


class Signing(unittest.TestCase):
    def test_signs_both_executables(self):
        self.assertEqual(self.signing.returncode, 0, self.signing.stderr)
        self.assertEqual(self.signing.stdout.splitlines(),
                         [f"signed {signed(32)}", f"signed {signed(64)}"])

    def test_signatures_verify_with_sha256_by_the_signer(self):
        for bits in (32, 64):
            with self.subTest(bits=bits):
                result = verify(signed(bits), self.certificate)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Signature verification: ok", result.stdout)
                self.assertRegex(result.stdout, r"Message digest algorithm\s*: SHA256")
                self.assertIn(f"Subject: /CN={SIGNER}", result.stdout)

    def test_another_signer_or_a_changed_byte_fails_verification(self):
        (WORK / "other").mkdir()
        other, _ = self_signed(WORK / "other", "someone else")
        self.assertNotEqual(verify(signed(32), other).returncode, 0)
        changed = bytearray(signed(32).read_bytes())
        text = pefile.PE(data=bytes(changed)).sections[0]
        changed[text.PointerToRawData + 16] ^= 0xFF
        tampered = WORK / "tampered.exe"
        tampered.write_bytes(changed)
        self.assertNotEqual(verify(tampered, self.certificate).returncode, 0)

    def test_the_signature_is_all_that_was_added(self):
        for bits in (32, 64):
            with self.subTest(bits=bits):
                self.assertEqual(unsigned(bits).read_bytes(), self.unsigned_before[bits],
                                 "the unsigned file must stay as built")
                self.assertEqual(unsigned(bits).read_bytes(), (BUILD / f"win{bits}/drvsetup.exe").read_bytes())
                data = signed(bits).read_bytes()
                pe = pefile.PE(data=data)
                table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
                    pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
                # One WIN_CERTIFICATE at the end of the file: revision 2.0,
                # PKCS#7 signed data.
                self.assertEqual(table.VirtualAddress + table.Size, len(data))
                length, revision, kind = struct.unpack_from("<IHH", data, table.VirtualAddress)
                self.assertEqual((revision, kind), (0x0200, 0x0002))
                self.assertLessEqual(length, table.Size)
                stripped = WORK / f"stripped{bits}.exe"
                subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed(bits)),
                                "-out", str(stripped)], check=True, capture_output=True)
                self.assertEqual(stripped.read_bytes(), self.unsigned_before[bits])

    def test_errors_are_one_line_with_a_status(self):
        # A failed signing removes the copy it was making; these work on a
        # build of their own, so the other cases keep theirs.
        build = WORK / "errors"
        shutil.copytree(WORK / "build", build, ignore=shutil.ignore_patterns("signed"))
        cases = (
            ((), 2, r"^usage: tools/sign\.sh CERTIFICATE\.pfx \[PASSWORD\]$"),
            ((WORK / "absent.pfx",), 1, r"^sign\.sh: cannot read the certificate .*absent\.pfx$"),
            ((self.pfx, "wrong password"), 1, r"^sign\.sh: osslsigncode could not sign .*wrong password"),
            ((self.pfx, PASSWORD, "extra"), 2, r"^usage:"),
        )
        for args, status, message in cases:
            with self.subTest(args=[str(a) for a in args]):
                result = subprocess.run([str(ROOT / "tools/sign.sh"), *map(str, args)],
                                        env={"PATH": "/usr/bin:/bin", "DRVSETUP_BUILD": str(build)},
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, status)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertRegex(result.stderr.strip(), message)
                self.assertFalse((build / "win32/signed/drvsetup.exe").exists())
        result = sign(self.pfx, PASSWORD, build=WORK / "nothing built")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^sign\.sh: .*win32/drvsetup\.exe is missing: build it first")

    def test_signed_launcher_runs_under_wine(self):
        session = wine_prefix.session(BUILD, "wow64")
        self.addCleanup(session.shutdown)
        wine_prefix.prepare(session, BUILD, "wow64")
        case = WORK / "case"
        case.mkdir()
        shutil.copy(BUILD / "win32/stand-ins/dpinst.exe", case)
        shutil.copy(BUILD / "win64/stand-ins/dpinst64.exe", case)
        program = case / wine_prefix.launcher_name("win2008")
        shutil.copy(signed(32), program)
        record = case / "record.bin"

        def attempt():
            record.unlink(missing_ok=True)
            return session.run(program, ["/q"], cwd=case,
                               extra_env={"STANDIN_RECORD": windows_path(record)})

        status, output = session.retrying("the signed launcher", attempt)
        self.assertEqual(output, b"\r\nMicrosoft Windows Server 2008 Standard Edition Service Pack 2 "
                                 b"(build 6002), 64-bit\r\nInstalling drivers...")
        self.assertEqual(status, 0)
        fields = record.read_bytes().decode("utf-16-le").split("\0")
        self.assertTrue(re.search(r"\\dpinst64\.exe$", fields[0], re.IGNORECASE), fields[0])
        self.assertEqual(fields[2:-1], ["/q"])


def main():
    global BUILD
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = pathlib.Path(sys.argv[1]).resolve()
    missing = wine_prefix.missing_builds(BUILD, "wow64")
    if missing:
        print(f"SKIPPED: {missing}")
        sys.exit(SKIPPED)
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
