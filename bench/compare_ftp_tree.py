#!/usr/bin/env python3
"""FTP races on loopback: tarvolin-cli ftp mirror / ftp get against lftp.

vsftpd serves, on 127.0.0.1 at a free port with anonymous read access:
  tree/     2,000 files of 4-64 KiB (pseudo-random sizes and bytes, fixed seed) in 40
            folders, some nested two levels deep
  big.bin   one 1 GiB file (written in full, no holes; a seeded pattern with every MiB
            stamped with its index, so no two MiBs are alike)

Race "mirror": tarvolin-cli ftp mirror ftp://127.0.0.1:PORT/tree OUT
          against lftp -e 'mirror tree OUT; quit' ftp://127.0.0.1:PORT
Race "get":    tarvolin-cli ftp get ftp://127.0.0.1:PORT/big.bin OUT
          against lftp -e 'get big.bin -o OUT; quit' ftp://127.0.0.1:PORT

tarvolin-cli gets a fresh --registry and --data in the run's scratch folder. lftp runs
with "set cmd:fail-exit yes; set net:max-retries 1" (a failure ends it with a failure
status instead of retrying) and otherwise its defaults: one session, mirror without
--parallel. Both see HOME as an empty folder and no proxy variables. Every run writes into a fresh empty folder and counts only when the
output is verified: the tree file by file against its source, byte for byte, with nothing
extra; big.bin by size and SHA-256. Rounds are interleaved, the order rotating each round.
The script prints the medians of the verified rounds per tool: wall time, CPU time (user +
system of the tool and of the children it waited for), peak RSS, and the server's CPU
time during the run (vsftpd's session processes: how much of a run the server itself
spends), then the ratios tarvolin/lftp and the target: wall time <= 0.8 x lftp's.

A contestant whose command ends with a usage error (exit status 2 and a usage text) is
left out of the race and the script says so: `ftp mirror` may not be in the build yet.

usage: bench/compare_ftp_tree.py [--cli PATH] [--rounds 3] [--only mirror|get] [--keep]
                                 [--size 1G] [--timeout 600]

Run as root, vsftpd then locks its sessions in its root as the ftp user. Unprivileged it
runs as the launching user without a chroot (see compare_downloads.vsftpd_chrooted) and
the remote paths become absolute local ones; either way only 127.0.0.1 is contacted.
Exit status: 0 every run verified (targets are reported, not enforced), 1 a run failed
or was not verified, 2 the race could not be set up, 130 interrupted.
"""

import argparse
import hashlib
import os
import random
import shlex
import shutil
import struct
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare_downloads as cd  # noqa: E402  (servers, timing and run_race are shared)

MIB = cd.MIB
TREE_FILES = 2000
TREE_FOLDERS = 40
TREE_MIN = 4 * 1024
TREE_MAX = 64 * 1024
TREE_SEED = 0x7EE_F11E5
BIG_NAME = "big.bin"
BIG_SEED = 0xB16_F11E
WALL_FACTOR = 0.8
USAGE_EXIT = 2
RACES = ("mirror", "get")
LFTP_SETTINGS = "set cmd:fail-exit yes; set net:max-retries 1"
DEFAULT_CLI = cd.REPO / "build" / "rel" / "cli" / "tarvolin-cli"


# ---------------------------------------------------------------------------
# What is served

def tree_folders():
    """40 folders: 24 at the top, 10 one level below, 6 two levels below."""
    top = [f"d{i:02d}" for i in range(24)]
    second = [f"d{i:02d}/s{i % 3}" for i in range(10)]
    third = [f"{second[i]}/t{i % 2}" for i in range(6)]
    folders = top + second + third
    assert len(folders) == TREE_FOLDERS
    return folders


def make_tree(root):
    """Writes the tree under root; returns {relative path: size} of its files. Every
    folder gets at least one file, the rest land at random."""
    rng = random.Random(TREE_SEED)
    folders = tree_folders()
    for f in folders:
        (root / f).mkdir(parents=True, exist_ok=True)
    files = {}
    for i in range(TREE_FILES):
        folder = folders[i] if i < len(folders) else rng.choice(folders)
        rel = f"{folder}/f{i:04d}.bin"
        size = rng.randint(TREE_MIN, TREE_MAX)
        (root / rel).write_bytes(rng.randbytes(size))
        files[rel] = size
    # vsftpd's anonymous sessions read as the ftp user.
    for dirpath, dirnames, filenames in os.walk(root):
        os.chmod(dirpath, 0o755)
        for name in filenames:
            os.chmod(os.path.join(dirpath, name), 0o644)
    return files


