#!/usr/bin/env bash
# Builds tessel and the relay benchmark, then runs it: tessel, HAProxy and a direct connection
# measured in the same run. Arguments go to the benchmark (--rounds N, --tessel PATH, --haproxy PATH).
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/quillon.sh build
exec build/relay_bench "$@"
