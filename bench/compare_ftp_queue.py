#!/usr/bin/env python3
"""FTP transfer queue races on loopback: tarvolin-cli queue (4 workers) against lftp
mirror --parallel=4, downloading and uploading a tree of small files.

vsftpd serves, on 127.0.0.1 at a free port, with anonymous read and write access:
  tree/     2,000 files of 4-64 KiB in 40 folders, some nested two levels deep (the
            seeded tree of compare_ftp_tree.py)
  up/       where the uploads land: every upload run gets a fresh empty folder up/RUN

Race "down": tarvolin-cli queue add --get ftp://127.0.0.1:PORT/tree/ OUT; queue run
        against lftp -e 'mirror --parallel=4 tree OUT/tree; quit' ftp://127.0.0.1:PORT
Race "up":   tarvolin-cli queue add --put SRC ftp://anonymous:bench@127.0.0.1:PORT/up/RUN/;
             queue run
        against lftp -e 'mirror -R --parallel=4 SRC up/RUN/tree; quit'
                ftp://anonymous:bench@127.0.0.1:PORT
SRC is the served tree itself (a folder named tree), so both tools leave the same layout:
OUT/tree/... and up/RUN/tree/...

tarvolin-cli gets a fresh --registry and --data in the run's scratch folder, and before
the clock starts: options MaxThread 4, options MaxOneServerOpen 4 and the queue add; only
queue run is timed. The set-up's wall time and the server's CPU time during it are shown
too: a queue add that lists the remote tree at once does work that the clock misses.
lftp runs with "set cmd:fail-exit yes; set net:max-retries 1" (a failure ends it with a
failure status instead of retrying) and otherwise its defaults. Both see HOME as an
empty folder and no proxy variables. A run counts only when its output is verified: the
folder it wrote (OUT, or up/RUN on the server's disk) holds exactly tree/ with every file
equal to its source byte for byte, nothing extra. Rounds are interleaved, the order
rotating each round. The script prints the medians of the verified rounds per tool: wall
time, CPU time (user + system of the tool and of the children it waited for), peak RSS
and vsftpd's CPU time during the run, then the ratios tarvolin/lftp and the target:
wall time <= 0.8 x lftp's, for each race.

A contestant whose command (set-up included) ends with a usage error (exit status 2 and
a usage text) is left out of the race and the script says so: `queue` may not be in the
build yet.

usage: bench/compare_ftp_queue.py [--cli PATH] [--rounds 3] [--only down|up] [--keep]
                                  [--timeout 600]

Writing server: vsftpd gets write_enable, anon_upload_enable, anon_mkdir_write_enable,
anon_other_write_enable (a client may upload under a temporary name and rename it) and
anon_umask=022. Run as root, vsftpd locks its sessions in its root as the ftp user; the
root and up/ stay root's, and each run's up/RUN is handed to the ftp user, the only place
a session can write. Unprivileged, vsftpd runs as the launching user without a chroot
(run_as_launching_user, see compare_downloads.vsftpd_chrooted): the anonymous login
still works, writes go through the launching user's own rights, and the remote paths
become absolute local ones. local_enable is needed in neither mode, and unprivileged it
could not serve: vsftpd's manual counts non-anonymous logins among what
run_as_launching_user rules out. Only 127.0.0.1 is contacted.
Exit status: 0 every run verified (targets are reported, not enforced), 1 a run failed
or was not verified, 2 the race could not be set up, 130 interrupted.
"""

import argparse
import os
import pwd
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare_downloads as cd  # noqa: E402  (servers, timing and run_race are shared)
import compare_ftp_tree as ft  # noqa: E402  (the tree, its verification, the rounds)

WORKERS = 4
RACES = ("down", "up")
TITLES = {"down": "download", "up": "upload"}
TREE = "tree"
UPLOADS = "up"
# vsftpd's anonymous login; the password is any text.
USER, PASSWORD = "anonymous", "bench"
WRITE_CONF = """write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
"""
LFTP_SETTINGS = ft.LFTP_SETTINGS
DEFAULT_CLI = ft.DEFAULT_CLI


class Setup(ft.Setup):
    """compare_ftp_tree's Setup with the upload area and the files expected where a run
    lands (tree/ and below)."""

    def __init__(self, run_dir, port, remote_base, files):
        super().__init__(run_dir, port, remote_base, files, None, None)
        self.landed = {f"{TREE}/{rel}": size for rel, size in files.items()}
        self.ftp_ids = None if remote_base else ftp_user_ids()

    def site_with_login(self):
        return f"ftp://{USER}:{PASSWORD}@127.0.0.1:{self.port}"

    def upload_url(self, run):
        return f"{self.site_with_login()}/{self.remote(f'{UPLOADS}/{run}').lstrip('/')}/"


