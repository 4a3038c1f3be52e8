! Reference records of the plot-file layouts (Prf 3, -3 and 1, and Prf 3 for
! time of flight), written by gfortran with the layouts' edit descriptors from
! the fixture that tests/output/plot_file_test.cpp builds.
!
! Run: gfortran -O0 -ffp-contract=off tests/output/make_plot_file_layouts.f90 -o /tmp/mk \
!      && /tmp/mk > tests/output/plot_file_layouts.txt
program make_plot_file_layouts
  implicit none
  character(len=1) :: t
  t = char(9)
  call layout(3, .false.)
  call layout(-3, .false.)
  call layout(1, .false.)
  call layout(3, .true.)
contains
  subroutine layout(prf, tof)
    integer, intent(in) :: prf
    logical, intent(in) :: tof
    character(len=70) :: title
    integer, parameter :: npts = 6, nph = 2, nref = 4, nex = 1
    real :: x(npts), yobs(npts), ybragg(npts), backg(npts), ycalc(npts)
    real :: p(nref), pos(nref), zero, g8, g9, l1, l2, ymax, bmin, from, to, theta, dd
    integer :: ph(nref), h(nref), k(nref), l(nref), sat(nref), code(nref), counts(nph), nvk(nph)
    integer :: i, j, od, ob, oh, d
    real :: vk(3)
    title = 'PbSO4 plot-file fixture'
    l1 = 1.54056; l2 = 1.54439
    yobs = (/ 120.7, 340.2, -5.6, 1000.9, 455.5, 80.1 /)
    ybragg = (/ 20.3, 300.6, 0.4, 950.2, 400.0, 10.9 /)
    backg = (/ 100.2, 99.8, 99.4, 99.0, 98.6, 98.2 /)
    ! The merged order: phase, indices, satellite, packed code.
    ph = (/ 2, 1, 2, 1 /)
    h = (/ 0, 1, 2, 1 /); k = (/ 0, 1, 0, 1 /); l = (/ 1, 0, 0, 1 /)
    sat = (/ -1, 0, 1, 0 /)
    code = (/ 270565633, 136347905, 270565889, 136347906 /)
    counts = (/ 2, 2 /); nvk = (/ 0, 1 /)
    vk = (/ 0.5, 0.0, 0.25 /)
    if (tof) then
      x = (/ 5000.0, 5010.0, 5020.0, 5030.0, 5040.0, 5050.0 /)
      p = (/ 5005.5, 5012.0, 5033.3, 5041.25 /)
      zero = 3.5; g8 = 4876.5; g9 = -2.25
      from = 5020.0; to = 5030.0
    else
      x = (/ 10.0, 10.05, 10.1, 10.15, 10.2, 10.25 /)
      p = (/ 10.005, 10.02, 10.11, 10.21 /)
      zero = 0.0123; g8 = -0.021; g9 = 0.034
      from = 10.1; to = 10.15
    end if
    ymax = 0.0; bmin = 1.0e20
    do i = 1, npts
      ycalc(i) = ybragg(i) + backg(i)
      ymax = max(ymax, yobs(i), ycalc(i))
      bmin = min(bmin, backg(i))
    end do
    do j = 1, nref
      if (tof) then
        dd = p(j) / g8
        pos(j) = p(j) + zero + g9 * dd * dd
      else
        theta = 0.5 * p(j) * 0.017453292
        pos(j) = p(j) + zero + g8 * cos(theta) + g9 * sin(2.0 * theta)
      end if
    end do
    od = int(0.25 * ymax); ob = int(0.25 * bmin); oh = int(0.0625 * ymax)
    if (tof) then
      write(*, '(a)') '### prf 3 tof'
    else
      write(*, '(a,i0)') '### prf ', prf
    end if
    write(*, '(a70)') title
    if (prf == 1) then
      write(*, '(a,f9.4)') '3111   1.0000', zero
      write(*, '(2f8.3,f8.5,i8)') x(npts), x(1), 0.05, 8
      write(*, '(i3,i7,5f10.5)') nph, npts, l1, l2, zero, g8, g9
      write(*, '(8i5,8i3)') counts, nvk
      write(*, '(8(f7.0,1x))') yobs
      write(*, '(8(f7.0,1x))') ycalc
      write(*, '(8i10)') code
      write(*, '(10f8.3)') p
      write(*, '(i8)') nex
      write(*, '(2f8.2)') from, to
      write(*, '(3f10.5)') vk
      write(*, '(24i3)') sat
      return
    end if
    write(*, '(i3,i7,5f12.5)') nph, npts, l1, l2, zero, g8, g9
    write(*, '(8i5,8i3,i3)') counts, nvk, nex
    write(*, '(3f10.5)') vk
    write(*, '(2f14.5)') from, to
    if (tof) then
      write(*, '(a)', advance='no') ' T.O.F.'
    else
      write(*, '(a)', advance='no') ' 2Theta'
    end if
    write(*, '(a)', advance='no') t//'Yobs'//t//'Ycal'//t//'Yobs-Ycal'//t//'Backg'
    if (prf == -3) write(*, '(a)', advance='no') t//'Bragg'
    write(*, '(a)') t//'Posr'//t//'(hkl)'//t//'K'
    do i = 1, npts
      d = int(yobs(i) - ycalc(i))
      if (x(i) >= from .and. x(i) <= to) d = 0
      write(*, '(f12.4,4(a,i8))', advance='no') x(i), t, int(yobs(i)), t, int(ycalc(i)), t, d - od, t, &
          int(backg(i)) - ob
      if (prf == -3 .and. i <= nref) then
        write(*, '(a,f12.4,a,i8,a,a,3i3,a,a,i3)') t, pos(i), t, -(ph(i) - 1) * oh, t, '(', h(i), k(i), l(i), ')', t, sat(i)
      else
        write(*, '(a)') ''
      end if
    end do
    if (prf == 3) then
      do j = 1, nref
        write(*, '(f12.4,a,4(8x,a),i8,a,a,3i3,a,a,i3)') pos(j), t, (t, i = 1, 4), -(ph(j) - 1) * oh, t, '(', &
            h(j), k(j), l(j), ')', t, sat(j)
      end do
    end if
  end subroutine layout
end program make_plot_file_layouts
