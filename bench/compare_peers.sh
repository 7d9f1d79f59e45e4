#!/usr/bin/env bash
# Runs the same load scenarios against this server and against Debian's
# ngircd and inspircd in one run, each on loopback with a configuration of
# our own, and prints one table: figure | inspircd | ngircd | loquorium |
# ratio of loquorium to the better peer. It prints figures; it asserts
# nothing and is run by no test.
#
#   bench/compare_peers.sh [--quick] [--build DIR] [--peers LIST] [--client-threads N]
#
# --quick       smaller sizes (a few minutes in all) instead of the full ones
# --build DIR   the build folder with bench/irc_load_bench (default build/normal)
# --peers LIST  which peers, comma-separated (default inspircd,ngircd)
# --client-threads N  passed to irc_load_bench
#
# The peers are installed with apt-get when missing, with a policy-rc.d that
# keeps their services from starting. Each peer is started afresh for every
# scenario, as its own process on a free 127.0.0.1 port with the
# configuration written below (no ident, no DNS, no connection throttles or
# per-address limits, no flood penalties, long ping intervals), and stopped by
# its process id: SIGTERM, then SIGKILL after 10 s. This server is started by
# irc_load_bench itself on a temporary registry whose values lift the same
# limits (see irc_load_bench --help). Everything started here is stopped, and
# the temporary folder removed, on any exit, Ctrl-C included.
set -uo pipefail

cd "$(dirname "$0")/.."

quick=0
build=build/normal
peers=inspircd,ngircd
threads=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --build) build=$2; shift ;;
    --peers) peers=$2; shift ;;
    --client-threads) threads=(--client-threads "$2"); shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

load_bench=$build/bench/irc_load_bench
frame_bench=$build/bench/frame_bench
server_exe=$build/loquorium
for tool in "$load_bench" "$frame_bench" "$server_exe"; do
  if [ ! -x "$tool" ]; then
    echo "$tool is missing: cmake --build $build --target loquorium irc_load_bench frame_bench" >&2
    exit 1
  fi
done

# ---- sizes ----
if [ $quick = 1 ]; then
  register=500 idle_small=1000 idle_large=5000 members=200 senders=10 lines=100 pairs=100
  abusers=300 abuse_seconds=5 settle=10 frame_seconds=1 phase_timeout=60
else
  register=2000 idle_small=5000 idle_large=50000 members=500 senders=10 lines=200 pairs=200
  abusers=2000 abuse_seconds=20 settle=60 frame_seconds=2 phase_timeout=120
fi
paced_rate=50

# The peers and the generator need a descriptor per client: raise the limit
# as far as this process may (the hard limit only with the privilege to).
want_files=$(( idle_large + 1000 ))
nr_open=$(cat /proc/sys/fs/nr_open 2>/dev/null || echo 1048576)
[ "$want_files" -gt "$nr_open" ] && want_files=$nr_open
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$want_files" ]; then
  ulimit -Hn "$want_files" 2>/dev/null || true
fi
ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
file_limit=$(ulimit -n)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

work=$(mktemp -d /tmp/compare_peers.XXXXXX)
export TMPDIR=$work
# The whole run measures one build, even if the tree is rebuilt meanwhile.
mkdir "$work/bin"
cp "$load_bench" "$frame_bench" "$server_exe" "$work/bin/"
load_bench=$work/bin/irc_load_bench
frame_bench=$work/bin/frame_bench
server_exe=$work/bin/loquorium
peer_pid=
child_pid=
cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$child_pid" ] && stop_pid "$child_pid"
  [ -n "$peer_pid" ] && stop_pid "$peer_pid"
  rm -rf "$work"
}
# The trap may run inside a redirected call: fd 3 keeps the real stderr.
exec 3>&2
trap cleanup EXIT
trap 'echo "compare_peers: interrupted; stopping what it started" >&3; exit 130' INT TERM HUP

# Stops one process we started: SIGTERM, then SIGKILL after 10 s.
stop_pid() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$pid" = "$peer_pid" ] && peer_pid=
  [ "$pid" = "$child_pid" ] && child_pid=
  return 0
}

# ---- installing the peers ----

# The daemons an install started despite the policy (or a package that came
# without one): stopped through systemd where it runs, else by the process
# ids that were not there before the install and that run the package's
# binary.
stop_package_daemons() {
  local before=$1 name pid
  shift
  for name in "$@"; do
    if [ -d /run/systemd/system ]; then
      "${as_root[@]}" systemctl stop "$name" 2>/dev/null
      "${as_root[@]}" systemctl disable "$name" 2>/dev/null
    fi
    for pid in $(pgrep -x "$name"); do
      case " $before " in *" $pid "*) continue ;; esac
      [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "/usr/sbin/$name" ] || continue
      echo "stopping the $name the install started (pid $pid)"
      "${as_root[@]}" kill -TERM "$pid" 2>/dev/null
    done
  done
}

