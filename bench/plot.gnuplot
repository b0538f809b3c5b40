# Draws bits per byte against compression speed for bench/run.sh: one small
# point per tool and file, one large labelled square per tool for its totals,
# and a triangle per tool for one archive of all the files when measured.
# Variables set by the caller: files, totals, outfile, ntools, plottitle,
# colors (one colour a tool, in the order of the data blocks) and together
# (the points of one archive of all files, or "" for none).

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
set datafile separator whitespace

if (together eq "") {
    set key outside right top box title "per file: small dots\ntotals: squares"
    plot for [i=0:ntools-1] files index i using 1:2 \
             with points pt 7 ps 0.9 lc rgb word(colors, i+1) title columnheader(1), \
         for [i=0:ntools-1] totals every ::i::i using 1:2 \
             with points pt 5 ps 2.6 lc rgb word(colors, i+1) notitle, \
         totals using 4:5:3 with labels left font ",10" notitle
} else {
    set key outside right top box title "per file: small dots\ntotals: squares\none archive: triangles"
    plot for [i=0:ntools-1] files index i using 1:2 \
             with points pt 7 ps 0.9 lc rgb word(colors, i+1) title columnheader(1), \
         for [i=0:ntools-1] totals every ::i::i using 1:2 \
             with points pt 5 ps 2.6 lc rgb word(colors, i+1) notitle, \
         for [i=0:ntools-1] together using 1:(column(4) == i ? column(2) : NaN) \
             with points pt 9 ps 2.6 lc rgb word(colors, i+1) notitle, \
         totals using 4:5:3 with labels left font ",10" notitle
}
