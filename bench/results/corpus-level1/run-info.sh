LEVEL=1
REPEAT=1
RUN_WHEN=2026-12-22\ 23:06
RUN_MACHINE=AMD\ EPYC\,\ 15\ cores\,\ 23\ GiB\ RAM
RUN_VERSIONS=zerva\ d07bca9\ 2026-12-22\;\ xz\ \(XZ\ Utils\)\ 5.4.1\;\ bzip2\ 1.0.8\;\ zstd\ 1.5.4\;\ 7-Zip\ \[64\]\ 26.02