install_peers() {
  local missing=() name policy=/usr/sbin/policy-rc.d own_policy=0 before
  IFS=, read -ra wanted <<< "$peers"
  for name in "${wanted[@]}"; do
    [ -x "/usr/sbin/$name" ] || missing+=("$name")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing ${missing[*]} ..."
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Written by compare_peers.sh for the time of an install.\nexit 101\n' |
      "${as_root[@]}" tee "$policy" >/dev/null && "${as_root[@]}" chmod 755 "$policy" && own_policy=1
  fi
  before=$(pgrep -x 'ngircd|inspircd' | tr '\n' ' ')
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >"$work/apt.log" 2>&1; then
    "${as_root[@]}" apt-get update -q >>"$work/apt.log" 2>&1
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >>"$work/apt.log" 2>&1 ||
      { tail -5 "$work/apt.log"; echo "could not install ${missing[*]}" >&2; }
  fi
  [ $own_policy = 1 ] && "${as_root[@]}" rm -f "$policy"
  stop_package_daemons "$before" "${missing[@]}"
}

# ---- the peers ----

is_listening() {
  local hex
  hex=$(printf ':%04X ' "$1")
  awk -v p="$hex" '$4 == "0A" && index($2 " ", p) { found = 1 } END { exit !found }' /proc/net/tcp
}

free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 10000 ))
    grep -qi "$(printf ':%04X ' "$port")" /proc/net/tcp || { echo "$port"; return; }
  done
}

# Writes the peer's configuration into its folder and starts it; sets
# peer_pid and peer_port, or returns 1 with the end of its log.
start_peer() {
  local name=$1 dir
  dir=$(mktemp -d "$work/$name.XXXXXX")
  chmod 755 "$dir"
  peer_port=$(free_port)
  case "$name" in
    inspircd)
      # One connect class for everyone, with every per-address, flood and
      # size limit raised; no modules beyond the core, so no ident; no
      # hostname lookups.
      cat > "$dir/inspircd.conf" <<EOF
<server name="irc.inspircd.bench" description="benchmark" network="bench">
<admin name="bench" nick="bench" email="bench@localhost">
<bind address="127.0.0.1" port="$peer_port" type="clients">
<connect name="bench" allow="*" timeout="120" pingfreq="600"
         hardsendq="1M" softsendq="1M" recvq="64K"
         threshold="100000000" commandrate="100000000" fakelag="no"
         localmax="1000000" globalmax="1000000" maxconnwarn="no" limit="1000000"
         resolvehostnames="no" useident="no" maxchans="100">
<performance softlimit="$file_limit" somaxconn="4096" clonesonconnect="no" netbuffersize="65536">
<pid file="$dir/inspircd.pid">
EOF
      (cd "$dir" && exec /usr/sbin/inspircd --nofork --runasroot --nolog --config "$dir/inspircd.conf") \
        >"$dir/log" 2>&1 &
      ;;
    ngircd)
      mkdir -p "$dir/conf.d"
      cat > "$dir/ngircd.conf" <<EOF
[Global]
Name = irc.ngircd.bench
Info = benchmark
AdminInfo1 = bench
AdminInfo2 = loopback
AdminEMail = bench@localhost
Listen = 127.0.0.1
Ports = $peer_port
MotdPhrase = bench
[Limits]
MaxConnections = 0
MaxConnectionsIP = 0
MaxJoins = 0
MaxPenaltyTime = 0
PingTimeout = 600
PongTimeout = 600
[Options]
DNS = no
Ident = no
PAM = no
IncludeDir = $dir/conf.d
EOF
      (cd "$dir" && exec /usr/sbin/ngircd -n -f "$dir/ngircd.conf") >"$dir/log" 2>&1 &
      ;;
  esac
  peer_pid=$!
  local i
  for i in $(seq 300); do
    is_listening "$peer_port" && return 0
    kill -0 "$peer_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name did not start listening:" >&2
  tail -5 "$dir/log" >&2
  stop_pid "$peer_pid"
  return 1
}

# ---- running the scenarios ----

