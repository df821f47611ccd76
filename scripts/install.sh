#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and installs them with apt,
# which also installs the libraries they need (GIMP's for visella-gimp). Uses
# sudo when not run as root.
#   scripts/install.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t packages < <(bash "$root/scripts/package.sh" | grep '\.deb$')
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "${packages[@]}"
