#!/usr/bin/python3
"""The package's texts agree: package/README.txt (what a customer reads),
README.md, package/drvsetup.ini and the launcher's own texts. The package's
README once described a launcher two versions old; each fact below is
written in more than one place, and a change that leaves one behind fails.

    package_texts_test.py

It reads the source tree only, so it needs no build; release_test.py runs
it as well.
"""
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The launcher's sources, whose string literals hold every message it prints
# and every family text of its display lines.
SOURCES = ("launcher", "identify", "console", "text")
# The settings the launcher reads (launcher/settings_file.cpp).
SETTINGS = {"arguments", "log"}


def read(name):
    return (ROOT / name).read_text(encoding="utf-8")


def section(text, heading):
    """The part of a Markdown file under `heading`, or of README.txt under a
    heading underlined with dashes."""
    if text.startswith("drvsetup:"):  # README.txt
        match = re.search(rf"^{re.escape(heading)}\n-+\n(.*?)(?=^\S[^\n]*\n-+\n|\Z)", text, re.M | re.S)
    else:
        match = re.search(rf"^## {re.escape(heading)}\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not match:
        raise AssertionError(f"no section {heading!r}")
    return match.group(1)


def joined(text):
    """The text with its lines joined, so that a quote wrapped over lines is
    whole."""
    return re.sub(r"\s*\n\s*", " ", text)


def c_strings(text):
    """The string literals of C++ source, adjacent ones joined, decoded."""
    literal = r'(?:u8|u|L)?"(?:[^"\\\n]|\\.)*"'
    strings = []
    for run in re.finditer(rf"{literal}(?:\s*{literal})*", text):
        parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', run.group(0))
        strings.append("".join(parts).replace(r"\n", "\n").replace(r"\"", '"').replace("\\\\", "\\"))
    return strings


def launcher_strings():
    strings = []
    for folder in SOURCES:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                strings += c_strings(path.read_text(encoding="utf-8"))
    return strings


def printed(lines, inserted):
    """Each line as printed and as a pattern in which what the program
    inserts (the `inserted` pattern) matches anything; a line that is
    nothing but what is inserted (the display line) would match any quote,
    and is left out."""
    return [(line, re.sub(inserted, ".+?", re.escape(line).replace(r"\%", "%"))) for line in lines
            if re.search(r"[A-Za-z]{3}", re.sub(inserted, "", line))]


def launcher_messages():
    """Each line the launcher can print; it inserts with %d, %s, %08X."""
    lines = {line.strip() for string in launcher_strings() for line in string.split("\n")}
    return printed(sorted(lines), r"%[-0-9]*[a-zA-Z]+")


def shipped_settings():
    """The [drvsetup] section of package/drvsetup.ini: {key: value}."""
    settings, section = {}, None
    for line in read("package/drvsetup.ini").splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]").lower()
        elif section == "drvsetup":
            key, _, value = line.partition("=")
            settings[key.strip().lower()] = value.strip()
    return settings


def quoted_sentences(text):
    """Whatever a README quotes that reads as a printed sentence: a code
    span or a double-quoted text that starts with a capital and ends with a
    full stop. "..." at its end stands for the rest of the line."""
    text = joined(text)
    spans = re.findall(r"`([^`]+)`", text)
    quotes = re.findall(r'"([^"]*)"', re.sub(r"`[^`]+`", "", text))
    return [q for q in spans + quotes if re.match(r"[A-Z][^ ]* ", q) and q.endswith(".")]


def display_lines(text):
    return re.findall(r"Microsoft [^\"\n`]*?\(build [0-9]+\)(?:, (?:32|64)-bit)?", joined(text))


def launcher_status_table():
    """The launcher's table of statuses (launcher/exit_status.h), as
    {number: (constant, words)}. Each row names a constant, and every
    constant has a row."""
    header = read("launcher/exit_status.h")
    constants = {name: int(value, 0) for name, value in
                 re.findall(r"^constexpr int (LAUNCH_\w+) = (0x[0-9A-Fa-f]+|\d+);", header, re.M)}
    table = re.search(r"LAUNCH_STATUSES\[\] = \{(.*?)\n\};", header, re.S)
    if not constants or not table:
        raise AssertionError("no statuses in launcher/exit_status.h")
    body = re.sub(r"//[^\n]*", "", table.group(1))
    rows = [(constant, "".join(re.findall(r'"([^"]*)"', words)))
            for constant, words in re.findall(r'\{(LAUNCH_\w+),\s*((?:"[^"]*"\s*)+)\}', body)]
    if len(rows) != body.count("{"):
        raise AssertionError("a row of LAUNCH_STATUSES that this test cannot read")
    named = [constant for constant, _ in rows]
    if sorted(named) != sorted(constants):
        raise AssertionError(f"the table's rows {sorted(named)} are not the constants {sorted(constants)}")
    return {constants[constant]: (constant, words) for constant, words in rows}


def statuses_of_launcher():
    return set(launcher_status_table())


# A launcher started by a launcher ends with this; a tool sees it only when it
# is itself started from a launcher's installer, so the package's README
# leaves it out.
STARTED_BY_A_LAUNCHER = 0x20000008


