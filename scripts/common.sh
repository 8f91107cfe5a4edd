# Shared by the scripts and bench/run: installs what is missing, builds, and
# runs tests and Wine. Sourced, not run.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get, waiting for the package lock when another apt (a new machine's
# own updates, say) holds it.
apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# Installs the Debian packages of the list that are not installed yet.
install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt_get update -q
    apt_get install -y -q "${missing[@]}"
  fi
}

# What building and running needs; Xvfb, xdotool and ImageMagick run the
# windows where there is no display.
install_program_packages() {
  install_packages g++ cmake make pkg-config libopencv-dev qtbase5-dev xvfb xdotool imagemagick
}

# The end-to-end tests close windows through a window manager of their own;
# scipy.ndimage and PIL check the tables; GNU parallel with libvips, and Dask
# (with zarr and tifffile) run the tiles; the Python module is built with
# pybind11 and checked against scikit-image.
install_test_packages() {
  install_program_packages
  install_packages googletest libgtest-dev libbenchmark-dev openbox wmctrl python3-scipy python3-pil \
    parallel libvips-tools python3-dask python3-distributed python3-zarr python3-tifffile \
    python3-dev pybind11-dev python3-pybind11 python3-numpy python3-skimage python3-pandas
}

# The Windows build (scripts/windows) and what running it under Wine needs,
# beside the test packages: a Japanese font for the window captions. The
# host's tests that watch the .exe are built in a folder of their own.
windows_build="$root/build-windows"
windows_host_build="$root/build-windows-host"
install_windows_packages() {
  install_test_packages
  install_packages dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm wine wine64 locales \
    fonts-ipafont-gothic
}

# Wine reads the ANSI code page of each process from its locale: ja_JP gives
# 932, the program's own, en_US a Western one, 1252, under which the Windows
# tests run once more.
enable_locales() {
  local wanted missing=0
  for wanted in ja_JP en_US; do
    if ! locale -a 2>/dev/null | grep -qi "^$wanted\.utf-\?8\$"; then
      missing=1
      as_root sed -i -e "s/^# *\($wanted.UTF-8 UTF-8\)/\1/" /etc/locale.gen
      grep -q "^$wanted.UTF-8 UTF-8" /etc/locale.gen || echo "$wanted.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    fi
  done
  if [ "$missing" = 1 ]; then
    as_root locale-gen >/dev/null
  fi
}

# A 64-bit prefix of the build's own, made once. Its settings:
# - Without a window manager Wine waits about 2 s per window on close unless
#   its windows are unmanaged.
# - A program that crashes on a display would wait for a click on Wine's crash
#   dialog, for ever under a test: the crash goes to stderr and the program ends.
# A prefix made before a setting was added gets it: raise the number with the list.
wine_settings_version=2
prepare_wine() {
  enable_locales
  export WINEPREFIX="$windows_build/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # A shell that was running when locale-gen made the locale still reads the
  # archive it had and warns; its children, Wine among them, read the new one.
  export LC_ALL="${wine_locale:-ja_JP.UTF-8}" 2>/dev/null
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
  fi
  local made="$WINEPREFIX/label-regions-settings"
  if [ "$(cat "$made" 2>/dev/null)" != "$wine_settings_version" ]; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver --wait
    echo "$wine_settings_version" >"$made"
  fi
}

# A wineserver of the prefix that stays, and its services started, on
# DISPLAY: the desktop of every later Wine program. A program that is the
# first has its windows made while the services start, and has been seen to
# keep one of them unpainted.
start_wine_desktop() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# on_wine_display COMMAND...: runs it with the Wine prefix on an Xvfb display
# that the tests know as LABELLING_TEST_DISPLAY. Every Wine process of the
# prefix shares one desktop, made on the display of the first, so a wineserver
# left from an earlier run would hold another; it goes before and after.
# The first Wine program also starts the prefix's services, which live as long
# as the wineserver and keep the program's stdout and stderr open: under CTest
# the test that happened to start them would not end before the last one, or
# never, if something kept the wineserver alive; the wineserver itself keeps
# the streams of whoever started it. So a wineserver that stays until the end
# and a first program start here, both with no output to hold.
on_wine_display() {
  prepare_wine
  start_xvfb
  export LABELLING_TEST_DISPLAY="$DISPLAY"
  start_wine_desktop
  local status=0
  "$@" || status=$?
  wineserver -k 2>/dev/null || true
  return "$status"
}

