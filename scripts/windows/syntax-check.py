#!/usr/bin/env python3
"""Compiles every translation unit of the program's libraries, its host and the admin tool with the
MinGW-w64 cross compiler in syntax-only mode, with the Windows paths of the code active.

This machine has no Windows builds of Qt or the other libraries, so the Linux headers stand in for
them: what this catches is code that only compiles on Linux (a POSIX call outside a guarded file,
a Linux-only header, a construct GCC accepts natively but not for the Windows target), not a link
error. The flags of each file come from the Linux build's compile_commands.json, so a file added to
a target is checked without anyone listing it here.

Usage: syntax-check.py BUILD_DIR [--jobs N] [--compiler NAME] [--sample FILE]
--sample checks FILE alone, with the core library's flags (the test that proves the check can fail).
Exit status 0 when every file compiles, 1 otherwise (each failure's messages are printed).
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile

CHECKED_FOLDERS = ("src/core/", "src/app/", "src/ui/", "src/host/", "tools/admin/")

# Sources that only a Windows build compiles: the Linux build has no entry for them, so they borrow
# the flags of the named neighbour.
WINDOWS_ONLY_SOURCES = {"src/host/win32/win32_host.cpp": "src/host/main.cpp"}

# Third-party headers the checked code includes from the system folder. The cross compiler must not
# see the whole of /usr/include (it would take glibc's headers for the C library's), so only these
# are linked into a folder of their own.
SYSTEM_HEADERS = ("SQLiteCpp", "nlohmann", "openssl", "sqlite3.h", "sqlite3ext.h", "utf8proc.h", "zip.h", "zipconf.h",
                  "pugixml.hpp", "pugiconfig.hpp", "hpdf*.h")
MULTIARCH_INCLUDE = "/usr/include/x86_64-linux-gnu"

# Flags of the native build that mean nothing (or the wrong thing) for a syntax-only Windows pass.
DROPPED_FLAGS = {"-c", "-fPIC", "-g", "-Winvalid-pch", "-O0", "-O1", "-O2", "-O3", "-DNDEBUG"}
WINDOWS_DEFINES = ["-DWIN32", "-D_WIN32_WINNT=0x0A00", "-DWINVER=0x0A00", "-DUNICODE", "-D_UNICODE", "-DNOMINMAX"]


def stage_system_headers(folder: pathlib.Path) -> None:
    for pattern in SYSTEM_HEADERS:
        for source in pathlib.Path("/usr/include").glob(pattern):
            (folder / source.name).symlink_to(source)
    # OpenSSL keeps its configuration headers in the multiarch folder: a merged copy of both.
    openssl = folder / "openssl"
    if openssl.is_symlink():
        openssl.unlink()
        openssl.mkdir()
        for header in pathlib.Path("/usr/include/openssl").iterdir():
            (openssl / header.name).symlink_to(header)
        for header in (pathlib.Path(MULTIARCH_INCLUDE) / "openssl").iterdir():
            target = openssl / header.name
            if not target.exists():
                target.symlink_to(header)


def translate(arguments: list, staged: pathlib.Path, pch: dict) -> list:
    """The native command's flags as the cross compiler's, without output, PCH or native-only flags."""
    result = []
    skip_next = False
    for index, argument in enumerate(arguments[1:], start=1):
        if skip_next:
            skip_next = False
            continue
        if argument == "-o":
            skip_next = True
            continue
        if argument == "-include" and index + 1 < len(arguments) and "cmake_pch" in arguments[index + 1]:
            skip_next = True
            continue
        if argument in DROPPED_FLAGS or argument.startswith("-fsanitize"):
            continue
        if argument.endswith("mkspecs/linux-g++"):
            argument = argument.replace("mkspecs/linux-g++", "mkspecs/win32-g++")
        result.append(argument)
    # The source file is the last argument of a CMake compile command; keep it out of the flags.
    if result and not result[-1].startswith("-"):
        result.pop()
    return result + ["-isystem", str(staged)] + WINDOWS_DEFINES


def target_of(entry: dict) -> str:
    output = entry.get("output") or ""
    if not output:
        arguments = entry["arguments"]
        output = arguments[arguments.index("-o") + 1] if "-o" in arguments else ""
    marker = output.find(".dir/")
    return output[: marker].rsplit("/", 1)[-1] if marker >= 0 else "unknown"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--compiler", default="x86_64-w64-mingw32-g++-posix")
    parser.add_argument("--sample")
    options = parser.parse_args()

    compiler = shutil.which(options.compiler)
    if not compiler:
        print(f"windows syntax check: {options.compiler} is not installed (scripts/bootstrap installs it)",
              file=sys.stderr)
        return 1
    source_root = pathlib.Path(__file__).resolve().parents[2]
    build_dir = pathlib.Path(options.build_dir).resolve()
    database = build_dir / "compile_commands.json"
    if not database.exists():
        print(f"windows syntax check: {database} is missing; configure the build first", file=sys.stderr)
        return 1

    entries = []
    by_file = {}
    for entry in json.loads(database.read_text()):
        path = pathlib.Path(entry["file"]).resolve()
        try:
            relative = path.relative_to(source_root).as_posix()
        except ValueError:
            continue
        if not relative.startswith(CHECKED_FOLDERS):
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        record = {"file": relative, "directory": entry["directory"], "arguments": arguments,
                  "target": target_of({"output": entry.get("output"), "arguments": arguments})}
        entries.append(record)
        by_file[relative] = record
    for windows_only, neighbour in WINDOWS_ONLY_SOURCES.items():
        if neighbour in by_file and (source_root / windows_only).exists():
            entries.append(dict(by_file[neighbour], file=windows_only))
    if options.sample:
        core = next((entry for entry in entries if entry["target"] == "tallymed_core"), None)
        entries = [dict(core, file=str(pathlib.Path(options.sample).resolve()))] if core else []
    if not entries:
        print("windows syntax check: no translation units found in compile_commands.json", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory(prefix="tallymed-mingw-") as scratch_name:
        scratch = pathlib.Path(scratch_name)
        staged = scratch / "include"
        staged.mkdir()
        stage_system_headers(staged)

        # One precompiled header per target, from the same header list the native build precompiles,
        # so each file's pass parses Qt once per target instead of once per file.
        pch = {}
        for target in sorted({entry["target"] for entry in entries}):
            first = next(entry for entry in entries if entry["target"] == target)
            native_pch = build_dir / pathlib.Path(first["directory"]).relative_to(build_dir) / "CMakeFiles" / (
                target + ".dir") / "cmake_pch.hxx"
            if not native_pch.exists():
                continue
            header = scratch / target / "windows_pch.hxx"
            header.parent.mkdir()
            # The native header marks itself a system header, which GCC refuses (as an error under
            # -Werror) in the file it precompiles; the marking only quiets warnings, so it goes.
            lines = native_pch.read_text().splitlines(keepends=True)
            header.write_text("".join(line for line in lines if "system_header" not in line))
            command = [compiler] + translate(first["arguments"], staged, pch) + [
                "-x", "c++-header", str(header), "-o", str(header) + ".gch"]
            built = subprocess.run(command, cwd=first["directory"], capture_output=True, text=True)
            if built.returncode == 0:
                pch[target] = header

        def check(entry: dict):
            flags = translate(entry["arguments"], staged, pch)
            if entry["target"] in pch:
                flags += ["-include", str(pch[entry["target"]])]
            command = [compiler] + flags + ["-fsyntax-only", str(source_root / entry["file"])]
            done = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
            return entry["file"], done.returncode, done.stdout + done.stderr

        failures = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
            for name, code, output in pool.map(check, entries):
                if code != 0:
                    failures.append(name)
                    print(f"--- {name}\n{output}", file=sys.stderr)

    checked = len(entries)
    if failures:
        print(f"windows syntax check: {len(failures)} of {checked} files do not compile for Windows: "
              + ", ".join(failures), file=sys.stderr)
        return 1
    print(f"windows syntax check: {checked} files compile for Windows "
          f"({len(pch)} targets with a precompiled header)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
