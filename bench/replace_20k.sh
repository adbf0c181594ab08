#!/usr/bin/env bash
# row: replace-20k
# work: `wendle replace`, 20,000 files of 20 KB
# peer: `sed -i~` on the same files
# target: <= 0.5
# Usage: bench/replace_20k.sh [path/to/wendle]
exec bash "$(dirname "$0")/replace.sh" "${1:-}" 20000
