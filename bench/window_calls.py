#!/usr/bin/env python3
"""What a command call costs through the real web view (a benchmark, not a test).

Runs the test build of the program (quarvelin-vpn-testhooks, same page and
backend as the shipped one) under a private Xvfb display, and from the page's
own script measures:
  - invoke round trip: `vpn_active` (a trivial body) from the call to the
    settled promise, one call at a time;
  - a thousand overlapping calls: until the last one has settled;
  - avatar upload: `api_upload_avatar` with 512 KiB as the page sends it (one
    number per byte) while signed out, so the body stops at its first step:
    from the call to the settled promise, which bounds the time from the call
    to the body's first byte.

Usage: bench/window_calls.py [BUILD_DIR] [--calls N] [--uploads N]
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "window"))
import harness  # noqa: E402

SCRIPT = """
const inv = window.__QV__.invoke;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p90 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length * 0.9)]; };
for (let i = 0; i < 50; i++) await inv('vpn_active');
// The page's clock ticks in whole milliseconds: each sample is the mean of
// a run of 25 calls made one after another.
const trips = [];
for (let i = 0; i < %(calls)d / 25; i++) {
  const t = performance.now();
  for (let j = 0; j < 25; j++) await inv('vpn_active');
  trips.push((performance.now() - t) / 25);
}
const bursts = [];
for (let r = 0; r < 5; r++) {
  const t = performance.now();
  await Promise.all(Array.from({ length: 1000 }, () => inv('vpn_active')));
  bursts.push(performance.now() - t);
}
const data = Array.from({ length: 512 * 1024 }, (_, i) => i & 255);
const uploads = [];
let answer = '';
for (let i = 0; i < %(uploads)d; i++) {
  const t = performance.now();
  try { await inv('api_upload_avatar', { data }); answer = 'resolved'; } catch (e) { answer = String(e); }
  uploads.push(performance.now() - t);
}
return { trip_median: median(trips), trip_p90: p90(trips), burst_median: median(bursts),
         upload_median: median(uploads), upload_min: Math.min(...uploads), upload_max: Math.max(...uploads),
         answer };
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--uploads", type=int, default=11)
    args = parser.parse_args()
    hooks = os.path.join(os.path.abspath(args.build), "quarvelin-vpn-testhooks")
    if not os.access(hooks, os.X_OK):
        raise SystemExit(f"missing {hooks}: build the project first (cmake --build build)")

    display = harness.XDisplay()
    profile = harness.Profile()
    try:
        env = profile.env(display.name, {"QV_TEST_SCRIPT": SCRIPT % {"calls": args.calls, "uploads": args.uploads}})
        proc = subprocess.Popen([hooks], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                start_new_session=True)
        try:
            result = None
            for line in proc.stdout:
                if line.startswith("QV_TEST_RESULT "):
                    result = json.loads(line.split(" ", 1)[1])
                    break
                if line.startswith("QV_TEST_ERROR "):
                    raise SystemExit("the page script failed: " + line.split(" ", 1)[1].strip())
        finally:
            os.killpg(proc.pid, 9)
            proc.wait()
        if not result:
            raise SystemExit("the page never answered")
        print(f"invoke round trip (vpn_active, {args.calls} calls one at a time, in runs of 25): "
              f"median {result['trip_median'] * 1000:.0f} us, p90 {result['trip_p90'] * 1000:.0f} us")
        print(f"1000 overlapping calls: median {result['burst_median']:.1f} ms (5 bursts)")
        print(f"512 KiB avatar upload to the body's first step ({args.uploads} uploads): "
              f"median {result['upload_median']:.1f} ms, min {result['upload_min']:.1f}, "
              f"max {result['upload_max']:.1f}  (answer: {result['answer']})")
    finally:
        profile.close()
        display.close()


if __name__ == "__main__":
    main()
