#!/usr/bin/env python3
"""Start-up time, idle CPU and resident memory of the terminal client, run by hand.

    tui/bench/startup_bench.py BUILD_DIR

Starts vantelle-server with a temporary HOME and its own ports, then runs
`vantelle` in a pseudo-terminal of 200x50: the time from exec to the first
frame (the unlock or welcome box on screen), then the client's CPU time and
resident memory over 10 seconds of snapshots arriving every 500 ms.
"""
import fcntl, os, pty, select, shutil, signal, socket, struct, subprocess, sys, tempfile, termios, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
server_bin = os.path.abspath(os.path.join(build, "server/vantelle-server"))
client_bin = os.path.abspath(os.path.join(build, "tui/vantelle"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


home = tempfile.mkdtemp(prefix="vantelle-bench-")
env = dict(os.environ, HOME=home, VANTELLE_REST_PORT=str(free_port()), VANTELLE_WS_PORT=str(free_port()),
           VANTELLE_BACKEND_URL="http://127.0.0.1:9")
server = subprocess.Popen([server_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", int(env["VANTELLE_REST_PORT"])), 0.2).close()
        break
    except OSError:
        time.sleep(0.1)

ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


try:
    starts = []
    for run in range(5):
        t0 = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(client_bin, [client_bin, "--no-server"], env)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        seen = b""
        while b"Welcome" not in seen and b"Unlock" not in seen:
            r, _, _ = select.select([fd], [], [], 5)
            if not r:
                break
            seen += os.read(fd, 65536)
        starts.append((time.monotonic() - t0) * 1000)
        if run == 4:
            # Drain output while measuring so the client never blocks on a full terminal.
            c0, w0 = cpu_seconds(pid), time.monotonic()
            end = w0 + 10
            while time.monotonic() < end:
                r, _, _ = select.select([fd], [], [], 0.2)
                if r:
                    os.read(fd, 65536)
            cpu = (cpu_seconds(pid) - c0) / (time.monotonic() - w0) * 100
            rss = rss_kib(pid)
        os.write(fd, b"q")
        os.waitpid(pid, 0)
        os.close(fd)
    print("start to first frame (ms): " + ", ".join(f"{s:.1f}" for s in starts))
    print(f"idle CPU over 10 s: {cpu:.2f}% of one core")
    print(f"resident memory: {rss / 1024:.1f} MiB")
finally:
    server.send_signal(signal.SIGTERM)
    server.wait()
    shutil.rmtree(home, ignore_errors=True)
