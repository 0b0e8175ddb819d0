#!/usr/bin/env bash
# Screenshots of the client's screens against the local dev service, signed in with two linked
# accounts whose servers are listed and measured, in Persian and English, dark and light, on a
# virtual X server inside the demo world (scripts/lib/demo-world.bash):
#
#   scripts/screen-shots.sh [out-dir] [name...]   (default /tmp/zelmor-shots, every screen)
#   scripts/screen-shots.sh --walk [out-dir]      (the walk alone)
#
# First the walk, one screenshot per step in out-dir/walk: a fresh installation pairs with the
# code the service printed, links two accounts, lists and measures their servers (each account
# selected in turn), opens the notifications, marks one read, follows its "Plans" action to the
# products, starts a checkout there, and follows a renewal action from the next page of
# notifications. Each step is checked by what the programs wrote, not by the picture: the dev
# service's request log and its announcements, the client's log file and preferences, v2ray's
# access log (which names the server each probe went through) and the links the client opened
# (caught by a stand-in xdg-open). A step that does not get there ends the script with a non-zero
# status and "walk failed at step: ...".
#
# Then, in the walk's installation (signed in, two accounts), each screen as
# out-dir/<name>-<fa|en>-<dark|light>.png. Names: home servers accounts notifications settings
# (one window per language and theme, measured first, then moved along the rail), smart
# account-details bot products licenses support privacy subscriptions (a window each, opened at
# the screen's route), and, in a fresh installation, welcome, login and bot-signed-out.
#
# Needs root (namespaces, port 443), Xvfb, xdotool and scrot (scripts/install-deps.sh). Builds
# the demo client, bridge and dev service into build-demo/ (or $ZELMOR_DEMO_BUILD_DIR).
set -euo pipefail
source "$(dirname "$0")/lib/demo-world.bash"
walk_only=no
if [ "${1:-}" = --walk ]; then
  walk_only=yes
  shift
fi
out=${1:-/tmp/zelmor-shots}
shift || true
wanted=" $* "
want() { [ "$wanted" = "  " ] || [[ $wanted == *" $1 "* ]]; }

demo_build_client zelmor_client_snapshot >/dev/null

walk_step=""
finish() {
  local status=$?
  [ $status -eq 0 ] || [ -z "$walk_step" ] || echo "walk failed at step: $walk_step" >&2
  # The last client's own output (Qt's messages) tells why a window went away.
  [ $status -eq 0 ] || [ ! -f "${last_profile:-}/client.out" ] ||
    cp "$last_profile/client.out" "$out/client-output.txt"
  demo_world_down
  exit $status
}
trap finish EXIT
trap 'exit 130' INT TERM
demo_world_up
demo_display_up
mkdir -p "$out/walk"
service_log=$demo_work/service.log
access_log=$demo_work/v2ray-access.log
profile=$demo_work/profiles/signed-in

# Window coordinates (English layout unless a language is named). The rail keeps its place in
# both languages; the servers screen's measure button is at the row's end, which mirrors.
rail_home=(83 136)
rail_servers=(83 188)
rail_accounts=(83 240)
rail_notifications=(83 292)
rail_settings=(83 344)
declare -A measure_x=([en]=1132 [fa]=238)
measure_y=47
second_card=(500 330)      # the second card on the accounts screen: its details
second_select=(1117 338)   # its "Select and view servers" mark
back=(240 32)
first_card=(700 150)     # the first notification card
plans_action=(503 217)   # its "Plans" action
first_product=(684 329)  # the first product's button
load_more=(685 484)
renew_action=(386 603)

step() {
  walk_step=$1
  echo "walk: $1"
}
click() { demo_click "${@}"; }
# Screenshot of the walk's step $1; fails when the window still shows what it showed before
# (the click that should have changed the screen did nothing).
walk_shot_changed() {
  demo_shot "$out/walk/$1.png"
  if [ -n "${last_walk_shot:-}" ] && cmp -s "$last_walk_shot" "$out/walk/$1.png"; then
    echo "the window did not change for $1" >&2
    return 1
  fi
  last_walk_shot=$out/walk/$1.png
}
# No probe process of the bridge still runs in the client namespace.
probes_done() {
  local busy pid
  for _ in $(seq 600); do
    busy=no
    for pid in $(ip netns pids "$demo_client_ns"); do
      [ "$(cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ')" != *"--probe"* ] || busy=yes
    done
    [ $busy = yes ] || return 0
    sleep 0.1
  done
  echo "bridge probes still running after 60 s" >&2
  return 1
}
# Presses the measure button (layout of language $1) and waits until each demo server was probed
# through v2ray with the user id of the selected account (e-mail suffix $2: "" for the shared
# nodes, ".live" for acc_live's) and the probes have ended.
measure() {
  local mark name
  mark=$(demo_mark "$access_log")
  click "${measure_x[$1]}" "$measure_y" 1
  for name in "${demo_server_names[@]}"; do
    demo_wait_for "email: ${name,,}$2@zelmor-demo.net" 60 "$access_log" "$mark" || {
      demo_shot "$out/measure-failed.png"
      echo "the window at that moment: $out/measure-failed.png" >&2
      return 1
    }
  done
  probes_done
  sleep 1
}