def ftp_user_ids():
    """(uid, gid) of the ftp user, whom vsftpd's chrooted anonymous sessions run as."""
    try:
        entry = pwd.getpwnam("ftp")
    except KeyError:
        raise cd.SetupError("vsftpd needs the ftp user when run as root (apt-get install "
                            "vsftpd makes it)") from None
    return entry.pw_uid, entry.pw_gid


def upload_folder(setup, prefix):
    """A fresh empty up/RUN on the server's disk that the sessions may write in."""
    folder = Path(tempfile.mkdtemp(prefix=prefix, dir=setup.root / UPLOADS))
    os.chmod(folder, 0o755)
    if setup.ftp_ids:
        os.chown(folder, *setup.ftp_ids)
    return folder


# ---------------------------------------------------------------------------
# Contestants: (name, argv(target, scratch), set-up argvs(target, scratch) or None).
# target is the local OUT folder for "down", the remote folder's name RUN for "up".

def contestants(race, cli, setup):
    q = cd.lftp_quote
    src = setup.root / TREE

    def cli_head(scratch):
        return [str(cli), "--registry", str(scratch / "reg.db"), "--data", str(scratch / "data")]

    def cli_setup(scratch, add):
        head = cli_head(scratch)
        return [head + ["options", "MaxThread", str(WORKERS)],
                head + ["options", "MaxOneServerOpen", str(WORKERS)],
                head + ["queue", "add", *add]]

    def cli_run(target, scratch):
        return cli_head(scratch) + ["queue", "run"]

    if race == "down":
        return [
            ("tarvolin-cli", cli_run,
             lambda out, s: cli_setup(s, ["--get", setup.url(TREE) + "/", str(out)])),
            ("lftp", lambda out, s: ["lftp", "-e", f"{LFTP_SETTINGS}; mirror --parallel={WORKERS} "
                                     f"{q(setup.remote(TREE))} {q(out / TREE)}; quit",
                                     setup.site()], None),
        ]
    return [
        ("tarvolin-cli", cli_run,
         lambda run, s: cli_setup(s, ["--put", str(src), setup.upload_url(run)])),
        ("lftp", lambda run, s: ["lftp", "-e", f"{LFTP_SETTINGS}; mirror -R --parallel={WORKERS} "
                                 f"{q(src)} {q(setup.remote(f'{UPLOADS}/{run}/{TREE}'))}; quit",
                                 setup.site_with_login()], None),
    ]


def run_setup(procs, argvs, env, server_pid, timeout):
    """Runs the untimed set-up commands in turn. Returns (figures, failure): the set-up's
    wall time and the server's CPU time during it, and None or a partial result for the
    first command that failed (marked usage_error when it did not know its command)."""
    ft.server_settled(procs, server_pid)
    before = ft.cpu_of(server_pid)
    start = time.monotonic()
    failure = None
    for argv in argvs:
        try:
            out = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True, errors="replace", timeout=timeout)
        except subprocess.TimeoutExpired:
            failure = {"argv": shlex.join(argv),
                       "error": f"set-up {shlex.join(argv[5:])} killed after {timeout:g} s"}
            break
        if out.returncode != 0:
            text = (out.stdout + out.stderr).strip()
            failure = {"argv": shlex.join(argv), "exit": out.returncode,
                       "error": f"set-up {shlex.join(argv[5:])} ended with exit status "
                                f"{out.returncode}" + (f"; output: {text[-600:]}" if text else "")}
            if ft.is_usage_error(out.returncode, text):
                failure["usage_error"] = True
            break
    wall = time.monotonic() - start
    orphans = ft.server_settled(procs, server_pid)
    figures = {"setup_s": round(wall, 4),
               "setup_server_cpu_s": round(ft.cpu_of(server_pid) - before + orphans, 3)}
    return figures, failure


def verify_landing(folder, setup):
    """None when folder holds exactly tree/ with the source's files; else what differs."""
    error = ft.verify_tree(folder, setup.root, setup.landed)
    if error and (folder / "d00").is_dir():
        error += f" (the tree's content landed in the folder itself, not in {TREE}/)"
    return error


