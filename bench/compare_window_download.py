#!/usr/bin/env python3
"""A large download started from the window, raced against tarvolin-cli get.

One file of pseudo-random bytes (1 GiB by default, cached like compare_downloads.py's)
is served by nginx on 127.0.0.1. Each round runs, in alternating order:

  window  the real `tarvolin` on a virtual X display (Xvfb), started with a fresh
          --data folder, --registry and HOME and left to open its window; then the URL is
          handed over with `tarvolin --add-url URL` as a browser would, and the job
          dialog that opens is confirmed with the Return key (xdotool). Timed from the
          hand-over to the moment the downloaded file is complete: the final file holds
          every byte and no partial *.zl! file is left beside it (polled every 5 ms).
  cli     `tarvolin-cli get -n N -d OUT -o NAME URL` with the same connection count (the
          job dialog's default, 5) and its own fresh folder and registry, timed from its
          start to its exit.

Every output is checked against the source's SHA-256. The script prints the medians, the
ratio window / cli and the verdict on the target: the window's median within 10% of the
command line's. For the window it also shows the part after the Return key (the
download alone), the CPU time the program used meanwhile and its peak RSS.

usage: bench/compare_window_download.py [--size 1G] [--rounds 3] [--connections 5]
                                        [--build-dir DIR | --tarvolin PATH --cli PATH]
                                        [--out result.json]

Needs nginx, Xvfb and xdotool (installed with apt-get when missing and run as root).
Exit status: 0 every run verified and the target met, 1 a run failed or the target was
missed, 2 the race could not be set up. Only 127.0.0.1 is contacted.
"""

import argparse
import contextlib
import glob
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare_downloads as cd  # noqa: E402  (its servers, file cache and timed runs)

REPO = cd.REPO
SOURCE_NAME = cd.SOURCE_NAME
TARGET_FACTOR = 1.10
XVFB = "Xvfb"
XDOTOOL = "xdotool"
cd.PACKAGES.update({XVFB: "xvfb", XDOTOOL: "xdotool"})

MAIN_TITLE = "^云棹"       # the window's caption: "云棹" and the version
DIALOG_TITLE = "^下载$"    # the job dialog


class RunError(Exception):
    """One run failed (the others go on)."""


def build_programs(build_dir):
    """A Release tarvolin and tarvolin-cli in a build folder of the script's own."""
    build_dir = Path(build_dir)
    if not (build_dir / "build.ninja").exists():
        print(f"configuring {build_dir} ...", flush=True)
        subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DTQ_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    print(f"building tarvolin and tarvolin-cli in {build_dir} ...", flush=True)
    subprocess.run(["ninja", "-C", str(build_dir), "tarvolin", "tarvolin-cli"], check=True,
                   stdout=subprocess.DEVNULL)
    return build_dir / "app" / "tarvolin", build_dir / "cli" / "tarvolin-cli"


def start_xvfb(procs):
    """A virtual display of desktop size; returns its name (":N"). The number is drawn
    from a high range: other programs on a shared machine start and stop X servers on
    the low numbers, and a client of ours that meets one of them fails to start."""
    rng = cd.random.Random()
    for _ in range(20):
        number = rng.randrange(200, 900)
        if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
            continue
        read_fd, write_fd = os.pipe()
        try:
            proc = procs.start([XVFB, f":{number}", "-displayfd", str(write_fd), "-screen", "0",
                                "1920x1080x24", "-nolisten", "tcp"], pass_fds=(write_fd,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write_fd)
        with os.fdopen(read_fd) as f:
            ready = f.readline().strip()
        if ready == str(number):
            return f":{number}"
        cd.Processes.kill(proc)
        procs.forget(proc)
    raise cd.SetupError("Xvfb did not start")


def cpu_seconds(pid):
    """User + system CPU seconds of a live process (and the children it waited for)."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    ticks = sum(int(fields[i]) for i in (11, 12, 13, 14))  # utime stime cutime cstime
    return ticks / os.sysconf("SC_CLK_TCK")


def peak_rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


def find_window(env, title, timeout, proc=None):
    """The X window ID of a visible window whose name matches, polled every 20 ms."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        out = subprocess.run([XDOTOOL, "search", "--onlyvisible", "--name", title], env=env,
                             capture_output=True, text=True)
        ids = out.stdout.split()
        if ids:
            return ids[0]
        if proc is not None and proc.poll() is not None:
            raise RunError(f"the program ended (status {proc.returncode}) before "
                           f"a window {title!r} showed")
        time.sleep(0.02)
    raise RunError(f"no window {title!r} within {timeout:g} s")


