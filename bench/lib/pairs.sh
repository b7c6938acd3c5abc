# shellcheck shell=bash disable=SC2034,SC2154  # sets variables for the caller, reads its settings
# The one way both benchmark scripts measure: the engine and its baseline run in turn, A B A B,
# for a number of pairs, and each pair gives one ratio (engine / baseline). Sourced by
# bench/run-benchmarks and bench/run-filesystem-benchmarks; docs/benchmarks.md explains it.
#
# The caller sets, before calling run_case:
#   work          a folder for the times and logs (on any disk)
#   pairs         measured pairs per case (7 or more for a verdict)
#   warm_up       1: one pair more, first, run and not counted
#   scratch       1: write and delete a scratch file before every timed command (see settle)
#   scratch_dir   where that file goes (the disk the commands write to, or the host's disk)
#   spread_limit  the widest max/min of the pair ratios that is still judged (see verdict)
#   rows          the file each case appends its summary row to (read by print_table)
#   XDG_STATE_HOME  velmora-cli's state folder, checked to be empty after every command
# and, for each case, the case_* and a_*, b_*, c_* variables described above run_case.

# The 1-minute load average.
load1() { cut -d' ' -f1 /proc/loadavg; }

# The wall clock in microseconds, without a fork (the decimal sign may be a comma).
now_us_into() { # variable
    printf -v "$1" '%s' "${EPOCHREALTIME//[.,]/}"
}

state_checks=0
# No record of a run may be left in the state folder after a command that ended.
check_state() { # what ran
    local left
    left=$(find "$XDG_STATE_HOME" -mindepth 1 ! -type d -printf '%P\n')
    if [[ -n $left ]]; then
        echo "benchmark: after $1, records are left in $XDG_STATE_HOME:" >&2
        echo "$left" >&2
        exit 1
    fi
    state_checks=$((state_checks + 1))
}

# untimed STEP WHAT: runs a set-up or check step (bash, in the current folder; a step that
# begins with @ is run by this shell itself, for steps that keep processes and variables);
# stops the benchmark when it fails.
untimed() {
    [[ -n $1 ]] || return 0
    if [[ $1 == @* ]]; then
        eval "${1#@}"
        return
    fi
    if ! bash -c "$1" >/dev/null 2>"$work/stderr"; then
        echo "benchmark: $2 failed: $1" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
}

# Before every timed command, untimed: `sync`, so that what earlier commands left dirty is not
# written during this one; then, with scratch=1 (the default), a file of the given MiB written
# with 1 MiB writes and deleted, so that the command writes into memory that was just in use:
# this VM hands memory left free for a few seconds back to its host, and the next write into
# it is slow. docs/benchmarks.md, "The scratch write", has the measurements that keep it.
settle() { # MiB of scratch data
    sync
    if ((scratch && $1 > 0)); then
        dd if=/dev/zero of="$scratch_dir/velmora-bench-scratch" bs=1M count="$1" status=none
        rm -f "$scratch_dir/velmora-bench-scratch"
    fi
}

# A case: what the engine does (side a) and what its baseline does (side b), and optionally a
# second baseline (side c: `cp -r` where it clones). Each side has a set-up step (untimed, before
# the settle step), its command (timed) and a check after it (untimed: it must also put back what
# the command changed, so that every pair starts from the same data). Commands are bash, run in
# the current folder.
case_name=""       # short, for file names
case_label=""      # as shown in the tables
case_target=""     # the median ratio a/b may not exceed ("" for none)
case_scratch_mib=0 # the scratch write's size
case_end=""        # a step after the last pair (untimed)
a_name="" a_setup="" a_cmd="" a_after=""
b_name="" b_setup="" b_cmd="" b_after=""
c_name="" c_setup="" c_cmd="" c_after=""

