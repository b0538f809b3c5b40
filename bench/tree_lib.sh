# Helpers shared by bench/tree.sh and bench/compressed_tree.sh: picking
# files deterministically into a plain tree, describing what the tree holds,
# and measuring one archiver on the whole tree, checked with diff -r.
# Sourced after lib.sh, not run; expects `set -euo pipefail`.
# shellcheck shell=bash disable=SC2034,SC2016  # TREE_* are read by the callers; bash -c scripts expand their own $1

# Files larger than this are left out of a tree (zerva's inflate filter
# takes files up to 32 MiB; the peers do not care).
TREE_FILE_LIMIT=$((32 * 1048576))

# pick_files BUDGET FIND_ARGS...: prints, NUL-ended, the non-empty regular
# files that `find FIND_ARGS... -type f` names, in sorted order, until their
# sizes reach BUDGET bytes; PICKED is the size of the files printed. Run it
# in the current shell (not in a pipeline) so that PICKED is kept.
pick_files() {
    local budget=$1 size path
    shift
    PICKED=0
    ((budget > 0)) || return 0
    while IFS= read -r -d '' path; do
        size=$(stat -c %s -- "$path")
        ((size > 0 && size <= TREE_FILE_LIMIT)) || continue
        printf '%s\0' "$path"
        PICKED=$((PICKED + size))
        ((PICKED < budget)) || break
    done < <(find "$@" -type f -readable -print0 2>/dev/null | LC_ALL=C sort -z)
}

# copy_listed LIST DEST: copies the absolute paths in LIST (NUL-ended) into
# DEST with tar, keeping their directories (DEST/usr/share/...), modes and
# times: a plain tree of regular files and directories.
copy_listed() {
    local list=$1 dest=$2
    mkdir -p "$dest"
    tar --null --no-recursion -T "$list" -cf - 2>/dev/null | tar -xf - -C "$dest"
}

# tree_composition TREE: prints the files, bytes, .gz files and bytes, and
# the duplicate files (same content as a file earlier in name order) with
# their bytes, as "files bytes gz_files gz_bytes dup_files dup_bytes".
tree_composition() {
    local tree=$1
    {
        (cd "$tree" && find . -type f -printf 'size\t%s\t%p\n')
        (cd "$tree" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha1sum |
            sed 's/^\([0-9a-f]*\)  /hash\t\1\t/')
    } | awk -F'\t' '
        $1 == "size" { size[$3] = $2; next }
        { files++; bytes += size[$3] }
        $3 ~ /\.gz$/ { gz++; gzb += size[$3] }
        seen[$2]++ { dup++; dupb += size[$3] }
        END { printf "%d %d %d %d %d %d\n", files, bytes, gz, gzb, dup, dupb }'
}

# ---- one archiver on the tree ------------------------------------------------
# The tree is WORK/tree (archived by that name from WORK). tree_measure RUN
# LABEL creates an archive, extracts it into an empty directory, compares the
# two trees with diff -r and appends a row to OUTDIR/results.tsv:
# run, label, archive bytes, compress ms, CPU ms, peak KiB, extract ms, CPU
# ms, peak KiB, check, extra (zerva's summary line). The command of a run is
# chosen by its name:
#   z<L>T<N>[off]  zerva -L -T N (off: --no-extensions)
#   z<L>[off]      zerva -L, one stream
#   ...before      any of those with the binary $ZERVA_BEFORE instead of $ZERVA
#   xzT<N>, zstdT<N>, 7zLZMA2, 7zPPMd
# Times are wall and user+system of the whole run (a pipeline runs under one
# bash -c); memory is GNU time's maximum resident size, that of the largest
# process of the run.

tree_run_command() {
    local run=$1 archive=$2 level threads opts=() binary=$ZERVA
    if [[ $run == *before ]]; then
        binary=${ZERVA_BEFORE:?} run=${run%before}
    fi
    case $run in
        z[0-9]*)
            level=${run#z} level=${level%%T*}
            opts=("-$level")
            if [[ $run == *T* ]]; then
                threads=${run#*T} threads=${threads%off}
                opts+=(-T "$threads")
            fi
            [[ $run != *off ]] || opts+=(--no-extensions)
            RUN_CMD=("$binary" "${opts[@]}" "$archive" tree)
            RUN_UNCMD=("$binary" "$archive")
            ;;
        xzT*)
            RUN_CMD=(bash -c 'tar -cf - tree | xz -9e -T'"${run#xzT}"' -c >"$1"' _ "$archive")
            RUN_UNCMD=(bash -c 'xz -d -T1 -c -- "$1" | tar -xf -' _ "$archive")
            ;;
        zstdT*)
            RUN_CMD=(bash -c 'tar -cf - tree | zstd -19 -T'"${run#zstdT}"' -q -c >"$1"' _ "$archive")
            RUN_UNCMD=(bash -c 'zstd -d -q -c -- "$1" | tar -xf -' _ "$archive")
            ;;
        7zLZMA2)
            RUN_CMD=("$SEVENZIP" a -bd -mx=9 -- "$archive" tree)
            RUN_UNCMD=("$SEVENZIP" x -bd -y -- "$archive")
            ;;
        7zPPMd)
            RUN_CMD=("$SEVENZIP" a -bd -m0=PPMd:mem=256m:o=32 -- "$archive" tree)
            RUN_UNCMD=("$SEVENZIP" x -bd -y -- "$archive")
            ;;
        *) bench_die "unknown run $run" ;;
    esac
}

