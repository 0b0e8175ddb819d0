#!/usr/bin/env bash
# Removes network namespaces that test fixtures (tests/support/netns_pair) left behind when their
# process was killed: names "zt-<pid>-<id>-a|b|p" whose process no longer runs. Namespaces of
# running tests are left alone. Needs root.
set -euo pipefail

ip netns list 2>/dev/null | awk '{print $1}' | while read -r name; do
  if [[ "$name" =~ ^zt-([0-9]+)-[0-9a-f]{8}-[abp]$ ]]; then
    pid=${BASH_REMATCH[1]}
    if ! kill -0 "$pid" 2>/dev/null; then
      ip netns del "$name" && echo "removed $name"
    fi
  fi
done
