#!/usr/bin/env bash
# Builds tessel and the decayed-list benchmark, then runs it. Arguments go to the benchmark
# (--requests N, --workers N, --working N, --dead-each N, --tessel PATH, --tinyproxy PATH).
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/quillon.sh build
exec build/decay_bench "$@"
