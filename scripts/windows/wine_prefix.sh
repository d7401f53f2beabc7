# Sourced by every script here that runs Windows programs: the settings each wine run
# takes, and the prefix made on first use.
#   . scripts/windows/wine_prefix.sh; ensure_wine_prefix "WHO"     (WINEPREFIX set)

# No prompts to install the .NET and HTML engines that nothing here uses.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

ensure_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "$1: creating the wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
  fi
  # wineboot leaves its server running for a few seconds, as may an earlier run: the
  # next program must not join a server that is about to end, or one with no display.
  wineserver -w
}
