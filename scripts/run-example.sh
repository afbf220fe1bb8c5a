#!/usr/bin/env bash
# Builds quivoone and starts it serving the example folder (example/) on
# port 8000 (set in example/quivoone.xml). Stop it by typing quit or with
# Ctrl-C. Missing Debian packages are installed first when run as root.
# The address to open is printed once quivoone itself listens on the port
# (checked by its own socket, so another program's listener is not taken for
# it). Where another program already accepts on port 8000, the script says so
# and stops (exit status 1) without starting quivoone, which could not listen
# there until that program ends. Should quivoone stop before it listens, or
# not listen within 10 s, the script says that instead of the address. Its
# exit status is quivoone's.
#   scripts/run-example.sh [build-dir]
# Without a build folder named, it reuses build/, the folder scripts/test.sh
# builds into, when that exists (so nothing is built twice), and otherwise
# builds in build-example/ the libraries and the two programs, no tests:
# everything `cmake --install` puts in place, so that folder installs too.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

bash "$here/scripts/ensure-packages.sh" cmake ninja-build g++ libx11-dev php-cgi

if [ $# -gt 0 ]; then
    build="$1"
elif [ -f "$here/build/CMakeCache.txt" ]; then
    build="$here/build"
else
    build="$here/build-example"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DQUIVO_WERROR=ON -DQUIVO_TESTS=OFF -DQUIVO_BENCH=OFF >/dev/null
fi
# XQuivoone and its front end library are two files more than quivoone,
# and the install rules need it.
cmake --build "$build" --target quivoone XQuivoone -j "$(nproc)"

port=8000
# True when something accepts a connection on the port. A connect on
# loopback is answered at once; the timeout only bounds a full backlog.
accepts() {
    timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null
}

# True when quivoone, this script's child, holds the socket listening on the
# port: a line of /proc/net/tcp or tcp6 in state 0A (listen) on that port
# names the socket's inode, to which one of quivoone's descriptors links.
# This tells its listener from another program's that took the port first.
quivoone_listens() {
    local child server="" inode fd
    for child in $(cat "/proc/$$/task/$$/children" 2>/dev/null); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = quivoone ] && server="$child"
    done
    [ -n "$server" ] || return 1
    for inode in $(awk -v p="$(printf ':%04X' "$port")" \
                       '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }' \
                       /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
        for fd in "/proc/$server/fd/"*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] && return 0
        done
    done
    return 1
}

# Another program already listening: say so at once rather than start a
# quivoone that could not listen until that program ends.
if accepts; then
    echo "Port $port is already in use by another program (another quivoone, or an" >&2
    echo "application built on quivo, perhaps). Stop it and run this script again." >&2
    exit 1
fi

cd "$here/example"
# quivoone runs in the foreground, so that it reads quit from the terminal
# and Ctrl-C reaches it; this waiter prints the address once it listens.
(
    SECONDS=0
    while [ "$SECONDS" -lt 10 ]; do
        if quivoone_listens && accepts; then
            echo
            echo "Open http://127.0.0.1:$port/ in a browser. Type quit (or press Ctrl-C) to stop."
            echo
            exit 0
        fi
        sleep 0.1
    done
    echo "quivoone does not listen on port $port after 10 s. Where it says" >&2
    echo "\"cannot listen on port $port (in use?)\" above, another program took the port;" >&2
    echo "quivoone tries again every 30 s. Type quit (or press Ctrl-C) to stop." >&2
) &
waiter=$!

status=0
"$build/programs/quivoone" || status=$?
# A waiter still waiting means quivoone stopped before it listened.
if kill -0 "$waiter" 2>/dev/null; then
    kill "$waiter" 2>/dev/null || true
    echo "quivoone stopped (exit status $status) before it listened on port $port." >&2
fi
wait "$waiter" 2>/dev/null || true
exit "$status"
