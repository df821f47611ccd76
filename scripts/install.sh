#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and installs it with apt,
# which also installs the libraries it needs. Uses sudo when not run as root.
#   scripts/install.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=$(bash "$root/scripts/package.sh" | tail -1)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "$package"
