#!/usr/bin/env bash
# Whole-path flood benchmark: the plug-in in hv9host against irssi and HexChat,
# all fed the same scripted flood by bench_floodserver over loopback.
#
#   bench/flood.sh [--quick] [--clients LIST] [--messages N,N] [--keep]
#
#   --quick           20,000 messages only (default: 20,000 and 100,000)
#   --messages LIST   comma-separated flood sizes instead
#   --clients LIST    comma-separated, from: xvfb offscreen xvfb-nolog
#                     offscreen-nolog irssi hexchat (default: xvfb xvfb-nolog
#                     irssi hexchat; xvfb and offscreen are the plug-in in
#                     hv9host under Xvfb and on the offscreen platform, with
#                     its logs of conversations on, as they are by default;
#                     the -nolog rows with them turned off)
#   --keep            keep the work folder (logs, configs, tick files)
#
# Each client runs once per flood size, in a fresh process with a throwaway
# profile. Columns: per size, the PONG time (from the first flood byte to the
# client's answer to the PING after the last line) and the shown time (from
# the first flood byte until the last line is in the view: for the plug-in,
# the last change to a view's text once its views hold no queued line, from
# hv9host's probe; irssi and HexChat put every line into their buffers before
# they answer the PING, so theirs is the PONG time); then for the largest
# size: CPU (user+sys of the client process over its life), peak RSS (VmHWM,
# read after the views have put in every line, just before the client is
# stopped), the 10,000-nick join (JOIN to the answer to a PING right after
# 366, best of the runs), the worst and 99th-percentile gap of hv9host's 10 ms
# tick during the flood, and the ratios of the shown and join times to the
# faster of irssi and HexChat; the cost of the logs, the plug-in's shown
# time with logs against without.
#
# Installs what it needs (build packages, irssi, hexchat, tmux, xvfb, xauth)
# and builds hv9host, tellrin64 and bench_floodserver in build/64.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

SERVER_TIMEOUT=600     # the server gives up on a client after this many seconds
STOP_TIMEOUT=120       # seconds a client gets to exit after being asked to
CLIENTS=(xvfb offscreen xvfb-nolog offscreen-nolog irssi hexchat)

keep= sizes=(20000 100000) clients=(xvfb xvfb-nolog irssi hexchat)
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) sizes=(20000); shift ;;
        --messages) IFS=, read -r -a sizes <<<"$2"; shift 2 ;;
        --clients) IFS=, read -r -a clients <<<"$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,32p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for client in "${clients[@]}"; do
    [[ " ${CLIENTS[*]} " == *" $client "* ]] || { echo "unknown client: $client" >&2; exit 2; }
done

bench_setup bench_floodserver
FLOODSERVER="$BUILD/64/bench/bench_floodserver"
bench_work floodbench

# plugin_profile <dir> <port|-> <client>: the plug-in's settings, logs on or off.
plugin_profile() {
    local logging=true
    [[ "$3" == *-nolog ]] && logging=false
    plugin_ini "$1" "$2" "/join #flood" "logging=$logging"
}

# run_one <client> <messages>: sets run_result to "WALL JOIN CPU RSS TICK_WORST TICK_P99 SHOWN"
# or "n/a REASON". Runs in this shell, so the clean-up knows its processes.
run_one() {
    local client=$1 messages=$2
    local dir="$WORK/$client-$messages"
    mkdir -p "$dir"
    if ! start_server "$dir" "$FLOODSERVER" --messages "$messages" --timeout "$SERVER_TIMEOUT"; then
        keep=1; run_result="n/a flood server did not start"; return
    fi
    [[ "$client" == xvfb* || "$client" == offscreen* ]] && plugin_profile "$dir" "$server_port" "$client"
    if ! start_client "$client" "$dir" "$server_port" "Flood Bench" "#flood"; then
        stop_client; stop_server; keep=1; run_result="n/a client did not start (see $dir/client.log)"; return
    fi
    local result
    if ! result=$(wait_result "$dir"); then
        stop_client; stop_server; keep=1 # for the logs
        run_result="n/a $result"
        return
    fi
    # The plug-in's views may still hold queued lines after the PONG: the
    # figures are taken once they have put in the last one.
    local drained_ms=
    if [ -n "$ctl_fd" ]; then
        drained_ms=$(views_drained "$dir")
        [ -n "$drained_ms" ] || log "$client: the views did not put in their queued lines"
    fi
    local usage
    usage=$(client_usage)
    if [ -n "$ctl_fd" ]; then
        printf 'pages\ntabs\n' >&"$ctl_fd"
        wait_for 30 grep -q '^host: tab .* current' "$dir/client.log" || true
        grep -q '^host: page [0-9]* IRC current' "$dir/client.log" \
            || log "$client: the IRC page was not in front"
        grep -q '^host: tab [0-9]* #flood .* current' "$dir/client.log" \
            || log "$client: #flood was not the current tab"
    fi
    stop_client
    stop_server
    local wall join start end ticks="- -"
    wall=$(result_field flood_s "$result")
    join=$(result_field join_s "$result")
    start=$(result_field flood_start_ms "$result")
    end=$(result_field flood_end_ms "$result")
    local shown=$wall
    if [ -f "$dir/ticks" ]; then
        ticks=$(tick_window "$dir/ticks" "$start" "$end")
        shown=-
        [ -n "$drained_ms" ] && shown=$(last_change "$dir/ticks" "$start" "$drained_ms")
    fi
    run_result="$wall $join $usage $ticks $shown"
}

