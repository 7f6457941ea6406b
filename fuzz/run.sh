#!/usr/bin/env bash
# Builds the libFuzzer targets (build/fuzz, clang with ASan and UBSan) and runs
# each for SECONDS (default 60) on a copy of its seed corpus fuzz/corpus/<target>.
# Fails when a target finds a crash, a sanitizer report, a broken invariant, a
# leak or a hang; the input that did it is kept in build/fuzz/findings/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
source "$(dirname "$0")/../tools/setup.sh"

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_server_input fuzz_html fuzz_command_line)

ensure_packages
ensure_fuzz_packages
mkdir -p "$BUILD"
build_tree fuzz "${targets[@]}"

dir="$BUILD/fuzz"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tools/lsan.supp:print_suppressions=0"
symbolizer=$(command -v llvm-symbolizer || ls /usr/bin/llvm-symbolizer-* 2>/dev/null | head -1 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

passed=0 failed=0
for target in "${targets[@]}"; do
    work="$dir/work/$target"
    rm -rf "$work" && mkdir -p "$work/corpus" "$dir/findings"
    cp "$ROOT/fuzz/corpus/$target/"* "$work/corpus/"
    args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=1
          -artifact_prefix="$dir/findings/$target-" -print_final_stats=1)
    case $target in
        # These keep one connected session across inputs, so the heap grows
        # from input to input: leaks are checked once, at exit, not per input.
        fuzz_server_input | fuzz_command_line) args+=(-detect_leaks=0 -dict="$ROOT/fuzz/irc.dict") ;;
    esac
    log "fuzzing $target for ${seconds}s"
    status=0
    "$dir/fuzz/$target" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "$target: ${runs:-?} inputs in ${seconds}s, no finding"
    else
        failed=$((failed + 1))
        grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse)|^\s+NEW_FUNC' "$work/log" | tail -60
        echo "$target: FINDING after ${runs:-?} inputs (exit $status); input kept in $dir/findings/"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
