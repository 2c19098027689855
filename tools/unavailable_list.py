#!/usr/bin/env python3
"""The README's list of what answers "not available in this build": one line per stand-in file
(<folder>/<name>_unavailable.cpp) with its first comment line and the functions and variables it defines.

    unavailable_list.py --print          the list
    unavailable_list.py --write README   put it between the README's markers
    unavailable_list.py --check README   exit 1 when the README's list differs from the files
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BEGIN = "<!-- not-available:begin -->"
END = "<!-- not-available:end -->"
# A definition at the start of a line: a function (name before its parameter list, body follows) or a variable.
FUNCTION = re.compile(r'^(?:extern "C" )?[A-Za-z_][\w:\*& <>,]*?[\s\*&]([A-Za-z_]\w*)\([^;{]*\)\s*\{', re.M)
VARIABLE = re.compile(r"^(?:[A-Za-z_]\w*\s+)+\**([A-Za-z_]\w*)\s*(?:=[^;]*)?;", re.M)
SKIP_DIRS = {"tests", "bench", "tools", "build"}


def anonymous_spans(text):
    """Where the file's anonymous namespaces start and end: their helpers are not part of the interface."""
    spans = []
    for match in re.finditer(r"namespace\s*\{", text):
        depth, at = 0, match.end() - 1
        while at < len(text):
            depth += {"{": 1, "}": -1}.get(text[at], 0)
            if depth == 0:
                break
            at += 1
        spans.append((match.start(), at))
    return spans


def stand_ins():
    # A subsystem's folder or one of its rooms (hw/cdrom/...), never a build tree.
    found = list(ROOT.glob("*/*_unavailable.cpp")) + list(ROOT.glob("*/*/*_unavailable.cpp")) + \
        list(ROOT.glob("*/*/*/*_unavailable.cpp"))
    for path in sorted(found):
        top = path.relative_to(ROOT).parts[0]
        if path.parent.name in SKIP_DIRS or top in SKIP_DIRS or top.startswith(("build", ".")):
            continue
        text = path.read_text()
        first = text.splitlines()[0] if text else ""
        if not first.startswith("// "):
            raise SystemExit(f"{path}: line 1: the first line must be a comment saying what is missing")
        names = []
        hidden = anonymous_spans(text)
        for match in sorted(list(FUNCTION.finditer(text)) + list(VARIABLE.finditer(text)), key=lambda m: m.start()):
            name = match.group(1)
            if name not in names and not any(a <= match.start() <= b for a, b in hidden):
                names.append(name)
        yield path.relative_to(ROOT).as_posix(), first[3:], names


def listing():
    lines = []
    for rel, what, names in stand_ins():
        lines.append(f"- `{rel}`: {what} ({', '.join(f'`{n}`' for n in names)})")
    return "\n".join(lines)


def main(argv):
    if len(argv) == 2 and argv[1] == "--print":
        print(listing())
        return 0
    if len(argv) != 3 or argv[1] not in ("--write", "--check"):
        print(__doc__, file=sys.stderr)
        return 2
    readme = pathlib.Path(argv[2])
    text = readme.read_text()
    if BEGIN not in text or END not in text:
        print(f"{readme}: the markers {BEGIN} and {END} are missing", file=sys.stderr)
        return 1
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    wanted = f"{head}{BEGIN}\n{listing()}\n{END}{tail}"
    if argv[1] == "--check":
        if wanted != text:
            print(f"{readme}: the list of what is not available differs from the *_unavailable.cpp files; "
                  f"run tools/unavailable_list.py --write {readme}", file=sys.stderr)
            return 1
        return 0
    tmp = readme.with_name(readme.name + ".tmp")
    tmp.write_text(wanted)
    tmp.replace(readme)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
