#!/usr/bin/env python3
"""Start-up time and idle memory of the window (a benchmark, not a test).

Prints, under a private Xvfb display:
  - start to first page script: from exec of the program to the moment the
    page's own script has run (reported by the test build of the same
    sources, quarvelin-vpn-testhooks), over several runs;
  - idle memory: the proportional set size (PSS) of the shipped program's
    whole process tree (the program and WebKit's helper processes) after it
    has sat idle on the sign-in page.

Usage: bench/window_startup.py [BUILD_DIR] [--runs N] [--idle SECONDS]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        return proc, ":" + f.readline().strip()


def profile_env(root, display):
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1"}
    for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        env[key] = os.path.join(root, sub)
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    return env


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def first_page_script_ms(binary, env):
    started = time.time_ns()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            if line.startswith("QV_TEST_PAGE_READY "):
                return (int(line.split()[1]) - started) / 1e6
        raise RuntimeError("the page never reported its script")
    finally:
        stop(proc)


def process_tree(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=8.0)
    args = parser.parse_args()
    app = os.path.join(args.build, "quarvelin-vpn")
    hooks = os.path.join(args.build, "quarvelin-vpn-testhooks")
    for binary in (app, hooks):
        if not os.access(binary, os.X_OK):
            raise SystemExit(f"missing {binary}: build the project first (cmake --build build)")

    xvfb, display = start_xvfb()
    root = tempfile.mkdtemp(prefix="qv-bench-")
    try:
        env = profile_env(root, display)
        first_page_script_ms(hooks, env)  # warm-up: caches, fonts, the data folder
        times = [first_page_script_ms(hooks, env) for _ in range(args.runs)]
        print(f"start to first page script: median {statistics.median(times):.0f} ms, "
              f"min {min(times):.0f} ms, max {max(times):.0f} ms ({args.runs} runs)")

        proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            time.sleep(args.idle)
            tree = process_tree(proc.pid)
            total = 0
            for pid in tree:
                kib = pss_kib(pid)
                total += kib
                print(f"  {name_of(pid):<24} pid {pid:<8} PSS {kib / 1024:7.1f} MiB")
            print(f"idle memory of the process tree: {total / 1024:.1f} MiB PSS "
                  f"({len(tree)} processes, after {args.idle:.0f} s idle)")
        finally:
            stop(proc)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
