#!/usr/bin/env bash
# The main job started by root on a fresh machine, on a small fixture tree
# (the tree's run.sh and common.sh, one daemon of a few lines and one that
# owns a bus name a while after it starts): with the var folder absent, made
# by root and made by the test user it builds (its log beside the build
# folder), runs the daemons, counts the second up only once it owns its name
# and the third only once its property holds the value asked for,
# and stops on SIGTERM with exit 0; a build that fails stops it with the end
# of the log, non-zero, before anything starts. Needs root; every var folder
# is a temporary one.
set -uo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
user=${UJO_USER:-ujotest}
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 1; }
id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
work=$(mktemp -d "${TMPDIR:-/tmp}/mainjobfresh.XXXXXX")
chmod 0755 "$work"
# The main job's run folders (kept for a user when it stops) go in here.
mkdir -m 1777 "$work/tmp"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED ($1): $2"
  echo "--- the main job said:"
  cat "$3"
  failures=$((failures + 1))
}

# A tree of its own: the scripts under test, one daemon, no packages.
fixture() {  # DIR DAEMON_SOURCE
  local tree=$1
  mkdir -p "$tree/scripts" "$tree/port/testbus" "$tree/device/rootfs/system/etc" "$tree/device/rootfs/system/bin"
  cp "$src/scripts/run.sh" "$src/scripts/common.sh" "$tree/scripts/"
  cp "$src/port/testbus/system-bus.conf.in" "$tree/port/testbus/"
  cp "$src/device/filter_bank_prototype.py" "$tree/device/"
  echo '{}' >"$tree/device/rootfs/system/etc/fixture.json"
  : >"$tree/scripts/packages.txt"
  printf '%s\n' "$OWNER" >"$tree/device/rootfs/system/bin/owner.py"
  printf '%s\n' "$SETTER" >"$tree/device/rootfs/system/bin/setter.sh"
  {
    echo 'fixture  | fixtured | - | line:serving | TERM | $BUILD/fixtured | -'
    echo "busowner | -        | - | dbus:$NAME  | TERM | /usr/bin/python3 \$PORT_ROOT/system/bin/owner.py | -"
    echo "setter   | -        | - | property:$PROPERTY=UP | TERM | /bin/sh \$PORT_ROOT/system/bin/setter.sh \$PORT_ROOT | -"
  } >"$tree/scripts/daemons.list"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(fixture C)\nadd_executable(fixtured fixtured.c)\n' \
    >"$tree/CMakeLists.txt"
  printf '%s\n' "$2" >"$tree/fixtured.c"
  chmod -R a+rX "$tree"
}

# A bus name the second daemon takes two seconds after it starts (so that a
# readiness taken from the start, not from the name, shows).
readonly NAME=org.ujo.MainJobFixture
readonly OWNER="import dbus, dbus.mainloop.glib, time
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
time.sleep(2)
import dbus.service
name = dbus.service.BusName('$NAME', bus)
print('owned', flush=True)
GLib.MainLoop().run()"

# A system property the third daemon sets to DOWN at once and to UP two
# seconds later (a readiness that only looks for the property shows).
readonly PROPERTY=org.ujo.fixture.STATE
readonly SETTER="trap 'exit 0' TERM
mkdir -p \"\$1/data/property\"
printf DOWN >\"\$1/data/property/$PROPERTY\"
sleep 2
printf UP >\"\$1/data/property/$PROPERTY\"
while :; do sleep 0.1; done"

readonly DAEMON='#include <signal.h>
#include <stdio.h>
#include <unistd.h>
static volatile sig_atomic_t stop;
static void onTerm(int s) { (void)s; stop = 1; }
int main(void) {
    signal(SIGTERM, onTerm);
    printf("serving\n");
    fflush(stdout);
    while (!stop) pause();
    return 0;
}'

# Runs the main job as root with UJO_VAR=VAR until its daemons are up, then
# SIGTERM; sets `code` to its exit status (-1 when it hung) and `owned` to
# whether the bus name had its owner when the job called its daemon ready,
# `property` to the property's value once the job called every daemon ready.
run_job() {  # TREE VAR OUT
  # Only the fixture's own folders: a build folder given to the calling test
  # command must not be taken (and emptied) for the fixture's build.
  env -u UJO_BUILD_DIR -u UJO_BUILT_DIR -u UJO_ONLY -u PORT_ROOT \
    TMPDIR="$work/tmp" UJO_VAR=$2 UJO_JOBS=2 UJO_READY_SECONDS=30 bash "$1/scripts/run.sh" >"$3" 2>&1 </dev/null &
  local job=$! t address root
  owned=no property=
  for ((t = 0; t < 1200; t++)); do
    grep -q '^running under PORT_ROOT=' "$3" 2>/dev/null && break
    kill -0 "$job" 2>/dev/null || break
    sleep 0.1
  done
  address=$(sed -n 's/^system bus: ready (\(.*\))$/\1/p' "$3")
  if [ -n "$address" ] && grep -q '^busowner: ready' "$3" &&
     runuser -u "$user" -- busctl --address="$address" call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
       NameHasOwner s "$NAME" 2>/dev/null | grep -qx 'b true'; then
    owned=yes
  fi
  root=$(sed -n 's/^running under PORT_ROOT=\([^;]*\);.*$/\1/p' "$3")
  [ -z "$root" ] || property=$(cat "$root/data/property/$PROPERTY" 2>/dev/null)
  kill -TERM "$job" 2>/dev/null
  for ((t = 0; t < 300; t++)); do kill -0 "$job" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$job" 2>/dev/null; then
    kill -KILL "$job"
    wait "$job" 2>/dev/null
    code=-1
    return
  fi
  wait "$job"
  code=$?
}

tree="$work/tree"
fixture "$tree" "$DAEMON"
for kind in absent root user; do
  var="$work/var-$kind" out="$work/out-$kind"
  case $kind in
    root) mkdir -m 0755 "$var" ;;
    user) mkdir "$var" && chown "$user" "$var" ;;
  esac
  run_job "$tree" "$var" "$out"
  [ "$code" = 0 ] || fail "$kind" "exit status $code" "$out"
  grep -qx 'fixture: stopped (exit 0)' "$out" || fail "$kind" "the daemon did not run and stop" "$out"
  [ "$owned" = yes ] || fail "$kind" "the bus-name daemon was called ready before it owned $NAME" "$out"
  [ "$property" = UP ] || fail "$kind" "the property daemon was called ready with $PROPERTY \"$property\"" "$out"
  [ "$(stat -c %U "$var/build-release.log" 2>/dev/null)" = "$user" ] &&
    grep -q fixtured "$var/build-release.log" || fail "$kind" "no build log beside the build folder" "$out"
done

# A build that fails: the end of its log, a non-zero status, nothing started.
broken="$work/broken" out="$work/out-broken"
fixture "$broken" 'int main(void) { return undeclared_in_fixture; }'
run_job "$broken" "$work/var-broken" "$out"
[ "$code" != 0 ] && [ "$code" != -1 ] || fail broken "exit status $code" "$out"
grep -q 'build failed; the end of' "$out" && grep -q undeclared_in_fixture "$out" ||
  fail broken "the end of the build log was not shown" "$out"
! grep -qE '^(system bus|fixture):' "$out" || fail broken "something started after the failed build" "$out"

if [ "$failures" = 0 ]; then echo passed; else exit 1; fi