tree_archive_name() {
    case $1 in
        z[0-9]*) echo a.zrv ;;
        xz*) echo a.tar.xz ;;
        zstd*) echo a.tar.zst ;;
        7z*) echo a.7z ;;
    esac
}

# tree_copies RUN LINES: from zerva's file lines, the files it stored as copy
# entries ("NAME: copy of ..." and "NAME: hard link to ..."), as "run, copies,
# hard links, their bytes, the bytes of their entries" (35 and the name each,
# counted once).
tree_copies() {
    LC_ALL=C awk -F'\t' -v run="$1" '
        NF >= 2 && $1 ~ /^[0-9]+$/ && $2 ~ /: (copy of|hard link to) / {
            name = $2; sub(/: (copy of|hard link to) .*$/, "", name)
            if ($2 ~ /: hard link to /) links++; else copies++
            bytes += $1; entries += 35 + length(name)
        }
        END { printf "%s\t%d\t%d\t%d\t%d\n", run, copies, links, bytes, entries }' "$2"
}

tree_measure() {
    local run=$1 label=$2 dir=$WORK/runs/$1 archive check=ok csize=0 cms ccpu crss dms dcpu drss extra=-
    rm -rf "$dir" && mkdir -p "$dir/x"
    archive=$dir/$(tree_archive_name "$run")
    tree_run_command "$run" "$archive"
    timed_run "$WORK" "$dir/c.stdout" "${RUN_CMD[@]}"
    mv -f "$WORK/.stderr" "$dir/c.stderr" 2>/dev/null || true
    cms=$RUN_MS ccpu=$RUN_CPU_MS crss=$RUN_RSS_KB
    if ((RUN_STATUS != 0)) || [[ ! -f $archive ]]; then
        check="FAILED: compression exit status $RUN_STATUS"
    else
        csize=$(file_size "$archive")
    fi
    dms=0 dcpu=0 drss=0
    if [[ $check == ok ]]; then
        timed_run "$dir/x" "$dir/x.stdout" "${RUN_UNCMD[@]}"
        mv -f "$dir/x/.stderr" "$dir/x.stderr" 2>/dev/null || true
        rm -f "$dir/x/.rss"
        dms=$RUN_MS dcpu=$RUN_CPU_MS drss=$RUN_RSS_KB
        if ((RUN_STATUS != 0)); then
            check="FAILED: extraction exit status $RUN_STATUS"
        elif ! diff -r -q "$WORK/tree" "$dir/x/tree" >"$dir/diff.out" 2>&1; then
            check="MISMATCH: $(head -n 1 "$dir/diff.out")"
        fi
    fi
    if [[ $run == z[0-9]* ]]; then
        extra=$({ grep -E '^[0-9]+ -> [0-9]+ ' "$dir/c.stdout" || true; } | tail -n 1)
        tree_copies "$run" "$dir/c.stdout" >>"$OUTDIR/copies.tsv"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$run" "$label" "$csize" "$cms" "$ccpu" "$crss" \
        "$dms" "$dcpu" "$drss" "$check" "${extra:--}" >>"$OUTDIR/results.tsv"
    bench_log "$label: $csize bytes, compress $cms ms (CPU $ccpu), extract $dms ms, $check"
    if [[ $check != ok ]]; then
        bench_log "!!! $label: $check"
        sed 's/^/!!!   /' "$dir/c.stderr" "$dir/x.stderr" 2>/dev/null | head -n 10 >&2 || true
        TREE_FAILED=1
    fi
    # the failing run's archive and output stay for a look
    [[ -n ${KEEP:-} || $check != ok ]] || rm -rf "$dir"
}

# tree_results_table REF: the Markdown table of OUTDIR/results.tsv, sizes
# and times also as ratios to the run named REF.
tree_results_table() {
    local ref=$1
    echo "| run | archive bytes | vs $(awk -F'\t' -v r="$ref" '$1 == r { gsub(/\|/, "\\|", $2); print $2 }' "$OUTDIR/results.tsv") |" \
        "compress s | CPU s | peak MiB | extract s | CPU s | peak MiB | compress time vs ref | check |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
    awk -F'\t' -v ref="$ref" '
        { rows[NR] = $0 }
        $1 == ref { rs = $3; rt = $4 }
        END {
            for (i = 1; i <= NR; i++) {
                split(rows[i], f, "\t")
                gsub(/\|/, "\\|", f[2])
                printf "| %s | %d | %s | %.1f | %.1f | %d | %.1f | %.1f | %d | %s | %s |\n",
                    f[2], f[3], rs ? sprintf("%.3f", f[3] / rs) : "-", f[4] / 1000, f[5] / 1000,
                    f[6] / 1024 + 0.5, f[7] / 1000, f[8] / 1000, f[9] / 1024 + 0.5,
                    rt ? sprintf("%.2f", f[4] / rt) : "-", f[10]
            }
        }' "$OUTDIR/results.tsv"
}

tools_line() {
    printf 'zerva %s; %s; %s; %s' "$(zerva_revision)" "$(xz --version | head -n 1)" \
        "$(zstd --version | sed 's/^\*\** *//; s/ *\*\**$//')" "$("$SEVENZIP" | sed -n 2p | cut -d: -f1 | sed 's/ *$//')"
}
