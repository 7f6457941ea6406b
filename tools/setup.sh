# Shared set-up for ./run and ./test: installs what is missing, fetches the
# 32-bit Communi libraries and builds. Meant to be sourced.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
SYSROOT32="$BUILD/i386-sysroot"

PACKAGES_64=(build-essential cmake pkg-config qtbase5-dev libcanberra-dev
    qtkeychain-qt5-dev libsecret-1-0 libcommuni-dev ngircd openssl gnome-keyring dbus xvfb xauth
    inspircd znc anope tzdata libsqlite3-dev)
PACKAGES_32=(g++-multilib qtbase5-dev:i386 libcanberra-dev:i386
    qtkeychain-qt5-dev:i386 libsecret-1-0:i386 libssl3:i386 libsqlite3-dev:i386)
COMMUNI_32=(libirccore3:i386 libircmodel3:i386 libircutil3:i386 libcommuni-dev:i386)
# fuzz/run.sh: clang with its sanitizer and libFuzzer runtimes, llvm-symbolizer for the stacks.
PACKAGES_FUZZ=(clang libclang-rt-dev llvm)

log() { printf '== %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
    done
}

APT_UPDATED=
apt_update_once() {
    [ -n "$APT_UPDATED" ] && return 0
    as_root apt-get update -qq
    APT_UPDATED=1
}

# install_missing PACKAGE...: installs those not installed yet; fails as apt-get does.
install_missing() {
    local missing
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    log "installing: $(echo $missing)"
    apt_update_once
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

ensure_packages() {
    local want=("${PACKAGES_64[@]}")
    if [ "${1:-}" = with32 ]; then
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            log "adding the i386 architecture"
            as_root dpkg --add-architecture i386
            APT_UPDATED=
        fi
        want+=("${PACKAGES_32[@]}")
    fi
    install_missing "${want[@]}"
}

ensure_fuzz_packages() {
    install_missing "${PACKAGES_FUZZ[@]}"
}

# Communi's i386 packages would replace the amd64 ones, so they are unpacked
# into the build tree instead of installed.
ensure_communi32() {
    [ -e "$SYSROOT32/usr/lib/i386-linux-gnu/libIrcCore.so" ] && return 0
    log "unpacking 32-bit Communi into $SYSROOT32"
    local debs="$BUILD/i386-debs"
    rm -rf "$debs" && mkdir -p "$debs" "$SYSROOT32"
    apt_update_once
    (cd "$debs" && apt-get download -qq "${COMMUNI_32[@]}" 2>/dev/null) || \
        (apt_update_once; cd "$debs" && apt-get download -qq "${COMMUNI_32[@]}")
    local deb
    for deb in "$debs"/*.deb; do dpkg -x "$deb" "$SYSROOT32"; done
}

build_tree() { # build_tree 64|32|asan|fuzz [TARGET...]
    local bits=$1 dir="$BUILD/$1"
    shift
    local args=(-S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo) what="$bits-bit" only=()
    if [ "$bits" = 32 ]; then
        args+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i386.cmake" -DCOMMUNI_ROOT="$SYSROOT32")
    elif [ "$bits" = asan ]; then
        args+=(-DTELLRIN_SANITIZE=ON) what="64-bit ASan/UBSan"
    elif [ "$bits" = fuzz ]; then
        args+=(-DCMAKE_CXX_COMPILER=clang++ -DTELLRIN_FUZZ=ON) what="64-bit clang fuzz"
    fi
    # Rebuilds of several trees (64, 32, asan) share what ccache kept, when it is there.
    command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    [ $# -gt 0 ] && only=(--target "$@")
    log "building the $what tree"
    cmake "${args[@]}" >"$BUILD/cmake-$bits.log" 2>&1 || { cat "$BUILD/cmake-$bits.log"; return 1; }
    if ! cmake --build "$dir" -j"$(nproc)" "${only[@]}" >"$BUILD/build-$bits.log" 2>&1; then
        grep -E -B2 -A6 'error|Error' "$BUILD/build-$bits.log" | head -120
        return 1
    fi
}
