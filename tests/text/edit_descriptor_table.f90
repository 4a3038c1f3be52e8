! Writes the reference table of what gfortran prints for the edit descriptors
! I, F, E, G and A, used by the tests of src/text/. Rebuild the table with
!   gfortran -ffree-line-length-none edit_descriptor_table.f90 -o table
!   ./table > ../data/text/edit_descriptors_gfortran.txt
! Each line: kind, descriptor, the value (IEEE bits in hexadecimal for reals,
! decimal for integers, the text between | for A), then the field printed
! between [ and ].
program edit_descriptor_table
  use, intrinsic :: ieee_arithmetic
  implicit none
  integer, parameter :: nfixed = 78, nrandom = 60
  real(8) :: values(nfixed + nrandom + 3)
  real(4) :: boundaries(24)
  character(len=12) :: realdesc(66)
  character(len=8) :: intdesc(16)
  character(len=6) :: textdesc(6)
  character(len=10) :: texts(6)
  integer :: textlen(6)
  integer(8) :: ints(22)
  integer :: i, j, nv
  integer(8) :: seed
  real(8) :: mant
  integer :: expo

  values(1:nfixed) = [ 0d0, -0d0, 1d0, -1d0, 0.5d0, -0.5d0, 0.125d0, -0.125d0, 2.5d0, 3.5d0, &
       0.05d0, 0.15d0, 0.25d0, 0.35d0, 1.5d0, 9.5d0, 99.5d0, 999.5d0, 9999.5d0, 0.9995d0, &
       0.09995d0, 0.099949d0, 0.0999d0, 0.1d0, 0.01d0, 1d-5, 12.345d0, -12.345d0, 123.456d0, &
       1234.5678d0, 1d6, 1.23456789d8, 1d10, 1d30, 1d99, 1d100, 1d-99, 1d-100, 1d-101, 1d300, &
       1d-300, 9.99999d99, 6.02214076d23, 3.14159265358979d0, -2.718281828d0, 0.0049999d0, &
       0.005d0, 0.0051d0, 999.4999d0, -999.5d0, 99.95d0, 9.995d0, 0.995d0, 0.095d0, 0.0995d0, &
       -0.001d0, -0.0049d0, 0.0999999d0, 99999.5d0, 1d9, -1d9, 1.7976931348623157d308, &
       2.2250738585072014d-308, transfer(1_8, 1d0), 1d-10, 7.777777d0, 0.66666666666d0, -0.33333333333d0, 45d0, &
       100d0, 10d0, 1d3, 1d4, 1d5, 0.9999d0, 0.99999d0, 9.9999d0, -9.9996d0 ]
  ! A fixed pseudo-random set over twelve decades either side of one.
  seed = 12345_8
  do i = 1, nrandom
     seed = mod(seed * 1103515245_8 + 12345_8, 2147483648_8)
     mant = 1d0 + 9d0 * dble(seed) / 2147483648d0
     seed = mod(seed * 1103515245_8 + 12345_8, 2147483648_8)
     expo = int(mod(seed / 65536_8, 25_8)) - 12
     seed = mod(seed * 1103515245_8 + 12345_8, 2147483648_8)
     if (mod(seed / 4096_8, 2_8) == 1) mant = -mant
     values(nfixed + i) = mant * 10d0**expo
  end do
  nv = nfixed + nrandom
  values(nv + 1) = ieee_value(1d0, ieee_quiet_nan)
  values(nv + 2) = ieee_value(1d0, ieee_positive_inf)
  values(nv + 3) = ieee_value(1d0, ieee_negative_inf)
  nv = nv + 3

  ! Single-precision values at the boundaries where G switches form or
  ! rounding carries into a new digit.
  boundaries = [ 0.9995, 0.09995, 9.995, 99.95, 999.5, 0.995, 0.0995, 9.95, 99.5, 0.95, &
       0.099995, 0.9999995, 9999.5, 0.1, 1.0, 10.0, 100.0, 0.09999999, 0.099999994, &
       999.49994, 0.99949997, 0.099949996, 1.0e-30, 3.4e38 ]

  realdesc = [ character(len=12) :: 'F1.0', 'F2.0', 'F3.0', 'F2.1', 'F3.1', 'F4.1', 'F4.2', 'F5.2', &
       'F6.3', 'F7.0', 'F7.2', 'F8.3', 'F8.4', 'F9.1', 'F10.4', 'F10.5', 'F12.6', 'F15.8', &
       'F20.10', 'F30.15', 'F40.3', 'F0.3', 'F0.0', 'F3.2', &
       'E7.1', 'E8.2', 'E9.3', 'E10.3', 'E10.4', 'E11.4', 'E12.5', 'E13.6', 'E15.7', 'E20.12', &
       'E30.20', 'E6.1', 'E12.3E1', 'E12.4E3', 'E14.5E4', 'E10.3E2', 'E9.3E3', 'E8.1E1', &
       'G8.2', 'G9.3', 'G10.3', 'G11.4', 'G12.5', 'G13.6', 'G14.7', 'G15.5', 'G7.3', 'G20.10', &
       'G6.1', 'G5.1', 'G10.1', 'G8.3', 'G12.3', 'G16.8', 'G25.15', 'G9.2', 'G10.2', 'G11.3', &
       'G12.4', 'G13.5', 'G7.1', 'G6.2' ]
  intdesc = [ character(len=8) :: 'I1', 'I2', 'I3', 'I5', 'I8', 'I12', 'I20', 'I5.3', 'I3.0', &
       'I1.0', 'I6.6', 'I8.5', 'I2.2', 'I0', 'I4.1', 'I10.8' ]
  ints = [ 0_8, 1_8, -1_8, 7_8, -7_8, 42_8, -42_8, 999_8, -999_8, 1000_8, 12345_8, -12345_8, &
       99999_8, 100000_8, 2147483647_8, -2147483648_8, 9223372036854775807_8, &
       -9223372036854775807_8, 10_8, -10_8, 99_8, 123456789_8 ]
  textdesc = [ character(len=6) :: 'A1', 'A3', 'A5', 'A8', 'A10', 'A' ]
  texts = [ character(len=10) :: 'abc', '', 'abcdefgh', ' x ', 'Rp:', 'Pellamar' ]
  textlen = [ 3, 0, 8, 3, 3, 8 ]

  do j = 1, size(realdesc)
     do i = 1, nv
        call write_real8(realdesc(j), values(i))
     end do
     do i = 1, nfixed
        call write_real4(realdesc(j), real(values(i), 4))
     end do
     do i = 1, size(boundaries)
        call write_real4(realdesc(j), boundaries(i))
        call write_real4(realdesc(j), -boundaries(i))
        call write_real4(realdesc(j), nearest(boundaries(i), 1.0))
        call write_real4(realdesc(j), nearest(boundaries(i), -1.0))
     end do
  end do
  do j = 1, size(intdesc)
     do i = 1, size(ints)
        call write_int(intdesc(j), ints(i))
     end do
  end do
  do j = 1, size(textdesc)
     do i = 1, size(texts)
        call write_text(textdesc(j), texts(i)(1:textlen(i)))
     end do
  end do

