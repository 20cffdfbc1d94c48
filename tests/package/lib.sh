# Shared by the package tests: checks that say what failed, a private home for the
# unpacked program, and waiting for what it reports.
set -uo pipefail

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # what, expected, actual
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}
expect_contains() {  # what, needle, haystack
  [[ "$3" == *"$2"* ]] || fail "$1: [$2] not in [$3]"
}
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# The package that the build-step test made.
find_deb() {
  local dir=$1
  ls "$dir"/nemla-operator_*.deb 2>/dev/null | head -n1
}

# A private home with its own data, config, cache and runtime folders.
make_home() {
  local home=$1
  mkdir -p "$home"/{home,data,config,cache,runtime}
  chmod 700 "$home/runtime"
}
home_env() {
  local home=$1
  echo HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" NO_AT_BRIDGE=1
}

# Waits until `file` holds a line containing `needle`, or `seconds` pass.
wait_for_line() {
  local file=$1 needle=$2 seconds=$3
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    grep -qF -- "$needle" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Ends a process that this test started, by its id.
stop_pid() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
