#!/usr/bin/env python3
"""Builds a BIOS module: the player's BIOS image translated by the toolchain's BIOS translator and compiled into a
shared library that the runtime loads and runs in place of its built-in BIOS.

  bios_module_build.py --dump IMAGE --toolchain DIR --stem STEM --out MODULE.so --flavor 0 --arch-abi TEXT
                       --compiler gcc|tcc [--gcc PATH | --tcc PATH]

The toolchain folder holds the translator (vexlan-bios), toolchain.json (the folders the translated code includes
from and the C flags) and one profile per model in profiles/: STEM.map, the image's section map, and, when the map
replaces routines, STEM_host.c with their host replacements. Each output line starts with its phase (dump:, emit:,
compile:, self-check:); the last line of a success is PSX_BIOS_MODULE_PUBLISHED. Exit 0 only once the module is in
place at --out (written beside it under another name, checked, then renamed); anything else ends with an "error:" line
and exit 1. Every tool runs from an argument list, never through a shell.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

MAX_IMAGE_BYTES = 8 * 1024 * 1024
ENTRY_POINTS = ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init",
                "psx_bios_module_backend")


class BuildError(Exception):
    pass


def say(line):
    print(line, flush=True)


def run(argv, what):
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    except OSError as e:
        raise BuildError(f"{what}: cannot start {argv[0]}: {e.strerror}")
    if done.returncode != 0:
        for line in done.stdout.splitlines()[:40]:
            say("  " + line)
        raise BuildError(f"{what} failed (exit {done.returncode})")


def exported_names(path):
    """Names the shared library defines in its dynamic symbol table."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
        raise BuildError(f"{path}: not an ELF file")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    try:
        if wide:
            shoff, = struct.unpack_from(order + "Q", data, 0x28)
            shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
            layout = order + "IIQQQQIIQQ"
        else:
            shoff, = struct.unpack_from(order + "I", data, 0x20)
            shentsize, shnum = struct.unpack_from(order + "HH", data, 0x2E)
            layout = order + "IIIIIIIIII"
        sections = []
        for i in range(shnum):
            _, kind, _, _, offset, size, link, _, _, entsize = struct.unpack_from(layout, data, shoff + i * shentsize)
            sections.append((kind, offset, size, link, entsize))
        names = set()
        for kind, offset, size, link, entsize in sections:
            if kind != 11 or not entsize:  # SHT_DYNSYM
                continue
            strings = sections[link][1]
            for at in range(offset + entsize, offset + size, entsize):
                if wide:
                    name, info, _, shndx = struct.unpack_from(order + "IBBH", data, at)
                else:
                    name, = struct.unpack_from(order + "I", data, at)
                    info, _, shndx = struct.unpack_from(order + "BBH", data, at + 12)
                if shndx == 0 or info >> 4 == 0:  # undefined or local
                    continue
                end = data.index(b"\0", strings + name)
                names.add(data[strings + name:end].decode("ascii", "replace"))
        return names
    except (struct.error, IndexError, ValueError):
        raise BuildError(f"{path}: damaged ELF section table")


def find_compiler(kind, given_gcc, given_tcc):
    if kind == "tcc":
        if not given_tcc or not os.path.isfile(given_tcc):
            raise BuildError("--compiler tcc needs --tcc naming the tcc program")
        return given_tcc
    if given_gcc:
        if not os.path.isfile(given_gcc):
            raise BuildError(f"{given_gcc}: no such compiler")
        return given_gcc
    for name in ("cc", "gcc", "clang"):
        found = shutil.which(name)
        if found:
            return found
    raise BuildError("no C compiler (cc, gcc or clang) on the search path")


