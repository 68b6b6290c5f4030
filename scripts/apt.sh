# Apt helpers shared by the scripts that install packages or unpack Debian
# source packages (the Windows build, the fuzzing build); sourced, not run.

export DEBIAN_FRONTEND=noninteractive

# apt and dpkg wait for a lock that another installer holds instead of failing.
KIV_APT_OPTS=(-y -q -o DPkg::Lock::Timeout=900 -o APT::Sandbox::User=root)

kiv_need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "$0: needs root (apt-get)" >&2
    exit 1
  fi
}

# apt-get update, retried: a concurrent update holds the lists lock for a while.
kiv_apt_update() {
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    if apt-get "${KIV_APT_OPTS[@]}" update; then
      return 0
    fi
    echo "apt-get update failed (attempt $i), retrying in 15 s" >&2
    sleep 15
  done
  return 1
}

kiv_apt_install() {
  local i
  for i in 1 2 3 4 5; do
    if apt-get "${KIV_APT_OPTS[@]}" install --no-install-recommends "$@"; then
      return 0
    fi
    echo "apt-get install failed (attempt $i), retrying in 15 s" >&2
    sleep 15
  done
  return 1
}

# True when every named package is installed (name or name:arch).
kiv_pkgs_installed() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || return 1
  done
  return 0
}

# Source packages come from Debian's own archive: when no deb-src entry
# exists, one is made from the binary entries of debian.sources (same URIs,
# suites and keyring) and the lists are refreshed.
kiv_ensure_deb_src() {
  if [ -n "$(apt-cache showsrc cjson 2>/dev/null)" ]; then
    return 0
  fi
  kiv_need_root
  local src=/etc/apt/sources.list.d/debian.sources
  local out=/etc/apt/sources.list.d/kiv-deb-src.sources
  if [ -f "$src" ]; then
    sed -e 's/^Types:.*/Types: deb-src/' "$src" > "$out.tmp"
  else
    cat > "$out.tmp" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  mv "$out.tmp" "$out"
  kiv_apt_update
  if [ -z "$(apt-cache showsrc cjson 2>/dev/null)" ]; then
    echo "no source package cjson after adding $out" >&2
    return 1
  fi
}