def file_complete(folder, size):
    target = folder / SOURCE_NAME
    try:
        if target.stat().st_size != size:
            return False
    except OSError:
        return False
    return not glob.glob(str(folder / "*.zl!"))


class FirstData:
    """Notes when bytes first land in a folder (any file there grows above 0 bytes): the
    moment the job's first connection delivers, polled every 5 ms on a thread."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.at = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            try:
                if any(e.stat().st_size > 0 for e in os.scandir(self.folder) if e.is_file()):
                    self.at = time.monotonic()
                    return
            except OSError:
                pass
            time.sleep(0.005)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.at


def where_is(root):
    found = [str(p) for p in Path(root).rglob(SOURCE_NAME + "*")]
    return ", ".join(found) or "nothing"


def prepare_options(cli, scratch, env):
    # The speed limit is off by default; saying so keeps the race honest if that changes.
    subprocess.run([str(cli), "--registry", str(scratch / "reg.db"), "--data", str(scratch / "data"),
                    "options", "UseSpeed", "0"], check=True, env=env, stdout=subprocess.DEVNULL)


def window_env(scratch, display):
    home = scratch / "home"
    runtime = scratch / "runtime"
    home.mkdir()
    runtime.mkdir(mode=0o700)
    env = cd.clean_env(home)
    env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(runtime),
               # No session bus here: the notifications stay off instead of starting one.
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    return env


def run_window(procs, tarvolin, cli, url, work_dir, source, digest, size, display, timeout):
    scratch = Path(tempfile.mkdtemp(prefix="window-", dir=work_dir))
    instance = handover = log = None
    try:
        env = window_env(scratch, display)
        prepare_options(cli, scratch, env)
        base = [str(tarvolin), "--registry", str(scratch / "reg.db"), "--data", str(scratch / "data")]
        log = open(scratch / "tarvolin.log", "wb")
        instance = procs.start(base, env=env, stdout=log, stderr=log)
        find_window(env, MAIN_TITLE, 30, instance)
        save_dir = scratch / "home" / "Downloads"
        cd.warm_page_cache(source)
        os.sync()
        load = os.getloadavg()[0]
        cpu0 = cpu_seconds(instance.pid)

        start = time.monotonic()
        first = FirstData(save_dir)
        handover = procs.start(base + ["--add-url", url], env=env, stdout=log, stderr=log)
        dialog = find_window(env, DIALOG_TITLE, 30, instance)
        subprocess.run([XDOTOOL, "windowfocus", "--sync", dialog, "key", "--clearmodifiers", "Return"],
                       env=env, check=True, capture_output=True)
        confirmed = time.monotonic()
        end = start + timeout
        while not file_complete(save_dir, size):
            if time.monotonic() > end:
                raise RunError(f"not complete after {timeout:g} s (found: {where_is(scratch)})")
            if instance.poll() is not None:
                raise RunError(f"tarvolin ended with status {instance.returncode}")
            time.sleep(0.005)
        done = time.monotonic()
        cpu1 = cpu_seconds(instance.pid)
        rss = peak_rss_kib(instance.pid)
        first_at = first.stop()

        result = {"wall_s": round(done - start, 4), "after_return_s": round(done - confirmed, 4),
                  "dialog_s": round(confirmed - start, 4),
                  "first_data_s": round(first_at - confirmed, 4) if first_at else None,
                  "cpu_s": round(cpu1 - cpu0, 4) if cpu0 is not None and cpu1 is not None else None,
                  "peak_rss_kib": rss, "load_before": round(load, 2)}
        if cd.sha256_file(save_dir / SOURCE_NAME) != digest:
            result["error"] = "output differs from the source (SHA-256)"
        return result
    except RunError as e:
        if log is not None:
            log.flush()
        tail = (scratch / "tarvolin.log").read_text(errors="replace").strip()[-600:] \
            if (scratch / "tarvolin.log").exists() else ""
        return {"wall_s": None, "error": str(e) + (f"; its output: {tail}" if tail else "")}
    finally:
        for proc in (handover, instance):
            if proc is not None and proc.poll() is None:
                # The window saves its store and ends on SIGTERM, as at a session's end.
                with contextlib.suppress(ProcessLookupError):
                    os.kill(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    cd.Processes.kill(proc)
            if proc is not None:
                procs.forget(proc)
        if log is not None:
            log.close()
        shutil.rmtree(scratch, ignore_errors=True)
        os.sync()


def run_cli(procs, cli, url, work_dir, source, digest, size, connections, timeout):
    scratch = Path(tempfile.mkdtemp(prefix="cli-", dir=work_dir))
    out_dir = scratch / "out"
    out_dir.mkdir()
    (scratch / "home").mkdir()
    try:
        env = cd.clean_env(scratch / "home")
        prepare_options(cli, scratch, env)
        cd.warm_page_cache(source)
        os.sync()
        load = os.getloadavg()[0]
        argv = [str(cli), "--registry", str(scratch / "reg.db"), "--data", str(scratch / "data"),
                "get", "-n", str(connections), "-d", str(out_dir), "-o", SOURCE_NAME, url]
        first = FirstData(out_dir)
        launched = time.monotonic()
        code, wall, user, sys_, rss, timed_out = cd.timed_run(procs, argv, env, scratch / "log.txt",
                                                              timeout)
        first_at = first.stop()
        # timed_run's clock starts at its gate, a few ms after `launched`: the figure
        # leans slightly against the command line.
        result = {"wall_s": round(wall, 4), "cpu_s": round(user + sys_, 4), "peak_rss_kib": rss,
                  "first_data_s": round(first_at - launched, 4) if first_at else None,
                  "exit": code, "load_before": round(load, 2)}
        if timed_out:
            error = f"killed after {timeout:g} s"
        elif code != 0:
            error = f"exit status {code}"
        else:
            error = cd.verify_output(out_dir, SOURCE_NAME, size, digest)
        if error:
            result["error"] = error
            result["wall_s"] = None
        return result
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        os.sync()


def median_of(runs, key):
    values = [r[key] for r in runs if "error" not in r and r.get(key) is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def parse_args(argv):
    p = argparse.ArgumentParser(description="Race a download started from the window against "
                                            "tarvolin-cli get on loopback.")
    p.add_argument("--size", type=cd.parse_size, default=cd.parse_size("1G"),
                   help="source file size, e.g. 256M or 1G (default 1G)")
    p.add_argument("--rounds", type=int, default=3, help="rounds (default 3)")
    p.add_argument("--connections", type=int, default=5,
                   help="connections: the job dialog's default, given to the CLI as -n (default 5)")
    p.add_argument("--build-dir", type=Path, default=REPO / "build-bench",
                   help="Release build folder for both programs (default <repo>/build-bench)")
    p.add_argument("--tarvolin", type=Path, help="use this tarvolin instead of building one")
    p.add_argument("--cli", type=Path, help="use this tarvolin-cli instead of building one")
    p.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "tarvolin-bench",
                   help="folder for the cached source and the runs (default $TMPDIR/tarvolin-bench)")
    p.add_argument("--timeout", type=float, default=600, help="seconds allowed per run")
    p.add_argument("--out", type=Path, help="write the results as JSON to this file")
    args = p.parse_args(argv)
    if args.rounds < 1:
        p.error("--rounds must be at least 1")
    if bool(args.tarvolin) != bool(args.cli):
        p.error("--tarvolin and --cli go together")
    return args


def race(args, procs):
    cd.ensure_programs([cd.NGINX, XVFB, XDOTOOL])
    if args.tarvolin:
        tarvolin, cli = args.tarvolin.resolve(), args.cli.resolve()
    else:
        tarvolin, cli = build_programs(args.build_dir.resolve())
    for program in (tarvolin, cli):
        if not os.access(program, os.X_OK):
            raise cd.SetupError(f"{program} is not an executable")

    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    source, digest = cd.make_source(work / "cache", args.size)
    run_dir = Path(tempfile.mkdtemp(prefix="window-race-", dir=work))
    runs = {"window": [], "cli": []}
    try:
        os.chmod(run_dir, 0o755)
        cd.place_file(source, run_dir / "www" / SOURCE_NAME)
        _, port = cd.start_nginx(procs, run_dir)
        url = f"http://127.0.0.1:{port}/{SOURCE_NAME}"
        display = start_xvfb(procs)
        cd.become_subreaper()
        for r in range(args.rounds):
            order = ["window", "cli"] if r % 2 == 0 else ["cli", "window"]
            for who in order:
                if who == "window":
                    res = run_window(procs, tarvolin, cli, url, run_dir, source, digest, args.size,
                                     display, args.timeout)
                else:
                    res = run_cli(procs, cli, url, run_dir, source, digest, args.size,
                                  args.connections, args.timeout)
                res["round"] = r + 1
                runs[who].append(res)
                extra = (f" (after Return {res['after_return_s']:.2f} s)"
                         if res.get("after_return_s") is not None else "")
                print(f"round {r + 1} {who}: wall {fmt(res.get('wall_s'))} s{extra}, "
                      f"CPU {fmt(res.get('cpu_s'))} s - {res.get('error', 'ok')}", flush=True)
    finally:
        procs.stop_all()
        shutil.rmtree(run_dir, ignore_errors=True)

    mib = args.size / cd.MIB
    win, cli_ = median_of(runs["window"], "wall_s"), median_of(runs["cli"], "wall_s")
    complete = all("error" not in r for rs in runs.values() for r in rs)
    ratio = win / cli_ if win and cli_ else None
    verdict = "PASS" if ratio is not None and ratio <= TARGET_FACTOR and complete else "FAIL"
    lines = [f"### {cd.human_size(args.size)} over http://127.0.0.1, {args.connections} connections, "
             f"{args.rounds} rounds (medians of the verified runs)", "",
             "| program | wall s | MiB/s | after Return s | first data s | CPU s | peak RSS MiB | verified |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for who, label in (("window", "tarvolin (window, --add-url + Return)"),
                       ("cli", f"tarvolin-cli get -n {args.connections}")):
        w = median_of(runs[who], "wall_s")
        rss = median_of(runs[who], "peak_rss_kib")
        ok = sum("error" not in r for r in runs[who])
        lines.append(f"| {label} | {fmt(w)} | {fmt(mib / w if w else None, 0)} | "
                     f"{fmt(median_of(runs[who], 'after_return_s'))} | "
                     f"{fmt(median_of(runs[who], 'first_data_s'))} | {fmt(median_of(runs[who], 'cpu_s'))} | "
                     f"{fmt(rss / 1024 if rss else None, 1)} | {ok}/{len(runs[who])} |")
    lines += ["", "| target | window / cli | limit | result |", "|---|---:|---:|---|",
              f"| window within 10% of the command line | {fmt(ratio, 3)} | {TARGET_FACTOR:.2f} | {verdict} |"]
    print()
    print("\n".join(lines))
    print("\nThe window's time runs from the hand-over (the second tarvolin process) to the "
          "complete file: the dialog, the key press and up to one 200-ms tick before the job "
          "starts are part of it. 'first data' is when the first bytes reached the disk: after "
          "the Return key for the window, after the start for the command line. The window's "
          "CPU time is its process's over the timed span; the command line's covers its whole run.")
    if args.out:
        args.out.write_text(json.dumps({"size_bytes": args.size, "connections": args.connections,
                                        "rounds": args.rounds, "runs": runs, "ratio": ratio,
                                        "verdict": verdict}, indent=2) + "\n")
    return 0 if verdict == "PASS" else 1


def main(argv):
    return cd.run_race("compare_window_download", race, parse_args(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
