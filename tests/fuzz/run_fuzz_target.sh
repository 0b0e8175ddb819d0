#!/bin/sh
# Runs one fuzz target under CTest for a bounded time: ZELMOR_FUZZ_SECONDS seconds when it is set
# (a long run), else the test command's short time that the build passes first. The rest is the
# target, its libFuzzer options and its corpus folders. libFuzzer stops by itself after that
# time and on an input that runs too long (-timeout); `timeout` ends a run that hangs anyway.
seconds=${ZELMOR_FUZZ_SECONDS:-$1}
shift
exec timeout --kill-after=10 $((seconds + 120)) "$@" -max_total_time="$seconds"
