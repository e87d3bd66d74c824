#!/usr/bin/env python3
"""Checks the includes of the test sources that are compiled in batches (unity builds).

A batch compiles several files as one, so a file may build only because an earlier file of its
batch included a header it needs, and an include a file no longer needs goes unnoticed. For every
file of every batch of a build tree this
  1. compiles the file on its own, with its batch's flags: a missing include fails here;
  2. reports each of its includes of the project's own headers (quoted, under src/, include/,
     tests/ or fuzz/) of which it uses no name that the header declares: a stale include.

  tools/check_test_includes.py [BUILD_DIR]      default: build/release

Exits 1 when a file fails to compile alone or holds a stale include.
"""
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release").resolve()

# Names a header declares at namespace or class scope: types, aliases, functions, constants,
# variables and macros. A rough reading of the text, enough to tell whether a file uses the
# header at all.
DECLARATION = re.compile(
    r"""^\s*(?:template\s*<[^>]*>\s*)?
        (?:(?:inline|constexpr|static|extern|const|\[\[[^\]]*\]\])\s+)*
        (?:
          (?:class|struct|enum(?:\s+class)?|union)\s+(?:alignas\([^)]*\)\s+)?(?P<type>\w+)
        | using\s+(?P<alias>\w+)\s*=
        | \#define\s+(?P<macro>\w+)
        | [\w:<>,*&\s]+?[\s*&](?P<name>\w+)\s*(?:\(|=|\[|\{|;)
        )""",
    re.VERBOSE | re.MULTILINE,
)
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "operator", "case", "default"}
INCLUDE = re.compile(r'^\s*#include\s+"([^"]+)"', re.MULTILINE)


def declared_names(header: Path) -> set:
    text = re.sub(r"//[^\n]*", "", header.read_text())
    names = set()
    for m in DECLARATION.finditer(text):
        name = m.group("type") or m.group("alias") or m.group("macro") or m.group("name")
        if name and name not in KEYWORDS and not name.startswith("_"):
            names.add(name)
    return names


def resolve(include: str, including: Path):
    for base in (including.parent, ROOT / "src", ROOT / "include", ROOT / "tests", ROOT / "fuzz"):
        candidate = (base / include).resolve()
        if candidate.is_file() and ROOT in candidate.parents:
            return candidate
    return None


def uses_any(text: str, names: set) -> bool:
    words = set(re.findall(r"\b\w+\b", text))
    return bool(words & names)


def main() -> int:
    commands = json.loads((BUILD / "compile_commands.json").read_text())
    problems = []
    checked = 0
    for entry in commands:
        unity = Path(entry["file"])
        if "Unity" not in unity.parts:
            continue
        members = re.findall(r'#include\s+"([^"]+)"', unity.read_text())
        words = shlex.split(entry["command"])
        # The batch's flags, without its output and its source.
        flags = []
        skip = False
        for w in words[1:]:
            if skip:
                skip = False
                continue
            if w in ("-o", "-c", "-MF", "-MT"):
                skip = True
                continue
            if w in ("-MD",) or w == str(unity):
                continue
            flags.append(w)
        for member in members:
            source = Path(member)
            checked += 1
            alone = subprocess.run([words[0], *flags, "-fsyntax-only", str(source)],
                                   cwd=entry["directory"], capture_output=True, text=True)
            if alone.returncode != 0:
                first = next((l for l in alone.stderr.splitlines() if "error" in l), alone.stderr)
                problems.append(f"{source.relative_to(ROOT)}: does not compile on its own: {first}")
            text = source.read_text()
            body = INCLUDE.sub("", re.sub(r"//[^\n]*", "", text))
            for include in INCLUDE.findall(text):
                header = resolve(include, source)
                if header is None or header.suffix != ".hpp":
                    continue
                names = declared_names(header)
                if names and not uses_any(body, names):
                    problems.append(f"{source.relative_to(ROOT)}: stale include \"{include}\"")
    for p in problems:
        print(p)
    print(f"check_test_includes: {checked} batched files, {len(problems)} problems")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
