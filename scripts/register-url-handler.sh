#!/usr/bin/env bash
# Registers an executable as the desktop's handler of "marlow:" URLs, so that the browser's return
# from sign-in ("marlow://auth?…") starts it with the URL and it hands the URL to the running copy:
# a desktop entry in the user's applications folder, made the default for x-scheme-handler/marlow.
#
# Openers read the entry's Exec line differently: desktop environments apply the desktop-entry
# quoting rules, while the generic xdg-open of xdg-utils (a machine without GNOME or KDE) splits the
# line at blanks and takes no quotes at all. So the path is written bare, which every opener reads
# alike, when it holds nothing but letters, digits and "/._+-"; otherwise a link of such a name in
# the user's data folder stands for it. Only when even that name would need quoting is the path
# quoted by the desktop-entry rules, which the generic opener cannot read (said on stderr).
#
# usage: register-url-handler.sh <executable>
set -euo pipefail
exe="$1"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
applications="$data/applications"

plain() {
  case "$1" in
    "" | *[!A-Za-z0-9/._+-]*) return 1 ;;
    *) return 0 ;;
  esac
}

exec_path="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
if ! plain "$exec_path"; then
  link="$data/marlow-dev/Marlow"
  if plain "$link"; then
    mkdir -p "$(dirname "$link")"
    ln -sfn "$exec_path" "$link"
    exec_path="$link"
  fi
fi
if plain "$exec_path"; then
  exec_value="$exec_path %u"
else
  quoted="$(printf '%s' "$exec_path" | sed -e 's/\\/\\\\\\\\/g' -e 's/"/\\\\"/g' -e 's/`/\\\\`/g' -e 's/\$/\\\\$/g' -e 's/%/%%/g')"
  exec_value="\"$quoted\" %u"
  echo "register-url-handler.sh: $exec_path needs quoting; the generic xdg-open cannot start it" >&2
fi

mkdir -p "$applications"
cat > "$applications/marlow-dev.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Marlow (development)
Exec=$exec_value
NoDisplay=true
MimeType=x-scheme-handler/marlow;
DESKTOP
xdg-mime default marlow-dev.desktop x-scheme-handler/marlow