def make_big(path, size):
    """A file of `size` bytes written in full: each MiB is an 8-byte index and then a slice
    of a random pool at an offset that moves with the index, so a piece written at the
    wrong place changes the hash. Returns its SHA-256. Much faster than random bytes."""
    rng = random.Random(BIG_SEED)
    pool = rng.randbytes(5 * MIB)
    h = hashlib.sha256()
    with open(path, "wb") as f:
        index = 0
        left = size
        while left:
            start = (index * 40961) % (4 * MIB)
            chunk = (struct.pack("<Q", index) + pool[start:start + MIB - 8])[:left]
            h.update(chunk)
            f.write(chunk)
            left -= len(chunk)
            index += 1
    os.chmod(path, 0o644)
    return h.hexdigest()


def warm(paths):
    """Reads the sources so every run finds them in the page cache."""
    for p in paths:
        cd.warm_page_cache(p)


# ---------------------------------------------------------------------------
# Verification

def verify_tree(out_dir, src_dir, files):
    """None when out_dir holds exactly the tree (its folders and files, nothing else,
    no links) with every file equal to its source byte for byte; else what differs."""
    want_dirs = set()
    for rel in files:
        parent = os.path.dirname(rel)
        while parent:
            want_dirs.add(parent)
            parent = os.path.dirname(parent)
    got_files, got_dirs, odd = set(), set(), []
    for dirpath, dirnames, filenames in os.walk(out_dir):   # links are not followed
        base = os.path.relpath(dirpath, out_dir)
        for name in dirnames + filenames:
            rel = name if base == "." else f"{base}/{name}"
            p = os.path.join(dirpath, name)
            if os.path.islink(p):
                odd.append(rel)
            elif os.path.isdir(p):
                got_dirs.add(rel)
            elif os.path.isfile(p):
                got_files.add(rel)
            else:
                odd.append(rel)
    missing = sorted(set(files) - got_files)
    extra = sorted((got_files - set(files)) | (got_dirs - want_dirs)) + sorted(odd)
    if missing or extra:
        hint = ""
        if (out_dir / "tree").is_dir() and not any(d in got_dirs for d in want_dirs):
            hint = " (the tree landed in OUT/tree, not in OUT)"
        return (f"{len(missing)} files missing {missing[:3]}, {len(extra)} extra "
                f"entries {extra[:3]}{hint}")
    for rel in sorted(files):
        if (out_dir / rel).read_bytes() != (src_dir / rel).read_bytes():
            return f"{rel} differs from its source"
    return None


def verify_big(out_dir, size, digest):
    return cd.verify_output(out_dir, BIG_NAME, size, digest)


# ---------------------------------------------------------------------------
# The server's share of a run

