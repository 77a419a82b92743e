#!/usr/bin/python3
"""Every Python file of the tree compiles with Python's warnings as errors.
A newer Python than Debian 12's (Debian 13's 3.13) writes an invalid escape
in a string as a SyntaxWarning on standard error, where a tool's or suite's
one-line failure is read; Debian 12's keeps it silent, so it is checked here.

    python_sources_test.py
"""
import pathlib
import subprocess
import sys
import unittest
import warnings

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree


def python_files():
    listed = subprocess.run(["git", "ls-files", "-z", "*.py"], cwd=ROOT, capture_output=True, check=True).stdout
    return [ROOT / name for name in listed.decode().split("\0") if name]


class PythonSources(unittest.TestCase):
    def test_every_file_compiles_without_a_warning(self):
        files = python_files()
        self.assertTrue(files, "git lists no Python file")
        for path in files:
            with self.subTest(str(path.relative_to(ROOT))), warnings.catch_warnings():
                warnings.simplefilter("error")
                compile(path.read_text(encoding="utf-8"), str(path), "exec")


if __name__ == "__main__":
    unittest.main()
