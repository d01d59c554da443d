#!/bin/sh
# Adds Quorvel to the user's application menu: copies the icons into the
# user's hicolor theme and writes a menu entry that starts the program from
# this folder. Run it again after moving the folder.
set -eu
folder=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
entry=$(ls "$folder"/*.desktop | head -n 1)
name=$(basename "$entry")
mkdir -p "$data/applications" "$data/icons"
cp -R "$folder/icons/hicolor" "$data/icons/"
exec_name=$(sed -n 's/^Exec="\(.*\)"$/\1/p' "$entry")
sed "s|^Exec=.*|Exec=\"$folder/$exec_name\"|" "$entry" >"$data/applications/$name.tmp"
mv "$data/applications/$name.tmp" "$data/applications/$name"
command -v update-desktop-database >/dev/null && update-desktop-database "$data/applications" 2>/dev/null || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
echo "Added $name to the menu (starts $folder/$exec_name)"
