# Sourced by the Wine tests that change the card's registry keys: saves the
# driver's service key and the Zorvex key of the prefix, and puts both back
# (then removes $work) when the test ends, whatever it did. Needs $work.

winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

service='HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Korel40'
zorvex='HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex'
wine regedit /E "$(winpath "$work/service.reg")" "$service" 2>/dev/null || true
wine regedit /E "$(winpath "$work/zorvex.reg")" "$zorvex" 2>/dev/null || true
restore() {
  printf 'Windows Registry Editor Version 5.00\n\n[-%s]\n\n[-%s]\n' \
    "$service" "$zorvex" >"$work/delete.reg"
  wine regedit /S "$(winpath "$work/delete.reg")" || true
  for saved in "$work/service.reg" "$work/zorvex.reg"; do
    [ -s "$saved" ] && wine regedit /S "$(winpath "$saved")" || true
  done
  rm -rf "$work"
}
trap restore EXIT
