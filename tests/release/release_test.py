#!/usr/bin/python3
"""The release a packager ships: tools/release.sh run in two clean clones of
the checked-out commit, under BUILD_DIR; their zips must be the same bytes,
hold what the packager is promised, and check with sha256sum. A signed
release (a throwaway certificate) ships the signed file and says that it is
not reproducible.

    release_test.py BUILD_DIR

It tests the commit, not uncommitted changes. Where BUILD_DIR holds no
32-bit launcher (then the tools to build it may be missing too), the rule of
tools/wine/builds.py reports it: a failure in the test command and CI, a skip
(77) only when run by hand. The package's texts are checked by
package_texts_test.py, which needs no build.
"""
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools/wine"))
import builds  # noqa: E402

PASSWORD = "release-test-password"
NAMES = ("drvsetup.exe", "drvsetup.ini", "README.txt", "LICENSE.txt", "BUILDINFO.txt")
# Each text shipped, and where it comes from in the tree.
TEXTS = {"drvsetup.ini": "package/drvsetup.ini", "README.txt": "package/README.txt", "LICENSE.txt": "LICENSE"}
SIGNATURE_OK = re.compile(r"^Signature verification: ok$", re.MULTILINE)
BUILD = WORK = None
VERSION = re.search(r"^project\(drvsetup VERSION ([0-9.]+) ", (ROOT / "CMakeLists.txt").read_text(),
                    re.MULTILINE).group(1)
TOP = f"drvsetup-{VERSION}"


def git(*args, cwd=ROOT):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def start_release(clone, *args, password=None, cwd=None):
    """tools/release.sh in a clone (started from `cwd`, the clone itself by
    default), in an environment that holds nothing of this one's."""
    env = {"PATH": "/usr/bin:/bin", "HOME": str(WORK)}
    if password is not None:
        env["DRVSETUP_SIGN_PASSWORD"] = password
    return subprocess.Popen([str(clone / "tools/release.sh"), *map(str, args)], cwd=cwd or clone, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process, started):
    """The finished process, with its output, and how long it took."""
    stdout, stderr = process.communicate()
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr), time.monotonic() - started


def release(clone, *args, **options):
    return finish(start_release(clone, *args, **options), time.monotonic())


def zip_of(folder, signed=False):
    return folder / (f"{TOP}-signed.zip" if signed else f"{TOP}.zip")


def setUpModule():
    global WORK
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="release-test.", dir=BUILD))
    unittest.addModuleCleanup(shutil.rmtree, WORK)
    Release.commit = git("rev-parse", "HEAD")
    Release.clones = [WORK / name for name in ("a", "b")]
    for clone in Release.clones:
        git("clone", "-q", "--no-hardlinks", "--no-checkout", str(ROOT), str(clone))
        git("checkout", "-q", Release.commit, cwd=clone)
    # Both at once: the two cores are otherwise idle while one configures.
    started = time.monotonic()
    running = [start_release(clone) for clone in Release.clones]
    for clone, process in zip(Release.clones, running):
        result, took = finish(process, started)
        print(f"\nunsigned release in clone {clone.name}: {took:.1f} s", file=sys.stderr)
        if result.returncode != 0:
            raise AssertionError(f"release.sh in clone {clone.name}: {result.returncode}\n{result.stderr}")
        # The signed release below writes over this one.
        shutil.copytree(clone / "build/release", WORK / f"unsigned-{clone.name}")
        Release.unsigned_stdout = result.stdout
    a = Release.clones[0]
    Release.unsigned_exe = (a / "build/win32/drvsetup.exe").read_bytes()
    # A signed release, from a throwaway certificate named as a packager
    # would, from the folder that holds it.
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=drvsetup release test", "-addext", "extendedKeyUsage=codeSigning",
                    "-keyout", str(WORK / "key.pem"), "-out", str(WORK / "cert.pem")],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(WORK / "key.pem"), "-in", str(WORK / "cert.pem"),
                    "-out", str(WORK / "cert.pfx"), "-passout", "env:SECRET"],
                   check=True, capture_output=True, env={**os.environ, "SECRET": PASSWORD})
    Release.signing, took = release(a, "--pfx", "cert.pfx", password=PASSWORD, cwd=WORK)
    print(f"signed release: {took:.1f} s", file=sys.stderr)