declare -A R
# Runs a command under a time bound in the background and waits for it, so
# that Ctrl-C reaches the trap at once (a foreground timeout would sit in a
# process group of its own); its id is in child_pid for the cleanup.
bounded() {
  local bound=$1 rc
  shift
  timeout -k 10 "$bound" "$@" &
  child_pid=$!
  wait "$child_pid"
  rc=$?
  child_pid=
  return $rc
}

# run_bench SERVER TAG SECONDS ARGS...: one irc_load_bench run against SERVER
# (a fresh peer, or loquorium started by the bench), its RESULT lines kept
# under SERVER:TAG:name.
run_bench() {
  local server=$1 tag=$2 bound=$3 out rc tag_ name value
  shift 3
  out=$work/$server.$tag.out
  if [ "$server" = loquorium ]; then
    bounded "$bound" "$load_bench" "${threads[@]}" --timeout "$phase_timeout" --exe "$server_exe" "$@" >"$out" 2>&1
    rc=$?
  else
    start_peer "$server" || { R[$server:$tag:note]=no-start; return; }
    bounded "$bound" "$load_bench" "${threads[@]}" --timeout "$phase_timeout" \
      --port "$peer_port" --pid "$peer_pid" "$@" >"$out" 2>&1
    rc=$?
    kill -0 "$peer_pid" 2>/dev/null || R[$server:$tag:note]=died
    stop_pid "$peer_pid"
  fi
  [ $rc -ne 0 ] && [ -z "${R[$server:$tag:note]:-}" ] && R[$server:$tag:note]=failed
  while read -r tag_ name value; do
    [ "$tag_" = RESULT ] || continue
    R[$server:$tag:$name]=$value
    case "$name" in
      *_note) R[$server:$tag:note]=$value ;;
      server_gone) R[$server:$tag:note]=${R[$server:$tag:note]:-server-gone} ;;
    esac
  done < "$out"
  grep -v '^RESULT' "$out" | sed "s/^/  [$server $tag] /"
}

IFS=, read -ra peer_list <<< "$peers"
servers=("${peer_list[@]}" loquorium)
install_peers
for name in "${peer_list[@]}"; do
  [ -x "/usr/sbin/$name" ] || { echo "$name is not installed: its column stays empty" >&2; }
done

echo "compare_peers: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), open-file limit $file_limit"
started=$(date +%s)
common=(--members "$members" --senders "$senders" --lines "$lines" --pairs "$pairs")
for server in "${servers[@]}"; do
  [ "$server" = loquorium ] || [ -x "/usr/sbin/$server" ] || continue
  echo "== $server"
  # Registrations in flight at a time where only what follows them is
  # measured: ngircd listens with a backlog of 10, and connections beyond it
  # wait for SYN retries (seconds each), while inspircd completes
  # registrations once a second, so that it wants many at a time.
  window=2000
  [ "$server" = ngircd ] && window=8
  run_bench "$server" register 300 --scenario register --register "$register"
  run_bench "$server" idle_small 300 --scenario idle --window "$window" --idle "$idle_small"
  run_bench "$server" idle_large 600 --scenario idle --window "$window" --idle "$idle_large"
  run_bench "$server" fanout 300 --scenario fanout --window "$window" "${common[@]}"
  run_bench "$server" paced 300 --scenario paced --window "$window" --paced-rate "$paced_rate" "${common[@]}"
  run_bench "$server" private 300 --scenario private --window "$window" "${common[@]}"
  run_bench "$server" abuse $(( abuse_seconds + settle + 2 * phase_timeout )) --scenario abuse \
    --abusers "$abusers" --abuse-seconds "$abuse_seconds" --settle "$settle"
done
echo "== the generator alone and the frame"
run_bench loquorium ceiling 120 --scenario ceiling --members "$members" --senders "$senders" --lines 2000
frame_out=$work/frame.out
bounded 300 "$frame_bench" "$frame_seconds" "$idle_small" >"$frame_out" 2>&1
sed 's/^/  [frame_bench] /' "$frame_out"
read -r _ frame_lines epoll_lines frame_ratio < <(awk '$1 == "1000" { print; exit }' "$frame_out")

# ---- the table ----

# A cell: the figure, or the note of what stopped it.
cell() {
  local server=$1 tag=$2 name=$3 value note
  value=${R[$server:$tag:$name]:-}
  note=${R[$server:$tag:note]:-}
  if [ -n "$note" ] && [ "$note" != timeout ]; then echo "($note)"; return; fi
  if [ -z "$value" ]; then echo "-"; return; fi
  [ "$note" = timeout ] && value="$value (time-out)"
  echo "$value"
}

