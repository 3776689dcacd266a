# shellcheck shell=bash
# Helpers shared by the benchmark scripts; source it (bash).
#
#   bench_random_file BYTES FALLBACK_DIR PREFIX
#       Creates a file of BYTES random bytes, on tmpfs when it has room (so that the programs read
#       from memory and only their work is timed), else in FALLBACK_DIR, and brings it into the
#       page cache. Sets bench_file and bench_dir; the file is removed when the script exits.
#   nanoseconds COMMAND...
#       Runs the command once with its output discarded and prints its wall time in nanoseconds.
#   bench_install PACKAGE...
#       Installs the Debian packages with apt-get (through sudo when not root); nothing when
#       none is given.
#   bench_nginx DIR WWW [SERVER_LINES]
#       Starts nginx (installed by the caller) in the background on a free port of 127.0.0.1,
#       serving the folder WWW, with its configuration, pid file, logs and temporary files in
#       DIR; SERVER_LINES go into its server block. Sets nginx_port and nginx_pid; the caller
#       stops it (kill "$nginx_pid").

bench_random_file() {
  local bytes="$1" fallback="$2" prefix="$3" avail_kb
  avail_kb=$(df --output=avail -k /dev/shm 2>/dev/null | tail -1 || echo 0)
  if [ "${avail_kb:-0}" -gt $(( bytes / 1024 + 262144 )) ]; then
    bench_dir=/dev/shm
  else
    bench_dir="$fallback"
  fi
  bench_file="$(mktemp "$bench_dir/$prefix.XXXXXX")"
  trap 'rm -f "$bench_file"' EXIT
  head -c "$bytes" /dev/urandom > "$bench_file"
  cat "$bench_file" > /dev/null  # into the page cache when not on tmpfs
}

nanoseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

bench_install() {
  [ "$#" -gt 0 ] || return 0
  echo "bench: installing $*" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

bench_nginx() {
  local dir="$1" www="$2" extra="${3:-}" bin
  bin="$(command -v nginx || echo /usr/sbin/nginx)"
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $dir;
  proxy_temp_path $dir;
  fastcgi_temp_path $dir;
  uwsgi_temp_path $dir;
  scgi_temp_path $dir;
  server {
    listen 127.0.0.1:$nginx_port;
    root $www;
    $extra
  }
}
CONF
  "$bin" -c "$dir/nginx.conf" -p "$dir" &
  nginx_pid=$!
}