def children_of(pid):
    try:
        return [int(x) for x in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except OSError:
        return []


def cpu_of(pid):
    """User + system seconds of pid and of the children it has waited for."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return 0.0
    fields = text[text.rindex(")") + 2:].split()
    # utime, stime, cutime, cstime: fields 14-17 of stat, 12-15 after the name.
    return sum(int(x) for x in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def reap_orphans(procs):
    """Waits for the exited processes handed to us as subreaper (a vsftpd session whose
    parent ended without waiting for it); returns their CPU seconds."""
    seconds = 0.0
    servers = procs.pids()
    for pid in children_of(os.getpid()):
        if pid in servers:
            continue
        try:
            got, _, usage = os.wait4(pid, os.WNOHANG)
        except ChildProcessError:
            continue
        if got:
            seconds += usage.ru_utime + usage.ru_stime
    return seconds


def server_settled(procs, server_pid, settle=5.0):
    """Waits until the run's vsftpd sessions have ended (they close just after the
    client); returns the CPU seconds of the orphaned ones reaped on the way."""
    seconds = 0.0
    end = time.monotonic() + settle
    while True:
        seconds += reap_orphans(procs)
        mine = [p for p in children_of(os.getpid()) if p not in procs.pids()]
        if (not children_of(server_pid) and not mine) or time.monotonic() > end:
            return seconds
        time.sleep(0.02)


# ---------------------------------------------------------------------------
# Contestants: argv(out_dir, scratch) for one race

class Setup:
    """Where things are served and what a verified output looks like."""

    def __init__(self, run_dir, port, remote_base, files, size, digest):
        self.run_dir = run_dir
        self.root = run_dir / "ftp"
        self.port = port
        self.remote_base = remote_base   # "" when chrooted, else the root's local path
        self.files = files
        self.size = size
        self.digest = digest

    def remote(self, name):
        return f"{self.remote_base}/{name}" if self.remote_base else name

    def url(self, name):
        return f"{self.site()}/{self.remote(name).lstrip('/')}"

    def site(self):
        return f"ftp://127.0.0.1:{self.port}"


def contestants(race, cli, setup):
    q = cd.lftp_quote

    def cli_head(scratch):
        return [str(cli), "--registry", str(scratch / "reg.db"), "--data", str(scratch / "data")]

    if race == "mirror":
        return [
            ("tarvolin-cli", lambda out, s: cli_head(s) + ["ftp", "mirror", setup.url("tree"),
                                                           str(out)]),
            ("lftp", lambda out, s: ["lftp", "-e", f"{LFTP_SETTINGS}; mirror "
                                     f"{q(setup.remote('tree'))} {q(out)}; quit", setup.site()]),
        ]
    return [
        ("tarvolin-cli", lambda out, s: cli_head(s) + ["ftp", "get", setup.url(BIG_NAME),
                                                       str(out / BIG_NAME)]),
        ("lftp", lambda out, s: ["lftp", "-e", f"{LFTP_SETTINGS}; get "
                                 f"{q(setup.remote(BIG_NAME))} -o {q(out / BIG_NAME)}; quit",
                                 setup.site()]),
    ]


def is_usage_error(code, log_text):
    return code == USAGE_EXIT and "usage" in log_text.lower()


def timed_against_server(procs, argv, env, log_path, server_pid, timeout):
    """Runs argv once the sessions of earlier runs have ended; returns (result, error,
    log): the run's figures with vsftpd's CPU seconds during it, what went wrong before
    any look at the output (None when the tool ended with status 0; result["usage_error"]
    marks a usage error) and the tool's output."""
    load = os.getloadavg()[0]
    server_settled(procs, server_pid)
    before = cpu_of(server_pid)
    code, wall, user, sys_, rss, timed_out = cd.timed_run(procs, argv, env, log_path, timeout)
    orphans = server_settled(procs, server_pid)
    server = cpu_of(server_pid) - before + orphans
    log = log_path.read_text(errors="replace").strip()
    result = {"wall_s": round(wall, 4), "user_s": round(user, 4), "sys_s": round(sys_, 4),
              "cpu_s": round(user + sys_, 4), "peak_rss_kib": rss,
              "server_cpu_s": round(server, 3), "exit": code, "load_before": round(load, 2),
              "argv": shlex.join(argv)}
    error = None
    if timed_out:
        error = f"killed after {timeout:g} s"
    elif is_usage_error(code, log):
        result["usage_error"] = True
        error = f"usage error (exit status {code})"
    elif code != 0:
        error = f"exit status {code}"
    return result, error, log


def run_once(procs, race, tool, setup, server_pid, work, args):
    name, argv_of = tool
    run_dir = Path(tempfile.mkdtemp(prefix=f"{race}-{name}-", dir=work))
    out_dir, scratch = run_dir / "out", run_dir / "scratch"
    out_dir.mkdir()
    scratch.mkdir()
    verified = False
    try:
        env = cd.clean_env(scratch)
        if race == "mirror":
            warm(setup.root / "tree" / rel for rel in setup.files)
        else:
            warm([setup.root / BIG_NAME])
        os.sync()   # no write-back of an earlier run inside this one's time
        result, error, log = timed_against_server(
            procs, argv_of(out_dir, scratch), env, run_dir / "log.txt", server_pid, args.timeout)
        if error is None and race == "mirror":
            error = verify_tree(out_dir, setup.root / "tree", setup.files)
        elif error is None:
            error = verify_big(out_dir, setup.size, setup.digest)
        if error:
            result["error"] = error + (f"; output: {log[-600:]}" if log else "")
        verified = not error
        return result
    finally:
        # Outputs go; with --keep a failed run's output and every log stay for a look.
        if not args.keep:
            shutil.rmtree(run_dir, ignore_errors=True)
        elif verified:
            shutil.rmtree(out_dir, ignore_errors=True)
        os.sync()


