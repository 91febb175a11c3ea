# Sourced by the service's bench scripts: start_service starts $service
# over $digits with $threads threads on a free loopback port, its output in
# $work, and waits until it says it is ready; it sets svc_pid, svc_url
# ("http://127.0.0.1:PORT/") and svc_port. The caller's clean-up stops it.
start_service() {
  "$service" --digits "$digits" --listen 127.0.0.1:0 --threads "$threads" >"$work/service.out" 2>"$work/service.err" &
  svc_pid=$!
  for _ in $(seq 1 600); do
    grep -q "listening on" "$work/service.out" 2>/dev/null && break
    kill -0 "$svc_pid" 2>/dev/null || { cat "$work/service.err" >&2; exit 1; }
    sleep 0.1
  done
  svc_url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/service.out")
  svc_port=$(sed -n 's/.*listening on http:[^ ]*:\([0-9]*\)\/.*/\1/p' "$work/service.out")
}