def run_once(procs, race, tool, setup, server_pid, work, args):
    name, argv_of, setup_of = tool
    run_dir = Path(tempfile.mkdtemp(prefix=f"{race}-{name}-", dir=work))
    scratch = run_dir / "scratch"
    scratch.mkdir()
    if race == "down":
        landing = target = run_dir / "out"
        landing.mkdir()
    else:
        landing = upload_folder(setup, f"{name}-")
        target = landing.name
    verified = False
    try:
        env = cd.clean_env(scratch)
        ft.warm(setup.root / TREE / rel for rel in setup.files)
        figures = {}
        if setup_of:
            figures, failure = run_setup(procs, setup_of(target, scratch), env, server_pid,
                                         args.timeout)
            if failure:
                return dict(failure, **figures)
        os.sync()   # no write-back of an earlier run inside this one's time
        result, error, log = ft.timed_against_server(
            procs, argv_of(target, scratch), env, run_dir / "log.txt", server_pid,
            args.timeout)
        result.update(figures)
        if error is None:
            error = verify_landing(landing, setup)
        if error:
            result["error"] = error + (f"; output: {log[-600:]}" if log else "")
        verified = not error
        return result
    finally:
        # Outputs go; with --keep a failed run's output and every log stay for a look.
        if not args.keep or verified:
            shutil.rmtree(landing, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(run_dir, ignore_errors=True)
        os.sync()


# ---------------------------------------------------------------------------

def setup_note(race, runs):
    """What tarvolin-cli's untimed set-up took, when it raced."""
    ok = [r for r in runs if "error" not in r and "setup_s" in r]
    if not ok:
        return None
    wall = cd.median_or_none([r["setup_s"] for r in ok])
    server = max(r["setup_server_cpu_s"] for r in ok)
    note = (f"{TITLES[race]}: tarvolin-cli's set-up before the clock (options, queue add) took "
            f"{wall:.2f} s (median), vsftpd's CPU during it at most {server:.3f} s")
    if server > 0:
        note += ("; queue add talked to the server, so part of the work (listing the tree?) "
                 "is not in the wall time")
    return note


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--cli", type=Path, default=DEFAULT_CLI,
                   help=f"the tarvolin-cli to race (default {DEFAULT_CLI.relative_to(cd.REPO)})")
    p.add_argument("--rounds", type=int, default=3, help="rounds per race (default 3)")
    p.add_argument("--only", choices=RACES, help="run one race only")
    p.add_argument("--keep", action="store_true",
                   help="keep the temporary folder (tree, server log, run logs, failed outputs)")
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
    run_dir = Path(tempfile.mkdtemp(prefix="tq-ftpqueue-"))
    failed = False
    notes = []
    try:
        os.chmod(run_dir, 0o755)   # the anonymous sessions walk down to their root
        root = run_dir / "ftp"
        root.mkdir()
        (root / UPLOADS).mkdir()
        print(f"making the tree of {ft.TREE_FILES} files in {ft.TREE_FOLDERS} folders ...",
              flush=True)
        files = ft.make_tree(root / TREE)
        os.chmod(root / UPLOADS, 0o755)
        server, port = cd.start_vsftpd(procs, run_dir, extra=WRITE_CONF)
        remote_base = "" if cd.vsftpd_chrooted() else str(root)
        setup = Setup(run_dir, port, remote_base, files)
        runs_dir = run_dir / "runs"
        runs_dir.mkdir()
        cd.become_subreaper()
        load = os.getloadavg()[0]
        if load > 0.5 * (os.cpu_count() or 1):
            notes.append(f"load average {load:.1f} on {os.cpu_count()} CPUs at the start: "
                         "other work competes for the CPUs and widens the spread")
            print(f"note: {notes[-1]}", flush=True)
        mode = "unprivileged, no chroot" if remote_base else "chrooted, ftp user"
        print(f"vsftpd on 127.0.0.1:{port} ({mode}, anonymous writes in {UPLOADS}/); "
              f"lftp: {cd.tool_version(['lftp', '--version'])}", flush=True)
        total = sum(files.values())
        tables = []
        for race_name in races:
            title = TITLES[race_name]
            tools = contestants(race_name, cli, setup)
            runs, skipped, race_failed = ft.race_rounds(
                title, tools, args.rounds,
                lambda tool: run_once(procs, race_name, tool, setup, server.pid, runs_dir, args))
            failed |= race_failed
            order = [t[0] for t in tools if t[0] not in skipped]
            summaries = {n: ft.summarise(runs[n]) for n in order}
            tables.append(ft.table(
                title, f"{len(files)} files, {total / cd.MIB:.1f} MiB in {ft.TREE_FOLDERS} "
                f"folders, {WORKERS} workers / --parallel={WORKERS}", order, summaries, skipped))
            note = setup_note(race_name, runs.get("tarvolin-cli", []))
            if note:
                notes.append(note)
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
    print(f"\nlftp runs with \"{LFTP_SETTINGS}\" and mirror --parallel={WORKERS}, otherwise "
          "its defaults (HOME is an empty folder). tarvolin-cli runs with MaxThread and "
          f"MaxOneServerOpen {WORKERS}; only queue run is timed. Server CPU s: vsftpd's "
          "session processes during the run.")
    for n in notes:
        print(f"\nnote: {n}")
    return 1 if failed else 0


def main(argv):
    return cd.run_race("compare_ftp_queue", race, parse_args(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
