#!/usr/bin/env bash
# Load and footprint figures of vantelle-server, run by hand:
#   bench/server_bench.sh
# Installs wrk and nginx when missing (only here, not in install-deps), builds the
# release server, then runs bench/server_bench.py, which prints every figure
# side by side with nginx serving a body of the same size.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
need=()
command -v wrk >/dev/null 2>&1 || need+=(wrk)
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTELLE_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target vantelle-server >/dev/null
exec python3 "$root/bench/server_bench.py" "$root/build/release/server/vantelle-server" "$@"