# The ratio of loquorium's figure to the better peer's, for higher- or
# lower-is-better figures.
ratio() {
  local better=$1 ours=$2
  shift 2
  awk -v better="$better" -v ours="$ours" -v peers="$*" 'BEGIN {
    n = split(peers, p, " "); best = ""
    for (i = 1; i <= n; i++) {
      if (p[i] !~ /^-?[0-9.]+$/) continue
      if (best == "" || (better == "higher" ? p[i] + 0 > best + 0 : p[i] + 0 < best + 0)) best = p[i]
    }
    if (ours !~ /^-?[0-9.]+$/ || best == "") { print "-"; exit }
    if (best + 0 == 0) { print (ours + 0 == 0 ? "equal" : "-"); exit }
    printf "%.2f\n", ours / best
  }'
}

rows=()
# row LABEL TAG NAME BETTER [SCALE]: one figure of every server; SCALE
# divides it (kB to MB).
row() {
  local label=$1 tag=$2 name=$3 better=$4 scale=${5:-1} server v cells=() numbers=()
  for server in "${servers[@]}"; do
    v=$(cell "$server" "$tag" "$name")
    if [ "$scale" != 1 ] && [[ $v =~ ^-?[0-9.]+$ ]]; then v=$(awk -v v="$v" -v s="$scale" 'BEGIN { printf "%.1f", v / s }'); fi
    cells+=("$v")
    [ "$server" = loquorium ] || numbers+=("${v%% *}")
  done
  local ours=${cells[-1]}
  rows+=("| $label | $(IFS='|'; echo "${cells[*]}" | sed 's/|/ | /g') | $(ratio "$better" "${ours%% *}" "${numbers[@]}") |")
}

reached() { echo "${R[loquorium:$1:$2]:-${R[${peer_list[0]:-}:$1:$2]:-?}}"; }

row "registration of $register clients connecting at once, s (lower is better)" register register_seconds lower
row "  of them registered" register register_clients higher
row "memory per idle registered client, kB, $(reached idle_small idle_clients) clients (lower)" idle_small idle_kb_per_client lower
row "memory per idle registered client, kB, $(reached idle_large idle_clients) clients (lower)" idle_large idle_kb_per_client lower
row "  of them registered" idle_large idle_clients higher
row "room fan-out, $members members, $senders x $lines lines: deliveries/s (higher)" fanout fanout_deliveries_per_s higher
row "  lost lines" fanout fanout_lost lower
row "  duplicated lines" fanout fanout_duplicated lower
row "paced fan-out, $paced_rate lines/s per sender: p99 latency, ms (lower)" paced paced_p99_ms lower
row "  lost lines" paced paced_lost lower
row "private messages, $pairs pairs x $lines lines each way: lines/s (higher)" private private_lines_per_s higher
row "  lost lines" private private_lost lower
row "abuse, $abusers connections at a time for $abuse_seconds s: RSS before, MB" abuse abuse_rss_before_kb lower 1024
row "  RSS at the peak, MB (lower)" abuse abuse_rss_peak_kb lower 1024
row "  RSS ${settle} s after they closed, MB (lower)" abuse abuse_rss_after_kb lower 1024
row "  probe PING round trip p50, ms (lower)" abuse abuse_ping_p50_ms lower
row "  probe PING round trip p99, ms (lower)" abuse abuse_ping_p99_ms lower
row "  probe PINGs unanswered (lower)" abuse abuse_ping_unanswered lower

{
  echo
  echo "| figure | $(IFS='|'; echo "${servers[*]}" | sed 's/|/ | /g') | ratio to the better peer |"
  echo "|---|$(printf -- '---|%.0s' "${servers[@]}")---|"
  printf '%s\n' "${rows[@]}"
  frame_row="| frame echo, 1,000 clients: lines/s (ratio: to the bare epoll loop, $epoll_lines lines/s) |"
  for server in "${peer_list[@]}"; do frame_row+=" - |"; done
  echo "$frame_row ${frame_lines:--} | ${frame_ratio:--} |"
  echo
  echo "generator ceiling: ${R[loquorium:ceiling:ceiling_deliveries_per_s]:-?} deliveries/s through loopback from an" \
    "in-process writer (lost ${R[loquorium:ceiling:ceiling_lost]:-?}); one client thread parses" \
    "${R[loquorium:ceiling:ceiling_parse_lines_per_s]:-?} lines/s in memory"
  echo "run in $(( $(date +%s) - started )) s; load average at the end $(cut -d' ' -f1-3 /proc/loadavg);" \
    "open-file limit $file_limit"
}
exit 0
