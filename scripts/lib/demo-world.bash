# The demo world, shared by scripts/run-demo.sh (the window on this display) and
# scripts/demo-connect-shots.sh (the window under Xvfb, driven to "Connected"). Sourced, not run.
#
#   namespace zelmor-demo-client   the client window (on the display), the local dev service on
#                                  https://localhost/, and, once connected, the bridge and its
#                                  tunnel adapter; the only way out is a veth pair into
#   namespace zelmor-demo-net      "the internet": Debian's v2ray serving three VLESS+TLS servers
#                                  (192.0.2.11-13:443, the dev service's subscription nodes),
#                                  DNS-over-HTTPS responders on 1.1.1.1 and 8.8.8.8, and web
#                                  servers on 203.0.113.80 that also answer the client's internet
#                                  checks (/generate_204) and the bridge's probe (/success.txt).
#
# Certificates: a throwaway authority (tools/testpeers/make-test-pki.sh) signs the servers of the
# demo internet; its certificate is appended to the dev service's CA file, which the demo client
# trusts (ZELMOR_DEV_CA_FILE), and handed to the bridge through SSL_CERT_FILE.
#
# Clean-up (demo_world_down, which the callers run on exit, Ctrl+C and TERM): every program the
# world started ends, both namespaces are deleted (with them the veth pair, the tunnel adapter
# and every route inside) and so is the working directory. After a crash of the script itself
# (SIGKILL, power loss) the next run ends what still runs in the namespaces and deletes them
# first; by hand: `ip netns pids` of each, then `ip netns del zelmor-demo-client;
# ip netns del zelmor-demo-net; rm -rf /etc/netns/zelmor-demo-client`. Nothing outside the
# namespaces is changed, so this machine's network is never affected.
#
# Needs root (namespaces, port 443).

demo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
demo_build=${ZELMOR_DEMO_BUILD_DIR:-$demo_root/build-demo}
demo_ca="$demo_build/dev-service/ca.pem"
demo_client_ns=zelmor-demo-client
demo_net_ns=zelmor-demo-net
demo_uuid=6a1c4a7e-3a2b-4c1d-9e8f-7a6b5c4d3e2f
# The "Pay as you go" account (acc_live) reaches the same servers with a user id of its own.
demo_uuid_live=3d9f0b52-8c61-4e2a-b7d4-1f5e6a7b8c90
demo_servers=(192.0.2.11 192.0.2.12 192.0.2.13)
demo_server_names=(Frankfurt Amsterdam Helsinki)
demo_web=203.0.113.80
# The client side of the veth pair: what the demo internet sees from a program that bypasses
# the tunnel.
demo_client_address=10.201.0.1
demo_pids=()
demo_work=""

# Builds the demo client (which trusts the dev service's CA file), the bridge and the dev
# service into $demo_build; extra arguments are more targets.
demo_build_client() {
  # The CA file is named at build time; the dev service writes a fresh one at every start.
  # ccache may reuse the objects of the main build (scripts/build.sh sets the same).
  export CCACHE_BASEDIR="$demo_root" CCACHE_NOHASHDIR=1
  cmake -S "$demo_root" -B "$demo_build" -G Ninja -DZELMOR_BUILD_TESTS=OFF \
    -DZELMOR_ENV_NAME=development \
    -DZELMOR_API_BASE=https://localhost/api/app/v1/ \
    -DZELMOR_AUTH_CALLBACK=https://localhost/auth/callback \
    -DZELMOR_BOT_USERNAME=halzelmorbot \
    -DZELMOR_ALLOWED_HOSTS=localhost,t.me \
    -DZELMOR_DEV_CA_FILE="$demo_ca" >/dev/null
  cmake --build "$demo_build" --target zelmor_client zelmor-desktop-bridge zelmor-dev-service \
    "$@" -j"$(nproc)"
  "$demo_build/bridge/zelmor-desktop-bridge" --version
}

in_demo_client() { ip netns exec "$demo_client_ns" "$@"; }
in_demo_net() { ip netns exec "$demo_net_ns" "$@"; }

# Whatever still runs in a namespace ends before the namespace goes: the recorded ids are those
# of the shells that started each program, programs the client started (the bridge) end with it,
# and after a crash of the script its programs are still running there.
demo_remove_namespaces() {
  for namespace in "$demo_client_ns" "$demo_net_ns"; do
    for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$namespace" 2>/dev/null || true
  done
  rm -rf "/etc/netns/$demo_client_ns"
}

demo_world_down() {
  for pid in "${demo_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${demo_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  demo_remove_namespaces
  [ -z "$demo_work" ] || rm -rf "$demo_work"
}