def build(args):
    if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]{0,31}", args.stem):
        raise BuildError(f"--stem {args.stem!r}: a model stem is a letter and up to 31 letters, digits or '_'")
    if args.flavor != "0":
        raise BuildError(f"--flavor {args.flavor}: this builder makes flavour 0 only")
    out = os.path.abspath(args.out)
    if not os.path.isdir(os.path.dirname(out)):
        raise BuildError(f"{out}: its folder does not exist")

    try:
        with open(args.dump, "rb") as f:
            image = f.read(MAX_IMAGE_BYTES + 1)
    except OSError as e:
        raise BuildError(f"{args.dump}: {e.strerror}")
    if not image or len(image) > MAX_IMAGE_BYTES:
        raise BuildError(f"{args.dump}: a BIOS image is 1 byte to 8 MiB long")
    say(f"dump: {os.path.basename(args.dump)} {len(image)} bytes, CRC32 {zlib.crc32(image) & 0xFFFFFFFF:08X}")

    root = os.path.abspath(args.toolchain)
    translator = os.path.join(root, "vexlan-bios")
    profile = os.path.join(root, "profiles", args.stem + ".map")
    host_source = os.path.join(root, "profiles", args.stem + "_host.c")
    if not os.path.isfile(profile):
        raise BuildError(f"{profile}: no profile for {args.stem} in this toolchain")
    with open(profile, encoding="utf-8", errors="replace") as f:
        replaces = any(line.split()[:1] == ["replace"] for line in f)
    if replaces and not os.path.isfile(host_source):
        raise BuildError(f"{host_source}: the profile replaces routines but has no host replacements")
    try:
        with open(os.path.join(root, "toolchain.json"), encoding="utf-8") as f:
            settings = json.load(f)
        include_dirs = [str(d) for d in settings.get("include_dirs", [])]
        cflags = [str(flag) for flag in settings.get("cflags", [])]
    except (OSError, ValueError, AttributeError, TypeError) as e:
        raise BuildError(f"{os.path.join(root, 'toolchain.json')}: {e}")
    compiler = find_compiler(args.compiler, args.gcc, args.tcc)

    scratch = tempfile.mkdtemp(prefix="vexlan-bios-module-")
    staged = f"{out}.{os.getpid()}.tmp"
    try:
        full = os.path.join(scratch, args.stem + "_full.c")
        dispatch = os.path.join(scratch, args.stem + "_dispatch.c")
        run([translator, "--rom", os.path.abspath(args.dump), "--map", profile, "--prefix", args.stem, "--module", "1",
             "-o", full, "--dispatch-out", dispatch], "translating the image")
        say(f"emit: {args.stem}_full.c {os.path.getsize(full)} bytes, {args.stem}_dispatch.c")

        units = [full, dispatch] + ([host_source] if replaces else [])
        flags = ["-fPIC", "-std=gnu11", "-w", "-DPSX_GEN_SHARED_MODULE=1"] + (["-fvisibility=hidden"] if args.compiler == "gcc" else [])
        flags += cflags + ["-I" + d for d in include_dirs]
        objects = []
        for n, unit in enumerate(units, 1):
            say(f"compile: {n}/{len(units) + 1} {os.path.basename(unit)}")
            obj = os.path.join(scratch, f"unit{n}.o")
            run([compiler] + flags + ["-c", unit, "-o", obj], f"compiling {os.path.basename(unit)}")
            objects.append(obj)
        say(f"compile: {len(units) + 1}/{len(units) + 1} linking {os.path.basename(out)}")
        run([compiler, "-shared", "-o", staged] + objects, "linking the module")

        missing = [name for name in ENTRY_POINTS if name not in exported_names(staged)]
        if missing:
            raise BuildError(f"{staged}: the module does not export {', '.join(missing)}")
        say("self-check: the module exports its four entry points")
        os.replace(staged, out)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if os.path.exists(staged):
            os.remove(staged)
    say("PSX_BIOS_MODULE_PUBLISHED")


def main():
    parser = argparse.ArgumentParser(description="Build a BIOS module from a BIOS image.")
    for name in ("--dump", "--toolchain", "--stem", "--out", "--flavor", "--arch-abi"):
        parser.add_argument(name, required=True)
    parser.add_argument("--compiler", required=True, choices=("gcc", "tcc"))
    parser.add_argument("--gcc")
    parser.add_argument("--tcc")
    args = parser.parse_args()
    try:
        build(args)
    except BuildError as e:
        say(f"error: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
