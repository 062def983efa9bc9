 set term epslatex
 set output 'pfit.tex'
 set multiplot
set size  0.5,1
 set lmargin 10
 set rmargin 0
 set bmargin 5
 set tmargin 5
set origin  0.0,0.
set label 39 '\tiny\shortstack[l]{FILE: {\texttt{ge\_k''x`id`.dat}}\\FIT   80 pts  5 param.  2 g2 1 g3 0 g4\\Range:   9320.0  10200.0 eV, w.** 2.0 \\Edge n.  1 Energy:  9300.000}' at graph 0.05,1.1 left noenhanced
 set border 31 lw 2
set format y '%.1f'
set format x '\tiny  %g'
set format y '\tiny  %g'
set ytics  0.5000
 set key off
set xlabel '\small{$k$ (\AA$^{-1}$)}'
set ylabel '\small{                    $k^2\,\chi(k)$ (\AA$^{-2}$)}'
set xrange [ 2:11]
set label 2 "\\tiny {Total}" at   7.1, 0.1750
set label 3 "\\tiny {Residual}" at   7.1,-0.3250 tc lt 7
set label 4"\\tiny $\\gamma^{(2)}\\scriptstyle~g^{(2)}_{~~1}$" at   7.1, -0.8250
set label 5"\\tiny $\\gamma^{(3)}\\scriptstyle~g^{(3)}_{~~1}$" at   7.1, -1.3250
pl "mx1t_x.dat" u 1:($2*$1**2.0) w p pt 7 lc 8 ps 0.5,"" u 1:($3*$1**2.0) w l lc 2 lw 2,"" u 1:(($2-$3)*$1**2.0-0.500) w l lc 7,"" u 1:($4*$1**2.0 -1.000) w l lc 1,"" u 1:($5*$1**2.0 -1.500) w l lc 1
 set lmargin 0
 set rmargin 10
 set bmargin 5
 set tmargin 5
set origin  0.5,0.
set label 1 "\\tiny \\it{R = .12345E-02}" at graph 0.35,0.9
set label 39 '\tiny\shortstack[l]{FILE: {\texttt{ge\_k''x`id`.dat}}\\\_\_\_ multi-edge (pxt_x.gnu)\\DATE: 5/ 3/2024\\Edge n.  2 Energy:  9800.000}' at graph 0.05,1.1 left noenhanced
 set border 31 lw 2
set format y '%.1f'
set format x '\tiny  %g'
set format y '\tiny  %g'
set ytics  0.2000
 set key off
set xlabel '\small{$k$ (\AA$^{-1}$)}'
set ylabel '\small{                    $k^2\,\chi(k)$ (\AA$^{-2}$)}'
 unset ylabel
set xrange [ 2:11]
set label 2 "\\tiny {Total}" at   7.1, 0.0700
set label 3 "\\tiny {Residual}" at   7.1,-0.1300 tc lt 7
set label 4"\\tiny $\\gamma^{(2)}\\scriptstyle~g^{(2)}_{~~2}$" at   7.1, -0.3300
set label 5"\\tiny $\\gamma_{~L}^{(2)}\\scriptstyle~g^{(3)}_{~~1}$" at   7.1, -0.5300
pl "mx2t_x.dat" u 1:($2*$1**2.0) w p pt 7 lc 8 ps 0.5,"" u 1:($3*$1**2.0) w l lc 2 lw 2,"" u 1:(($2-$3)*$1**2.0-0.200) w l lc 7,"" u 1:($4*$1**2.0 -0.400) w d lc 3,"" u 1:($5*$1**2.0 -0.600) w d lc 3,"" u 1:($6*$1**2.0 -0.400) w l lc 1,"" u 1:($7*$1**2.0 -0.600) w l lc 1
 unset multiplot
 set output
!echo "\documentclass[a4paper, 9pt]{article}" > fig.tex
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
!mv fig.eps pxt_x.eps
 !rm fig.tex fig.aux fig.dvi fig.log
 !rm pfit.tex pfit.eps
