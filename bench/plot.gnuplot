# Draws bits per byte against compression speed for bench/run.sh: one small
# point per tool and file, one large labelled square per tool for its totals.
# Variables set by the caller: files, totals, outfile, ntools, plottitle and
# colors (one colour a tool, in the order of the data blocks).

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
    set terminal pngcairo size 1100,720 enhanced font "Sans,11"
} else {
    set terminal png size 1100,720
}
set output outfile
set title plottitle
set logscale x 10
set format x "%g"
set xlabel "compression speed, MB/s of input (log scale)"
set ylabel "bits per byte (lower is better)"
set yrange [0:*]
set grid xtics ytics mxtics
set key outside right top box title "per file: small dots\ntotals: squares"
set datafile separator whitespace

plot for [i=0:ntools-1] files index i using 1:2 \
         with points pt 7 ps 0.9 lc rgb word(colors, i+1) title columnheader(1), \
     for [i=0:ntools-1] totals every ::i::i using 1:2 \
         with points pt 5 ps 2.6 lc rgb word(colors, i+1) notitle, \
     totals using 4:5:3 with labels left font ",10" notitle