# Makes the namespaces, the demo internet and the dev service. Afterwards $demo_work holds
# v2ray.log (with v2ray's access log), peers.log and service.log (whose "pairing code:" line is
# the code to sign in with), and $demo_work/pki/ca.pem is the demo internet's authority.
demo_world_up() {
  demo_work=$(mktemp -d /tmp/zelmor-demo-world-XXXXXX)
  # A crashed earlier run may have left its namespaces.
  demo_remove_namespaces
  ip netns add "$demo_client_ns"
  ip netns add "$demo_net_ns"
  ip -n "$demo_client_ns" link add zdemo-c type veth peer name zdemo-n netns "$demo_net_ns"
  ip -n "$demo_client_ns" link set lo up
  ip -n "$demo_net_ns" link set lo up
  ip -n "$demo_client_ns" addr add "$demo_client_address/24" dev zdemo-c
  ip -n "$demo_net_ns" addr add 10.201.0.2/24 dev zdemo-n
  ip -n "$demo_client_ns" link set zdemo-c up
  ip -n "$demo_net_ns" link set zdemo-n up
  ip -n "$demo_client_ns" route add default via 10.201.0.2
  for address in 1.1.1.1 8.8.8.8 "${demo_servers[@]}" "$demo_web"; do
    ip -n "$demo_net_ns" addr add "$address/32" dev lo
  done
  # Programs started with `ip netns exec` in the client namespace resolve through 1.1.1.1, which
  # the tunnel answers over DNS-over-HTTPS once connected.
  mkdir -p "/etc/netns/$demo_client_ns"
  printf 'nameserver 1.1.1.1\noptions timeout:3 attempts:2\n' >"/etc/netns/$demo_client_ns/resolv.conf"

  "$demo_root/tools/testpeers/make-test-pki.sh" "$demo_work/pki" vpn.zelmor-demo.net \
    www.gstatic.com cp.cloudflare.com shop.zelmor-demo.com detectportal.firefox.com 1.1.1.1 \
    8.8.8.8 "$demo_web" >/dev/null

  # One v2ray process, one VLESS+TLS inbound per demo server. It relays only into the demo
  # internet, resolving the probe's check name to the web servers itself; its access log shows
  # every connection a client made through it.
  # Each inbound's clients carry the server's name as their e-mail, which the access log prints:
  # the log then says which server a connection came through, and for which account
  # ("frankfurt@zelmor-demo.net" for the shared nodes, "frankfurt.live@..." for acc_live's).
  local inbounds="" i
  for i in "${!demo_servers[@]}"; do
    inbounds+="${inbounds:+,}{\"listen\":\"${demo_servers[$i]}\",\"port\":443,\"protocol\":\"vless\",
      \"settings\":{\"clients\":[{\"id\":\"$demo_uuid\",\"email\":\"${demo_server_names[$i],,}@zelmor-demo.net\"},
        {\"id\":\"$demo_uuid_live\",\"email\":\"${demo_server_names[$i],,}.live@zelmor-demo.net\"}],\"decryption\":\"none\"},
      \"streamSettings\":{\"network\":\"tcp\",\"security\":\"tls\",\"tlsSettings\":{\"certificates\":
        [{\"certificateFile\":\"$demo_work/pki/chain.pem\",\"keyFile\":\"$demo_work/pki/server.key\"}]}}}"
  done
  cat >"$demo_work/v2ray.json" <<JSON
{"log":{"loglevel":"warning","access":"$demo_work/v2ray-access.log"},
 "dns":{"hosts":{"detectportal.firefox.com":"$demo_web"}},
 "inbounds":[$inbounds],
 "outbounds":[{"tag":"drop","protocol":"blackhole"},
              {"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIP"}}],
 "routing":{"domainStrategy":"IPOnDemand","rules":[{"type":"field",
   "ip":["1.1.1.1/32","8.8.8.8/32","$demo_web/32"],"outboundTag":"direct"}]}}
JSON
  in_demo_net v2ray -config "$demo_work/v2ray.json" >"$demo_work/v2ray.log" 2>&1 &
  demo_pids+=($!)
  in_demo_net python3 "$demo_root/tests/e2e/internet_peers.py" --cert "$demo_work/pki/chain.pem" \
    --key "$demo_work/pki/server.key" --doh 1.1.1.1 --doh 8.8.8.8 --web "$demo_web" \
    --name "www.gstatic.com=$demo_web" --name "cp.cloudflare.com=$demo_web" \
    --name "shop.zelmor-demo.com=$demo_web" >"$demo_work/peers.log" 2>&1 &
  demo_pids+=($!)
  for _ in $(seq 100); do grep -q ready "$demo_work/peers.log" && break; sleep 0.1; done
  grep -q ready "$demo_work/peers.log" || { echo "the demo internet did not start" >&2; return 1; }

  local nodes=()
  for i in "${!demo_servers[@]}"; do
    nodes+=(--node "vless://$demo_uuid@${demo_servers[$i]}:443?encryption=none&security=tls&type=tcp&sni=vpn.zelmor-demo.net#${demo_server_names[$i]}"
      --account-node "acc_live=vless://$demo_uuid_live@${demo_servers[$i]}:443?encryption=none&security=tls&type=tcp&sni=vpn.zelmor-demo.net#${demo_server_names[$i]}")
  done
  mkdir -p "$(dirname "$demo_ca")"
  rm -f "$demo_ca"
  in_demo_client "$demo_build/tools/dev_service/zelmor-dev-service" --port 443 --ca-out "$demo_ca" \
    "${nodes[@]}" >"$demo_work/service.log" 2>&1 &
  demo_pids+=($!)
  # The service writes its CA once it listens; give it up to five seconds.
  for _ in $(seq 50); do [ -s "$demo_ca" ] && break; sleep 0.1; done
  [ -s "$demo_ca" ] || { echo "the dev service did not start" >&2; return 1; }
  # The demo client trusts every certificate in this file: the service's and the demo internet's.
  cat "$demo_work/pki/ca.pem" >>"$demo_ca"
}

# The pairing code the dev service printed last.
demo_pairing_code() {
  sed -n 's/^pairing code: //p' "$demo_work/service.log" | tail -1
}

# ---------------------------------------------------------------------------------------------
# The demo window, driven as a user drives it: a virtual display, the demo client on it (inside
# the client namespace), clicks, screenshots and waits for what the programs write. Shared by
# scripts/demo-connect-shots.sh and scripts/screen-shots.sh. Clicks are window coordinates of the
# English layout at the window's default size (1180 x 760 at the display's top left) unless a
# caller says otherwise; the rail keeps its place in both languages.

demo_client_pid=""

# A display of its own: Xvfb writes the number it took. Exports DISPLAY.
demo_display_up() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$demo_work/display" 2>/dev/null &
  demo_pids+=($!)
  for _ in $(seq 50); do [ -s "$demo_work/display" ] && break; sleep 0.1; done
  [ -s "$demo_work/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -1 "$demo_work/display")"
  # Links the client opens (checkouts, web pages) land in $demo_work/opened-links instead of a
  # browser: Qt's link launcher on Linux runs the first xdg-open on the PATH, and the client's
  # PATH starts with this one.
  mkdir -p "$demo_work/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$demo_work/opened-links" >"$demo_work/bin/xdg-open"
  chmod 755 "$demo_work/bin/xdg-open"
  : >"$demo_work/opened-links"
}

# The client's folders of one installation (preferences, secrets, logs); kept between starts, so
# a second start with the same folder finds the same user signed in.
demo_profile_log() { echo "$1/data/Zelmor/Zelmor/logs/zelmor.log"; }

# Starts the demo client (zelmor_client_snapshot) on $DISPLAY with the installation folder $1
# (made when missing) and the client's options after it; sets demo_client_pid. Its output goes
# to $1/client.out. The bridge it launches trusts the demo servers through SSL_CERT_FILE.
# `ip netns exec` runs here directly, not through in_demo_client: a function in the background
# is a subshell of its own, and its id would not be the client's.
demo_client_start() {
  local profile=$1
  shift
  mkdir -p "$profile/config" "$profile/data" "$profile/run"
  chmod 700 "$profile/run"
  ip netns exec "$demo_client_ns" env SSL_CERT_FILE="$demo_work/pki/ca.pem" DISPLAY="$DISPLAY" \
    PATH="$demo_work/bin:$PATH" XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" \
    XDG_RUNTIME_DIR="$profile/run" "$demo_build/app/zelmor_client_snapshot" "$@" \
    >"$profile/client.out" 2>&1 &
  demo_client_pid=$!
  demo_pids+=($!)
  last_profile=$profile
}

# Ends the running client (and with it any bridge it started) and waits for it.
demo_client_stop() {
  [ -n "$demo_client_pid" ] || return 0
  kill "$demo_client_pid" 2>/dev/null || true
  wait "$demo_client_pid" 2>/dev/null || true
  demo_client_pid=""
}

# Waits until the window has drawn its page: a black screen compresses to a few kilobytes.
# Fails when the client ended instead (its status is reported).
demo_window_drawn() {
  timeout 60 xdotool search --sync --name Zelmor >/dev/null
  for _ in $(seq 120); do
    scrot -o "$demo_work/probe.png"
    [ "$(stat -c %s "$demo_work/probe.png")" -gt 40000 ] && break
    sleep 0.5
  done
  sleep 2
  demo_client_alive
}

# Fails, saying so, when the client has ended.
demo_client_alive() {
  kill -0 "$demo_client_pid" 2>/dev/null && return 0
  local status=0
  wait "$demo_client_pid" || status=$?
  if [ $status -gt 128 ]; then
    echo "the client ended on signal $((status - 128)); its output: $last_profile/client.out" >&2
  else
    echo "the client ended with status $status; its output: $last_profile/client.out" >&2
  fi
  return 1
}

# The window as a PNG ($1); the part of the display the window covers.
demo_shot() { scrot -o -a 0,0,1180,760 "$1"; }

# Clicks at ($1, $2) and waits $3 seconds (0.8 by default) for the window to follow. The pointer
# then rests at the window's bottom edge, so that no tooltip or hover mark shows in screenshots.
demo_click() {
  xdotool mousemove "$1" "$2" click 1 mousemove 1179 759
  sleep "${3:-0.8}"
}

# Waits up to $2 seconds for $5 lines (1 by default) matching the regular expression $1 in file
# $3, looking only past its first $4 lines (0 by default: anywhere). Says what it waited for
# when it gives up.
demo_wait_for() {
  local from=${4:-0} count=${5:-1}
  for _ in $(seq $(($2 * 10))); do
    [ "$(tail -n +"$((from + 1))" "$3" 2>/dev/null | grep -c -- "$1")" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "timed out after $2 s waiting for $count line(s) \"$1\" in $3" >&2
  return 1
}

# Lines in file $1 so far: the mark to pass to demo_wait_for for "from now on".
demo_mark() { wc -l <"$1" 2>/dev/null || echo 0; }

# The service's account ids and the rows of their check boxes on the bot page once signed in.
declare -A demo_account_rows=([acc_gold]=267 [acc_live]=353 [acc_fleet]=439)

# Signs in in a fresh window of installation $1, as a user does, and links the service accounts
# named after it (ids; the others are unchecked): answers the welcome prompt of a fresh
# installation with "Connect HalZelmor", enters the pairing code the service printed on the bot
# page, confirms, then adds the chosen accounts. Each stage is checked by what the service and
# the client wrote (the service's request log, the client's log file); a stage that does not get
# there stops with a message. With $demo_steps_dir set, a screenshot of each stage goes there
# (0-welcome, 1-bot-page, 2-signed-in, 3-accounts-linked). The window stays open.
demo_sign_in_window() {
  local profile=$1 id mark
  shift
  demo_client_start "$profile" --route /bot --language en --settle-ms 3600000
  demo_window_drawn
  demo_step_shot 0-welcome
  demo_click 744 447                     # "Connect HalZelmor"
  demo_step_shot 1-bot-page
  mark=$(demo_mark "$demo_work/service.log")
  demo_click 480 322                     # "Have a connection code? Enter it"
  demo_click 684 461 0.5                 # the code field
  xdotool type --delay 40 "$(demo_pairing_code)"
  demo_click 684 523                     # "Show accounts with code"
  demo_click 709 436                     # "Continue"
  demo_wait_for "POST /api/app/v1/auth/pairing/redeem -> 200" 20 "$demo_work/service.log" "$mark"
  demo_wait_for "Session accepted" 20 "$(demo_profile_log "$profile")"
  demo_wait_for "GET /api/app/v1/accounts -> 200" 20 "$demo_work/service.log" "$mark"
  sleep 2
  demo_step_shot 2-signed-in

  mark=$(demo_mark "$demo_work/service.log")
  for id in "${!demo_account_rows[@]}"; do
    [[ " $* " == *" $id "* ]] || demo_click 362 "${demo_account_rows[$id]}"
  done
  demo_click 684 510 2                   # "Add selected accounts"
  for id in "$@"; do
    demo_wait_for "GET /api/app/v1/accounts/$id/subscription-source -> 200" 20 \
      "$demo_work/service.log" "$mark"
  done
  # Each account's subscription document, downloaded.
  demo_wait_for "GET /sub/.* -> 200" 20 "$demo_work/service.log" "$mark" $#
  sleep 2
  demo_step_shot 3-accounts-linked
}

demo_step_shot() { [ -z "${demo_steps_dir:-}" ] || demo_shot "$demo_steps_dir/$1.png"; }