# run_tests DIR [--no-window-tests] [CTEST OPTION...]: every test of the build
# in DIR (or those the options select), each once, but for the window tests
# (CTest label "window"): they depend on X servers, a window manager and
# xdotool on a machine that may be loaded, and have been seen to fail about
# once in four full runs there, so one that fails runs once more, and fails
# when it fails twice. A window test that a second try would let pass with
# the fault it looks for (label "window-once") runs once. A test with no time
# limit of its own gets one, so that a test that hangs fails instead of
# holding the run; a selection that finds no test fails too, but for the
# window-once tests under Wine, which has none.
run_tests() {
  local dir=$1 windows=1
  shift
  if [ "${1:-}" = "--no-window-tests" ]; then
    windows=0
    shift
  fi
  local options=(--test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 "$@")
  local once=error
  if grep -q '^WINE_PROGRAM:' "$dir/CMakeCache.txt"; then
    once=ignore
  fi
  # Each ctest's failure is kept: called where errexit does not reach (as
  # `run_tests ... || status=$?` does), a failure followed by a pass would
  # otherwise be lost.
  local failed=0
  ctest "${options[@]}" --no-tests=error -LE window || failed=1
  if [ "$windows" = 1 ]; then
    # CTest counts a test that passed on its second try as passed, with the
    # first failure above: said once more at the end, by name.
    local log="$dir/window-tests.log" retried windows_failed=0
    ctest "${options[@]}" --no-tests=error -L '^window$' --repeat until-pass:2 >"$log" 2>&1 || windows_failed=1
    cat "$log"
    retried=$(sed -n -E 's/.*Test +#[0-9]+: ([^ ]+).*\*\*\*(Failed|Timeout|Exception).*/\1/p' "$log" | sort -u)
    if [ "$windows_failed" = 1 ]; then
      failed=1
    elif [ -n "$retried" ]; then
      echo "note: these window tests failed once and passed on their second try:" $retried
    fi
    ctest "${options[@]}" --no-tests="$once" -L '^window-once$' || failed=1
  fi
  return "$failed"
}

# gtest_selected PROGRAM FILTER [ARGS...]: runs the tests of a GoogleTest
# program that FILTER selects, and fails when it selects none, which
# GoogleTest itself counts as a pass.
gtest_selected() {
  local program=$1 filter=$2
  shift 2
  if ! "$program" --gtest_list_tests --gtest_filter="$filter" | grep -q '^  '; then
    echo "no test of $program matches $filter" >&2
    return 1
  fi
  "$program" --gtest_filter="$filter" "$@"
}

# once_more COMMAND...: a window test run outside CTest, given the same second
# chance.
once_more() {
  "$@" || { echo "failed once, run again: $*" >&2; "$@"; }
}

# The host build's options, every one given, so that the same build folder
# runs the same tests whatever configured it before (scripts/run builds it
# without tests). The benchmarks are bench/run's, in a build of their own.
host_test_options=(-DCMAKE_BUILD_TYPE=Release -DLABEL_REGIONS_OPENCV=built -DLABELLING_TESTS=ON -DLABELLING_BENCH=OFF
  -DLABELLING_SANITIZE=OFF -DLABELLING_THREAD_SANITIZE=OFF -DLABELLING_FUZZ=OFF -DLABELLING_PYTHON=ON)

# build_host_tests DIR TARGET...: the host's test programs that watch another
# build's program (the .deb's, the .exe), built alone in DIR.
build_host_tests() {
  local dir=$1
  shift
  build_host_opencv
  cmake -S "$root" -B "$dir" "${host_test_options[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$@"
}

# configure_and_build DIR [cmake options...]
# A build for this machine on the project's own OpenCV builds that first.
configure_and_build() {
  local dir=$1
  shift
  case " $* " in
    *" -DCMAKE_TOOLCHAIN_FILE="* | *" -DLABEL_REGIONS_OPENCV=system "*) ;;
    *) build_host_opencv ;;
  esac
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
}

# Starts Xvfb on a free display and sets DISPLAY; every Xvfb a script started
# is stopped when it ends.
xvfb_pids=()
stop_xvfbs() {
  if [ ${#xvfb_pids[@]} -gt 0 ]; then
    kill "${xvfb_pids[@]}" 2>/dev/null || true
    wait "${xvfb_pids[@]}" 2>/dev/null || true
  fi
}
start_xvfb() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 2400x1400x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pids+=($!)
  trap stop_xvfbs EXIT
  local number
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
}

# logged LOG COMMAND...: runs it with its output in LOG, shown only on failure.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "failed: $* (whole output in $log)" >&2
    return 1
  fi
}

# apt-get source needs a deb-src entry; one is added for the archives that the
# machine already installs from, when none is there.
enable_source_packages() {
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local list
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -e "$list" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$list" | as_root tee "${list%.sources}-src.sources.tmp" >/dev/null
    as_root mv "${list%.sources}-src.sources.tmp" "${list%.sources}-src.sources"
  done
  if [ -s /etc/apt/sources.list ]; then
    sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list | as_root tee /etc/apt/sources.list.d/label-regions-src.list >/dev/null
  fi
  apt_get update -q
}

