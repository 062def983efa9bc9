 set term epslatex
 set output 'pfit.tex'
 set size 1,2
 set lmargin 10
 set rmargin 0
 set bmargin 5
 set tmargin 5
set origin  0.0,0.
set label 1 "\\small\\it{R = .12345E-02}" at graph 0.70,0.9
set label 39 '\small\shortstack[l]{FILE: {\texttt{plain.dat}} -(ptt_x.gnu)\\FIT:   80 points,  5 parameters,  2 g2, 1 g3, 0 g4\\Range:   9320.0  10000.0 eV,   weight ** 2.0 \\Edge Energy:  9300.000 - DATE: 5/ 3/2024}' at graph 0.05,1.07 left noenhanced
 set border 31 lw 2
set format y '%.1f'
set ytics  0.5000
 set key off
set xlabel '\small{$k$ (\AA$^{-1}$)}'
set ylabel '\small{                    $k^2\,\chi(k)$ (\AA$^{-2}$)}'
set xrange [ 2:14]
set label 2 "\\small{Total}" at   9.1, 0.1750
set label 3 "\\small{Residual}" at   9.1,-0.3250 tc lt 7
set label  4"\\small{$\\gamma^{(2)}_{ 1}$}" at   9.1,-0.8250
set label  5"\\small{$\\gamma^{(2)}_{ 2}$}" at   9.1,-1.3250
set label  6"\\small{$\\eta^{(3)}_{ 1}$}" at   9.1,-1.8250
pl "mtt_x.dat" u 1:($2*$1**2.0) w p pt 7 lc 8 ps 0.5,"" u 1:($3*$1**2.0) w l lc 2 lw 2,"" u 1:(($2-$3)*$1**2.0-0.500) w l lc 7,"" u 1:($4*$1**2.0 -1.000) w l lc 1,"" u 1:($5*$1**2.0 -1.500) w l lc 1,"" u 1:($6*$1**2.0 -2.000) w l lc 1
 set output
!echo "\documentclass[a4paper,12pt]{article}" > fig.tex
 !echo "\usepackage{graphicx}" >> fig.tex
 !echo "\usepackage{color}" >> fig.tex
 !echo "\pagestyle{empty}" >> fig.tex
 !echo "\\\begin{document}" >> fig.tex
 !echo "\\\begin{figure}" >> fig.tex
 !echo "\input{pfit.tex}"  >> fig.tex
 !echo "\\\end{figure}" >> fig.tex
 !echo "\\\end{document}" >> fig.tex
 !latex fig.tex
 !dvips -E fig -o fig.eps
!mv fig.eps ptt_x.eps
 !rm fig.tex fig.aux fig.dvi fig.log
 !rm pfit.tex pfit.eps
