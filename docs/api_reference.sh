#!/usr/bin/env bash
# Builds the API reference with the configured Doxyfile (any Doxygen warning
# fails it) and checks that every public name in it is documented.
#   api_reference.sh DOXYGEN DOXYFILE OUTPUT_DIR SOURCE_DIR
set -euo pipefail
doxygen=$1 doxyfile=$2 output=$3 source=$4
rm -rf "$output/html" "$output/xml"
mkdir -p "$output"
"$doxygen" "$doxyfile"
/usr/bin/python3 "$source/docs/check_api_docs.py" "$output/xml" \
  "$source/include/kiv_sdk.h" "$source/include/kiv_recording.h" \
  $(find "$source/include/kiv" -maxdepth 1 -name '*.hpp' | sort)
echo "API reference: $output/html/index.html"
