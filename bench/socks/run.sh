#!/usr/bin/env bash
# Builds tessel and the SOCKS benchmark, then runs it: tessel to microsocks beside microsocks
# alone, in the same run. Arguments go to the benchmark (--rounds N, --tessel PATH, --microsocks PATH).
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/quillon.sh build
exec build/socks_bench "$@"
