! Writes the expected listing (.out), summary (.sum), refined-parameter (.rpa)
! and symmetry (.sym) texts of the control-file fixtures in
! tests/data/controlfile/, line by line from the documented echo of the global
! section, with the values of each fixture typed in here and printed by
! gfortran's own edit descriptors. Model values are single precision, as the
! program holds them, so REAL(4) here. Rebuild the goldens with
!   gfortran -ffree-line-length-none make_listing_goldens.f90 -o goldens
!   (cd ../data/controlfile && ../../controlfile/goldens)
! Ioc, Ls1 and Ls2 = 2 get no echo line: they ask for outputs the program
! does not write.
! The fitted coefficients of a tabulated X-ray entry (the last line of
! xray.out) are not written here: the test checks them against the table.
program make_listing_goldens
  implicit none
  call xray()
  call neutron()
  call tof()
  call integrated()
  call shape()
contains

  subroutine open_files(code, rpa, sym)
    character(len=*), intent(in) :: code
    logical, intent(in) :: rpa, sym
    open(7, file=code//'.out.golden', status='replace', action='write')
    open(8, file=code//'.sum.golden', status='replace', action='write')
    if (rpa) open(2, file=code//'.rpa.golden', status='replace', action='write')
    if (sym) open(3, file=code//'.sym.golden', status='replace', action='write')
  end subroutine

  subroutine close_files()
    logical :: opened
    close(7)
    close(8)
    inquire(unit=2, opened=opened)
    if (opened) close(2)
    inquire(unit=3, opened=opened)
    if (opened) close(3)
  end subroutine

  subroutine both(line)
    character(len=*), intent(in) :: line
    write(7, '(a)') line
    write(8, '(a)') line
  end subroutine

  subroutine l7(line)
    character(len=*), intent(in) :: line
    write(7, '(a)') line
  end subroutine

  ! Title and the head of the run conditions.
  subroutine head(title)
    character(len=70), intent(in) :: title
    write(8, '(a)') ' => Title:'//trim(title)
    call both('')
    call both(' ==> CONDITIONS OF THIS RUN:')
    call both('')
  end subroutine

  subroutine counts(title, nph, nex, nsc)
    character(len=70), intent(in) :: title
    integer, intent(in) :: nph, nex, nsc
    write(7, '(a)') ' => Title:'//trim(title)
    call l7('')
    write(7, '(a,i4)') ' => Number of phases: ', nph
    write(7, '(a,i4)') ' => Number of excluded regions: ', nex
    write(7, '(a,i4)') ' => Number of scattering factors supplied: ', nsc
  end subroutine

  subroutine profile_number(npr)
    integer, intent(in) :: npr
    write(7, '(a,i4,a)') ' => The ', npr, 'th default profile function was selected'
    write(8, '(a,i4,a)') ' => The ', npr, 'th default profile function was selected'
  end subroutine

  subroutine io_head()
    call l7('')
    call l7(' ==> INPUT/OUTPUT OPTIONS:')
    call l7('')
  end subroutine

  ! Header of the refined-parameter file and the symmetry-file lines.
  subroutine rpa_head(title, code, glb1, glb2, out1, out2)
    character(len=70), intent(in) :: title
    character(len=*), intent(in) :: code
    integer, intent(in) :: glb1(7), glb2(8), out1(10), out2(7)
    character(len=70) :: date
    write(2, '(a,a70)') 'TITL ', title
    write(2, '(a)') 'FILES => DAT-file: '//code//',  PCR-file: '//code
    ! Each number is followed by blanks written out, as the record says.
    ! The fixed clock of the tests: 2026-02-01 03:04:05.678.
    date = '    Date: 01/02/2026  Time: 03:04:05.678'
    write(2, '(a,a70)') 'DATE & TIME ', date
    write(2, '(a)') 'REM  '//' JOBTYP   NPROF  NPHASE  NBCKGD  NEXCRG   NSCAT    NORI'
    write(2, '(a,7(i5,"   "))') 'GLB1 ', glb1
    write(2, '(a)') 'REM  '//'  IDUM    IWGT    ILOR    IASG    IRESO   ISTEP    NRELL  ICRYG'
    write(2, '(a,8(i5,"   "))') 'GLB2 ', glb2
    write(2, '(a)') 'REM  '//' IOT   IPL   IPC   MAT   NXT  LST1  LST2  LST3  IPL1  IPL2'
    write(2, '(a,10(i4,"  "))') 'OUT1 ', out1
    write(2, '(a)') 'REM  '//' INSTR  JCIL  JSY  JLKH  JFOU ISHOR IANALY'
    write(2, '(a,7(i4,"  "))') 'OUT2 ', out2
  end subroutine

  subroutine wavelengths(l1, l2, ratio, second, cthm, polar, rpolarz, mur, asylim, wdt)
    real(4), intent(in) :: l1, l2, ratio, cthm, rpolarz, mur, asylim, wdt
    logical, intent(in) :: second, polar
    write(7, '(a,2f8.5)') ' => Wavelengths: ', l1, l2
    write(8, '(a,2f8.5)') ' => Wavelengths: ', l1, l2
    write(7, '(a,f8.4)') ' => Alpha2/Alpha1 ratio: ', ratio
    if (second) call l7(' => Different U,V,W parameters for Lambda(2) will be read')
    write(7, '(a,f8.4)') ' => Cos(Monochromator angle)= ', cthm
    write(8, '(a,f8.4)') ' => Cos(Monochromator angle)= ', cthm
    if (polar) then
      write(7, '(a,f8.4)') ' => Polarization= ', rpolarz
      write(8, '(a,f8.4)') ' => Polarization= ', rpolarz
    end if
    write(7, '(a,f8.4)') ' => Absorption correction (muR-eff): ', mur
    write(8, '(a,f8.4)') ' => Absorption correction (muR-eff): ', mur
    write(7, '(a,f8.3,a)') ' => Asymmetry correction for angles lower than ', asylim, ' degrees'
    call base_of_peaks(wdt)
  end subroutine

  subroutine base_of_peaks(wdt)
    real(4), intent(in) :: wdt
    write(7, '(a,f8.2)') ' => Base of peaks: 2.0*HW*', wdt
    write(8, '(a,f8.2)') ' => Base of peaks: 2.0*HW*', wdt
  end subroutine

  ! Cycle line echo; nrelax relaxation factors (4, or 2 for integrated intensities).
  subroutine cycles(ncy, eps, relax, nrelax)
    integer, intent(in) :: ncy, nrelax
    real(4), intent(in) :: eps, relax(4)
    write(7, '(a,i4)') ' => Number of cycles: ', ncy
    write(7, '(a,f5.2)') ' => Relaxation factors ==>    for coordinates: ', relax(1)
    write(7, '(a,f5.2)') ' => for anisotropic temperature factors: ', relax(2)
    if (nrelax > 2) then
      write(7, '(a,f5.2)') ' => for halfwidth/strain/size parameters: ', relax(3)
      write(7, '(a,f5.2)') ' => for lattice constants and propagation vectors: ', relax(4)
    end if
    write(7, '(a,f6.1)') ' => EPS-value for convergence: ', eps
  end subroutine

  ! One entry of a table for linear interpolation (negative Nsc).
  subroutine table_entry(name, dfp, dfpp, r, f, n)
    character(len=4), intent(in) :: name
    integer, intent(in) :: n
    real(4), intent(in) :: dfp, dfpp, r(n), f(n)
    integer :: i
    write(7, '(a,f10.6,a,f10.6)') ' => For '//name//' Dfp=', dfp, ' Dfpp=', dfpp
    call l7(' =>  R*=1000/d       F(R*)   ')
    call l7('')
    do i = 1, n
      write(7, '(4x,f10.5,4x,f10.5)') r(i), f(i)
    end do
    call l7(' ')
  end subroutine

  subroutine coefficient_entry(name, dfp, dfpp, c)
    character(len=4), intent(in) :: name
    real(4), intent(in) :: dfp, dfpp, c(9)
    write(7, '(a,f10.6,a,f10.6)') ' -> For '//name//' Dfp=', dfp, ' Dfpp=', dfpp
    write(7, '(a,9f10.6)') '    Coefficients: ', c
  end subroutine

  ! PbSO4, X-ray: two phases with the older asymmetry, spline background of
  ! four points, two excluded regions, three coefficient entries.
  subroutine xray()
    character(len=70) :: title
    real(4) :: bpos(4) = [10.0, 40.0, 80.0, 120.0], bint(4) = [200.0, 180.5, 150.25, 140.0]
    real(4) :: exfrom(2) = [0.0, 118.5], exto(2) = [10.0, 180.0]
    ! Fe from the internal table (International Tables Vol. C, Table 6.1.1.4).
    real(4) :: fe(9) = [11.7695, 4.7611, 7.3573, 0.3072, 3.5222, 15.3535, 2.3045, 76.8805, 1.0369]
    real(4) :: pb(9) = [31.0625, 0.6875, 13.0625, 2.375, 18.4375, 8.625, 5.96875, 47.25, 13.40625]
    integer :: i
    title = ' PbSO4 test, X-ray Cu Ka'
    call open_files('xray', .true., .true.)
    call head(title)
    call both(' => Global Refinement of X-ray powder diffraction data')
    call both('    Bragg-Brentano or Debye-Scherrer geometry')
    call counts(title, 2, 2, 3)
    call l7(' => March model for preferred orientation')
    call l7(' => Maximum Likelihood weighting scheme')
    call l7(' => Asymmetry correction as in J.Appl.Cryst. 15,615(1982)')
    write(7, '(a,i4,a)') ' => Background interpolated by cubic splines between the ', 4, ' points given'
    call profile_number(5)
    call l7(' => Pseudo-Voigt function (ETA variable)')
    call l7('                 X-parameter correspond to: ETA=ETA0+X*2theta')
    call l7('                       pV(x)= ETA*L(x)+(1-ETA)*G(x)')
    call io_head()
    write(3, '(a)') ' '//trim(title)
    call rpa_head(title, 'xray', [0, 5, 2, 4, 2, 3, 1], [3, 1, 0, 0, 0, 1, 0, 0], &
                  [1, 1, 1, 1, 1, 1, 1, 1, 1, 1], [4, 1, 1, 0, 0, 0, 1])
    write(3, '(i5,f8.4)') 1, 3.5
    call l7(' => Output Obs and Calc intensities on last cycle')
    call l7(' => Generate line printer plot')
    call l7(' => Generate file *.PRF for plot')
    call l7(' => Output Correlation Matrix')
    call l7(' => Generate new input file *.PCR')
    call both(' => Data in BNBL(Synchrotron) format')
    call l7(' => Print merged reflection list')
    call l7(' => Print corrected data')
    write(8, '(a)') ' => Analysis of refinement at the end'
    call wavelengths(1.540560, 1.544390, 0.5, .true., 0.7998, .true., 0.95, 0.1, 40.0, 8.0)
    call cycles(5, 0.10, [1.00, 0.80, 0.70, 0.60], 4)
    write(7, '(a,f8.2)') ' => Low angle scale factor multiplied by sin(theta)/sin(t0), where t0=', 5.0
    call l7(' => Background ==> ')
    call l7('    Position   Intensity')
    do i = 1, 4
      write(7, '(2f12.2)') bpos(i), bint(i)
    end do
    call l7(' => Excluded regions ==>')
    call l7('    From     to')
    do i = 1, 2
      write(7, '(2f12.4)') exfrom(i), exto(i)
    end do
    call l7(' => Scattering factors ==>')
    call coefficient_entry('pb  ', -4.0625, 8.5, pb)
    call coefficient_entry('fe  ', -1.1875, 3.25, fe)
    write(7, '(a,f10.6,a,f10.6)') ' -> For o    Dfp=', 0.0625, ' Dfpp=', 0.03125
    call close_files()
  end subroutine

  ! Y2O3, constant-wavelength neutrons with a resolution file, unit weights,
  ! an intensity-correction file and two scattering lengths.
  subroutine neutron()
    character(len=70) :: title
    title = 'Neutron test: Y2O3 on a two-axis instrument'
    call open_files('neutron', .false., .false.)
    call head(title)
    call both(' => Global Refinement of neutron powder data ')
    call both(' => Intensities corrections in file *.cor')
    call counts(title, 1, 1, 2)
    call l7(' => Pecharskii model for preferred orientation')
    call l7(' => Unit weights will be applied')
    call l7(' => Asymmetry correction as in J.Appl.Cryst. 26,128(1993)')
    call l7(' => Background refined by polynomial function')
    call profile_number(7)
    call io_head()
    call l7(' => Difference curve in file *.bac ')
    call l7(' => Generate new input file *.PCR')
    call both(' => X-Y type of data: 2theta/TOF Intens sigma')
    call wavelengths(1.594, 1.594, 0.0, .false., 0.0, .false., 0.0, 0.25, 160.0, 10.0)
    call cycles(3, 0.10, [1.0, 1.0, 1.0, 1.0], 4)
    call l7(' => Excluded regions ==>')
    call l7('    From     to')
    write(7, '(2f12.4)') 0.0, 5.0
    call l7(' => Scattering lengths ==>')
    write(7, '(a,1x,f10.6)') ' For Y   ', 0.775
    write(7, '(a,1x,f10.6)') ' For O   ', 0.5803
    call close_files()
  end subroutine

  ! Time of flight: Debye-like background, GSAS data, a correction file of
  ! form 2 and one interpolation table.
  subroutine tof()
    character(len=70) :: title
    title = ' TOF test'
    call open_files('tof', .true., .true.)
    call head(title)
    call both(' => Global Refinement of neutron powder data ')
    call both(' => Neutron Time-Of-Flight data')
    call both(' => Intensities corrections in file *.cor')
    call both(' => Abcisa variable is T.O.F. in microsecs')
    call counts(title, 1, 0, 1)
    call l7(' => Asymmetry correction as in J.Appl.Cryst. 26,128(1993)')
    call l7(' => Background refined by Debye-like and Polynomial functions')
    call profile_number(9)
    call l7(' => T.O.F Profile Function #1 ')
    call l7('    Decay double Exponential convoluted with pseudo-Voigt:')
    call l7('    Omega(DT) = (1-eta)N {Exp(u).Erfc(y)+ Exp(v).Erfc(z)} +  ')
    call l7('                2N eta/pi{-Im[Exp(p)E1(p)]-Im[Exp(q)E1(q)]}  ')
    call io_head()
    write(3, '(a)') ' '//trim(title)
    call rpa_head(title, 'tof', [-1, 9, 1, 1, 0, -1, 0], [0, 0, 0, 0, 0, 1, 0, 0], &
                  [0, 0, 1, 0, 1, 0, 0, 0, 1, 1], [12, 1, 1, 0, 0, 0, 0])
    write(3, '(i5,f8.4)') 1, 3.5
    call l7(' => Generate file *.PRF for plot')
    call l7(' => Generate new input file *.PCR')
    call both(' => Data read from GSAS file ')
    write(7, '(a,i2)') ' => Absorption correction type:', 1
    write(8, '(a,i2)') ' => Absorption correction type:', 1
    call base_of_peaks(6.0)
    call cycles(4, 0.20, [1.0, 1.0, 1.0, 1.0], 4)
    call l7(' => Scattering factors ==>')
    call l7('')
    call l7('     *(Tables for Linear Interpolation)*')
    call l7('')
    call table_entry('V   ', 0.4, 0.0, [0.0, 5.0], [1.0, 0.5], 2)
    call close_files()
  end subroutine

  ! Integrated intensities (Cry = 1): no instrument line, two relaxation
  ! factors, one X-ray interpolation table.
  subroutine integrated()
    character(len=70) :: title
    title = ' Integrated intensities, X-ray'
    call open_files('integrated', .false., .false.)
    call head(title)
    call both(' => Refinement of X-ray integrated intensity data')
    call io_head()
    call l7(' => Generate new input file *.PCR')
    call cycles(10, 0.10, [0.50, 0.40, 0.0, 0.0], 2)
    call l7(' => Scattering factors ==>')
    call l7('')
    call l7('     *(Tables for Linear Interpolation)*')
    call l7('')
    call table_entry('cu  ', 0.263, 1.266, [0.0, 500.0], [29.0, 10.0], 2)
    call close_files()
  end subroutine

  ! X-ray pattern calculation with a numerical profile (Npr = 8).
  subroutine shape()
    character(len=70) :: title
    title = 'Numerical shape test: X-ray pattern calculation'
    call open_files('shape', .false., .false.)
    call head(title)
    call l7(' => Pattern calculation, X-ray')
    call both('    Bragg-Brentano or Debye-Scherrer geometry')
    call counts(title, 1, 0, 0)
    call l7(' => Asymmetry correction as in J.Appl.Cryst. 26,128(1993)')
    call l7(' => Background refined by polynomial function')
    call profile_number(8)
    call l7(' => Numerical profile provided by user in file GLOBAL.SHP')
    call io_head()
    call l7(' => Generate file *.PRF for plot')
    call l7(' => Generate new input file *.PCR')
    call both(' => Data supplied in free format ')
    call wavelengths(1.5406, 1.5406, 0.0, .false., 0.0, .false., 0.0, 0.0, 0.0, 10.0)
    call cycles(1, 0.1, [1.0, 1.0, 1.0, 1.0], 4)
    call close_files()
  end subroutine

end program make_listing_goldens