contains

  subroutine write_real8(desc, v)
    character(len=*), intent(in) :: desc
    real(8), intent(in) :: v
    character(len=64) :: fmt
    fmt = '("[",' // trim(desc) // ',"]")'
    write(*, '(A,1X,A,1X,Z16.16,1X)', advance='no') 'R8', trim(desc), transfer(v, 0_8)
    write(*, fmt) v
  end subroutine

  subroutine write_real4(desc, v)
    character(len=*), intent(in) :: desc
    real(4), intent(in) :: v
    character(len=64) :: fmt
    fmt = '("[",' // trim(desc) // ',"]")'
    write(*, '(A,1X,A,1X,Z8.8,1X)', advance='no') 'R4', trim(desc), transfer(v, 0)
    write(*, fmt) v
  end subroutine

  subroutine write_int(desc, v)
    character(len=*), intent(in) :: desc
    integer(8), intent(in) :: v
    character(len=64) :: fmt
    fmt = '("[",' // trim(desc) // ',"]")'
    write(*, '(A,1X,A,1X,I0,1X)', advance='no') 'I8', trim(desc), v
    write(*, fmt) v
  end subroutine

  subroutine write_text(desc, v)
    character(len=*), intent(in) :: desc
    character(len=*), intent(in) :: v
    character(len=64) :: fmt
    fmt = '("[",' // trim(desc) // ',"]")'
    write(*, '(A,1X,A,1X,"|",A,"|",1X)', advance='no') 'A', trim(desc), v
    write(*, fmt) v
  end subroutine

end program
