 set term epslatex
 set output 'pfit.tex'
stats 'abst_x.dat' u 1:2 prefix 'A' 
stats 'abst_x.dat' u 1:($2-$3) prefix 'C' 
stats [ 9315.0000:10005.0000] 'abst_x.dat' u 1:($2-$8) prefix 'B' 
 set multi
 set border 31 lw 1.8
 ntics=4
 set siz 1./2,1./2.
 set ori 0,1./2.
 set auto
 set xlabel 'E (eV)'
 set ylabel 'Absorption'
set xr [   9250.:   9350.]
DE =   100.
 set xtics DE/ntics
set arrow from  9320.0000,0 to  9320.0000, 0.9000 heads size 0.5,90 front
set label 1 '\tiny{J*S02}' at  9323.0000, 0.5000
set arrow from  9300.0000,0 to  9300.0000, 1.0000 nohead front lc rgb "red"
set label 2 '\textcolor{red}{\tiny{EE}}' at  9291.0000, 0.6700 textc lt 2
set arrow from  9305.0000, 0.1000 to  9305.0000, 0.9000
set label 3 '\tiny{E0}' at  9308.0000, 0.5000
pl "abst_x.dat" u 1:3 w l lc 1 lw 2 tit "\\tiny{abs-pre}","dert_x.dat" u 1:2 w p pt 6 ps 0.7 lc rgb "red" tit "\\tiny{deriv}"
 unset arrow
 unset label
 set ori 1./2.,1./2.
DE =     730.
 ntics=2
 set xtics DE/ntics
set xr [   9310.:  10040.]
YMIN=C_min_y
YMAX=A_max_y*1.1
 set yr [YMIN:YMAX]
pl "abst_x.dat" u 1:2 w l lc 1 lw 2 tit "\\tiny{abs}","" u 1:($2-$3) w l lc 2 lw 1 tit "\\tiny{pre-edge}","" u 1:6 w l lc 3 lw 1.5 tit "\\tiny{backg}"
 set ori 0,0
 set siz 1.,1./2.
 unset label
set label 39 '\tiny{\shortstack[l]{Data FILE: {\texttt{plain.dat}}\\Tamrel file: abst_x.dat\\EE =  9300.00 E0=  9305.00 J= 1.000 S02= 0.900 DATE:  5/ 3/2024}}' at graph 0.24,1.15 left noenhanced
 set xtics auto
 set ylabel 'Absorption-linear decay'
set xr [  9315.000: 10005.000]
 set yr [B_min_y*1.5:B_max_y*1.5]
pl 'abst_x.dat' u 1:($2-$8) w l lc 1 lw 1 tit '\tiny{absorption}','' u 1:($6-$8) w l lc 3 lw 1.5 tit '\tiny{background}','' u 1:($7-$8) w l lc 4 lw 1 tit '\tiny{abs (non str.)}'
 unset multi
 set output
!echo "\documentclass[a4paper,10pt]{article}" > fig.tex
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
!mv fig.eps pabt_x.eps
 !rm fig.tex fig.aux fig.dvi fig.log
 !rm pfit.tex pfit.eps
