#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# As root it runs apt-get; otherwise it prints the command and stops.
set -eu

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3
  socat lrzsz ckermit
  qt6-base-dev fonts-dejavu-core libfontconfig1
  libsodium-dev libpng-dev
  libgsm1-dev libsamplerate0-dev libasound2-dev
  libspandsp-dev libtiff-dev ghostscript
  espeak-ng
  locales
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The time-format tests also check an English locale when it exists.
ensure_locale() {
  if [ "$(id -u)" -eq 0 ] && ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
    if [ -f /etc/locale.gen ]; then
      sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen
      grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' >> /etc/locale.gen
      locale-gen >/dev/null 2>&1 || true
    fi
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
ensure_locale
