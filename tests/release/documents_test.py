#!/usr/bin/python3
"""The documents say what the code holds: each number a page states for a
constant is the constant's, each clock the testing page lists is defined
where it says (its bound and slowest time are written there alone), each
return code the packager's page gives a row for is one of the launcher's
statuses, each link into a page finds its heading, and every message the
design page quotes is one the launcher prints.

    documents_test.py

It reads the source tree only, so it needs no build.
"""
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "release"))
sys.dont_write_bytecode = True
import package_texts_test as texts  # noqa: E402

PAGES = ("README.md", "docs/design.md", "docs/releasing.md", "tests/README.md", "tools/benchmark/README.md")


def read(name):
    return (ROOT / name).read_text(encoding="utf-8")


def constant(name, file, pattern):
    """The integer a C++ or Python file gives `name` (`pattern` matches its
    value, in a group)."""
    match = re.search(pattern.replace("NAME", re.escape(name)), read(file), re.M)
    if not match:
        raise AssertionError(f"{file} defines no {name}")
    return int(match.group(1))


def slug(heading):
    """A heading's anchor, as GitHub makes it."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


class Documents(unittest.TestCase):
    def test_the_size_budget_is_the_size_checks(self):
        limit = constant("SIZE_LIMIT", "tests/executable/inspect_executable.py", r"^NAME = \{32: (\d+) \* 1024")
        readme = texts.joined(read("README.md"))
        self.assertIn(f"one 32-bit file of at most {limit} KiB", readme)
        self.assertIn(f"at most {limit} KiB ({limit * 1024:,} bytes)", texts.joined(read("docs/design.md")))
        for name in PAGES:
            for stated in re.findall(r"(?:at most|budget is now|within) (\d+) KiB", texts.joined(read(name))):
                with self.subTest(name, stated=stated):
                    self.assertEqual(int(stated), limit)

    def test_the_limits_the_statuses_state_are_the_launchers(self):
        text_units = constant("LAUNCHER_TEXT_UNITS", "text/fixed_wide_text.h", r"NAME = (\d+);")
        path_units = constant("PATH_UNITS", "platform/platform_constants.h", r"NAME = (\d+);")
        statuses = texts.joined(texts.section(read("README.md"), "Exit statuses"))
        stated = {int(n) for n in re.findall(r"(\d+) (?:units|characters)", statuses)}
        # With the terminator: 255 units of text, a path of 259.
        self.assertEqual(stated, {text_units - 1, path_units - 1})

    def test_the_tools_rows_are_the_launchers_failures(self):
        rows = re.findall(r"^\| (\d+) \| (\w+) \| (\w+) \| drvsetup: ",
                          texts.section(read("README.md"), "Return codes in the deployment tools"), re.M)
        refusal = re.search(r"^constexpr int LAUNCH_STARTED_BY_A_LAUNCHER = 0x([0-9A-F]+);",
                            read("launcher/exit_status.h"), re.M)
        launcher = texts.statuses_of_launcher() | {int(refusal.group(1), 16)}
        # Every failure of the launcher's own, and 1603, which the tools
        # already read as one; never a success.
        self.assertEqual({int(code) for code, _, _ in rows}, launcher - {0, 3010})
        self.assertEqual({(cm, intune) for _, cm, intune in rows}, {("Failure", "Failed")})

    def test_the_clocks_are_defined_where_the_testing_page_says(self):
        page = read("tests/README.md")
        table = re.search(r"^## The clocks\n(.*?)(?=^## )", page, re.M | re.S).group(1)
        rows = re.findall(r"^\| `(\w+)` \| \[([^\]]+)\]\([^)]+\) \| (.*) \|$", table, re.M)
        self.assertGreaterEqual(len(rows), 10)
        for name, file, bounds in rows:
            with self.subTest(name):
                if file == "tests/CMakeLists.txt":
                    self.assertRegex(read(file), rf"\b{name} [0-9]+")
                else:
                    self.assertRegex(read(file), rf"(?m)^{name} = [0-9]")
                # The number is written beside the constant alone.
                self.assertNotRegex(bounds, r"[0-9]")

    def test_links_into_a_page_find_its_heading(self):
        for name in PAGES:
            for target, anchor in re.findall(r"\]\(([^)#\s]*\.md)#([^)]+)\)", read(name)):
                with self.subTest(name, target=target, anchor=anchor):
                    page = (ROOT / name).parent / target
                    headings = re.findall(r"^#+ (.+)$", page.read_text(encoding="utf-8"), re.M)
                    self.assertIn(anchor, {slug(heading) for heading in headings})

    def test_the_design_pages_quotes_are_printed_as_quoted(self):
        messages = texts.launcher_messages()
        quoted = texts.quoted_sentences(read("docs/design.md"))
        self.assertGreaterEqual(len(quoted), 10)
        for quote in quoted:
            with self.subTest(quote=quote):
                self.assertTrue(any(re.fullmatch(pattern, quote) for _, pattern in messages),
                                "not a line the launcher prints")


if __name__ == "__main__":
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
