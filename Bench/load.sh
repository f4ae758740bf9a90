#!/usr/bin/env bash
# Load on the listener next to a plain web server: wrk with 64 keep-alive connections for 10 seconds posts one
# result per request to quorvex-serve ("tests/results"), then the same load goes to nginx answering an empty 200
# on another loopback port. Prints both request rates and their ratio, and checks that quorvex-serve took in
# every result it answered. Target: at least half of nginx's rate.
#
#   Bench/load.sh            # uses build/release (scripts/run builds it)
#   QUORVEX_SERVE=path/to/quorvex-serve DURATION=5s Bench/load.sh
#
# wrk and nginx come from scripts/bootstrap; this script installs nothing. nginx runs as the current user from a
# generated configuration in a temporary directory that also holds its pid file, logs and temporary files.
# Exit status: 0 target met and nothing lost, 1 results lost or a server failed, 2 below target.
set -euo pipefail
cd "$(dirname "$0")/.."

serve=${QUORVEX_SERVE:-build/release/Hosts/Console/quorvex-serve}
duration=${DURATION:-10s}
connections=64
threads=${WRK_THREADS:-4}
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "load.sh: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
[ -x "$serve" ] || { echo "load.sh: $serve is not built (scripts/run builds the release preset)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-load.XXXXXX")
serve_pid=""
nginx_up=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
  [ -n "$nginx_up" ] && nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" -s stop \
    2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '[{"resulttype":"Passed","testname":"TestLoad","fixturename":"TLoadTests","duration":1,' ..
  '"unitname":"LoadTests","classname":"TLoadTests","methodname":"TestLoad","path":"LoadTests.TLoadTests",' ..
  '"linenumber":12,"exceptionmessage":"","status":""}]'
LUA

# wrk's summary: "<n> requests in ...", "Requests/sec: <r>", and any failures.
run_wrk() { # url output
  wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$work/post.lua" "$1" >"$2"
}
requests_of() { awk '/ requests in /{print $1}' "$1"; }
rate_of() { awk '/^Requests\/sec:/{print $2}' "$1"; }
failures_of() { awk '/Non-2xx or 3xx responses:/{n+=$NF} /Socket errors:/{gsub(",","");n+=$4+$6+$8+$10} END{print n+0}' "$1"; }

# --- quorvex-serve
XDG_CONFIG_HOME="$work/config" "$serve" --quiet --ports 18400-18439 --host 127.0.0.1 "$work/client" \
  >"$work/serve.out" 2>&1 &
serve_pid=$!
port=""
for _ in $(seq 100); do
  port=$(awk -F': ' '/^Listening on port:/{print $2}' "$work/serve.out")
  [ -n "$port" ] && break
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "load.sh: quorvex-serve did not start:" >&2; cat "$work/serve.out" >&2; exit 1; }
echo "quorvex-serve on 127.0.0.1:$port"
run_wrk "http://127.0.0.1:$port/tests/results" "$work/wrk-serve.out"
kill -INT "$serve_pid"
wait "$serve_pid" || true
serve_pid=""
received=$(sed -n 's/.*; \([0-9][0-9]*\) results received.*/\1/p' "$work/serve.out")

# --- nginx
mkdir -p "$work/nginx"
nginx_port=""
for candidate in $(seq 18440 18459); do
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$candidate;
    location / { return 200; }
  }
}
CONF
  if nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>>"$work/nginx/start.log"; then
    nginx_port=$candidate
    nginx_up=1
    break
  fi
done
[ -n "$nginx_port" ] || { echo "load.sh: nginx did not start:" >&2; cat "$work/nginx/start.log" >&2; exit 1; }
echo "nginx on 127.0.0.1:$nginx_port"
run_wrk "http://127.0.0.1:$nginx_port/tests/results" "$work/wrk-nginx.out"

# --- figures
serve_requests=$(requests_of "$work/wrk-serve.out")
serve_rate=$(rate_of "$work/wrk-serve.out")
serve_failures=$(failures_of "$work/wrk-serve.out")
nginx_rate=$(rate_of "$work/wrk-nginx.out")
nginx_failures=$(failures_of "$work/wrk-nginx.out")
ratio=$(awk -v a="$serve_rate" -v b="$nginx_rate" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')

echo
echo "wrk: $connections keep-alive connections, $threads threads, $duration, one result per POST"
printf '%-14s %12s req/s  (%s requests, %s failed)\n' quorvex-serve "$serve_rate" "$serve_requests" "$serve_failures"
printf '%-14s %12s req/s  (%s failed)\n' nginx "$nginx_rate" "$nginx_failures"
echo "ratio quorvex-serve / nginx: $ratio (target: at least 0.50)"
echo "results received by quorvex-serve: ${received:-none} of $serve_requests answered"
grep -A4 'Latency Distribution' "$work/wrk-serve.out" | sed 's/^/  quorvex-serve /'
grep -A4 'Latency Distribution' "$work/wrk-nginx.out" | sed 's/^/  nginx         /'

status=0
# wrk counts only the answers it read before it stopped, so the server may have taken in a few more.
if [ -z "$received" ] || [ "$serve_failures" -ne 0 ] || [ "$received" -lt "$serve_requests" ] ||
   [ "$received" -gt $((serve_requests + connections)) ]; then
  echo "FAILED: results were lost or refused" >&2
  status=1
elif awk -v r="$ratio" 'BEGIN{exit !(r < 0.5)}'; then
  echo "below target: quorvex-serve reached less than half of nginx's rate" >&2
  status=2
else
  echo "target met"
fi
exit $status
