#!/usr/bin/env bash
# Installs the Debian packages a job needs; quick when all of them are
# already there (apt-get runs only for what is missing).
#
#   scripts/install-deps.sh run    what building and running lumo needs
#   scripts/install-deps.sh test   that, and the test and benchmark tools and
#                                  the real servers the tests talk to (default)
#
# When another package manager holds the dpkg or apt lock, this waits for it
# (saying so) instead of failing.
set -euo pipefail

PROFILE="${1:-test}"

# Configuring the build finds every library of the project, so running needs
# all of them, and the build makes the bundle's sound with ffmpeg and draws its
# pictures in the CJK font (fontconfig finds it); ./run.sh makes the demo's
# media with both and runs the demo's servers with python3. The tests add
# their tools, the servers they talk to, the benchmarks' libraries and peers.
RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  libssl-dev zlib1g-dev libexpat1-dev libcjson-dev libopenal-dev libsqlite3-dev libjsoncpp-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libuchardet-dev libass-dev
  libcairo2-dev libpango1.0-dev libpixman-1-dev libfontconfig-dev libpng-dev libjpeg-dev libgif-dev
  libcurl4-openssl-dev libicu-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libsdl2-dev xdg-utils
  ffmpeg fonts-wqy-microhei fontconfig python3
)
# clang builds the sanitizer tests, with the sanitizers' runtime (only a
# recommendation of clang's, and recommendations are not installed); llvm's
# symbolizer names the functions in their reports.
TEST_PACKAGES=(
  clang libclang-rt-14-dev llvm libgtest-dev libgmock-dev libbenchmark-dev sqlite3
  socat nginx-light python3-pyftpdlib vsftpd python3-cryptography aria2 openssl
  libjpeg-turbo-progs
  curl wrk iproute2 uchardet expat
  xvfb xdotool sysstat
)

case "$PROFILE" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "install-deps: unknown profile '$PROFILE' (run or test)" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Waits while another process holds one of the package manager's locks.
wait_for_package_manager() {
  local lock told=0
  for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock; do
    [ -e "$lock" ] || continue
    while ! $SUDO flock -n "$lock" true 2>/dev/null; do
      if [ "$told" -eq 0 ]; then
        echo "install-deps: another package manager is running (it holds $lock); waiting for it to finish..." >&2
        told=1
      fi
      sleep 2
    done
  done
}

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# apt also waits for the lock itself, should another process take it
# between the check and the call.
APT_WAIT=(-o DPkg::Lock::Timeout=600)
wait_for_package_manager
$SUDO apt-get "${APT_WAIT[@]}" update -qq
wait_for_package_manager
$SUDO apt-get "${APT_WAIT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