# idle_rss <client>: sets idle[client] to the peak RSS (MiB) of hv9host with
# the plug-in loaded and not connected, on the same platform: what the host
# takes before any IRC.
idle_rss() {
    local dir="$WORK/$1-idle"
    idle[$1]=-
    mkdir -p "$dir"
    plugin_profile "$dir" - "$1"
    if ! start_client "$1" "$dir" - -; then stop_client; return; fi
    echo tabs >&"$ctl_fd"
    if ! wait_for 30 grep -q '^host: tab 0 ' "$dir/client.log"; then stop_client; return; fi
    sleep 2
    local usage
    usage=$(client_usage)
    stop_client
    idle[$1]=${usage#* }
}

label() { client_label "$@"; }

declare -A wall shown join cpu rss idle tickw tickp note
for client in "${clients[@]}"; do
    if [[ "$client" == xvfb* || "$client" == offscreen* ]]; then
        idle_rss "$client"
        log "$(label "$client"): idle host ${idle[$client]} MiB"
    fi
    note[$client]=$(peer_missing "$client")
    [ -z "${note[$client]}" ] || continue
    for messages in "${sizes[@]}"; do
        log "$(label "$client"): $messages messages"
        run_one "$client" "$messages"
        read -r -a r <<<"$run_result"
        if [ "${r[0]}" = n/a ]; then
            note[$client]="${r[*]:1}"
            log "$(label "$client"): n/a: ${note[$client]}"
            break
        fi
        wall[$client,$messages]=${r[0]}
        [ "${r[6]}" != - ] && shown[$client,$messages]=${r[6]}
        log "$(label "$client"): PONG ${r[0]} s, shown ${r[6]} s, join ${r[1]} s, cpu ${r[2]} s, rss ${r[3]} MiB, tick worst ${r[4]} ms"
        if [ -z "${join[$client]:-}" ] || is_less "${r[1]}" "${join[$client]}"; then
            join[$client]=${r[1]}
        fi
        if [ "$messages" = "${sizes[-1]}" ]; then
            cpu[$client]=${r[2]} rss[$client]=${r[3]} tickw[$client]=${r[4]} tickp[$client]=${r[5]}
        fi
    done
done

# The reference is the faster of irssi and HexChat, per column.
best_peer() { # best_peer <array name> <key suffix>
    local -n values=$1
    local best= peer v
    for peer in irssi hexchat; do
        v=${values[$peer$2]:-}
        [ -z "$v" ] && continue
        if [ -z "$best" ] || is_less "$v" "$best"; then best=$v; fi
    done
    echo "$best"
}

big=${sizes[-1]}
header=(client)
for messages in "${sizes[@]}"; do header+=("$((messages / 1000))k PONG s" "$((messages / 1000))k shown s"); done
header+=("CPU s" "RSS MiB" "idle MiB" "join s" "tick worst ms" "tick p99 ms")
for messages in "${sizes[@]}"; do header+=("$((messages / 1000))k ratio"); done
header+=("join ratio")

declare -A ref
for messages in "${sizes[@]}"; do ref[$messages]=$(best_peer shown ",$messages"); done
ref_join=$(best_peer join "")

{
    (IFS='|'; echo "${header[*]}")
    for client in "${clients[@]}"; do
        row=("$(label "$client")")
        if [ -n "${note[$client]:-}" ] && [ -z "${wall[$client,${sizes[0]}]:-}" ]; then
            for _ in "${header[@]:1}"; do row+=(n/a); done
        else
            for messages in "${sizes[@]}"; do row+=("${wall[$client,$messages]:-n/a}" "${shown[$client,$messages]:-n/a}"); done
            row+=("${cpu[$client]:-n/a}" "${rss[$client]:-n/a}" "${idle[$client]:--}" "${join[$client]:-n/a}" "${tickw[$client]:--}" "${tickp[$client]:--}")
            for messages in "${sizes[@]}"; do row+=("$(ratio "${shown[$client,$messages]:-}" "${ref[$messages]}")"); done
            row+=("$(ratio "${join[$client]:-}" "$ref_join")")
        fi
        (IFS='|'; echo "${row[*]}")
    done
} | print_table
cat <<LEGEND
PONG s: first flood byte to the answer to the PING sent after the last line.
shown s: first flood byte to the last line put into the view (plug-in: the
  last change to a view's text before its views reported no queued line;
  irssi and HexChat have every line in their buffers when they answer the
  PING, so theirs is the PONG time).
idle MiB: peak RSS of hv9host with the plug-in loaded and not connected, on
  the same platform (under Xvfb this includes the GL stack Qt's xcb platform
  loads for the host's window).
CPU s, RSS MiB (peak, VmHWM), ticks (hv9host's 10 ms timer, worst and 99th
  percentile gap during the flood): the ${big}-message run, taken after every
  line was shown. join s: JOIN to the answer to a PING after the 10,000-nick
  names reply, best of the runs. Ratios: shown and join times against the
  faster of irssi and HexChat.
LEGEND

# The plug-in's targets, checked on the Xvfb row (the offscreen row when that is all there is).
target_row=
for client in xvfb offscreen; do
    if [ -z "$target_row" ] && [ -n "${wall[$client,$big]:-}" ]; then target_row=$client; fi
done
check() { # check <what> <value> <limit> <unit>
    if [ -z "$2" ] || [ "$2" = - ]; then echo "$1: n/a"; return; fi
    awk -v w="$1" -v v="$2" -v l="$3" -v u="$4" \
        'BEGIN {printf "%s %s%s (limit %s%s): %s\n", w, v, u, l, u, (v + 0 <= l + 0) ? "met" : "MISSED"}'
}
if [ -n "$target_row" ]; then
    echo "Targets, $(label "$target_row"):"
    ratio_big=$(ratio "${shown[$target_row,$big]:-}" "${ref[$big]}")
    ratio_join=$(ratio "${join[$target_row]:-}" "$ref_join")
    small=${sizes[0]}
    if [ "$small" != "$big" ]; then
        ratio_small=$(ratio "${shown[$target_row,$small]:-}" "${ref[$small]}")
        echo "  $(check "$((small / 1000))k shown vs peers" "${ratio_small%x}" 1.0 x)"
    fi
    echo "  $(check "$((big / 1000))k shown vs peers" "${ratio_big%x}" 0.8 x)"
    echo "  $(check "10k-nick join vs peers" "${ratio_join%x}" 2 x)"
    echo "  $(check "worst tick gap" "${tickw[$target_row]:-}" 50 " ms")"
    if [ "$target_row" = xvfb ]; then
        echo "  $(check "peak RSS" "${rss[$target_row]:-}" 120 " MiB")"
        if [ -n "${rss[xvfb]:-}" ] && [ "${idle[xvfb]:--}" != - ]; then
            echo "  peak RSS above the idle host: $((rss[xvfb] - idle[xvfb])) MiB (idle host ${idle[xvfb]} MiB)"
        fi
    fi
fi
# What the logs of conversations cost: shown time with them against without.
for client in xvfb offscreen; do
    on=${shown[$client,$big]:-} off=${shown[$client-nolog,$big]:-}
    [ -n "$on" ] && [ -n "$off" ] || continue
    cost=$(ratio "$on" "$off")
    echo "  $(check "$(label "$client"): ${big} messages with logs vs without" "${cost%x}" 1.1 x)"
done
print_notes "${clients[@]}"
exit 0