def race_rounds(race_name, tools, rounds, run_one):
    """Runs one race's rounds, the tools interleaved and their order rotating; run_one(tool)
    times one run and returns its result. A tool whose first run ends with a usage error
    is left out of the race. Returns (runs by tool name, {left-out name: why}, whether a
    counted run failed)."""
    runs = {tool[0]: [] for tool in tools}
    skipped = {}
    failed = False
    for r in range(rounds):
        for tool in cd.round_order(tools, r):
            name = tool[0]
            if name in skipped:
                continue
            res = run_one(tool)
            if res.get("usage_error") and not runs[name]:
                skipped[name] = "its command ended with a usage error (not in this build?)"
                print(f"{race_name}: {name} skipped, {res['argv']} ended with a usage error",
                      flush=True)
                continue
            res["round"] = r + 1
            runs[name].append(res)
            failed |= "error" in res
            figures = ""
            if "wall_s" in res:   # a run that failed before its clock started has none
                figures = (f" wall {res['wall_s']:.2f} s, CPU {res['cpu_s']:.2f} s, RSS "
                           f"{res['peak_rss_kib'] / 1024:.1f} MiB, server CPU "
                           f"{res['server_cpu_s']:.2f} s -")
            print(f"{race_name} round {r + 1} {name}:{figures} {res.get('error', 'verified')}",
                  flush=True)
    return runs, skipped, failed


# ---------------------------------------------------------------------------
# Summary

def summarise(runs):
    s = cd.summarise(runs)
    ok = [r for r in runs if "error" not in r]
    s["server_cpu_s"] = cd.median_or_none([r["server_cpu_s"] for r in ok])
    return s


def ratio(a, b):
    return a / b if a is not None and b else None


def table(race, title, order, summaries, skipped):
    lines = [f"### {race}: {title} (median of the verified rounds)", "",
             "| tool | wall s | CPU s | user s | sys s | peak RSS MiB | largest RSS MiB "
             "| server CPU s | verified |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for name in order:
        s = summaries[name]
        rss = s["peak_rss_kib"] / 1024 if s["peak_rss_kib"] is not None else None
        top = s["max_peak_rss_kib"] / 1024 if s["max_peak_rss_kib"] is not None else None
        lines.append(f"| {name} | {cd.fmt(s['wall_s'])} | {cd.fmt(s['cpu_s'])} | "
                     f"{cd.fmt(s['user_s'])} | {cd.fmt(s['sys_s'])} | {cd.fmt(rss, 1)} | "
                     f"{cd.fmt(top, 1)} | {cd.fmt(s['server_cpu_s'])} | "
                     f"{s['rounds_ok']}/{s['rounds']} |")
    for name, why in skipped.items():
        lines.append(f"| {name} | skipped: {why} | | | | | | | |")
    lines.append("")
    mine, lftp = summaries.get("tarvolin-cli"), summaries.get("lftp")
    if mine and lftp and mine["wall_s"] and lftp["wall_s"]:
        wall = ratio(mine["wall_s"], lftp["wall_s"])
        complete = mine["rounds_ok"] == mine["rounds"]
        verdict = "met" if wall <= WALL_FACTOR and complete else "MISSED"
        lines += ["| tarvolin / lftp | wall | CPU | peak RSS | target |",
                  "|---|---:|---:|---:|---|",
                  f"| ratio | {wall:.3f} | {cd.fmt(ratio(mine['cpu_s'], lftp['cpu_s']), 3)} | "
                  f"{cd.fmt(ratio(mine['peak_rss_kib'], lftp['peak_rss_kib']), 3)} | "
                  f"wall <= {WALL_FACTOR}: {verdict}"
                  f"{'' if complete else ' (not every round verified)'} |"]
    else:
        lines.append(f"Ratio tarvolin/lftp (target wall <= {WALL_FACTOR}): not judged, "
                     "a contestant has no verified round.")
    if lftp and lftp["wall_s"] and lftp["server_cpu_s"] is not None:
        lines.append("")
        lines.append(f"vsftpd's CPU time during lftp's {race}: {lftp['server_cpu_s']:.2f} s of "
                     f"{lftp['wall_s']:.2f} s wall "
                     f"({100 * lftp['server_cpu_s'] / lftp['wall_s']:.0f} %).")
    return "\n".join(lines)


# ---------------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--cli", type=Path, default=DEFAULT_CLI,
                   help=f"the tarvolin-cli to race (default {DEFAULT_CLI.relative_to(cd.REPO)})")
    p.add_argument("--rounds", type=int, default=3, help="rounds per race (default 3)")
    p.add_argument("--only", choices=RACES, help="run one race only")
    p.add_argument("--keep", action="store_true",
                   help="keep the temporary folder (tree, big.bin, server log, run logs)")
    p.add_argument("--size", type=cd.parse_size, default=cd.parse_size("1G"),
                   help="size of big.bin for the get race (default 1G)")
    p.add_argument("--timeout", type=float, default=600.0, help="seconds allowed per run")
    args = p.parse_args(argv)
    if args.rounds < 1:
        p.error("--rounds must be at least 1")
    return args


