#!/usr/bin/env bash
# Idle benchmark: how often the host process is woken while nothing happens.
# hv9host (offscreen, no tick probe) runs with the plug-in connected to a
# local ngircd and joined to a channel; after a settling pause the script
# sums the voluntary and involuntary context switches of all the process's
# threads (/proc/PID/task/*/status) before and after SECONDS of silence,
# after one line said in the channel.
# Then the plug-in is unloaded (control command "unload") and the same is
# counted for the host on its own: that is the host's floor. Prints the
# wake-ups per minute of both and their difference.
#
#   bench/idle.sh [--seconds N] [--settle N] [--keep]
#
#   --seconds N   length of each count (default 60)
#   --settle N    pause before each count (default 5)
#   --keep        keep the work folder (logs, configs)
#
# ngircd pings an idle client only after its PingTimeout (120 s), and the
# plug-in's link watch waits 120 s of silence too, so a count of up to 120 s
# holds no traffic at all. Builds hv9host and tellrin64 in build/64.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

STOP_TIMEOUT=30
keep= seconds=60 settle=5
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --settle) settle=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for n in "$seconds" "$settle"; do
    [[ "$n" =~ ^[0-9]+$ ]] || { echo "seconds are whole numbers" >&2; exit 2; }
done
[ "$seconds" -ge 1 ] || { echo "--seconds must be at least 1" >&2; exit 2; }

ensure_packages
bench_build 64 hv9host tellrin64
HV9HOST="$BUILD/64/host/hv9host"
PLUGIN="$BUILD/64/plugin/tellrin64.so"
bench_work idlebench
dir="$WORK/host"
mkdir -p "$dir"

start_ngircd "$dir" || { log "ngircd did not start (see $dir/ircd/log)"; keep=1; exit 1; }
plugin_ini "$dir" "$server_port" "/join #idle"
BENCH_NO_TICK_PROBE=1 start_client offscreen "$dir" "$server_port" "Idle Bench" \
    || { log "hv9host did not start (see $dir/client.log)"; keep=1; exit 1; }
# One line said and shown first, so that what starts with work (the send
# queue, the paint pacer, the log writer) has run and has had time to stop.
printf '%s\n' 'expect "#idle" "#idle" 30' 'select "#idle"' 'send idle check' 'expect "#idle" "idle check" 30' >&"$ctl_fd"
if ! wait_for 70 eval '[ "$(grep -c "^host: ok\|^host: timeout" "$dir/client.log")" -ge 2 ]' \
    || [ "$(grep -c '^host: ok' "$dir/client.log")" -lt 2 ]; then
    log "the plug-in did not join #idle and say a line there (see $dir/client.log)"; keep=1; exit 1
fi

# per_minute: wake-ups per minute of the client over the next $seconds s.
per_minute() {
    sleep "$settle"
    local before after
    before=$(ctxt_switches "$client_pid")
    sleep "$seconds"
    after=$(ctxt_switches "$client_pid")
    awk -v d=$((after - before)) -v s="$seconds" 'BEGIN {printf "%.0f\n", d * 60 / s}'
}

log "plug-in connected and idle: counting for $seconds s"
with=$(per_minute)
echo unload >&"$ctl_fd"
wait_for 30 grep -q '^host: unloaded' "$dir/client.log" \
    || { log "the plug-in did not unload (see $dir/client.log)"; keep=1; exit 1; }
log "host without the plug-in: counting for $seconds s"
floor=$(per_minute)
stop_client
stop_server 0

printf '%-36s %s\n' "host" "wake-ups/min"
printf '%-36s %s\n' "with the plug-in, connected, idle" "$with"
printf '%-36s %s\n' "without the plug-in (floor)" "$floor"
printf '%-36s %s\n' "above the floor" "$((with - floor))"