walk() {
  local mark
  step "pair with a code and link two accounts"
  demo_steps_dir=$out/walk
  demo_sign_in_window "$profile" acc_gold acc_live
  last_walk_shot=$out/walk/3-accounts-linked.png

  step "see the first account's servers and measure them"
  click "${rail_servers[@]}" 2
  walk_shot_changed 4-servers
  measure en ""
  walk_shot_changed 5-servers-measured

  step "open the second account, select it and measure its servers"
  click "${rail_accounts[@]}" 2
  walk_shot_changed 6-accounts
  click "${second_card[@]}" 2
  walk_shot_changed 7-second-account-details
  click "${back[@]}" 2
  click "${second_select[@]}" 2
  walk_shot_changed 8-second-account-servers
  # Its servers are its own: v2ray sees the probes arrive with that account's user id.
  measure en .live
  walk_shot_changed 9-second-account-measured

  step "the home and the settings with the second account"
  click "${rail_home[@]}" 2
  walk_shot_changed 9a-home
  click "${rail_settings[@]}" 2
  walk_shot_changed 9b-settings
  demo_client_alive

  step "open the notifications and read one"
  mark=$(demo_mark "$service_log")
  click "${rail_notifications[@]}" 2
  walk_shot_changed 10-notifications
  click "${first_card[@]}" 2
  demo_wait_for "POST /api/app/v1/notifications/ntf_welcome/read -> 200" 10 "$service_log" "$mark"
  demo_wait_for "GET /api/app/v1/notifications -> 200" 10 "$service_log" "$mark"
  walk_shot_changed 11-notification-read

  step "follow the notification's \"Plans\" action to the products"
  mark=$(demo_mark "$service_log")
  click "${plans_action[@]}" 2
  demo_wait_for "GET /api/app/v1/products -> 200" 10 "$service_log" "$mark"
  walk_shot_changed 12-products

  step "start a checkout for the first product"
  mark=$(demo_mark "$service_log")
  click "${first_product[@]}" 2
  demo_wait_for "checkout intent: OPEN_PURCHASE for product prd_50gb" 10 "$service_log" "$mark"
  demo_wait_for "^https://t.me/halzelmorbot?start=app_" 10 "$demo_work/opened-links"
  # The screen stays as it was: the checkout goes on in the bot.
  demo_shot "$out/walk/13-checkout-opened.png"

  step "load more notifications and follow the renewal action"
  click "${rail_notifications[@]}" 2
  mark=$(demo_mark "$service_log")
  click "${load_more[@]}" 2
  demo_wait_for "GET /api/app/v1/notifications -> 200" 10 "$service_log" "$mark"
  walk_shot_changed 14-more-notifications
  mark=$(demo_mark "$service_log")
  click "${renew_action[@]}" 2
  demo_wait_for "checkout intent: OPEN_RENEW for account acc_gold" 10 "$service_log" "$mark"
  demo_wait_for "^https://t.me/halzelmorbot?start=app_" 10 "$demo_work/opened-links" 1
  demo_shot "$out/walk/15-renewal-opened.png"

  demo_client_alive
  walk_step=""
  demo_client_stop
  echo "walk done: $out/walk"
  echo "  links opened (start values hidden):"
  sed 's/start=app_.*/start=app_…/' "$demo_work/opened-links" | sed 's/^/    /'
}

walk
[ $walk_only = no ] || exit 0

# One window per language and theme: measured on the servers screen, then along the rail.
rail_shots=("home|${rail_home[*]}" "accounts|${rail_accounts[*]}"
  "notifications|${rail_notifications[*]}" "settings|${rail_settings[*]}")
# name|route, each in a window of its own.
route_shots=("smart|/smart" "account-details|/accounts/acc_gold" "bot|/bot" "products|/products"
  "licenses|/licenses" "support|/support" "privacy|/privacy")
# name|route|options, each in a fresh installation (signed out).
fresh_shots=("welcome|/|" "login|/login|--onboarded" "bot-signed-out|/bot|--onboarded")

# Opens route $2 in installation $1 with options $3 and language/theme $4/$5, writes $6.
route_shot() {
  local options
  read -ra options <<<"$3"
  demo_client_start "$1" --language "$4" --theme "$5" --route "$2" --settle-ms 5000 \
    --out "$6" "${options[@]}"
  wait "$demo_client_pid" || { echo "the client did not write $6" >&2; return 1; }
  demo_client_pid=""
  echo "$6"
}

for language in fa en; do
  for theme in dark light; do
    suffix=$language-$theme
    if want servers || want home || want accounts || want notifications || want settings; then
      demo_client_start "$profile" --language "$language" --theme "$theme" --route /servers \
        --settle-ms 3600000
      demo_window_drawn
      measure "$language" ""
      if want servers; then demo_shot "$out/servers-$suffix.png" && echo "$out/servers-$suffix.png"; fi
      for shot in "${rail_shots[@]}"; do
        IFS='|' read -r name place <<<"$shot"
        read -ra place <<<"$place"
        click "${place[@]}" 2
        if want "$name"; then demo_shot "$out/$name-$suffix.png" && echo "$out/$name-$suffix.png"; fi
      done
      demo_client_stop
    fi
    for shot in "${route_shots[@]}"; do
      IFS='|' read -r name route <<<"$shot"
      want "$name" || continue
      route_shot "$profile" "$route" "" "$language" "$theme" "$out/$name-$suffix.png"
    done
    for shot in "${fresh_shots[@]}"; do
      IFS='|' read -r name route options <<<"$shot"
      want "$name" || continue
      fresh=$(mktemp -d "$demo_work/profiles/fresh-XXXX")
      route_shot "$fresh" "$route" "$options" "$language" "$theme" "$out/$name-$suffix.png"
    done
  done
done

# Last, as it adds a pasted profile (one of the demo servers) to the installation: the
# subscriptions screen with it.
if want subscriptions; then
  added="vless://$demo_uuid@${demo_servers[0]}:443?encryption=none&security=tls&type=tcp&sni=vpn.zelmor-demo.net#Pasted%20Frankfurt"
  for language in fa en; do
    for theme in dark light; do
      route_shot "$profile" /subscriptions "${added:+--add $added}" "$language" "$theme" \
        "$out/subscriptions-$language-$theme.png"
      added=""
    done
  done
fi