def race(args, procs):
    races = [args.only] if args.only else list(RACES)
    cd.ensure_programs(["lftp", cd.VSFTPD])
    cli = args.cli.resolve()
    if not os.access(cli, os.X_OK):
        raise cd.SetupError(f"{cli} is not an executable (build it or give --cli)")
    run_dir = Path(tempfile.mkdtemp(prefix="tq-ftptree-"))
    failed = False
    try:
        os.chmod(run_dir, 0o755)   # the anonymous sessions walk down to their root
        root = run_dir / "ftp"
        root.mkdir()
        files, digest = {}, None
        if "mirror" in races:
            print(f"making the tree of {TREE_FILES} files in {TREE_FOLDERS} folders ...",
                  flush=True)
            files = make_tree(root / "tree")
        if "get" in races:
            print(f"making {BIG_NAME} of {cd.human_size(args.size)} ...", flush=True)
            digest = make_big(root / BIG_NAME, args.size)
        server, port = cd.start_vsftpd(procs, run_dir)
        remote_base = "" if cd.vsftpd_chrooted() else str(root)
        setup = Setup(run_dir, port, remote_base, files, args.size, digest)
        runs_dir = run_dir / "runs"
        runs_dir.mkdir()
        cd.become_subreaper()
        notes = []
        load = os.getloadavg()[0]
        if load > 0.5 * (os.cpu_count() or 1):
            notes.append(f"load average {load:.1f} on {os.cpu_count()} CPUs at the start: "
                         "other work competes for the CPUs and widens the spread")
            print(f"note: {notes[-1]}", flush=True)
        mode = "unprivileged, no chroot" if remote_base else "chrooted, ftp user"
        print(f"vsftpd on 127.0.0.1:{port} ({mode}); "
              f"lftp: {cd.tool_version(['lftp', '--version'])}", flush=True)
        tables = []
        for race_name in races:
            tools = contestants(race_name, cli, setup)
            order = [t[0] for t in tools]
            runs, skipped, race_failed = race_rounds(
                race_name, tools, args.rounds,
                lambda tool: run_once(procs, race_name, tool, setup, server.pid, runs_dir, args))
            failed |= race_failed
            order = [n for n in order if n not in skipped]
            summaries = {n: summarise(runs[n]) for n in order}
            if race_name == "mirror":
                total = sum(files.values())
                title = f"{len(files)} files, {total / MIB:.1f} MiB in {TREE_FOLDERS} folders"
            else:
                title = f"one file of {cd.human_size(args.size)}"
            tables.append(table(race_name, title, order, summaries, skipped))
            if server.poll() is not None:
                raise cd.SetupError("vsftpd ended during the race")
    finally:
        procs.stop_all()
        if args.keep:
            print(f"\nkept {run_dir}")
        else:
            shutil.rmtree(run_dir, ignore_errors=True)
    print()
    print("\n\n".join(tables))
    print(f"\nlftp runs with \"{LFTP_SETTINGS}\", otherwise its defaults (HOME is an empty "
          "folder). Server CPU s: vsftpd's session processes during the run.")
    for n in notes:
        print(f"\nnote: {n}")
    return 1 if failed else 0


def main(argv):
    return cd.run_race("compare_ftp_tree", race, parse_args(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
