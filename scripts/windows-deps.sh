#!/usr/bin/env bash
# Cross-builds the Windows program's libraries (x86_64, mingw-w64, static) from Debian's own
# packages and source packages into a prefix keyed by this script's hash, so a changed recipe
# builds a fresh prefix and an unchanged one costs nothing.
#
#   scripts/windows-deps.sh            build what is missing; the last line printed is the prefix
#   scripts/windows-deps.sh --prefix   print the prefix and whether it is complete, build nothing
#
# BRISKO_MINGW_CACHE (default ~/.cache/brisko) holds the prefixes, JOBS (default 2) the make jobs.
# Each step leaves a stamp, so an interrupted run goes on where it stopped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
hash=$(sha256sum "$0" | cut -c1-12)
cache=${BRISKO_MINGW_CACHE:-$HOME/.cache/brisko}
PREFIX=$cache/mingw-$hash
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-2}

if [ "${1:-}" = --prefix ]; then
  echo "$PREFIX"
  [ -e "$PREFIX/.complete" ]
  exit
fi
if [ -e "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK=$cache/mingw-$hash.work
SRC=$WORK/src
BLD=$WORK/build
LOG=$PREFIX/logs
STAMPS=$PREFIX/.stamps
mkdir -p "$SRC" "$BLD" "$LOG" "$STAMPS"
TOOLCHAIN=$root/cmake/mingw-w64.cmake
export BRISKO_MINGW_PREFIX=$PREFIX

# Only the prefix and the mingw sysroot are visible to pkg-config, never the host's .pc files.
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:/usr/$HOST/lib/pkgconfig
export PKG_CONFIG_PATH=
export PKG_CONFIG=$HOST-pkg-config

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# Another apt may hold the lock for a while: wait for it.
apt_wait=(-o DPkg::Lock::Timeout=600)

step() {
  local name=$1 rc t0 t1
  [ -e "$STAMPS/$name" ] && return 0
  t0=$(date +%s)
  echo "== $name: start $(date -u +%T)"
  set +e; ( set -e; "do_$name" ) > "$LOG/$name.log" 2>&1; rc=$?; set -e
  t1=$(date +%s)
  printf '%-8s rc=%d wall=%ds (%s)\n' "$name" "$rc" $((t1 - t0)) "$(date -u +%FT%TZ)" | tee -a "$LOG/times.txt"
  if [ "$rc" != 0 ]; then
    echo "   last lines of $LOG/$name.log:"
    tail -20 "$LOG/$name.log"
    exit "$rc"
  fi
  touch "$STAMPS/$name"
}

do_tools() {
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev mingw-w64-tools
    binutils-mingw-w64-x86-64 make cmake pkg-config dpkg-dev xz-utils
    # Running and checking the program: wine64 alone has no wine or wineboot command.
    wine wine64 fonts-wine xvfb xauth imagemagick
  )
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -q \
    --no-install-recommends "${missing[@]}"
}

