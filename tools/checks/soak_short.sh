#!/usr/bin/env bash
# The short soak: sixteen runs of tools/soak.sh (Check and Upload alternating
# in one loader process), and any run that ends wrongly fails it. Sixteen is
# the fewest that keep a warm-up of two runs and two windows of four runs ten
# runs apart, so that a leak of one window every ten runs shows whatever run
# it falls on; a GDI object or 4 KiB of heap per run then moves the mean by
# ten objects or 40 KiB. The full soak is tools/soak.sh (200 runs). A loader,
# simulated transceiver, UI driver or image tool that does not build fails it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
PLINSOR_SOAK_FIGURES=${PLINSOR_SOAK_FIGURES:-$root/build/soak-short-figures.txt} \
  exec bash "$root/tools/soak.sh" "${PLINSOR_SHORT_SOAK_RUNS:-16}"
