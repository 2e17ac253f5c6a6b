#!/usr/bin/env bash
# Builds tessel and the soak run, then runs it (ten minutes unless told otherwise). Arguments go to
# the run: --minutes N (fractions too) or --seconds N, --tessel PATH, --idle N, --bulk N,
# --bulk-mib MiB/s, --short-ms N.
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/quillon.sh build
exec build/soak_bench "$@"
