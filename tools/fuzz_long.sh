#!/usr/bin/env bash
# The long fuzz run: every target for PLINSOR_FUZZ_SECONDS (default one hour)
# each, on PLINSOR_FUZZ_JOBS processes (default every core, libFuzzer's
# -fork). Same checks and output as the short run of tools/checks/fuzz.sh.
cd "$(dirname "$0")/.."
export PLINSOR_FUZZ_SECONDS=${PLINSOR_FUZZ_SECONDS:-3600}
export PLINSOR_FUZZ_JOBS=${PLINSOR_FUZZ_JOBS:-$(nproc)}
exec bash tools/checks/fuzz.sh
