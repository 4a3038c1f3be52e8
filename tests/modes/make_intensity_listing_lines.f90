! Expected echo lines of the X-ray cluster file tests/data/modes/fap_clusters.int
! (RMub = 3): the header values and the sums over the significant closing
! entries, in single precision as read. Writes
! tests/data/modes/fap_clusters_echo.txt; run from the repository root:
!   gfortran -o /tmp/echo tests/modes/make_intensity_listing_lines.f90 && /tmp/echo
program echo_lines
  implicit none
  real :: obs(8), sig(8), sumf, sumf2, sumf2w
  integer :: i, n
  obs = (/ 352.5067, 574.2548, 6077.0610, 1429.3447, 902.9962, 1564.6175, 1131.6909, 519.0557 /)
  sig = (/ 7.7869, 12.6025, 122.4608, 29.3477, 19.3655, 32.2910, 565.8455, 11.7951 /)
  sumf = 0.0; sumf2 = 0.0; sumf2w = 0.0; n = 0
  do i = 1, 8
    if (3.0 * sig(i) <= obs(i)) then
      sumf2 = sumf2 + obs(i)
      sumf2w = sumf2w + (obs(i) / sig(i))**2
      n = n + 1
    end if
  end do
  do i = 1, 8
    if (3.0 * sig(i) <= obs(i)) sumf = sumf + sqrt(obs(i))
  end do
  open(10, file='tests/data/modes/fap_clusters_echo.txt', status='replace')
  write(10, '(a,f8.4)') ' -> Wavelength : ', 1.5405
  write(10, '(a)') ' -> X-ray Powder data:'
  write(10, '(a,f8.4)') '                     cos2(2theta_monok)=', 0.8
  write(10, '(a,f8.4)') '                  Polarization constant=', 0.0
  write(10, '(a)') ' -> Type of data:  Powder integrated intensities of peak-clusters'
  write(10, '(a,f4.1,a)') ' -> Reflections included only when F2>', 3.0, '* sF2'
  write(10, '(a,i6)') ' -> Nobserv (I>n*sigma): ', n
  write(10, '(a,f12.1,a,f12.1,a,f12.1)') ' -> SumF:', sumf, ' SumF2:', sumf2, ' SumF2w:', sumf2w
  close(10)
end program echo_lines