# One timed command: wall time around `bash -c`, user and system time and peak RSS (of the
# largest process in it: the engine, not bash) from GNU time. Appends "µs user sys KiB". A
# command that begins with @ is run by this shell itself and may set timed_start_us and
# timed_end_us to the moments it measured (its CPU times and RSS are given as 0).
timed_start_us="" timed_end_us=""
timed() { # side out-file
    local side=$1 out=$2 cmd_var=${1}_cmd t0 t1
    if [[ ${!cmd_var} == @* ]]; then
        timed_start_us="" timed_end_us=""
        now_us_into t0
        eval "${!cmd_var#@}"
        now_us_into t1
        t0=${timed_start_us:-$t0} t1=${timed_end_us:-$t1}
        [[ -z $out ]] || echo "$((t1 - t0)) 0 0 0" >>"$out"
        return
    fi
    now_us_into t0
    if ! /usr/bin/time -f '%U %S %M' -o "$work/cpu" bash -c "${!cmd_var}" >/dev/null 2>"$work/stderr"; then
        echo "benchmark: $case_name: failed: ${!cmd_var}" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    now_us_into t1
    [[ -z $out ]] || echo "$((t1 - t0)) $(tail -n 1 "$work/cpu")" >>"$out"
}

# Runs the case set up in the variables above: (warm-up pair,) then `pairs` pairs of a, b (, c),
# each command after its set-up and the settle step, each followed by its check and a look at
# the state folder; prints each pair's ratio as it goes, and appends the case's row to $rows.
# The order turns every pair, a b (c), then (c) b a: with the same command on both sides
# (--calibrate), the first of a pair was measured up to a tenth faster than the second.
# Then runs case_end, untimed.
run_case() {
    local sides=(a b) order side pair i var t ratio line load_before load_after load_most
    [[ -n $c_cmd ]] && sides+=(c)
    mkdir -p "$work/times"
    rm -f "$work/times/$case_name".?
    load_before=$(load1)
    load_most=$load_before
    echo "$case_label: $a_name against $b_name${c_cmd:+ and $c_name}, $pairs pairs$( ((warm_up)) && echo ' after a warm-up pair'); load $load_before"
    for ((pair = 1 - warm_up; pair <= pairs; pair++)); do
        line=""
        # A B in odd pairs, B A in even ones (the warm-up pair is pair 0).
        order=("${sides[@]}")
        if ((pair % 2 == 0)); then
            order=()
            for ((i = ${#sides[@]} - 1; i >= 0; i--)); do order+=("${sides[i]}"); done
        fi
        for side in "${order[@]}"; do
            var=${side}_setup
            untimed "${!var}" "$case_name: set-up of $side"
            settle "$case_scratch_mib"
            timed "$side" "$( ((pair)) && echo "$work/times/$case_name.$side")"
            check_state "$case_name ($side)"
            var=${side}_after
            untimed "${!var}" "$case_name: check after $side"
            check_state "$case_name (check after $side)"
            if ((pair)); then
                t=$(tail -n 1 "$work/times/$case_name.$side" | cut -d' ' -f1)
                line+=" $side $(awk -v t="$t" 'BEGIN { printf "%.3f", t / 1e6 }') s"
            fi
        done
        t=$(load1)
        awk -v a="$t" -v b="$load_most" 'BEGIN { exit !(a > b) }' && load_most=$t
        if ((pair)); then
            ratio=$(paste -d' ' <(tail -n 1 "$work/times/$case_name.a") <(tail -n 1 "$work/times/$case_name.b") |
                awk '{ printf "%.2f", $1 / $5 }')
            printf '  pair %d/%d:%s; ratio %s; load %s\n' "$pair" "$pairs" "$line" "$ratio" "$t"
        else
            echo "  warm-up pair done; load $t"
        fi
    done
    load_after=$(load1)
    untimed "$case_end" "$case_name: the step after the case"
    summarise "$load_before" "$load_after" "$load_most" >>"$rows"
    tail -n 1 "$rows" | awk -F'\t' '{ printf "  median ratio %s (%s-%s, max/min %s): %s\n", $4, $5, $6, $7, $11 }'
}

# Ratios of the pairs: a/b (and a/c) pair by pair, as median, minimum and maximum, and the
# verdict. Prints one row, tab-separated:
#   name label target median min max spread(max/min) pairs load-before load-after verdict
#   a-median-s b-median-s a-user a-sys a-rss-KiB c-median c-min c-max c-median-s load-most
summarise() { # load-before load-after load-most
    local c_file=/dev/null
    [[ -n $c_cmd ]] && c_file=$work/times/$case_name.c
    awk -v name="$case_name" -v label="$case_label" -v target="$case_target" -v limit="$spread_limit" \
        -v lb="$1" -v la="$2" -v lm="$3" -v has_c="${c_cmd:+1}" '
        function median(v, n,    s, i, j, x) {
            for (i = 1; i <= n; i++) s[i] = v[i]
            for (i = 2; i <= n; i++) { x = s[i]; for (j = i - 1; j >= 1 && s[j] > x; j--) s[j + 1] = s[j]; s[j + 1] = x }
            return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
        }
        FILENAME == ARGV[1] { a[++na] = $1; au[na] = $2; as[na] = $3; if ($4 > rss) rss = $4; next }
        FILENAME == ARGV[2] { b[++nb] = $1; next }
        { c[++nc] = $1 }
        END {
            n = na
            lo = 1e30; hi = 0; clo = 1e30; chi = 0
            for (i = 1; i <= n; i++) {
                r[i] = a[i] / b[i]; if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i]
                if (r[i] <= target) below++
                if (has_c) { rc[i] = a[i] / c[i]; if (rc[i] < clo) clo = rc[i]; if (rc[i] > chi) chi = rc[i] }
            }
            m = median(r, n); spread = hi / lo
            if (target == "") verdict = "-"
            else if (n < 7) verdict = "not judged: " n " pairs, fewer than 7"
            else if (spread <= limit) verdict = m <= target ? "met" : "missed"
            else if (below == n) verdict = "met (every pair; spread wide)"
            else if (below == 0) verdict = "missed (every pair; spread wide)"
            else verdict = "too noisy to judge"
            printf "%s\t%s\t%s\t%.2f\t%.2f\t%.2f\t%.2f\t%d\t%s\t%s\t%s\t%.3f\t%.3f\t%.2f\t%.2f\t%d",
                name, label, target == "" ? "-" : target, m, lo, hi, spread, n, lb, la, verdict,
                median(a, n) / 1e6, median(b, n) / 1e6, median(au, n), median(as, n), rss
            if (has_c) printf "\t%.2f\t%.2f\t%.2f\t%.3f", median(rc, n), clo, chi, median(c, n) / 1e6
            else printf "\t-\t-\t-\t-"
            printf "\t%s\n", lm
        }' "$work/times/$case_name.a" "$work/times/$case_name.b" "$c_file"
}

# The times of every case, then the verdicts: one table, the last thing printed. Reads the rows
# of the given files.
print_times() { # rows-file...
    printf '%-42s %9s %10s %7s %7s %8s %9s\n' "case (medians of the pairs)" "engine s" "baseline s" \
        "user s" "sys s" "RSS MiB" "cp -r s"
    cat "$@" | awk -F'\t' '{ printf "%-42s %9s %10s %7s %7s %8s %9s\n", $2, $12, $13,
        $16 ? $14 : "-", $16 ? $15 : "-", $16 ? sprintf("%.1f", $16 / 1024) : "-", $20 }'
}
print_table() { # rows-file...
    printf '%-44s %6s %7s %11s %13s  %-34s %s\n' "case" "target" "median" "min-max" \
        "load" "verdict" "against cp -r (clones)"
    cat "$@" | awk -F'\t' '{
        clone = $17 == "-" ? "" : sprintf("%s (%s-%s)", $17, $18, $19)
        printf "%-44s %6s %7s %11s %13s  %-34s %s\n", $2, $3, $4, $5 "-" $6,
            $9 " -> " $10, $11, clone }' | sed 's/ *$//'
}

