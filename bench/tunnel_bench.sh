#!/usr/bin/env bash
# Throughput of a bulk transfer (1 GiB by default) through a domain tunnel,
# against the same transfer over direct loopback and through `ssh -L` to a
# local sshd, all in one run. Run by hand from the repository root after a
# build:   bench/tunnel_bench.sh [build-dir] [MiB]
# Needs OpenSSH's server (Debian: openssh-server) for the ssh figure.
set -euo pipefail
build=${1:-build/test}
mib=${2:-1024}
bytes=$((mib * 1024 * 1024))

echo "== tunnel and direct loopback (${mib} MiB)"
VANTELLE_BENCH=1 VANTELLE_BENCH_MIB=$mib "$build/server/tests/server_tests" \
  --gtest_filter='DomainTunnels.ThroughputAgainstDirectLoopback' | grep '^BENCH' || true

sshd_bin=$(command -v sshd || echo /usr/sbin/sshd)
if [ ! -x "$sshd_bin" ]; then
  echo "== ssh -L: skipped (no sshd; install openssh-server)"
  exit 0
fi
tmp=$(mktemp -d)
trap 'kill $(cat "$tmp"/*.pid 2>/dev/null) 2>/dev/null || true; rm -rf "$tmp"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/user_key"
cp "$tmp/user_key.pub" "$tmp/authorized_keys"
chmod 600 "$tmp/authorized_keys"
sshd_port=$(free_port)
sink_port=$(free_port)
fwd_port=$(free_port)
cat > "$tmp/sshd_config" <<CONF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $tmp/host_key
AuthorizedKeysFile $tmp/authorized_keys
PasswordAuthentication no
StrictModes no
PidFile $tmp/sshd.pid
AllowTcpForwarding yes
UsePAM no
CONF
mkdir -p /run/sshd
"$sshd_bin" -f "$tmp/sshd_config"
# The sink: reads everything and drops it.
python3 - "$sink_port" > /dev/null 2>&1 <<'PY' &
import socket, sys, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8)
def drain(c):
    while c.recv(1 << 20): pass
    c.close()
while True:
    c, _ = s.accept(); threading.Thread(target=drain, args=(c,), daemon=True).start()
PY
echo $! > "$tmp/sink.pid"
ssh -i "$tmp/user_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes \
  -p "$sshd_port" -N -L "$fwd_port:127.0.0.1:$sink_port" "$(id -un)@127.0.0.1" &
echo $! > "$tmp/ssh.pid"
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$fwd_port) 2>/dev/null && break; sleep 0.1; done
send() {  # port -> seconds
  python3 - "$1" "$bytes" <<'PY'
import socket, sys, time
port, total = int(sys.argv[1]), int(sys.argv[2])
buf = b"x" * (1 << 20)
s = socket.create_connection(("127.0.0.1", port))
t0 = time.monotonic(); sent = 0
while sent < total:
    sent += s.send(buf[: min(len(buf), total - sent)])
s.shutdown(socket.SHUT_WR)
while s.recv(1 << 16): pass
print(f"{time.monotonic() - t0:.3f}")
PY
}
direct=$(send "$sink_port")
cpu0=$(awk '{print $14+$15}' /proc/$(cat "$tmp/ssh.pid")/stat)
viassh=$(send "$fwd_port")
cpu1=$(awk '{print $14+$15}' /proc/$(cat "$tmp/ssh.pid")/stat)
tck=$(getconf CLK_TCK)
python3 - "$bytes" "$direct" "$viassh" "$cpu0" "$cpu1" "$tck" <<'PY'
import sys
b, d, s, c0, c1, tck = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
gib = b / (1 << 30)
print(f"== ssh -L (python sender)\nBENCH direct_s={d:.3f} direct_MiBps={b/d/1048576:.1f} ssh_s={s:.3f} ssh_MiBps={b/s/1048576:.1f} "
      f"ratio={d/s:.3f} ssh_client_cpu_s_per_GiB={(c1-c0)/tck/gib:.3f}")
PY
