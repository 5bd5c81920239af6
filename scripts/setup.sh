#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Safe to run again: packages already present and an ONNX Runtime already unpacked are kept.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ort_dir="$root/third_party/onnxruntime"
ort_version="1.30.0"

step=""
fail() { echo "setup: step '$step' failed: $*" >&2; exit 1; }
trap 'rc=$?; [ $rc -ne 0 ] && echo "setup: step '"'"'$step'"'"' failed (exit $rc)" >&2' EXIT

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev openssl libicu-dev
  libarchive-dev libplist-dev libgumbo-dev libhunspell-dev hunspell-en-us libcld2-dev
  libcairo2-dev libpango1.0-dev librsvg2-dev fonts-lato libspdlog-dev libfmt-dev
  libtesseract-dev tesseract-ocr-eng libleptonica-dev hunspell-de-de hunspell-fr hunspell-es
  python3 python3-onnx python3-numpy python3-sentencepiece
  tar xz-utils unrtf
  libx11-dev libxtst-dev xvfb xdg-utils
)

step="debian packages"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm usually comes with the machine's Node.js; Debian's npm only when there is none.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq || fail "apt-get update could not reach the package archive"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || fail "apt-get install of ${missing[*]} failed"
fi

# The brand fonts (SIL Open Font License), packed by npm without running anything: the
# TrueType files of the faces the windows draw with, and the packages' licences beside them.
fonts_dir="$root/third_party/fonts"
step="brand fonts (npm pack @expo-google-fonts)"
font_sources=(
  "@expo-google-fonts/newsreader@0.4.1 500Medium/Newsreader_500Medium.ttf Newsreader-Medium.ttf LICENSE_FONT Newsreader-OFL.txt"
  "@expo-google-fonts/onest@0.4.2 400Regular/Onest_400Regular.ttf Onest-Regular.ttf LICENSE_FONT Onest-OFL.txt"
  "@expo-google-fonts/onest@0.4.2 600SemiBold/Onest_600SemiBold.ttf Onest-SemiBold.ttf LICENSE_FONT Onest-OFL.txt"
)
for entry in "${font_sources[@]}"; do
  read -r pkg inner target licence licence_target <<<"$entry"
  [ -s "$fonts_dir/$target" ] && [ -s "$fonts_dir/$licence_target" ] && continue
  command -v npm >/dev/null || fail "npm is not installed"
  font_work="$(mktemp -d /tmp/marlow-fonts-XXXXXX)"
  ( cd "$font_work" && npm pack --silent --ignore-scripts "$pkg" >/dev/null ) || { rm -rf "$font_work"; fail "npm pack could not fetch $pkg"; }
  font_tgz="$(ls "$font_work"/*.tgz 2>/dev/null | head -n1)"
  [ -n "$font_tgz" ] || { rm -rf "$font_work"; fail "npm pack of $pkg produced no tarball"; }
  tar -xzf "$font_tgz" -C "$font_work" --no-same-owner "package/$inner" "package/$licence" \
    || { rm -rf "$font_work"; fail "$inner or $licence not found in $pkg"; }
  mkdir -p "$fonts_dir"
  # Copied under a temporary name and renamed, so an interrupted run leaves no half file.
  cp "$font_work/package/$inner" "$fonts_dir/.$target.tmp" && mv "$fonts_dir/.$target.tmp" "$fonts_dir/$target"
  cp "$font_work/package/$licence" "$fonts_dir/.$licence_target.tmp" && mv "$fonts_dir/.$licence_target.tmp" "$fonts_dir/$licence_target"
  rm -rf "$font_work"
  echo "setup: $target from $pkg in third_party/fonts"
done

if [ -f "$ort_dir/lib/libonnxruntime.so.1" ] && [ -f "$ort_dir/include/onnxruntime_cxx_api.h" ] \
   && [ "$(cat "$ort_dir/VERSION" 2>/dev/null)" = "$ort_version" ]; then
  echo "setup: ONNX Runtime $ort_version already in third_party/onnxruntime"
  step="done"; exit 0
fi

work="$(mktemp -d /tmp/marlow-setup-XXXXXX)"
cleanup() { rm -rf "$work"; }
trap 'rc=$?; cleanup; [ $rc -ne 0 ] && echo "setup: step '"'"'$step'"'"' failed (exit $rc)" >&2' EXIT

step="onnxruntime library (npm pack onnxruntime-node@$ort_version)"
command -v npm >/dev/null || fail "npm is not installed"
( cd "$work" && npm pack --silent --ignore-scripts "onnxruntime-node@$ort_version" >/dev/null ) \
  || fail "npm pack could not fetch onnxruntime-node@$ort_version"
tgz="$(ls "$work"/onnxruntime-node-*.tgz 2>/dev/null | head -n1)"
[ -n "$tgz" ] || fail "npm pack produced no tarball"
mkdir -p "$work/npm"
tar -xzf "$tgz" -C "$work/npm" --no-same-owner || fail "could not unpack $tgz"
libsrc="$work/npm/package/bin/napi-v6/linux/x64"
[ -f "$libsrc/libonnxruntime.so.1" ] || fail "libonnxruntime.so.1 not found under bin/napi-v6/linux/x64 in the package"

step="onnxruntime headers (libonnxruntime-dev from trixie)"
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d"
# Same mirror as the machine's own Debian sources, other suite; only this one .deb is fetched.
mirror="$(grep -rhs '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v -- '-security' | grep '/debian/\?$' | head -n1)"
[ -n "$mirror" ] || mirror="$(grep -hs '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -v -- '-security' | head -n1)"
[ -n "$mirror" ] || fail "no Debian mirror found in the machine's apt sources"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || fail "$keyring is missing (package debian-archive-keyring)"
printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' "$mirror" "$keyring" > "$apt_dir/sources.list.d/trixie.sources"
: > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
          -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Get::List-Cleanup=0"
          -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update -qq || fail "apt-get update of the private trixie list failed"
( cd "$work" && apt-get "${apt_opts[@]}" download libonnxruntime-dev ) || fail "apt-get download libonnxruntime-dev failed"
deb="$(ls "$work"/libonnxruntime-dev_*.deb 2>/dev/null | head -n1)"
[ -n "$deb" ] || fail "no libonnxruntime-dev .deb was downloaded"
dpkg -x "$deb" "$work/deb" || fail "dpkg -x of $deb failed"
hdr="$(dirname "$(find "$work/deb" -name onnxruntime_cxx_api.h | head -n1)")"
[ -f "$hdr/onnxruntime_c_api.h" ] || fail "onnxruntime_c_api.h not found in $deb"

step="install into third_party/onnxruntime"
rm -rf "$ort_dir"
mkdir -p "$ort_dir/lib" "$ort_dir/include"
cp "$libsrc/libonnxruntime.so.1" "$ort_dir/lib/"
ln -sf libonnxruntime.so.1 "$ort_dir/lib/libonnxruntime.so"
cp "$hdr"/*.h "$ort_dir/include/"
echo "$ort_version" > "$ort_dir/VERSION"
echo "setup: ONNX Runtime $ort_version installed in third_party/onnxruntime"
step="done"
