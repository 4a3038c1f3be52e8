! Expected lines of the final reflection table, the phase summary and the
! per-phase reflection files in tests/output/reflection_tables_test.cpp and
! tests/output/hkl_files_test.cpp, printed by gfortran's own edit descriptors
! from the values the tests set (single precision, as the program holds
! them). Run with
!   gfortran make_reflection_file_lines.f90 -o lines && ./lines
program make_reflection_file_lines
  implicit none
  character(len=70) :: name
  real(4) :: hw, hwl, hwr, etal, etar, hwg, eta, pos, icalc, imag, iobs, sig, f2, v1, v2, v3
  real(4) :: d, q, stl, fwhm, f2s, f2o, fr, fi, fo, fc, ph, rad, sf
  real(8), parameter :: pi = 3.14159265358979323846d0
  name = 'PbSO4 phase of the laboratory pattern'
  hw = 0.1234; hwl = 0.1; hwr = 0.15; etal = 0.3; etar = 0.4; hwg = 0.09; eta = 0.55
  pos = 45.678; icalc = 1234.56; imag = 78.9; iobs = 1200.4; sig = 35.123; f2 = 987.6543
  v1 = 2.5; v2 = -1.0; v3 = 4.25
  ! The nine rows of the final reflection table.
  write(*,'(1X,2I4,3X,3I4,I6,F8.3,F12.3,2F11.1,F11.3,4F8.3)') 3,1,2,-1,4,12,hw,pos,icalc,iobs,sig,hwl,hwr,etal,etar
  write(*,'(1X,2I4,3X,3I4,I6,F8.3,F12.3,3F11.1,F11.3,4F8.3)') 3,1,2,-1,4,12,hw,pos,icalc,imag,iobs,sig,hwl,hwr,etal,etar
  write(*,'(1X,2I4,3X,3I4,I5,I6,F8.3,F12.3,2F11.1,F11.3,4F8.3,3F8.4)') 3,1,2,-1,4,1,12,hw,pos,icalc,iobs,sig, &
       hwl,hwr,etal,etar,v1,v2,v3
  write(*,'(1X,2I4,3X,3I4,I6,2F8.3,F12.3,2F11.1,F11.3,F14.4)') 3,1,2,-1,4,12,hw,etal,pos,icalc,iobs,sig,f2
  write(*,'(1X,2I4,3X,3I4,I6,2F8.3,F12.3,3F11.1,F11.3)') 3,1,2,-1,4,12,hw,etal,pos,icalc,imag,iobs,sig
  write(*,'(1X,2I4,3X,3I4,I5,I6,2F8.3,F12.3,2F11.1,F11.3,3F8.4)') 3,1,2,-1,4,1,12,hw,etal,pos,icalc,iobs,sig,v1,v2,v3
  write(*,'(1X,2I4,3X,3I4,I6,F8.3,F12.3,2F11.1,F11.3,3F8.3)') 3,1,2,-1,4,12,hw,pos,icalc,iobs,sig,hwg,hwl,eta
  write(*,'(1X,2I4,3X,3I4,I6,F8.3,F12.3,3F11.1,F11.3,3F8.3)') 3,1,2,-1,4,12,hw,pos,icalc,imag,iobs,sig,hwg,hwl,eta
  write(*,'(1X,2I4,3X,3I4,I5,I6,F8.3,F12.3,2F11.1,F11.3,3F8.3,3F8.4)') 3,1,2,-1,4,1,12,hw,pos,icalc,iobs,sig, &
       hwg,hwl,eta,v1,v2,v3
  ! Phase summary: RB = 100*|1200.4-1234.56|/1200.4 of the one row, Rf of
  ! Fobs 20.99 and Fcalc 21.37.
  write(*,'(A,I3)') ' => Phase:', 2
  write(*,'(A,E9.3,3X,A,F9.3,A,F6.3,A,1X,A,F7.2,A,F5.2,A)') ' => Bragg R-factor: ', 100.0*abs(iobs-icalc)/iobs, &
       'Vol:', 309.123, '(', 0.012, ')', ' Fract(%): ', 45.67, '(', 0.89, ')'
  write(*,'(A,E9.3,9X,A,F9.3,9X,A,F7.4)') ' => Rf-factor=', 100.0*abs(20.99-21.37)/20.99, 'ATZ:', 1213.04, &
       ' Brindley: ', 1.0
  write(*,'(A,E9.3)') ' => Magnetic R-factor: ', 100.0*abs(iobs-icalc)/iobs
  write(*,'(A,E9.3)') ' => Magnetic R-factor: ', 0.0
  ! The .hkl layouts of one reflection (1 2 -3, multiplicity 8).
  d = 2.55432; q = 2.45987; stl = 0.19575; fwhm = 0.0812; f2s = 12.345; f2o = 440.5
  fr = -12.5; fi = 17.25; fo = 20.99; fc = 21.37; pos = 35.1234; f2 = 456.789
  sf = sqrt(f2)
  write(*,'(A,I3,1X,A15,1X,I6,A,I8,F8.2)') ' Phase no.: ', 2, name, 1, ' reflections, N&T: ', 3, 0.5
  write(*,'(3I4,I5,F12.2,F11.4,F9.3,2F10.5)') 1,2,-3,8,icalc,sf,pos,d,q
  write(*,'(3I4,I6,F13.4,F9.3,2F10.5)') 1,2,-3,8,sf,pos,d,q
  write(*,'(4I4,I6,F13.4,F9.3,2F10.5)') 1,2,-3,1,8,sf,pos,d,q
  write(*,'(A,I3)') ' Number of propagation vectors:', 1
  write(*,'(I3,2X,3F10.5)') 1, 0.5, 0.0, 0.25
  write(*,'(I5,3I4,I5,F9.4,F9.3,F8.4,3F11.1)') 1,1,2,-3,8,d,pos,fwhm,iobs,icalc,iobs-icalc
  write(*,'(3I4,I8,F11.5,F9.3,F9.4,F14.4,F10.4)') 1,2,-3,8,stl,pos,fwhm,f2,f2s
  write(*,'(3I4,I8,F11.5,F9.3,F9.4,F14.4,F10.4)') 1,2,-3,8,q,pos,fwhm,f2,f2s
  write(*,'(F8.4,A)') 1.5405, '   0   0'
  write(*,'(3i4,2f12.4,i4,3f8.4)') 1,2,-3,f2o,f2s,1
  write(*,'(4i4,2f12.4,i4,3f8.0)') 1,2,-3,1,f2o,f2s,1
  write(*,'(I4)') 1
  write(*,'(I3,3F10.5)') 1, 0.5, 0.0, 0.25
  write(*,'(3I4,I8,2F12.4,F10.3,F14.2)') 1,2,-3,8,fr,fi,pos,icalc
  ! The .fou layouts.
  ph = real(atan2(fi, fr) * 180.0d0 / pi, 4)
  rad = real(ph * pi / 180.0d0, 4)
  write(*,'(A,I3,1X,A30)') ' Phase no.: ', 2, name
  write(*,'(3I5,4F10.4)') 1,2,-3,fo,fc,fr,fi
  write(*,'(3I5,4F10.4)') 1,2,-3,fo,fc,ph,stl
  write(*,'(3I4,2F8.2)') 1,2,-3,f2o,f2s
  write(*,'(3I4,2F8.2)') 1,2,-3,fo,fc
  write(*,'(3I4,3F10.4)') 1,2,-3,fo*cos(rad),fo*sin(rad),fo
  write(*,'(3I4,3F10.4,F8.5)') 1,2,-3,fo*cos(rad),fo*sin(rad),fo,ph/360.0
  write(*,'(3I4,3F10.4)') 1,2,-3,fo,fc,ph
  write(*,'(3I4,3F10.4,F8.5)') 1,2,-3,fo,fc,ph,ph/360.0
  ! Profile-matching file.
  write(*,'(A,I3,1X,A30)') ' Phase No: ', 2, name
  write(*,'(2I8,F8.2)') 1, 3, 0.5
  write(*,'(3I4,I5,2F15.3,1X,F12.4,1X,F12.4)') 1,2,-3,8,iobs,sig,pos,fwhm
  write(*,'(4I4,I5,2F15.3,1X,F12.4,1X,F12.4)') 1,2,-3,1,8,iobs,sig,pos,fwhm
  ! .int file head, conditions and rows.
  write(*,'(A,I3,1X,A30,A)') ' Phase No: ', 2, name, '  Overlaped Reflections Re-grouped '
  write(*,'(F8.4,2I4)') 1.5405, 0, 2
  write(*,'(2F10.4)') 27.5, 0.8
  write(*,'(3X,A,2X,A,F5.2)') 'a) TwTh(i+1)-TwTh(i) < (Fwhm(i)+Fwhm(i+1))*Cw/2', 'Cw = ', 1.0
  write(*,'(3X,A,2X,A,F5.2)') 'b) TwTh(i+1)-TwTh(i) < (Fwhm(i)+Fwhm(i+1))/2 and Io(i+1)<Isum*Ci', 'Ci = ', 0.2
  write(*,'(3I4,2F12.2)') 1,2,-3,-1.0,sig
  write(*,'(4I4,2F12.2,I4)') 1,2,-3,1,iobs,sig,8
  ! F^2 file head and rows.
  write(*,'(2I8,F8.2,A,F6.2)') 2, 3, 0.5, ' RF2 = Sum{|F2obs-F2cal|}/Sum{F2obs} = ', 12.5
  write(*,'(3I4,I5,2F14.3)') 1,2,-3,16,f2,f2o
  write(*,'(4I4,I5,2F14.3,2X,3F8.4)') 1,2,-3,1,16,f2,f2o,v1,v2,v3
end program