# --- The sides of a case ---------------------------------------------------------------------
# velmora-cli with the password from the file `password` in the current folder; VELMORA_CLI is
# the program.
# shellcheck disable=SC2016  # expanded by the bash that runs the command
pw='"$VELMORA_CLI" --password-stdin --quiet'
# A checksum of the content of a file or of every file of a folder, in name order; and the
# first file of a folder in name order.
# shellcheck disable=SC2016
sum_of='sum_of() { if [ -d "$1" ]; then (cd "$1" && find . -type f -print0 | sort -z | xargs -0 cat); else cat "$1"; fi | md5sum | cut -d" " -f1; }'
# shellcheck disable=SC2016
first_of='first_of() { if [ -d "$1" ]; then find "$1" -type f | sort | head -n 1; else echo "$1"; fi; }'

# Remembers what a target (file or folder) holds, in $work/keep: its first file's first 4 KiB
# and a checksum of all of it.
remember() { # target
    mkdir -p "$work/keep"
    local keep
    keep=$work/keep/$(basename "$1")
    rm -f "$keep.coded"
    bash -c "$first_of; $sum_of"'; head -c 4096 "$(first_of "$1")" >"$2.head"; sum_of "$1" >"$2.sum"' _ "$1" "$keep"
}
# The target holds what it held when remembered.
check_content() { # target
    local keep
    keep=$work/keep/$(basename "$1")
    bash -c "$sum_of"'; [ "$(sum_of "$1")" = "$(cat "$2.sum")" ]' _ "$1" "$keep" ||
        { echo "benchmark: $1 does not hold what it held before the case" >&2; exit 1; }
}

