 set term epslatex
 set output 'pfit.tex'
 set multiplot
set size  0.5,1
 set lmargin 10
 set rmargin 0
 set bmargin 5
 set tmargin 5
set origin  0.0,0.
set label 41 "\\tiny \\it{FT window:  3.0-10.0 k**2.0}" at graph 0.2500,0.9
set label 39 '\tiny\shortstack[l]{FILE: {\texttt{ge\_k''x`id`.dat}}\\FIT   80 pts  5 param.  2 g2 1 g3 0 g4\\Range:   9320.0  10200.0 eV, w.** 2.0 \\Edge n.  1 Energy:  9300.000}' at graph 0.05,1.1 left noenhanced
 set border 31 lw 2
set format y '%.1f'
set format x '\tiny  %g'
set format y '\tiny  %g'
set ytics  0.2500
 set key off
set xlabel '\small{$R$ (\AA)}'
set ylabel '                                     \small{Fourier Transform $\gamma^{(n)}$}'
set xrange [ 0:10]
set label 2 "\\tiny {Total and Model}" at   5.5, 0.1500
set label 3 "\\tiny {Residual}" at   5.5,-0.1500 tc lt 7
set label 4"\\tiny $\\gamma^{(2)}\\scriptstyle~g^{(2)}_{~~1}$" at   5.5, -0.4000
set label 5"\\tiny $\\gamma^{(3)}\\scriptstyle~g^{(3)}_{~~1}$" at   5.5, -0.6500
pl "fx1t_x.dat" u 1:2 w p pt 7 lc 8 ps 0.5,"" u 1:3 w l lc 2 lw 2,"" u 1:($4-0.250) w l lc 7,"" u 1:($5  -0.500) w l lc 1,"" u 1:($6  -0.750) w l lc 1
 set lmargin 0
 set rmargin 10
 set bmargin 5
 set tmargin 5
set origin  0.5,0.
set label 41 "\\tiny \\it{FT window:  3.0-10.0 k**2.0}" at graph 0.2500,0.9
set label 1 "\\tiny \\it{R = .12345E-02}" at graph 0.35,0.95
set label 39 '\tiny\shortstack[l]{FILE: {\texttt{ge\_k''x`id`.dat}}\\\_\_\_ multi-edge (fxt_x.gnu)\\DATE: 5/ 3/2024\\Edge n.  2 Energy:  9800.000}' at graph 0.05,1.1 left noenhanced
 set border 31 lw 2
set format y '%.1f'
set format x '\tiny  %g'
set format y '\tiny  %g'
set ytics  0.1000
 set key off
set xlabel '\small{$R$ (\AA)}'
set ylabel '                                     \small{Fourier Transform $\gamma^{(n)}$}'
 unset ylabel
set xrange [ 0:10]
set label 2 "\\tiny {Total and Model}" at   5.5, 0.0600
set label 3 "\\tiny {Residual}" at   5.5,-0.0600 tc lt 7
set label 4"\\tiny $\\gamma^{(2)}\\scriptstyle~g^{(2)}_{~~2}$" at   5.5, -0.1600
set label 5"\\tiny $\\gamma_{~L}^{(2)}\\scriptstyle~g^{(3)}_{~~1}$" at   5.5, -0.2600
pl "fx2t_x.dat" u 1:2 w p pt 7 lc 8 ps 0.5,"" u 1:3 w l lc 2 lw 2,"" u 1:($4-0.100) w l lc 7,"" u 1:($5  -0.200) w l lc 1,"" u 1:($6  -0.300) w l lc 1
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
!mv fig.eps fxt_x.eps
 !rm fig.tex fig.aux fig.dvi fig.log
 !rm pfit.tex pfit.eps
