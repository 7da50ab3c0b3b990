#!/bin/sh
# Refuses an include written with "../": it walks around the include root each layer is
# given, so an upward include would compile. Every source of the tree names its headers
# from the top ("engine/scanner.h").   sh source_includes_test.sh SOURCE_DIR
set -eu
cd "$1"
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' \
  --include='*.cpp' --include='*.h' --include='*.cc' --include='*.hpp' \
  driver engine values commands store platform tests fuzz tools bench 2>/dev/null || true)
if [ -n "$found" ]; then
  echo "includes written with \"../\" (name the header from the top of the tree):"
  echo "$found"
  exit 1
fi
echo "no include is written with \"../\""
