#!/usr/bin/env python3
"""Many small files on loopback: one tarvolin-cli get against aria2c -j 5 -i LIST and wget2.

Two batches are served by nginx on 127.0.0.1: 300 files of 50 KB and 1,000 files of 10 KB
(pseudo-random bytes). Every tool fetches a whole batch in one process, five files at a
time: tarvolin-cli with its default of five running jobs (MaxCanRunJob 5) and every URL
on one command line, aria2c with -j 5 -i LIST, wget2 with --max-threads=5 -i LIST. Tools
are interleaved and rotated from round to round; each run starts with a fresh registry
and data folder (tarvolin) and an empty output folder. Every output file is compared
with its source byte by byte. The script prints the median wall time, CPU time and peak
RSS per tool and batch, and the verdict:

  tarvolin's wall time <= 1.5 x aria2c's   (per batch)

usage: bench/compare_small_files.py [--rounds 3] [--out result.json]
                                    [--cli PATH | --build-dir DIR] [--batches 300x50K,1000x10K]

Run as root when aria2c, wget2 or nginx are missing: they are installed with apt-get.
Exit status: 0 every run verified and the target met, 1 a run failed or the target was
missed, 2 the race could not be set up.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare_downloads as cd  # noqa: E402  (servers, timing and tool set-up are shared)

PARALLEL = 5
WALL_FACTOR = 1.5
DEFAULT_BATCHES = "300x50K,1000x10K"
cd.PACKAGES.setdefault("wget2", "wget2")


def parse_batches(text):
    batches = []
    for part in text.split(","):
        count, _, size = part.strip().lower().partition("x")
        if not count.isdigit() or not size:
            raise cd.SetupError(f"bad batch {part!r}: COUNTxSIZE, e.g. 300x50K")
        batches.append((int(count), cd.parse_size(size)))
    return batches


def batch_name(count, size):
    return f"{count} x {cd.human_size(size)}"


def make_batch(www, count, size, seed):
    """count files of size bytes under www/bCOUNTxSIZE/; returns (folder name, names)."""
    sub = f"b{count}x{size}"
    d = www / sub
    d.mkdir(parents=True, exist_ok=True)
    rng = __import__("random").Random(seed)
    names = []
    for i in range(count):
        name = f"f{i:05d}.bin"
        path = d / name
        if not path.exists() or path.stat().st_size != size:
            path.write_bytes(rng.randbytes(size))
        names.append(name)
    return sub, names


def tools(cli):
    def tarvolin(urls, list_file, out_dir, scratch):
        return [str(cli), "--registry", str(scratch / "reg.db"), "--data", str(scratch / "data"),
                "get", "-d", str(out_dir), *urls]

    def tarvolin_prepare(scratch, env):
        for name, value in (("UseSpeed", "0"), ("MaxCanRunJob", str(PARALLEL))):
            subprocess.run([str(cli), "--registry", str(scratch / "reg.db"), "--data",
                            str(scratch / "data"), "options", name, value],
                           check=True, env=env, stdout=subprocess.DEVNULL)

    def aria2c(urls, list_file, out_dir, scratch):
        return ["aria2c", "-q", "-j", str(PARALLEL), "--allow-overwrite=true",
                "--auto-file-renaming=false", "-d", str(out_dir), "-i", str(list_file)]

    def wget2(urls, list_file, out_dir, scratch):
        return ["wget2", "-q", "--no-robots", f"--max-threads={PARALLEL}", "-P", str(out_dir),
                "-i", str(list_file)]

    found = [("tarvolin-cli", tarvolin, tarvolin_prepare), ("aria2c", aria2c, None)]
    if shutil.which("wget2"):
        found.append(("wget2", wget2, None))
    return found


def verify(out_dir, src_dir, names):
    """None when out_dir holds exactly the batch's files, each with its source's bytes."""
    got = sorted(p.name for p in out_dir.iterdir())
    if got != sorted(names):
        extra = sorted(set(got) - set(names))[:5]
        missing = sorted(set(names) - set(got))[:5]
        return f"files differ: missing {missing}, extra {extra}"
    for name in names:
        if (out_dir / name).read_bytes() != (src_dir / name).read_bytes():
            return f"{name} differs from its source"
    return None


def run_once(procs, tool, port, sub, names, src_dir, work_dir, timeout):
    name, argv_of, prepare = tool
    run_dir = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=work_dir))
    out_dir, scratch = run_dir / "out", run_dir / "scratch"
    out_dir.mkdir()
    scratch.mkdir()
    try:
        env = cd.clean_env(scratch)
        if prepare:
            prepare(scratch, env)
        urls = [f"http://127.0.0.1:{port}/{sub}/{n}" for n in names]
        list_file = run_dir / "list.txt"
        list_file.write_text("\n".join(urls) + "\n")
        os.sync()
        code, wall, user, sys_, rss, timed_out = cd.timed_run(
            procs, argv_of(urls, list_file, out_dir, scratch), env, run_dir / "log.txt", timeout)
        result = {"wall_s": round(wall, 4), "cpu_s": round(user + sys_, 4),
                  "peak_rss_kib": rss, "exit": code}
        error = (f"killed after {timeout:g} s" if timed_out else
                 f"exit status {code}" if code != 0 else verify(out_dir, src_dir, names))
        if error:
            tail = (run_dir / "log.txt").read_text(errors="replace").strip()[-600:]
            result["error"] = error + (f"; output: {tail}" if tail else "")
        return result
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--batches", default=DEFAULT_BATCHES)
    p.add_argument("--out", help="write every run and the medians as JSON")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--cli", help="the tarvolin-cli to race (default: built in --build-dir)")
    g.add_argument("--build-dir", default=str(cd.REPO / "build" / "bench-small"))
    p.add_argument("--timeout", type=float, default=600.0, help="seconds per run")
    return p.parse_args(argv)


def race(args, procs):
    cd.ensure_programs(["aria2c", cd.NGINX] + (["wget2"] if os.geteuid() == 0 else []))
    cli = Path(args.cli) if args.cli else cd.build_cli(args.build_dir)
    cd.become_subreaper()
    batches = parse_batches(args.batches)
    work = Path(tempfile.mkdtemp(prefix="tq-small-"))
    try:
        www = work / "www"
        prepared = [(count, size, *make_batch(www, count, size, 0x5A11 + i))
                    for i, (count, size) in enumerate(batches)]
        _, port = cd.start_nginx(procs, work)
        found = tools(cli)
        runs = {batch_name(c, s): {t[0]: [] for t in found} for c, s, _, _ in prepared}
        failed = False
        for r in range(args.rounds):
            for count, size, sub, names in prepared:
                for tool in cd.round_order(found, r):
                    res = run_once(procs, tool, port, sub, names, www / sub, work, args.timeout)
                    runs[batch_name(count, size)][tool[0]].append(res)
                    status = res.get("error", "ok")
                    failed = failed or "error" in res
                    print(f"round {r + 1} {batch_name(count, size):>12} {tool[0]:<13} "
                          f"{res['wall_s']:8.2f} s  cpu {res['cpu_s']:6.2f} s  {status}", flush=True)
        summary = {}
        verdict_ok = True
        print()
        for batch, by_tool in runs.items():
            print(f"### {batch} files, {PARALLEL} at a time\n")
            print("| tool | wall s (median) | CPU s | peak RSS MiB | runs ok |")
            print("|---|---|---|---|---|")
            summary[batch] = {}
            for tool, rs in by_tool.items():
                ok = [x for x in rs if "error" not in x]
                med = {k: cd.median_or_none([x[k] for x in ok]) for k in ("wall_s", "cpu_s", "peak_rss_kib")}
                summary[batch][tool] = dict(med, rounds_ok=len(ok), rounds=len(rs))
                rss = med["peak_rss_kib"] / 1024 if med["peak_rss_kib"] else None
                print(f"| {tool} | {cd.fmt(med['wall_s'])} | {cd.fmt(med['cpu_s'])} | "
                      f"{cd.fmt(rss, 1)} | {len(ok)}/{len(rs)} |")
            ours = summary[batch]["tarvolin-cli"]["wall_s"]
            aria = summary[batch]["aria2c"]["wall_s"]
            if ours is None or aria is None:
                verdict_ok = False
                print("\nno verdict: a tool has no good run")
            else:
                ratio = ours / aria
                met = ratio <= WALL_FACTOR
                verdict_ok = verdict_ok and met
                print(f"\ntarvolin / aria2c wall time: {ratio:.2f} (target <= {WALL_FACTOR}): "
                      f"{'met' if met else 'MISSED'}")
            print()
        if args.out:
            Path(args.out).write_text(json.dumps({"runs": runs, "summary": summary}, indent=2))
        return 0 if verdict_ok and not failed else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    return cd.run_race("compare_small_files", race, parse_args(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
