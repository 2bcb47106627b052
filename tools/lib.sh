# Shell helpers for the tools scripts (sourced).

# Installs the Debian package that provides a missing command (as root),
# or stops with what to install.
need_command() { # command, package
  command -v "$1" >/dev/null && return 0
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y -qq "$2" >/dev/null
  else
    echo "$1 is not installed: apt-get install $2" >&2
    exit 1
  fi
}