def kit_of(folder):
    return folder / f"{TOP}-check.zip"


# The check kit's files, in its order (tools/release.sh).
KIT_NAMES = ("drvsetup-check.exe", "drvsetup.exe", "stand-ins/", "stand-ins/dpinst.exe", "stand-ins/dpinst64.exe",
             "README.txt", "LICENSE.txt", "BUILDINFO.txt")


def entries(path):
    with zipfile.ZipFile(path) as archive:
        return [(info, archive.read(info)) for info in archive.infolist()]


def buildinfo(files):
    return files[f"{TOP}/BUILDINFO.txt"].decode("ascii")


class Release(unittest.TestCase):
    def unsigned(self, name="a"):
        return WORK / f"unsigned-{name}"

    def test_two_clean_clones_give_the_same_bytes(self):
        for name in ("a", "b"):
            self.assertEqual(sorted(p.name for p in self.unsigned(name).iterdir()),
                             ["SHA256SUMS", f"{TOP}-check.zip", f"{TOP}.zip"])
        self.assertEqual(zip_of(self.unsigned("a")).read_bytes(), zip_of(self.unsigned("b")).read_bytes())
        self.assertEqual(kit_of(self.unsigned("a")).read_bytes(), kit_of(self.unsigned("b")).read_bytes())
        self.assertEqual((self.unsigned("a") / "SHA256SUMS").read_bytes(),
                         (self.unsigned("b") / "SHA256SUMS").read_bytes())
        self.assertEqual(self.unsigned_stdout, f"wrote build/release/{TOP}-check.zip, the check kit\n"
                                               f"wrote build/release/{TOP}.zip and build/release/SHA256SUMS\n")

    def test_sha256sums_checks_the_zip(self):
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.unsigned(),
                               capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout), (0, f"{TOP}.zip: OK\n{TOP}-check.zip: OK\n"), check.stderr)
        changed = WORK / "changed"
        shutil.copytree(self.unsigned(), changed)
        data = bytearray(zip_of(changed).read_bytes())
        data[len(data) // 2] ^= 1
        zip_of(changed).write_bytes(data)
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=changed, capture_output=True, text=True)
        self.assertNotEqual(check.returncode, 0)

    def test_one_folder_in_a_fixed_order_with_fixed_times_and_modes(self):
        when = time.gmtime(int(git("log", "-1", "--format=%ct", self.commit)))[:6]
        listed = entries(zip_of(self.unsigned()))
        self.assertEqual([info.filename for info, _ in listed], [f"{TOP}/"] + [f"{TOP}/{n}" for n in NAMES])
        for info, _ in listed:
            with self.subTest(info.filename):
                # The commit's time, to the two seconds a zip can hold.
                self.assertEqual(info.date_time, when[:5] + (when[5] // 2 * 2,))
                self.assertEqual(info.external_attr >> 16,
                                 0o40755 if info.filename.endswith("/") else 0o100644)
                self.assertEqual(info.compress_type, zipfile.ZIP_STORED)

    def test_the_files_are_the_build_and_the_tree_s(self):
        files = {info.filename: data for info, data in entries(zip_of(self.unsigned()))}
        self.assertEqual(files[f"{TOP}/drvsetup.exe"], self.unsigned_exe, "the 32-bit build, unsigned")
        self.assertEqual(self.unsigned_exe[:2], b"MZ")
        for name, source in TEXTS.items():
            with self.subTest(name):
                source = (self.clones[0] / source).read_bytes().replace(b"\r\n", b"\n")
                shipped = files[f"{TOP}/{name}"]
                # Windows line ends, for Notepad and cmd.exe.
                self.assertEqual(shipped, source.replace(b"\n", b"\r\n"))
                self.assertNotIn(b"\r\r", shipped)
        self.assertIn(b"MIT License", files[f"{TOP}/LICENSE.txt"])

    def test_buildinfo_names_the_commit_the_packages_and_each_file_s_hash(self):
        files = {info.filename: data for info, data in entries(zip_of(self.unsigned()))}
        text = buildinfo(files)
        self.assertTrue(text.endswith("\r\n"))
        lines = text.split("\r\n")
        self.assertEqual(lines[0], f"drvsetup {VERSION}")
        self.assertIn(f"Source: commit {self.commit}", lines)
        self.assertIn("Signed: no.", text)
        plain = text.replace("\r\n", "\n")
        packages = dict(re.findall(r"^  ([a-z0-9][a-z0-9+.-]+) (\S+)$", plain, re.MULTILINE))
        for needed in ("cmake", "make", "binutils-mingw-w64-i686", "mingw-w64-i686-dev"):
            self.assertIn(needed, packages)
        self.assertTrue(any(name.startswith("g++-mingw-w64-i686") for name in packages), packages)
        for name, version in packages.items():
            with self.subTest(name):
                installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name],
                                           capture_output=True, text=True).stdout
                self.assertEqual(version, installed)
        hashes = dict((name, digest) for digest, name in re.findall(r"^  ([0-9a-f]{64})  (\S+)$", plain, re.MULTILINE))
        self.assertEqual(hashes, {name: hashlib.sha256(files[f"{TOP}/{name}"]).hexdigest() for name in NAMES[:-1]})

    def test_the_check_kit_holds_the_release_s_very_launcher(self):
        kit = kit_of(self.unsigned())
        listed = entries(kit)
        top = f"{TOP}-check"
        self.assertEqual([info.filename for info, _ in listed], [f"{top}/"] + [f"{top}/{n}" for n in KIT_NAMES])
        when = time.gmtime(int(git("log", "-1", "--format=%ct", self.commit)))[:6]
        for info, _ in listed:
            with self.subTest(info.filename):
                self.assertEqual(info.date_time, when[:5] + (when[5] // 2 * 2,))
                self.assertEqual(info.external_attr >> 16, 0o40755 if info.filename.endswith("/") else 0o100644)
        files = {info.filename: data for info, data in listed}
        released = {info.filename: data for info, data in entries(zip_of(self.unsigned()))}
        self.assertEqual(files[f"{top}/drvsetup.exe"], released[f"{TOP}/drvsetup.exe"])
        a = self.clones[0]
        for name, built in (("drvsetup-check.exe", "build/win32/check/drvsetup-check.exe"),
                            ("stand-ins/dpinst.exe", "build/win32/stand-ins/dpinst.exe"),
                            ("stand-ins/dpinst64.exe", "build/win64/stand-ins/dpinst64.exe")):
            with self.subTest(name):
                self.assertEqual(files[f"{top}/{name}"], (a / built).read_bytes())
        # The check program names the commit it was built from.
        self.assertIn(f"(commit {self.commit})".encode(), files[f"{top}/drvsetup-check.exe"])
        self.assertEqual(files[f"{top}/README.txt"],
                         (a / "check/README.txt").read_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
        text = files[f"{top}/BUILDINFO.txt"].decode("ascii").replace("\r\n", "\n")
        self.assertIn(f"Source: commit {self.commit}\n", text)
        self.assertIn(f"drvsetup.exe is the one of {TOP}.zip, byte for byte.\n", text)
        hashes = dict((name, digest) for digest, name in re.findall(r"^  ([0-9a-f]{64})  (\S+)$", text, re.MULTILINE))
        self.assertEqual(hashes, {name: hashlib.sha256(files[f"{top}/{name}"]).hexdigest()
                                  for name in KIT_NAMES[:-1] if not name.endswith("/")})

    def test_a_signed_release_ships_the_signed_file(self):
        a = self.clones[0]
        self.assertEqual(self.signing.returncode, 0, self.signing.stderr)
        self.assertEqual(self.signing.stderr, "")
        # sign.sh's two lines, then release.sh's.
        self.assertEqual(self.signing.stdout.splitlines()[2:], [
            f"wrote build/release/{TOP}-signed-check.zip, the check kit",
            f"wrote build/release/{TOP}-signed.zip and build/release/SHA256SUMS",
            "note: a signed release is not reproducible; an unsigned one (no options) is."])
        # A name of its own: the unsigned release made first stays, unchanged.
        self.assertEqual(sorted(p.name for p in (a / "build/release").iterdir()),
                         ["SHA256SUMS", f"{TOP}-check.zip", f"{TOP}-signed-check.zip", f"{TOP}-signed.zip",
                          f"{TOP}.zip"])
        self.assertEqual(zip_of(a / "build/release").read_bytes(), zip_of(self.unsigned()).read_bytes())
        self.assertNotEqual(zip_of(a / "build/release", signed=True).read_bytes(),
                            zip_of(self.unsigned()).read_bytes())
        files = {info.filename: data for info, data in entries(zip_of(a / "build/release", signed=True))}
        self.assertEqual(list(files), [f"{TOP}/"] + [f"{TOP}/{n}" for n in NAMES])
        exe = files[f"{TOP}/drvsetup.exe"]
        self.assertEqual(exe, (a / "build/win32/signed/drvsetup.exe").read_bytes())
        shipped = WORK / "shipped.exe"
        shipped.write_bytes(exe)
        verified = subprocess.run(["osslsigncode", "verify", "-in", str(shipped), "-CAfile", str(WORK / "cert.pem")],
                                  capture_output=True, text=True)
        self.assertRegex(verified.stdout, SIGNATURE_OK)
        stripped = WORK / "stripped.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(shipped), "-out", str(stripped)],
                       check=True, capture_output=True)
        self.assertEqual(stripped.read_bytes(), self.unsigned_exe)
        text = buildinfo(files)
        self.assertIn("Signed: yes", text)
        self.assertIn("not reproducible", text)
        self.assertRegex(text, r"\r\n  osslsigncode \S+\r\n")
        self.assertIn(f"  {hashlib.sha256(exe).hexdigest()}  drvsetup.exe\r\n", text)
        # One sums file checks both zips, each by its own name.
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=a / "build/release",
                               capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout), (0, f"{TOP}.zip: OK\n{TOP}-check.zip: OK\n"
                                                               f"{TOP}-signed.zip: OK\n{TOP}-signed-check.zip: OK\n"),
                         check.stderr)
        # The signed release's kit checks the signed file.
        kit = {info.filename: data for info, data in entries(a / "build/release" / f"{TOP}-signed-check.zip")}
        self.assertEqual(kit[f"{TOP}-check/drvsetup.exe"], exe)

    def test_a_failed_signing_leaves_the_release_as_it_was(self):
        b = self.clones[1]
        before = {p.name: p.read_bytes() for p in (b / "build/release").iterdir()}
        result, _ = release(b, "--pfx", WORK / "cert.pfx", password="wrong " + PASSWORD)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertRegex(result.stderr, r"^sign\.sh: osslsigncode could not sign .*[Ww]rong password")
        self.assertEqual({p.name: p.read_bytes() for p in (b / "build/release").iterdir()}, before)
        self.assertEqual([p.name for p in (b / "build").glob(".*")], [], "no scratch folder is left")

    def test_usage_errors(self):
        a = self.clones[0]
        before = {p.name: p.read_bytes() for p in (a / "build/release").iterdir()}
        pfx = ["--pfx", WORK / "cert.pfx"]
        cases = ([*pfx, "extra"], ["extra"], ["--pfx"], ["--pfx", ""], ["--timestamp", "http://127.0.0.1:1/"],
                 [*pfx, *pfx], [*pfx, "--key", "pkcs11:token=x"], ["--pkcs11-module", "m.so", "--key", "pkcs11:"],
                 ["--sign"])
        for args in cases:
            with self.subTest(args=[str(a) for a in args]):
                result, took = release(a, *args, password=PASSWORD)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith("usage: tools/release.sh "), result.stderr)
                self.assertLess(took, 5, "a usage error shows before any build")
        self.assertEqual({p.name: p.read_bytes() for p in (a / "build/release").iterdir()}, before)


def main():
    global BUILD
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = pathlib.Path(sys.argv[1]).resolve()
    try:
        builds.launcher(BUILD, 32)
    except builds.Missing as missing:
        builds.unavailable(missing)
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
