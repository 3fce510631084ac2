#!/usr/bin/env bash
# The short soak: ten runs of tools/soak.sh (Check and Upload alternating in
# one loader process), enough to catch a leak of one object per run and any
# run that ends wrongly. The full soak is tools/soak.sh (200 runs). A loader,
# simulated transceiver, UI driver or image tool that does not build fails it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
PLINSOR_SOAK_FIGURES=${PLINSOR_SOAK_FIGURES:-$root/build/soak-short-figures.txt} \
  exec bash "$root/tools/soak.sh" "${PLINSOR_SHORT_SOAK_RUNS:-10}"
