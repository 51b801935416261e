# Sourced by the other scripts: makes sure the Debian packages the build and
# the tests need are installed. As root it installs what is missing; as any
# other user it prints the apt-get line to run and stops.
PACKAGES="build-essential cmake pkg-config libb2-dev libxxhash-dev xxhash libgtest-dev libgmock-dev libbenchmark-dev python3"
# The fuzz targets (fuzz/run_all.sh) also need clang and its runtimes, which
# hold libFuzzer and the sanitizers.
FUZZ_PACKAGES="clang libclang-rt-14-dev"

ensure_packages() {
  local missing=""
  for pkg in $PACKAGES "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $pkg"
    fi
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y $missing
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
  fi
}
