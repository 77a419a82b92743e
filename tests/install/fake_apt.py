#!/usr/bin/python3 -S
"""Stand-ins for dpkg, dpkg-query, apt-cache and apt-get, for the tests of the
install scripts: one program, named by the link that starts it. What apt
would know (installed packages, each suite's osslsigncode, the machine's own
sources, the names its release's archive lacks) is in the JSON file
FAKE_APT_STATE names; every call is recorded there. apt-config is the real one, pointed by APT_CONFIG at the test's
folder, so the scripts write their sources entry and pin there.

apt's rules that matter here, as apt_preferences(5) gives them: a suite's
packages are known once `apt-get update` has read a sources entry that names
it; osslsigncode's candidate is the backports one only where that suite is
known and a preferences file pins osslsigncode from it (Debian's backports
are NotAutomatic, and 2.5 and 2.9 are otherwise told apart by priority, not
version)."""
import json
import os
import pathlib
import re
import sys

STATE = pathlib.Path(os.environ["FAKE_APT_STATE"])
ETC = pathlib.Path(os.environ["FAKE_APT_ETC"])
OWN_SOURCES = ETC / "sources.list.d/drvsetup-backports.sources"


def load():
    return json.loads(STATE.read_text())


def save(state):
    STATE.write_text(json.dumps(state, indent=1))


def backports_named(sources):
    return any("-backports" in line for path in sources if path.exists() for line in path.read_text().splitlines()
               if line.startswith("Suites:"))


def backports_pinned():
    return any(re.search(r"^Package: osslsigncode\nPin: release n=\S+-backports\nPin-Priority: 500$", path.read_text(), re.M)
               for path in (ETC / "preferences.d").glob("*"))


def candidate(state):
    if state["backports_known"] and backports_pinned() and state["backports"]:
        return state["backports"]
    return state["archive"]


def targets(state):
    """The machine's own index targets, and the project's entry where it is."""
    records = list(state["targets"])
    if OWN_SOURCES.exists():
        records.append({"Codename": f"{state['codename']}-backports", "Repo-URI": "whatever",
                        "Origin": "Debian", "Identifier": "Packages", "Sourcesentry": f"{OWN_SOURCES}:3"})
    return records


def apt_get(state, arguments):
    command = next(argument for argument in arguments if not argument.startswith("-") and "=" not in argument
                   and "::" not in argument)
    if command == "update":
        options = dict(argument.split("=", 1) for argument in arguments if "=" in argument)
        sources = [pathlib.Path(options["Dir::Etc::sourcelist"])] if "Dir::Etc::sourcelist" in options \
            else list((ETC / "sources.list.d").glob("*.sources"))
        if backports_named(sources) or state["own_backports_entry"]:
            state["backports_known"] = True
    elif command == "install":
        packages = [package for package in arguments[arguments.index("install") + 1:]
                    if not package.startswith("-") and "=" not in package]
        # As apt does, a name the archive lacks stops the whole install.
        for package in packages:
            if package in state.get("lacks", []):
                print(f"E: Unable to locate package {package}", file=sys.stderr)
                return 100
        for package in packages:
            state["installed"][package] = candidate(state) if package == "osslsigncode" else "1.0"
    elif command == "indextargets":
        form = arguments[arguments.index("--format") + 1]
        filters = [argument.split(": ", 1) for argument in arguments if ": " in argument]
        for record in targets(state):
            if all(record.get(key) == value for key, value in filters):
                print(re.sub(r"\$\((\w+)\)",
                             lambda match: next((value for key, value in record.items()
                                                 if key.upper().replace("-", "_") == match.group(1)), ""), form))
        return 0
    return 0


def main():
    tool = pathlib.Path(sys.argv[0]).name
    arguments = sys.argv[1:]
    if tool == "dpkg" and arguments[0] == "--compare-versions":
        os.execv("/usr/bin/dpkg", ["dpkg", *arguments])
    state = load()
    state["calls"].append([tool, *arguments])
    status = 0
    if tool == "dpkg-query":
        form = arguments[1][len("-f="):].replace("\\n", "\n")
        for package in arguments[2:]:
            if package in state["installed"]:
                print(form.replace("${Status}", "install ok installed")
                      .replace("${Version}", state["installed"][package]), end="")
            else:
                print(f"dpkg-query: no packages found matching {package}", file=sys.stderr)
                status = 1
    elif tool == "dpkg" and arguments[0] == "--print-foreign-architectures":
        print("\n".join(state["foreign"]))
    elif tool == "dpkg" and arguments[0] == "--add-architecture":
        state["foreign"].append(arguments[1])
    elif tool == "apt-cache" and arguments == ["policy", "osslsigncode"]:
        print(f"osslsigncode:\n  Installed: {state['installed'].get('osslsigncode', '(none)')}\n"
              f"  Candidate: {candidate(state)}\n  Version table:")
    elif tool == "apt-get":
        status = apt_get(state, arguments)
    else:
        print(f"fake_apt.py: {tool} {arguments} is not expected", file=sys.stderr)
        status = 100
    save(state)
    return status


sys.exit(main())
