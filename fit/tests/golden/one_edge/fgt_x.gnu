 set term epslatex
 set output 'pfit.tex'
 set size 1,2
 set lmargin 10
 set rmargin 0
 set bmargin 5
 set tmargin 5
set origin  0.0,0.
set label 41 "\\small\\it{FT window:  3.0-10.0 k**2.0}" at graph 0.5000,0.9
set label 1 "\\small\\it{R = .12345E-02}" at graph 0.70,0.95
set label 39 '\small\shortstack[l]{FILE: {\texttt{plain.dat}} -(fgt_x.gnu)\\FIT:   80 points,  5 parameters,  2 g2, 1 g3, 0 g4\\Range:   9320.0  10000.0 eV,   weight ** 2.0 \\Edge Energy:  9300.000 - DATE: 5/ 3/2024}' at graph 0.05,1.07 left noenhanced
 set border 31 lw 2
set format y '%.1f'
set ytics  0.2500
 set key off
set xlabel '\small{$R$ (\AA)}'
set ylabel '                                     \small{Fourier Transform $\gamma^{(n)}$}'
set xrange [ 0:10]
set label 2 "\\small{Total and Model}" at   5.5, 0.1500
set label 3 "\\small{Residual}" at   5.5,-0.1500 tc lt 7
set label  4"\\small{$\\gamma^{(2)}_{ 1}$}" at   5.5,-0.4000
set label  5"\\small{$\\gamma^{(2)}_{ 2}$}" at   5.5,-0.6500
set label  6"\\small{$\\eta^{(3)}_{ 1}$}" at   5.5,-0.9000
pl "fgt_x.dat" u 1:2 w p pt 7 lc 8 ps 0.5,"" u 1:3 w l lc 2 lw 2,"" u 1:($4-0.250) w l lc 7,"" u 1:($5  -0.500) w l lc 1,"" u 1:($6  -0.750) w l lc 1,"" u 1:($7  -1.000) w l lc 1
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
!mv fig.eps fgt_x.eps
 !rm fig.tex fig.aux fig.dvi fig.log
 !rm pfit.tex pfit.eps
