! Expected lines of the phase and magnetic blocks of the cycle listing in
! tests/refine/cycle_results_test.cpp, printed by gfortran's own edit
! descriptors from the values the test sets (single precision, as the
! program holds them). Every refined value there carries parameter 2, whose
! shift is 0.49995 and whose standard deviation is 0.01. Run with
!   gfortran make_cycle_block_lines.f90 -o lines && ./lines
program make_cycle_block_lines
  implicit none
  real(4), parameter :: d = 0.49995, s = 0.01, z = 0.0
  real(4) :: v
  ! Constant wavelength: further shape, asymmetry and shifts, five strain
  ! parameters, nine harmonics.
  v = 0.0123 + d
  write(*,'(5X,3F10.6)') v, d, s
  write(*,'(5X,2F10.6)') v, s
  v = -0.031 + d
  write(*,'(5X,3F10.6)') v, d, s
  v = -2.25e-3 + d
  write(*,'(5X,3E14.5)') 1.5e-4, z, z
  write(*,'(5X,3E14.5)') v, d, s
  write(*,'(5X,2E14.5)') v, s
  v = 0.8 + d
  write(*,'(5X,3F10.6)') v, d, s
  ! Time of flight: absorption, generalised strain (and GSTR), size, vector.
  v = 0.5 + d
  write(*,'(5X,3F10.6)') v, d, s
  v = 2.5e-3 + d
  write(*,'(5X,3E14.5)') v, d, s
  write(*,'(5X,3E14.5)') -1.25e-5, z, z
  write(*,'(A,10E14.5)') 'GSTR ', v, -1.25e-5, z, z, z, z, z, z, z, z
  write(*,'(A,10E14.5)') 'SIGM ', s, z, z, z, z, z, z, z, z, z
  write(*,'(5X,3E14.5)') z + d, d, s
  v = 0.125 + d
  write(*,'(A,I3,A,9F10.6)') ' => Propagation Vector', 1, ' [K]=', 0.5, z, z, z, z, z, v, d, s
  write(*,'(A,I3,A,6F10.6)') ' => Propagation Vector', 1, ' [K]=', 0.5, z, z, z, v, s
  write(*,'(A,I1,3F10.5)') 'VECK', 1, 0.5, z, v
  ! Spherical moments: Mom 2.5 refined, phi 30, theta 90.
  v = 2.5 + d
  write(*,'(1X,A4,1X,9F8.3,2F8.3,3F8.3)') 'Mn  ', v, d, s, 30.0, z, z, 90.0, z, z, v, s, 0.25, z, z
  write(*,'(A,A4,3F10.5)') 'SPHR ', 'Mn  ', v, 30.0, 90.0
  write(*,'(A,3F10.5)') 'SIGM     ', s, z, z
  write(*,'(1X,A4,1X,3(F8.3,A,I3,A),F8.3,A,I3,A)') 'Mn  ', v, '(', int(s*1000.0), ')', 30.0, '(', 0, ')', &
       90.0, '(', 0, ')', v, '(', int(s*1000.0), ')'
  ! Combined form: MagPh in atom slot 12, refined.
  v = 0.1 + d
  write(*,'(1X,A4,1X,9F8.3,2F8.3,3F8.3)') 'Mn  ', 3.0, z, z, 4.0, z, z, z, z, z, 5.0, z, v, d, s
  ! Cone: P6 refined, P9 = 45 (first atom).
  v = 4.0 + d
  write(*,'(1X,A4,1X,9F8.3)') 'Mn  ', v, d, s, 20.0, z, z, 0.1, z, z
  write(*,'(6X,9F8.3)') 45.0, z, z, z, z, z, z, z, z
  write(*,'(1X,A4,1X,6(F8.3,A,I3,A))') 'Mn  ', v, '(', int(s*1000.0), ')', 20.0, '(', 0, ')', 0.1, '(', 0, ')', &
       45.0, '(', 0, ')', z, '(', 0, ')', z, '(', 0, ')'
  ! User model: P6 refined.
  v = 0.75 + d
  write(*,'(1X,A4,2X,4(3F8.5,1X))') 'R1  ', 0.1, z, z, 0.2, z, z, 0.3, z, z, 0.5, z, z
  write(*,'(7X,4(3F8.5,1X))') 1.0, z, z, v, d, s, z, z, z, z, z, z
  write(*,'(1X,A4,1X,8(F8.5,A,I4,A,1X))') 'R1  ', 0.1, '(', 0, ')', 0.2, '(', 0, ')', 0.3, '(', 0, ')', &
       0.5, '(', 0, ')', 1.0, '(', 0, ')', v, '(', int(s*100000.0), ')', z, '(', 0, ')', z, '(', 0, ')'
  ! Thermal ellipsoid of betas 0.01, 0.02, 0.03 in a cubic cell of edge
  ! pi sqrt(2), where U equals beta: B = 8 pi^2 / 3 (0.06).
  write(*,'(5X,F10.5,A,3(1X,F10.5))') 0.01, '          ----', 1.0, z, z
  write(*,'(5X,F10.5,A,3(1X,F10.5))') 0.03, '          ----', z, z, 1.0
  write(*,'(A,F8.4)') '    Isotropic temperature factor B(A**2): ', 8.0 * 3.14159265 ** 2 / 3.0 * 0.06
  write(*,'(F10.5,A,3(1X,F10.3))') sqrt(0.02), '          ----', 90.0, z, 90.0
end program
