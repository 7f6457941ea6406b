#!/bin/bash
# Runs a command against a throw-away, unlocked keyring on a private D-Bus
# session bus, so that a test never reads or changes the keyring of the person
# or machine running it:
#
#   with-keyring.sh COMMAND [ARG...]
#
# HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR point into a
# temporary folder for the command's lifetime; the folder and the keyring
# daemon are removed afterwards. The exit status is the command's.
#
# With WITH_KEYRING_NO_COLLECTION=1 the secret service runs but has no
# keyring to keep anything in (no login keyring, none unlocked) and nothing
# can ask the user to make one (the bus starts no prompter): it answers, but
# saves nothing. PRIVATE_KEYRING is then "no-collection".
#
# Needs at run time: dbus-daemon (dbus-run-session), dbus-bin (dbus-send),
# gnome-keyring, and libsecret-1-0 for the program under test.
set -u

name=with-keyring.sh
# Stopped from outside (a time-out, ^C): still leave through the clean-up.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

bus_call() {
  dbus-send --session --print-reply "$@" 2>/dev/null
}

# The secret service is up and its default collection (the login keyring,
# created unlocked with an empty password) exists.
keyring_ready() {
  bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets \
    | grep -q 'boolean true' || return 1
  bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.ReadAlias string:default \
    | grep -q '/collection/'
}

# The secret service is up (without a collection).
service_ready() {
  bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets \
    | grep -q 'boolean true'
}

inside_session() {
  local out="$XDG_RUNTIME_DIR/keyring-daemon.out"
  local err="$XDG_RUNTIME_DIR/keyring-daemon.err"
  local ready=keyring_ready
  if [ "${WITH_KEYRING_NO_COLLECTION-}" = 1 ]; then
    gnome-keyring-daemon --foreground --components=secrets </dev/null >"$out" 2>"$err" &
    ready=service_ready
  else
    # An empty line is the empty password that creates and unlocks the keyring.
    echo "" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$out" 2>"$err" &
  fi
  daemon=$!
  trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null' EXIT

  local tries=0
  until "$ready"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
      echo "$name: the keyring daemon did not come up" >&2
      cat "$out" "$err" >&2
      return 1
    fi
    sleep 0.05
  done

  # Tells the command that it runs on a keyring of its own.
  if [ "${WITH_KEYRING_NO_COLLECTION-}" = 1 ]; then
    export PRIVATE_KEYRING=no-collection
  else
    export PRIVATE_KEYRING=1
  fi

  # Whatever the daemon announces (NAME=value lines) belongs to the command.
  local line
  while IFS= read -r line; do
    if [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
      export "$line"
    fi
  done <"$out"

  "$@"
}

if [ "${1-}" = "--inside-session" ]; then
  shift
  inside_session "$@"
  exit $?
fi

if [ $# -eq 0 ]; then
  echo "usage: $name COMMAND [ARG...]" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/with-keyring.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/.local/share" "$scratch/home/.config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_RUNTIME_DIR="$scratch/runtime"

if [ "${WITH_KEYRING_NO_COLLECTION-}" = 1 ]; then
  # A session bus that starts no service on demand: no prompter either.
  cat >"$scratch/bus.conf" <<END
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
END
  dbus-run-session --config-file="$scratch/bus.conf" -- bash "${BASH_SOURCE[0]}" --inside-session "$@"
else
  dbus-run-session -- bash "${BASH_SOURCE[0]}" --inside-session "$@"
fi
