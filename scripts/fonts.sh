#!/usr/bin/env bash
# Copies the page's fonts from the installed @fontsource packages (npm ci) into ui/assets/fonts,
# under the names the stylesheet uses. Run after changing a font package's version.
set -euo pipefail
cd "$(dirname "$0")/.."
src=node_modules
dst=ui/assets/fonts
mkdir -p "$dst"
copy() { cp "$src/$1" "$dst/$2"; }
copy @fontsource/ibm-plex-sans/files/ibm-plex-sans-latin-200-normal.woff2 IBMPlexSans-ExtraLight.woff2
copy @fontsource-variable/ibm-plex-sans/files/ibm-plex-sans-latin-wght-normal.woff2 IBMPlexSans-Latin.woff2
copy @fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-300-normal.woff2 IBMPlexMono-Light.woff2
copy @fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2 IBMPlexMono-Regular.woff2
copy @fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-500-normal.woff2 IBMPlexMono-Medium.woff2
copy @fontsource-variable/archivo/files/archivo-latin-wght-normal.woff2 archivo-latin.woff2
copy @fontsource-variable/archivo/LICENSE OFL-Archivo.txt
copy @fontsource-variable/ibm-plex-sans/LICENSE OFL-IBMPlex.txt
