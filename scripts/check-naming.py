#!/usr/bin/env python3
"""Checks the naming rule in .clang-tidy over every translation unit of ours
in a configured build folder (its compile_commands.json).

usage: scripts/check-naming.py BUILD_DIR

clang-tidy parses each unit as a compiler would, which is minutes for the
whole tree. A unit found clean is remembered by a key made of its preprocessed
text, its flags and the rule, with the checkout's path taken out, so that an
unchanged unit is not parsed again, in this checkout or in a fresh clone.
The cache is ${XDG_CACHE_HOME:-~/.cache}/tarvel-naming: one empty file per
clean key. A unit with a finding is never remembered.
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OURS = ("src/", "tests/", "tools/", "bench/", "fuzz/")


def cache_dir() -> Path:
    base = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    path = Path(base) / "tarvel-naming"
    path.mkdir(parents=True, exist_ok=True)
    return path


def preprocess_args(entry: dict) -> list[str]:
    """The unit's own compile command, turned into one that writes the
    preprocessed text without line markers to stdout."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    out: list[str] = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD"):
            continue
        out.append(arg)
    return out + ["-E", "-P", "-o", "-"]


def key_of(entry: dict, rule: bytes, tidy_version: bytes) -> str:
    text = subprocess.run(
        preprocess_args(entry),
        cwd=entry["directory"],
        check=True,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    ).stdout
    digest = hashlib.sha256()
    root = str(ROOT).encode()
    flags = json.dumps(entry.get("arguments") or entry["command"]).encode()
    for part in (tidy_version, rule, flags):
        digest.update(part.replace(root, b".") + b"\0")
    digest.update(text.replace(root, b"."))
    return digest.hexdigest()


def tidy(build: Path, file: str) -> tuple[bool, str]:
    run = subprocess.run(
        ["clang-tidy", "-p", str(build), "--quiet", file],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )
    return run.returncode == 0 and "warning:" not in run.stdout and "error:" not in run.stdout, run.stdout


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    entries = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        rel = os.path.relpath(entry["file"], ROOT)
        if rel.startswith(OURS):
            entries[rel] = entry
    rule = (ROOT / ".clang-tidy").read_bytes()
    version = subprocess.run(["clang-tidy", "--version"], stdout=subprocess.PIPE, check=True).stdout
    cache = cache_dir()
    jobs = os.cpu_count() or 2

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        keys = dict(zip(entries, pool.map(lambda e: key_of(e, rule, version), entries.values())))
        todo = [rel for rel in entries if not (cache / keys[rel]).exists()]
        print(f"naming: {len(entries)} units, {len(entries) - len(todo)} known clean, {len(todo)} to check", flush=True)
        bad = 0
        for rel, (clean, out) in zip(todo, pool.map(lambda r: tidy(build, entries[r]["file"]), todo)):
            if clean:
                (cache / keys[rel]).touch()
            else:
                bad += 1
                print(f"--- {rel}\n{out}", flush=True)
    if bad:
        print(f"naming: {bad} unit(s) break the rule in .clang-tidy")
        return 1
    print("naming: every unit follows the rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
