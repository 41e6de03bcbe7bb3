#!/usr/bin/env bash
# Installs everything vmer needs to build (with g++ and clang), test, check the
# layout of its sources (clang-format) and package
# (cpack -G DEB runs dpkg-shlibdeps and file; the package test runs lintian),
# from Debian packages.
# The test-only npm packages are installed by scripts/test.sh.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
packages=(build-essential clang clang-format cmake pkg-config ca-certificates
  dpkg-dev file lintian
  nlohmann-json3-dev libcurl4-openssl-dev libre2-dev libssl-dev
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev ffmpeg
  libsqlite3-dev libpq-dev
  postgresql faketime)
# libsqlite3-dev and libpq-dev: the publish journal's engines (headers; the
# libraries are opened at run time). postgresql and faketime: only for the
# tests, which start a throwaway server and move the clock of a run.
# Node.js and npm from Debian only where the machine has none: a Node.js
# installed otherwise (NodeSource's, with its own npm) conflicts with
# Debian's npm package.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
