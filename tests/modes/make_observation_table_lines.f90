! Expected listing lines of the observations of tests/data/modes/partial_int.pcr
! with tests/data/modes/partial_int1.hkl: a phase without scattering atoms
! whose entries carry partial structure factors A + iB with X = A, so that
! Ical = Sc1 * A * (A**2 + B**2) exactly (Sc1 = 2, RMub = 3, Iwg 0). The
! middle group has three entries; the fifth observation lies below 3 sigma.
! Writes tests/data/modes/partial_listing.txt; run from the repository root:
!   gfortran -o /tmp/tab tests/modes/make_observation_table_lines.f90 && /tmp/tab
program table_lines
  implicit none
  integer, parameter :: n = 6
  integer :: h(n) = (/ 1, 0, 0, 1, 1, 2 /), k(n) = (/ 0, 1, 0, 1, 0, 0 /), l(n) = (/ 0, 0, 1, 0, 1, 0 /)
  real :: obs(n) = (/ 160.0, -1.0, -1.0, 30.0, 5.0, 40.0 /), sig(n) = (/ 4.0, 0.001, 0.001, 2.0, 2.0, 5.0 /)
  real :: a(n) = (/ 3.0, 1.0, 2.0, 1.0, 2.0, 1.0 /), b(n) = (/ 4.0, 0.0, 0.0, 2.0, 1.0, 3.0 /)
  real :: ical(n), sumf, sumf2
  double precision :: group, d, v, sdf, sd, s, swi2
  integer :: i, nobs
  character(len=5) :: mark
  do i = 1, n
    ical(i) = 2.0 * a(i) * (a(i)**2 + b(i)**2)
  end do
  open(10, file='tests/data/modes/partial_listing.txt', status='replace')
  write(10, '(a)') ' => F2cal= scale*Corr*F2'
  write(10, '(a)') '   h   k   l ivk   cod      F2obs         F2cal      F2cal(mag)     Dif/sig '
  group = 0.0d0; sdf = 0.0d0; sd = 0.0d0; s = 0.0d0; swi2 = 0.0d0; nobs = 0
  sumf = 0.0; sumf2 = 0.0
  do i = 1, n
    group = group + ical(i)
    if (obs(i) < 0.0) then
      write(10, '(4i4,i6,14x,2f14.4)') h(i), k(i), l(i), 0, 1, ical(i), 0.0
      cycle
    end if
    v = dble(sig(i))**2
    mark = ' Excl'
    if (obs(i) >= 3.0 * sig(i)) then
      mark = '     '
      d = obs(i) - group
      sdf = sdf + abs(sqrt(dble(obs(i))) - sqrt(abs(group)))
      sd = sd + abs(d)
      s = s + d * d / v
      swi2 = swi2 + dble(obs(i))**2 / v
      nobs = nobs + 1
      sumf2 = sumf2 + obs(i)
      sumf = sumf + sqrt(obs(i))
    end if
    write(10, '(4i4,i6,4f14.4,a)') h(i), k(i), l(i), 0, 1, obs(i), group, 0.0, (obs(i) - group) / sqrt(v), mark
    group = 0.0d0
  end do
  write(10, '(a,i3)') ' => Phase:', 1
  write(10, '(a,e9.3)') ' =>    RF2 -factor : ', real(100.0d0 * sd / sumf2)
  write(10, '(a,e9.3)') ' =>    RF2w-factor : ', real(100.0d0 * sqrt(s / swi2))
  write(10, '(a,e9.3)') ' =>    RF  -factor : ', real(100.0d0 * sdf / sumf)
  write(10, '(a,e9.3)') ' =>    Chi2(Intens): ', real(s / nobs)
  close(10)
end program table_lines