def status_rows(section_text):
    """The numbers in the first column of the section's first table: decimal
    ("3010"), hexadecimal with its decimal value ("0x20000008 (536870920)")
    or alone ("0x20000008"). Rows whose first column is no number (the
    header, the tool's own "file not found") are not statuses."""
    lines = section_text.splitlines()
    start = next((index for index, line in enumerate(lines) if line.lstrip().startswith("|")), None)
    if start is None:
        raise AssertionError("no table")
    numbers = []
    for line in lines[start:]:
        if not line.lstrip().startswith("|"):
            break
        first = line.strip().strip("|").split("|")[0].strip().strip("`*").strip()
        if re.fullmatch(r"\d+", first):
            numbers.append(int(first))
            continue
        hexadecimal = re.fullmatch(r"(0[xX][0-9A-Fa-f]+)(?:\s*\((\d+)\))?", first)
        if hexadecimal:
            value = int(hexadecimal.group(1), 16)
            if hexadecimal.group(2) is not None and int(hexadecimal.group(2)) != value:
                raise AssertionError(f"{first!r}: the two forms differ")
            numbers.append(value)
    return numbers


class PackageTexts(unittest.TestCase):
    def setUp(self):
        self.readme = read("README.md")
        self.package_readme = read("package/README.txt")

    def test_the_launchers_table_of_statuses(self):
        table = launcher_status_table()
        self.assertEqual(set(table), {0, 1, 2, 3, 4, 5, 6, 7, 8, STARTED_BY_A_LAUNCHER, 1603, 3010})
        words = [words for _, words in table.values()]
        self.assertEqual(len(set(words)), len(words), "each status words of its own, a tool's name for it")
        for number, (constant, words) in table.items():
            with self.subTest(constant):
                self.assertRegex(words, r"^[a-z].*\.$", "the end of the log's last line")
                self.assertNotIn("error", words, "a tool's log viewer would mark the line by it")
                self.assertNotIn("warning", words)

    def test_the_tools_return_code_names_are_the_launchers(self):
        table = launcher_status_table()
        rows = dict(re.findall(r"^\| (\d+) \| \w+ \| \w+ \| drvsetup: (.*?) \|$",
                               section(self.readme, "Return codes in the deployment tools"), re.M))
        self.assertTrue(rows)
        for code, name in rows.items():
            with self.subTest(code):
                self.assertEqual(name + ".", table[int(code)][1])

    def test_readme_has_a_row_for_each_status_of_the_launcher(self):
        launcher = statuses_of_launcher()
        rows = status_rows(section(self.readme, "Exit statuses"))
        self.assertEqual(len(rows), len(set(rows)), "one row a status")
        self.assertEqual(sorted(set(rows) - launcher), [], "README.md: rows for statuses the launcher lacks")
        self.assertEqual(sorted(launcher - set(rows)), [], "README.md: statuses of the launcher without a row")

    def test_the_package_readme_lists_the_statuses_a_tool_sees(self):
        launcher = statuses_of_launcher() - {STARTED_BY_A_LAUNCHER}
        listed = {int(s) for s in re.findall(r"^ +(\d+)  \S", section(self.package_readme, "Exit statuses"), re.M)}
        self.assertEqual(listed, launcher, "README.txt, Exit statuses")

    def test_status_rows_are_read_in_each_form(self):
        text = ("Intro.\n\n| status | a tool reads |\n|---|---|\n| 0 | success |\n| `3010` | restart |\n"
                "| 0x20000008 (536870920) | failure |\n| 0x0000000A | failure |\n"
                "| the tool's own \"file not found\" | failure |\n\n| part | meaning |\n| 7 | a later table |\n")
        self.assertEqual(status_rows(text), [0, 3010, 0x20000008, 10])
        with self.assertRaises(AssertionError):
            status_rows("| status |\n|---|\n| 0x20000008 (536870921) | failure |\n")

    def test_the_settings_file_holds_what_the_launcher_reads(self):
        settings = shipped_settings()
        # Every line of the section is a setting, and one the launcher does
        # not know stops it.
        self.assertEqual(set(settings), SETTINGS)
        self.assertEqual(settings, {"arguments": "/q /se", "log": r"%SystemRoot%\drvsetup.log"})
        strings = launcher_strings()
        for key in SETTINGS:
            self.assertIn(key, strings, "a key the launcher asks for")

    def test_both_readmes_show_the_shipped_settings(self):
        settings = shipped_settings()
        for name, text in (("README.md", self.readme), ("README.txt", self.package_readme)):
            for key, value in settings.items():
                with self.subTest(name, key=key):
                    self.assertIn(f"{key}={value}", text)

    def test_display_lines_of_the_package_readme_are_the_launchers(self):
        families = {s for s in launcher_strings() if s.startswith("Windows ")}
        shown = display_lines(self.package_readme)
        self.assertGreaterEqual(len(shown), 3, shown)
        everywhere = display_lines(self.readme)
        for line in shown:
            with self.subTest(line):
                self.assertIn(line, everywhere, "README.md shows it too")
                self.assertTrue(any(line.startswith("Microsoft " + family) for family in families),
                                "a family text of the launcher")

    def test_quoted_messages_are_printed_as_quoted(self):
        messages = launcher_messages()
        for name, text in (("README.md", self.readme), ("README.txt", self.package_readme)):
            quoted = quoted_sentences(text)
            self.assertGreaterEqual(len(quoted), 5, name)
            for quote in quoted:
                with self.subTest(name, quote=quote):
                    start = quote[:-3].rstrip() if quote.endswith("...") else None
                    self.assertTrue(any(re.fullmatch(pattern, quote) or (start and line.startswith(start))
                                        for line, pattern in messages), "not a line the launcher prints")


if __name__ == "__main__":
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
