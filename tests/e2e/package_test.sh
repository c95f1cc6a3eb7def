#!/usr/bin/env bash
# The downloader as a player gets it. Under a Korean locale the download button shows Hangul, not
# the boxes drawn for characters that no font has. Then a Debian package built from a deployment
# configuration in a scratch folder passes lintian, installs with apt-get (or is unpacked into a
# scratch root when this user cannot install), validates its desktop entry and AppStream file,
# installs the game from its installed name and is removed again.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

readonly PORT=18098
readonly PROFILE=quorlan
readonly APP_ID=brisko-$PROFILE
readonly ICON_SIZES="16 24 32 48 64 128 256"
# The download button's place and size in the frame.
readonly BUTTON_CROP="135x47+467+375"
# Fewer differing pixels than this between the two renderings count as the same text.
readonly MIN_GLYPH_PIXELS=50

for tool in cmake cpack dpkg-deb dpkg-shlibdeps file lintian desktop-file-validate appstreamcli fc-list localedef \
  compare; do
  command -v "$tool" >/dev/null || e2e_fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

e2e_begin package "$PORT" 2 0

# Takes the button until two captures in a row agree, so the frame has finished drawing.
button_capture() {
  local out=$1 previous="$E2E_DIR/capture-previous.png"
  rm -f "$previous"
  capture_settled() {
    timeout 20 import -window "$E2E_FRAME" -crop "$BUTTON_CROP" +repage "$out" 2>/dev/null || return 1
    if [ -f "$previous" ] && [ "$(compare -metric AE "$out" "$previous" null: 2>&1 || true)" = 0 ]; then
      return 0
    fi
    cp "$out" "$previous"
    return 1
  }
  wait_until 60 capture_settled || e2e_fail "the download button did not settle in 60 s"
}

# korean_run NAME [VARIABLE=VALUE...]: one run under the Korean locale; captures the button.
korean_run() {
  local name=$1
  shift
  E2E_ENV=(LANG=ko_KR.UTF-8 "${locale_env[@]}" "$@")
  e2e_launch
  e2e_wait_frame
  button_capture "$E2E_SHOTS/package-$name.png"
  e2e_click "$E2E_CLOSE_BUTTON"
  e2e_wait_exit 120
  [ "$E2E_STATUS" -eq 0 ] || e2e_fail "the Korean run '$name' ended with status $E2E_STATUS"
}

e2e_log "Korean texts"
locale_env=()
if ! locale -a 2>/dev/null | grep -qix 'ko_KR\.utf-\?8'; then
  mkdir -p "$E2E_DIR/locale"
  localedef -i ko_KR -f UTF-8 "$E2E_DIR/locale/ko_KR.UTF-8" >/dev/null 2>&1 ||
    e2e_fail "cannot generate the ko_KR.UTF-8 locale (Debian package locales)"
  locale_env=(LOCPATH="$E2E_DIR/locale")
fi
label=$("${E2E_CHECK[@]}" message "$E2E_WWW" BTN_DOWNLOAD --lang ko)
codepoints=$(python3 -c 'import sys; print(" ".join("%x" % ord(c) for c in sys.argv[1] if not c.isspace()))' "$label")
korean_run ko
# The same run with every font that has Hangul left out: the text comes out as boxes.
cat >"$E2E_DIR/no-hangul-fonts.conf" <<'CONF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont>
    <rejectfont>
      <pattern><patelt name="lang"><string>ko</string></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
CONF
korean_run ko-boxes FONTCONFIG_FILE="$E2E_DIR/no-hangul-fonts.conf"
differing=$(compare -metric AE "$E2E_SHOTS/package-ko.png" "$E2E_SHOTS/package-ko-boxes.png" null: 2>&1 || true)
[ "$differing" -ge "$MIN_GLYPH_PIXELS" ] 2>/dev/null ||
  e2e_fail "the button's '$label' looks like the box glyphs ($differing pixels differ): no font draws it"
fonts=$(fc-list ":lang=ko:charset=$codepoints" family)
[ -n "$fonts" ] || e2e_fail "no installed font has the glyphs of '$label' ($codepoints)"
e2e_log "'$label' differs from its boxes in $differing pixels; fonts with its glyphs: $(echo "$fonts" | tr '\n' ' ')"
E2E_ENV=()

e2e_log "package"
version=$(sed -n 's/^project(Brisko VERSION \([0-9.]*\).*/\1/p' "$E2E_SOURCE/CMakeLists.txt")
[ -n "$version" ] || e2e_fail "no VERSION in project() of CMakeLists.txt"
deb_name="${APP_ID}_${version}_$(dpkg --print-architecture).deb"
build="$E2E_DIR/package-build"
# The release settings are configured as a deployment would; the program packaged is this
# scenario's own build for its port, which the suite has built already. Without the install's
# dependency on "all", cpack builds nothing.
started=$SECONDS
cmake -S "$E2E_SOURCE" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRISKO_BUILD_TESTS=OFF -DBRISKO_BUILD_BENCH=OFF \
  -DBRISKO_PROFILE=3 -DBRISKO_QUORLAN_BASE_URL="http://127.0.0.1:$PORT" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  >"$E2E_DIR/package-configure.log" 2>&1 || e2e_fail "configure failed: $(tail -n 20 "$E2E_DIR/package-configure.log")"
