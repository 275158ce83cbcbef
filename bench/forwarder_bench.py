#!/usr/bin/env python3
"""The native host's forwarder against the stand-in backend reached directly, in one run.

Usage: forwarder_bench.py PATH_TO_vantelle-native-host [--requests N] [--megabytes M]

Prints: latency of a small GET (p50, p99) straight to the stand-in and through
the forwarder, and the difference (the forwarder's added latency); the host's
resident memory before, at its peak during, and after relaying an M-megabyte
answer (default 200), read from /proc while the body streams through.
"""
import argparse, http.client, json, os, re, shutil, subprocess, sys, tempfile, threading, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]

def latencies(port, path, n):
    out = []
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    for _ in range(n):
        t0 = time.perf_counter()
        conn.request("GET", path, headers={"Host": f"127.0.0.1:{port}"})
        r = conn.getresponse(); r.read()
        out.append((time.perf_counter() - t0) * 1000.0)
        if r.status != 200: raise SystemExit(f"GET {path} on {port}: {r.status}")
    conn.close()
    return out

def wait_announce(home, proc, limit=30):
    path = os.path.join(home, ".vantelle", "native-server.json")
    end = time.time() + limit
    while time.time() < end:
        if proc.poll() is not None: raise SystemExit("the native host exited")
        try:
            with open(path) as f:
                doc = json.load(f)
            if doc.get("status") == "ready" and doc.get("port"): return doc["port"]
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise SystemExit("the native host did not announce its port")

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host_binary")
    ap.add_argument("--requests", type=int, default=2000)
    ap.add_argument("--megabytes", type=int, default=200)
    args = ap.parse_args()
    home = tempfile.mkdtemp(prefix="vantelle-fwd-bench-")
    standin = subprocess.Popen(["node", os.path.join(ROOT, "testing/backend/server.js"), "--stdin-lifeline"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        backend_port = int(standin.stdout.readline().split()[1])
        env = dict(os.environ, HOME=home, VANTELLE_NATIVE_BACKEND=f"http://127.0.0.1:{backend_port}",
                   VANTELLE_BACKEND_URL=f"http://127.0.0.1:{backend_port}")
        host = subprocess.Popen([args.host_binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port = wait_announce(home, host)
            latencies(backend_port, "/api/fwd/echo", 200)  # warm both paths
            latencies(port, "/api/fwd/echo", 200)
            direct = latencies(backend_port, "/api/fwd/echo", args.requests)
            forwarded = latencies(port, "/api/fwd/echo", args.requests)
            d50, d99 = percentile(direct, 50), percentile(direct, 99)
            f50, f99 = percentile(forwarded, 50), percentile(forwarded, 99)
            print(f"small GET, {args.requests} requests, one keep-alive client")
            print(f"  direct to stand-in   p50 {d50:.3f} ms  p99 {d99:.3f} ms")
            print(f"  through forwarder    p50 {f50:.3f} ms  p99 {f99:.3f} ms")
            print(f"  added by forwarder   p50 {f50 - d50:.3f} ms  p99 {f99 - d99:.3f} ms")

            size = args.megabytes * 1024 * 1024
            before = rss_kib(host.pid)
            peak = [before]
            done = threading.Event()
            def sample():
                while not done.is_set():
                    peak[0] = max(peak[0], rss_kib(host.pid)); time.sleep(0.02)
            t = threading.Thread(target=sample); t.start()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            t0 = time.perf_counter()
            conn.request("GET", f"/api/fwd/stream?bytes={size}", headers={"Host": f"127.0.0.1:{port}"})
            r = conn.getresponse()
            got = 0
            while True:
                chunk = r.read(1 << 20)
                if not chunk: break
                got += len(chunk)
            secs = time.perf_counter() - t0
            done.set(); t.join(); conn.close()
            after = rss_kib(host.pid)
            if got != size: raise SystemExit(f"relayed {got} of {size} bytes")
            print(f"{args.megabytes} MB answer relayed in {secs:.2f} s ({args.megabytes / secs:.0f} MB/s)")
            print(f"  host RSS before {before} KiB, peak {peak[0]} KiB (+{peak[0] - before} KiB), after {after} KiB")
        finally:
            host.terminate(); host.wait(10)
    finally:
        standin.terminate(); standin.wait(10)
        shutil.rmtree(home, ignore_errors=True)

if __name__ == "__main__":
    main()