# fetch_source PACKAGE VERSION DEST: Debian's source package at VERSION,
# unpacked with its patches into DEST. The security archive keeps only its
# newest version (and a mirror may list files it lacks); when VERSION cannot
# be fetched, the release's is taken, and said.
fetch_source() {
  local package=$1 version=$2 dest=$3
  if [ -f "$dest/debian/changelog" ] && [ -f "$dest.wanted" ] && [ "$(cat "$dest.wanted")" = "$version" ]; then
    return
  fi
  install_packages dpkg-dev
  enable_source_packages
  local fetch="$dest.fetch"
  rm -rf "$fetch" "$dest" "$dest.wanted"
  mkdir -p "$fetch"
  if ! (cd "$fetch" && apt-get source -q --download-only "$package=$version" >"$fetch.log" 2>&1); then
    (cd "$fetch" && logged "$fetch.log" apt-get source -q --download-only "$package/$(debian_release)")
    echo "note: the source of $package $version is no longer in the archives; building" \
      "$(basename "$fetch"/"$package"_*.dsc .dsc | sed -e "s/^${package}_//") instead" >&2
  fi
  logged "$fetch.log" dpkg-source --no-check -x "$fetch/$package"_*.dsc "$dest"
  # dpkg-source leaves the upstream tarballs beside what it unpacked.
  rm -rf "$fetch" "$fetch.log" "$(dirname "$dest")/${package}"_*.orig*.tar.*
  echo "$version" >"$dest.wanted"
}

# The machine's Debian release by its code name: bookworm on Debian 12.
debian_release() {
  (. /etc/os-release && echo "$VERSION_CODENAME")
}

# The version of the Debian source package that a binary package installed
# here was built from.
source_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}

# recipe_key NAME FUNCTION... -- PACKAGE...: what a cached build depends on,
# as one line: the functions that make it, the options file, the compiler and
# the versions of the packages it is built from or against. A cache whose key
# differs is built again.
recipe_key() {
  local name=$1 functions=() packages=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do functions+=("$1"); shift; done
  shift
  packages=("$@")
  {
    declare -f "${functions[@]}"
    cat "$root/cmake/opencv-options.cmake"
    dpkg-query -W "${packages[@]}"
  } | sha256sum | sed -e "s/ .*//" -e "s/^/$name-/"
}

# The Linux program's OpenCV, in build-opencv/ of the clone: static libraries
# of the four modules with Qt windows, on the codecs Debian ships (shared), so
# that a run loads 49 libraries instead of the 155 of Debian's OpenCV.
host_opencv="$root/build-opencv"
host_opencv_dir="$host_opencv/install/lib/cmake/opencv4"
host_opencv_packages=(libopencv-dev g++ libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev libopenjp2-7-dev
  libopenexr-dev qtbase5-dev libgl-dev zlib1g-dev)
build_host_opencv() {
  # Debian's own baseline for amd64, so that the arithmetic is the one its
  # OpenCV does.
  build_linux_opencv "$host_opencv" linux \
    -DWITH_QT=5 -DWITH_OPENGL=ON -DOpenGL_GL_PREFERENCE=GLVND -DWITH_OPENJPEG=ON -DWITH_OPENEXR=ON \
    -DCPU_BASELINE=SSE2 -DCPU_BASELINE_DISABLE=SSE3
}

# build_linux_opencv DIR NAME [cmake options...]: OpenCV from Debian's source
# at the installed version, with the shared options and these, installed in
# DIR/install; kept while DIR/made holds the same key. The source is fetched
# once, into build-opencv/.
build_linux_opencv() {
  local dir=$1 name=$2
  shift 2
  install_packages dpkg-dev "${host_opencv_packages[@]}"
  local key version source
  key="$(recipe_key "$name" build_linux_opencv configure_opencv -- "${host_opencv_packages[@]}")-$(echo "$*" |
    sha256sum | cut -c1-16)"
  if [ "$(cat "$dir/made" 2>/dev/null)" = "$key" ] && [ -f "$dir/install/lib/cmake/opencv4/OpenCVConfig.cmake" ]; then
    return
  fi
  version=$(source_version libopencv-dev)
  source="$host_opencv/opencv-${version%%+*}"
  fetch_source opencv "$version" "$source"
  echo "Building OpenCV ($name) from $source (about a minute on 16 cores, five on 2)"
  rm -rf "$dir/install" "$dir/made"
  mkdir -p "$dir"
  configure_opencv "$source" "$dir/build" "$dir/install" "$version" "$@"
  logged "$dir/build.log" cmake --build "$dir/build" -j "$jobs"
  logged "$dir/install.log" cmake --install "$dir/build"
  rm -rf "$dir/build"
  echo "$key" >"$dir/made"
}

# configure_opencv SOURCE BUILD PREFIX VERSION [cmake options...]: OpenCV's
# configuration with the shared options and the platform's own. The build
# information it keeps holds a time and a version control state: the time of
# its Debian release and that release stand for them.
configure_opencv() {
  local source=$1 build=$2 prefix=$3 version=$4
  shift 4
  rm -rf "$build"
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source/debian/changelog" -STimestamp) \
    logged "$build.configure.log" cmake -C "$root/cmake/opencv-options.cmake" -S "$source" -B "$build" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DOPENCV_VCSVERSION="$version" "$@"
}