# The engine side of a case on a remembered target: velmora-cli's command; its set-up, which
# codes the target back if the last run coded it (untimed, so that every pair codes the same
# content), and checks that its first 4 KiB are as they were; and the check after it, that the
# target was coded (its first file's first 4 KiB differ from what they were: a run that did
# nothing would be fast too). The target is put back where each command is set up, as the copy's
# last copy is deleted where the copy is set up: each command then writes into memory that the
# step just before it freed, as the other does (docs/benchmarks.md, "The scratch write").
# case_end puts the target back once the case is over, before check_content compares all of it.
engine_side() { # target [a check of its own after the run]
    local target=$1 extra=${2:-} keep
    keep=$work/keep/$(basename "$1")
    a_name=velmora-cli
    a_cmd="$pw $target <password"
    a_setup="$first_of
        if [ -e $keep.coded ]; then
            $pw $target <password
            head -c 4096 \"\$(first_of $target)\" | cmp -s - $keep.head || { echo '$target was not coded back' >&2; exit 1; }
            rm $keep.coded
        fi"
    a_after="$first_of
        if head -c 4096 \"\$(first_of $target)\" | cmp -s - $keep.head; then echo '$target was not coded' >&2; exit 1; fi
        $extra
        touch $keep.coded"
    case_end=$a_setup
}

# The baseline side: a copy that writes the data (`cp --reflink=never`), flushed (`sync` of the
# file, `sync -f` of a folder: one syncfs), made beside its source; the copy is deleted before
# each copy, untimed. With `each`, a folder's copies are flushed one by one (`sync FILE...`, an
# fsync each), as through FUSE, where a syncfs never reaches the server and so leaves the copy
# off the disk.
copy_side() { # source [each]
    local to
    to=$(dirname "$1")
    if [[ -d $1 && ${2:-} == each ]]; then
        b_name="cp -r --reflink=never + sync of each file"
        b_setup="rm -rf $to/fcopy"
        b_cmd="cp -r --reflink=never $1 $to/fcopy && find $to/fcopy -type f -exec sync -- {} +"
    elif [[ -d $1 ]]; then
        b_name="cp -r --reflink=never + sync -f"
        b_setup="rm -rf $to/fcopy"
        b_cmd="cp -r --reflink=never $1 $to/fcopy && sync -f $to/fcopy"
    else
        b_name="cp --reflink=never + sync"
        b_setup="rm -f $to/copy"
        b_cmd="cp --reflink=never $1 $to/copy && sync $to/copy"
    fi
    b_after=""
}
# The second baseline, where `cp -r` clones (xfs, btrfs): `cp -r` + `sync -f` as it is.
clone_side() { # source folder
    local to
    to=$(dirname "$1")
    c_name="cp -r + sync -f"
    c_setup="rm -rf $to/fcopy"
    c_cmd="cp -r $1 $to/fcopy && sync -f $to/fcopy"
    c_after=""
}
# With calibrate=engine or copy, both sides of a pair run side a, or both side b: their ratios
# are then the machine's own noise. No target, no second baseline.
calibrated() {
    case ${calibrate:-} in
        engine) b_name="$a_name (again)" b_setup=$a_setup b_cmd=$a_cmd b_after=$a_after ;;
        copy) a_name="$b_name (again)" a_setup=$b_setup a_cmd=$b_cmd a_after=$b_after ;;
        *) return 0 ;;
    esac
    case_target="" c_name="" c_setup="" c_cmd="" c_after=""
}
clear_case() {
    a_name="" a_setup="" a_cmd="" a_after="" b_name="" b_setup="" b_cmd="" b_after=""
    c_name="" c_setup="" c_cmd="" c_after="" case_target="" case_end=""
}
