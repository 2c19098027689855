#!/usr/bin/env python3
"""Two product processes play one netplay match on loopback under a lossy, late link, once per link level.

Each side's link simulator (QARN_SIM_*) drops a share of its datagrams and delays each by a base plus uniform jitter.
The sides hold different pad words that change every few dozen frames (PSX_HOLD_PADS), so predictions go wrong.
Per level the table gives, for each side: frames per second of the run, the longest present gap and how many
one-second windows had one over 100 ms (with PSX_NETPLAY_TIMING; a headless run presents nothing and shows 0),
rollbacks per second, frames re-run, datagrams per second, the exit status and end reason, and whether the state
traces of both sides agree on the last frame both ran (16 frames before the end, as the two-process test compares).

  bench/netplay_impaired.py --product build/release/psx_run --disc build/release/demo/demo.cue --frames 3600
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

LEVELS = [(2, 30, 10), (10, 100, 50), (25, 150, 75)]  # loss %, latency ms, jitter ms
PADS = {0: "FFF7/40", 1: "FFBF/25"}  # per slot: port 1 holds the word for N frames of every 2N


def start(product, disc, root, name, slot, level, frames, mode, delay, host_port=0, extra_env=None):
    loss, latency, jitter = level
    folder = os.path.join(root, name)
    os.makedirs(os.path.join(folder, "state"), exist_ok=True)
    env = dict(os.environ)
    env.update({
        "PSX_NET_MODE": mode, "PSX_MAX_FRAMES": str(frames), "PSX_NET_LIVENESS_MS": "60000",
        "QARN_SIM_LOSS_PCT": str(loss), "QARN_SIM_LATENCY_MS": str(latency), "QARN_SIM_JITTER_MS": str(jitter),
        "QARN_SIM_SEED": str(11 + slot), "PSX_RB_CD_BISECT": "1-4000000000", "PSX_FPS_TELEMETRY": "1",
        "PSX_NETPLAY_TIMING": "1", "PSX_HOLD_PADS": PADS[slot], "SDL_VIDEODRIVER": "dummy",
        "SDL_AUDIODRIVER": "dummy", "ASAN_OPTIONS": "detect_leaks=0",
    })
    env.update(extra_env or {})
    args = [product, "--headless", "--memcard-dir", os.path.join(folder, "state"), "--disc", disc, "--netplay",
            "--net-slot", str(slot), "--net-delay", str(delay), "--net-bind", "127.0.0.1:0"]
    if slot:
        args += ["--net-peer", "127.0.0.1:%d" % host_port]
    log = open(os.path.join(folder, "run.log"), "w")
    return subprocess.Popen(args, cwd=folder, env=env, stdout=log, stderr=subprocess.STDOUT), log.name


def wait_port(log_path, proc, limit_s=60):
    line = re.compile(r"psx_netplay: started transport=lan .* udp_port=([0-9]+)")
    end = time.time() + limit_s
    while time.time() < end and proc.poll() is None:
        with open(log_path, errors="replace") as f:
            m = line.search(f.read())
        if m:
            return int(m.group(1))
        time.sleep(0.05)
    return 0


def side_report(log_path, status):
    text = open(log_path, errors="replace").read()
    r = {"status": status}
    m = re.search(r"vexlan: ([0-9]+) frames, .* in ([0-9.]+) s:", text)
    frames, seconds = (int(m.group(1)), float(m.group(2))) if m else (0, 0.0)
    r["fps"] = frames / seconds if seconds else 0.0
    gaps = [int(g) for g in re.findall(r"present_gap_p95=[0-9]+ ms max=([0-9]+) ms", text)]
    r["freezes"] = sum(1 for g in gaps if g > 100)
    r["longest"] = max(gaps) if gaps else 0
    m = re.search(r"match summary: mode=\S+ frames=[0-9]+ rollbacks=([0-9]+) \(([0-9]+) frames re-run", text)
    rollbacks, rerun = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
    r["rollbacks_s"] = rollbacks / seconds if seconds else 0.0
    r["rerun"] = rerun
    held = [int(h) for h in re.findall(r"qarn: link simulator released .*held=([0-9]+)", text)]
    r["datagrams_s"] = sum(held) / seconds if seconds else 0.0
    m = re.search(r"leaving the netplay match \((\S+)\)|netplay match ended \((\S+)\)", text)
    r["reason"] = (m.group(1) or m.group(2)) if m else "-"
    r["states"] = {int(s): v for s, v in re.findall(r"vexlan: rb cd-bisect sim=([0-9]+) (.*)", text)}
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--product", required=True)
    ap.add_argument("--disc", required=True)
    ap.add_argument("--frames", type=int, default=3600)
    ap.add_argument("--mode", default="rollback", choices=["rollback", "lockstep"])
    ap.add_argument("--delay", type=int, default=2)
    ap.add_argument("--levels", default=",".join("%d/%d/%d" % l for l in LEVELS),
                    help="loss%%/latency/jitter triples, comma separated")
    ap.add_argument("--keep", help="keep the runs' logs in this folder")
    a = ap.parse_args()
    levels = [tuple(int(x) for x in t.split("/")) for t in a.levels.split(",")]
    a.product, a.disc = os.path.abspath(a.product), os.path.abspath(a.disc)  # each side runs in its own folder
    mode = "rollback" if a.mode == "rollback" else "delay"
    root = a.keep or tempfile.mkdtemp(prefix="netplay_impaired_")
    limit_s = 120 + a.frames  # a stuck match is ended, never waited for without end
    print("%-12s %-5s %7s %8s %8s %9s %7s %10s %6s %-22s" %
          ("level", "side", "fps", "freezes", "longest", "rb/s", "re-run", "datagr/s", "exit", "end reason"))
    failed = 0
    for level in levels:
        tag = "%d%%/%d+-%d" % level
        where = os.path.join(root, tag.replace("/", "_").replace("%", "pct"))
        host, host_log = start(a.product, a.disc, where, "host", 0, level, a.frames, mode, a.delay)
        port = wait_port(host_log, host)
        if not port:
            host.kill()
            print("%-12s the host never named its port (%s)" % (tag, host_log))
            failed += 1
            continue
        guest, guest_log = start(a.product, a.disc, where, "guest", 1, level, a.frames, mode, a.delay, port)
        statuses = []
        for p in (host, guest):
            try:
                statuses.append(p.wait(timeout=limit_s))
            except subprocess.TimeoutExpired:
                p.kill()
                statuses.append("timeout")
        sides = [side_report(host_log, statuses[0]), side_report(guest_log, statuses[1])]
        for name, r in zip(("host", "guest"), sides):
            print("%-12s %-5s %7.1f %8d %6d ms %9.2f %7d %10.1f %6s %-22s" %
                  (tag, name, r["fps"], r["freezes"], r["longest"], r["rollbacks_s"], r["rerun"], r["datagrams_s"],
                   r["status"], r["reason"]))
        common = sorted(set(sides[0]["states"]) & set(sides[1]["states"]))
        last = common[-1] - 16 if common and common[-1] > 16 else None
        while last is not None and last not in sides[0]["states"]:
            last -= 1
        same = last is not None and sides[0]["states"].get(last) == sides[1]["states"].get(last)
        print("%-12s end state at frame %s: %s" % (tag, last, "equal" if same else "DIFFERENT"))
        failed += 0 if same and statuses == [0, 0] else 1
    print("logs in %s" % root)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