# Source packages need a deb-src entry: the machine's own Debian entry with the type changed.
do_sources() {
  local dir=/etc/apt/sources.list.d src
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' "$dir" /etc/apt/sources.list; then
    src=$(grep -lsE '^Types:.*\bdeb\b' "$dir"/*.sources | head -1)
    [ -n "$src" ] || { echo "no deb822 Debian source file in $dir to derive deb-src from"; return 1; }
    sed -E 's/^Types:.*/Types: deb-src/' "$src" | "${sudo_cmd[@]}" tee "$dir/brisko-deb-src.sources" >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
  cd "$SRC"
  # A security mirror may lack the sources of its updates: then take the release's own version.
  local release package
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  for package in wxwidgets3.2 libpng1.6 libjpeg-turbo curl expat libjsoncpp zlib openssl; do
    apt-get source --download-only "$package" || apt-get source --download-only "$package/$release"
  done
  rm -rf wxwidgets3.2-*/ libpng1.6-*/ libjpeg-turbo-*/ curl-*/ expat-*/ libjsoncpp-*/ zlib-*/ openssl-*/
  local dsc
  for dsc in wxwidgets3.2_*.dsc libpng1.6_*.dsc libjpeg-turbo_*.dsc curl_*.dsc expat_*.dsc \
             libjsoncpp_*.dsc zlib_*.dsc openssl_*.dsc; do
    dpkg-source --no-check -x "$dsc"    # with Debian's patches
  done
}

cmake_build() {  # name source-dir cmake-options...
  local name=$1 source=$2; shift 2
  rm -rf "$BLD/$name"; mkdir -p "$BLD/$name"; cd "$BLD/$name"
  cmake "$source" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DBRISKO_MINGW_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"
}

do_png() {
  rm -rf "$BLD/png"; mkdir -p "$BLD/png"; cd "$BLD/png"
  "$SRC"/libpng1.6-*/configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
    CPPFLAGS="-I/usr/$HOST/include" LDFLAGS="-L/usr/$HOST/lib"
  make -j"$JOBS"
  make install
}

do_jpeg() {
  cmake_build jpeg "$(echo "$SRC"/libjpeg-turbo-*/)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_LIBDIR="$PREFIX/lib"
  make -j"$JOBS"
  make install
}

do_expat() {
  cmake_build expat "$(echo "$SRC"/expat-*/expat)" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
  # Debian's security patches test "#if XML_DTD == 1", which CMake's empty define fails.
  sed -i 's/^#define XML_DTD *$/#define XML_DTD 1/' expat_config.h
  make -j"$JOBS"
  make install
}

# minizip is not in libz-mingw-w64-dev: build it from zlib's contrib/, as Debian does.
do_minizip() {
  rm -rf "$BLD/minizip"; mkdir -p "$BLD/minizip"; cd "$BLD/minizip"
  local m f version
  m=$(echo "$SRC"/zlib-*/contrib/minizip)
  version=$(basename "$(dirname "$(dirname "$m")")"); version=${version#zlib-}
  for f in ioapi unzip zip iowin32 mztools; do
    $HOST-gcc-posix -O2 -c "$m/$f.c" -o "$f.o" -I/usr/$HOST/include
  done
  $HOST-ar rcs libminizip.a ioapi.o unzip.o zip.o iowin32.o mztools.o
  install -d "$PREFIX/lib/pkgconfig" "$PREFIX/include/minizip"
  install -m644 libminizip.a "$PREFIX/lib/"
  install -m644 "$m"/{ioapi,unzip,zip,iowin32,mztools,crypt}.h "$PREFIX/include/minizip/"
  cat > "$PREFIX/lib/pkgconfig/minizip.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: minizip
Description: minizip from zlib's contrib, static
Version: $version
Requires.private: zlib
Libs: -L\${libdir} -lminizip -lz
Cflags: -I\${includedir}/minizip
PC
}

do_jsoncpp() {
  cmake_build jsoncpp "$(echo "$SRC"/libjsoncpp-*/)" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON
  make -j"$JOBS"
  make install
}

do_gtest() {
  cmake_build gtest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
  make -j"$JOBS"
  make install
}

# OpenSSL's libcrypto (libssl comes with it): the digests of the resume record and the downloaded
# files, and the collector's RSA key. The algorithms and parts nothing here uses stay out.
do_openssl() {
  rm -rf "$BLD/openssl"; mkdir -p "$BLD/openssl"; cd "$BLD/openssl"
  perl "$SRC"/openssl-*/Configure mingw64 --cross-compile-prefix=$HOST- --prefix="$PREFIX" \
    --libdir=lib no-shared no-tests no-module no-legacy no-engine no-dso no-async no-ui-console \
    no-cmp no-cms no-ct no-ocsp no-ts no-srp no-srtp no-comp no-aria no-bf no-blake2 no-camellia \
    no-cast no-des no-idea no-md4 no-mdc2 no-rc2 no-rc4 no-rmd160 no-seed no-sm2 no-sm3 no-sm4 \
    no-whirlpool no-siphash no-scrypt no-ocb no-chacha no-poly1305 no-dsa no-gost no-siv no-psk \
    no-ssl3 no-dtls no-ec2m no-capieng no-padlockeng
  make -j"$JOBS" build_libs
  make install_dev
}

# libcurl with Windows' own TLS (Schannel) and zlib, nothing else.
do_curl() {
  rm -rf "$BLD/curl"; mkdir -p "$BLD/curl"; cd "$BLD/curl"
  "$SRC"/curl-*/configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
    --with-schannel --without-openssl --with-zlib=/usr/$HOST \
    --without-brotli --without-zstd --without-libpsl --without-libidn2 \
    --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-librtmp \
    --without-libssh2 --without-libssh --without-libgsasl \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
    --disable-tftp --disable-pop3 --disable-imap --disable-smtp --disable-gopher \
    --disable-mqtt --disable-manual --disable-dependency-tracking
  # The library, its headers and its pkg-config file; not the curl tool.
  make -j"$JOBS" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA
}

# wxWidgets for MSW with the parts the program uses (the controls and dialogs it shows, every
# image handler, the web view with its IE backend), with precompiled headers: the rest of the
# toolkit and a build without them take several times as long.
do_wx() {
  rm -rf "$BLD/wx"; mkdir -p "$BLD/wx"; cd "$BLD/wx"
  "$SRC"/wxwidgets3.2-*/configure --host=$HOST --build=x86_64-pc-linux-gnu \
    --prefix="$PREFIX" --with-msw --disable-shared --enable-unicode \
    --with-zlib=sys --with-libpng=sys --with-libjpeg=sys --with-expat=sys --with-regex=builtin \
    --without-libtiff --without-liblzma --without-opengl --without-libcurl --with-winhttp \
    --enable-webview --enable-webviewie --disable-webviewedge \
    --disable-mediactrl --disable-stc --disable-richtext --disable-ribbon \
    --disable-propgrid --disable-aui --disable-xrc --disable-html --disable-htmlhelp \
    --disable-tests --enable-pch --disable-dependency-tracking \
    --disable-debugreport --disable-dialupman --disable-fswatcher --disable-secretstore \
    --disable-spellcheck --disable-sound --disable-joystick --disable-docview --disable-mdi \
    --disable-mdidoc --disable-help --disable-mshtmlhelp --disable-postscript --disable-printarch \
    --disable-svg --disable-ftp --disable-protocol-ftp --disable-ipc --disable-webrequest \
    --disable-actindicator --disable-addremovectrl --disable-animatectrl --disable-bannerwindow \
    --disable-bmpcombobox --disable-calendar --disable-choicebook --disable-colourpicker \
    --disable-commandlinkbutton --disable-dataviewctrl --disable-datepick --disable-timepick \
    --disable-editablebox --disable-fontpicker --disable-grid --disable-infobar --disable-listbook \
    --disable-notifmsg --disable-odcombobox --disable-prefseditor --disable-rearrangectrl \
    --disable-richtooltip --disable-sash --disable-searchctrl --disable-tipwindow \
    --disable-toolbook --disable-treebook --disable-treelist --disable-aboutdlg --disable-coldlg \
    --disable-creddlg --disable-finddlg --disable-fontdlg --disable-numberdlg --disable-splash \
    --disable-tipdlg --disable-wizarddlg --disable-taskbaricon --disable-busyinfo --disable-hotkey \
    --disable-metafile --disable-dragimage \
    CPPFLAGS="-I$PREFIX/include -I/usr/$HOST/include" LDFLAGS="-L$PREFIX/lib -L/usr/$HOST/lib"
  make -j"$JOBS"
  make install
}

# Two lanes side by side: wxWidgets needs only the image and XML libraries, the rest of the
# steps fill the cores while a lane runs a configure script, which uses one.
lane() {
  local s
  for s in "$@"; do step "$s"; done
}
start=$(date +%s)
step tools
step sources
lane png jpeg expat wx & gui_lane=$!
lane minizip jsoncpp gtest openssl curl & other_lane=$!
status=0
wait "$gui_lane" || status=$?
wait "$other_lane" || status=$?
[ "$status" = 0 ] || exit "$status"
echo "all      wall=$(( $(date +%s) - start ))s (this run)" | tee -a "$LOG/times.txt"
rm -rf "$WORK"
touch "$PREFIX/.complete"
echo "$PREFIX"
