#!/usr/bin/env bash
# Installs the packages of scripts/packages.txt that are missing; does nothing
# when all are present, so both README commands can call it every time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
# One query for all: dpkg-query takes a quarter of a second per call.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
                         sed -n 's/^\([^ ]*\) install ok installed$/\1/p')
missing=()
for p in "${wanted[@]}"; do
    found=0
    for q in "${installed[@]}"; do
        [ "$p" = "$q" ] && { found=1; break; }
    done
    [ "$found" -eq 1 ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
