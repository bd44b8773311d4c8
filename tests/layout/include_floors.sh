#!/bin/sh
# Includes run downward: abi/ and platform/ include nothing of the system's
# sources (src/), and the host (platform/host/) includes nothing of the floors
# built on it (boot, engine, kernel, store, xml), by path from the top or
# relative. Run from the source tree:
#   include_floors.sh [ROOT]   checks ROOT (default .), printing each offending
#                              line; fails when there is one
#   include_floors.sh --injected
#                              checks copies of abi/ and platform/host/ with one
#                              floor include injected at a time; fails when the
#                              check lets one through
inc='#[[:space:]]*include[[:space:]]*[<"]'

check() {
  status=0
  if grep -rnE "${inc}src/" "$1/abi" "$1/platform"; then status=1; fi
  if grep -rnE "${inc}((platform/)|(\.\./)+)(boot|engine|kernel|store|xml)/" "$1/platform/host"; then
    status=1
  fi
  return $status
}

if [ "${1:-}" != --injected ]; then
  check "${1:-.}"
  exit
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/platform"
cp -R abi "$work/abi" && cp -R platform/host "$work/platform/host" || exit 1
check "$work" || { echo "the copy fails before anything is injected"; exit 1; }
unit=platform/host/text/format_services.cpp
for include in platform/store/store_status.h platform/kernel/slots.h ../../xml/vxexml.h \
               platform/engine/component_engine.h platform/boot/assembled_host.h src/runtime/zyt.h; do
  cp "$unit" "$work/$unit"
  printf '#include "%s"\n' "$include" >> "$work/$unit"
  if check "$work" >/dev/null; then echo "not seen: #include \"$include\""; exit 1; fi
done
echo "every injected include was seen"