cp "$E2E_PROGRAM" "$build/brisko"
(cd "$build" && cpack -G DEB) >"$E2E_DIR/cpack.log" 2>&1 || e2e_fail "cpack failed: $(cat "$E2E_DIR/cpack.log")"
compiled=$(find "$build" -name '*.o' | head -n 3)
[ -z "$compiled" ] || e2e_fail "cpack compiled the program again: $compiled"
e2e_log "packaged $deb_name in $((SECONDS - started)) s"
deb="$build/$deb_name"
[ -f "$deb" ] || e2e_fail "cpack made no $deb_name: $(ls "$build"/*.deb 2>/dev/null)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$APP_ID" ] || e2e_fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || e2e_fail "Version: $(field Version), expected $version"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || e2e_fail "Maintainer or Description is empty"
depends=$(field Depends)
# From the binary (shlibdeps), and what it starts at run time.
for wanted in libc6 libcurl4 libssl3 libjsoncpp25 libwxgtk3.2-1 libwebkit2gtk-4.0-37 xdg-utils; do
  [[ ", $depends," == *", $wanted "* || ", $depends," == *", $wanted,"* ]] ||
    e2e_fail "Depends lacks $wanted: $depends"
done
[[ "$(field Recommends)" =~ fonts-noto-cjk|fonts-nanum ]] || e2e_fail "Recommends no Korean font: $(field Recommends)"

lintian --tag-display-limit 0 "$deb" >"$E2E_DIR/lintian.txt" 2>&1 || true
sed 's/^/  lintian: /' "$E2E_DIR/lintian.txt"
if grep -q '^E: ' "$E2E_DIR/lintian.txt"; then
  e2e_fail "lintian reports errors"
fi

# apt-get when this user may install and the package is not there already; else a scratch root.
root=
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null &&
  ! dpkg-query -W -f='${Status}' "$APP_ID" 2>/dev/null | grep -q "install ok installed"; then
  e2e_log "apt-get install $deb_name"
  package_end() {
    local status=$?
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -o DPkg::Lock::Timeout=300 "$APP_ID" >/dev/null 2>&1 || true
    (exit "$status")
    e2e_end
  }
  trap package_end EXIT
  (cd "$build" && DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=300 "./$deb_name") \
    >"$E2E_DIR/apt.log" 2>&1 || e2e_fail "apt-get install failed: $(tail -n 20 "$E2E_DIR/apt.log")"
else
  e2e_log "unpacking $deb_name into a scratch root (not root, or $APP_ID is installed already)"
  root="$E2E_DIR/root"
  dpkg -x "$deb" "$root"
fi

share="$root/usr/share"
desktop-file-validate "$share/applications/$APP_ID.desktop" || e2e_fail "desktop-file-validate failed"
grep -qx "StartupWMClass=$APP_ID" "$share/applications/$APP_ID.desktop" || e2e_fail "the desktop entry has no StartupWMClass=$APP_ID"
grep -qx "Exec=$APP_ID" "$share/applications/$APP_ID.desktop" || e2e_fail "the desktop entry does not start $APP_ID"
appstreamcli validate --no-net "$share/metainfo/$APP_ID.metainfo.xml" || e2e_fail "appstreamcli validate failed"
for size in $ICON_SIZES; do
  icon="$share/icons/hicolor/${size}x$size/apps/$APP_ID.png"
  [ "$(identify -format %wx%h "$icon" 2>/dev/null)" = "${size}x$size" ] || e2e_fail "$icon is missing or not ${size}x$size"
done
[ -f "$share/icons/hicolor/scalable/apps/$APP_ID.svg" ] || e2e_fail "no scalable icon"
program="$root/usr/bin/$APP_ID"
[ -x "$program" ] || e2e_fail "$program is not installed"
[ -n "$root" ] || [ "$(command -v "$APP_ID")" = "/usr/bin/$APP_ID" ] || e2e_fail "$APP_ID is not on the PATH"

e2e_log "the installed downloader installs the game"
E2E_PROGRAM=$program
e2e_launch
e2e_wait_frame
e2e_screenshot installed
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
e2e_check_installed
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START"

if [ -z "$root" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -o DPkg::Lock::Timeout=300 "$APP_ID" >"$E2E_DIR/apt-remove.log" 2>&1 ||
    e2e_fail "apt-get remove failed: $(tail -n 20 "$E2E_DIR/apt-remove.log")"
  trap e2e_end EXIT
  [ ! -e "/usr/bin/$APP_ID" ] && [ ! -e "/usr/share/applications/$APP_ID.desktop" ] ||
    e2e_fail "files of $APP_ID are left after removing it"
fi
e2e_log "package: passed"
