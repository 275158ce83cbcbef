#!/usr/bin/env python3
"""Figures for vantelle-server against nginx on loopback, in one run.

Usage: server_bench.py PATH_TO_vantelle-server [--duration SECONDS] [--idle SECONDS]

Prints: requests per second and p99 latency (wrk) of GET /api/health and of an
authenticated GET /api/state, next to nginx serving a static body of the same
size; start-up time to the first answered /api/health; resident memory after
start and after 1,000 requests; CPU used while idle with one /ws/ui client.
"""
import argparse, base64, json, os, re, shutil, signal, socket, subprocess, sys, tempfile, time

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def http(port, method, path, body=None, headers=None, timeout=2.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    h = {"Host": f"127.0.0.1:{port}", "Connection": "close"}
    h.update(headers or {})
    data = body.encode() if body else b""
    if body is not None: h["Content-Length"] = str(len(data))
    s.sendall((f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in h.items()) + "\r\n").encode() + data)
    out = b""
    while True:
        chunk = s.recv(65536)
        if not chunk: break
        out += chunk
    s.close()
    head, _, rest = out.partition(b"\r\n\r\n")
    return int(head.split()[1]), rest.decode(errors="replace")

def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def wrk(url, duration, headers=()):
    args = ["wrk", "-t2", "-c32", f"-d{duration}s", "--latency"]
    for h in headers: args += ["-H", h]
    out = subprocess.run(args + [url], capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    p99_ms = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    return rps, p99_ms

def start_nginx(root, body):
    port = free_port()
    www = os.path.join(root, "www"); os.makedirs(www)
    with open(os.path.join(www, "body.json"), "w") as f: f.write(body)
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 4; pid {root}/nginx.pid; error_log {root}/nginx-error.log; daemon off;
events {{ worker_connections 1024; }}
http {{ access_log off; default_type application/json;
  client_body_temp_path {root}/tmp; proxy_temp_path {root}/tmp; fastcgi_temp_path {root}/tmp;
  uwsgi_temp_path {root}/tmp; scgi_temp_path {root}/tmp;
  server {{ listen 127.0.0.1:{port}; root {www}; location / {{ try_files /body.json =404; }} }} }}
""")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-c", conf, "-p", root], stderr=subprocess.DEVNULL)
    for _ in range(200):
        try: socket.create_connection(("127.0.0.1", port), timeout=0.1).close(); break
        except OSError: time.sleep(0.02)
    return proc, port

def ws_ui_client(port):
    s = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /ws/ui HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    return s

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server"); ap.add_argument("--duration", type=int, default=10); ap.add_argument("--idle", type=int, default=60)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vantelle-bench-")
    rest, ws = free_port(), free_port()
    env = dict(os.environ, HOME=work, VANTELLE_REST_PORT=str(rest), VANTELLE_WS_PORT=str(ws),
               VANTELLE_BACKEND_URL="http://127.0.0.1:9")
    t0 = time.perf_counter()
    server = subprocess.Popen([a.server], env=env, stderr=subprocess.DEVNULL)
    while True:
        try:
            if http(rest, "GET", "/api/health", timeout=0.5)[0] == 200: break
        except OSError: time.sleep(0.001)
    startup_ms = (time.perf_counter() - t0) * 1000
    rss_start = rss_kib(server.pid)
    for _ in range(1000): http(rest, "GET", "/api/health")
    rss_1000 = rss_kib(server.pid)

    status, health_body = http(rest, "GET", "/api/health")
    token = None
    st, body = http(rest, "POST", "/api/wallet/init-seed", json.dumps({"passphrase": "bench-pass"}),
                    {"Content-Type": "application/json"})
    if st == 200: token = json.loads(body).get("admin_token")
    state_body = http(rest, "GET", "/api/state", headers={"Authorization": f"Bearer {token}"})[1] if token else None

    rows = []
    nginx_root = tempfile.mkdtemp(prefix="vantelle-nginx-")
    ng, ngport = start_nginx(nginx_root, health_body)
    ours = wrk(f"http://127.0.0.1:{rest}/api/health", a.duration)
    theirs = wrk(f"http://127.0.0.1:{ngport}/", a.duration)
    rows.append(("GET /api/health", ours, theirs))
    ng.send_signal(signal.SIGQUIT); ng.wait()
    if state_body is not None:
        nginx_root2 = tempfile.mkdtemp(prefix="vantelle-nginx-")
        ng, ngport = start_nginx(nginx_root2, state_body)
        ours = wrk(f"http://127.0.0.1:{rest}/api/state", a.duration, [f"Authorization: Bearer {token}"])
        theirs = wrk(f"http://127.0.0.1:{ngport}/", a.duration)
        rows.append(("GET /api/state (token)", ours, theirs))
        ng.send_signal(signal.SIGQUIT); ng.wait()

    client = ws_ui_client(ws)
    time.sleep(1)
    c0, w0 = cpu_ticks(server.pid), time.time()
    end = time.time() + a.idle
    while time.time() < end:
        client.settimeout(max(0.01, end - time.time()))
        try: client.recv(1 << 20)
        except socket.timeout: pass
    ticks = cpu_ticks(server.pid) - c0
    idle_cpu = 100.0 * ticks / os.sysconf("SC_CLK_TCK") / (time.time() - w0)
    client.close()
    server.send_signal(signal.SIGTERM); server.wait(timeout=10)

    print(f"{'route':26} {'server req/s':>13} {'nginx req/s':>12} {'ratio':>6} {'server p99':>11} {'nginx p99':>10}")
    for name, (rps, p99), (nrps, np99) in rows:
        print(f"{name:26} {rps:13.0f} {nrps:12.0f} {rps / nrps:6.2f} {p99:9.2f}ms {np99:8.2f}ms")
    if state_body is None: print("GET /api/state: skipped (no route mints an admin token in this build)")
    print(f"start-up to first /api/health: {startup_ms:.1f} ms (target < 50)")
    print(f"resident memory after start: {rss_start / 1024:.1f} MiB; after 1,000 requests: {rss_1000 / 1024:.1f} MiB (target < 30)")
    print(f"CPU while idle for {a.idle} s with one /ws/ui client: {idle_cpu:.2f} % of one core (target < 1)")
    shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
