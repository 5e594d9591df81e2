// Elementary functions computed with IEEE additions, multiplications,
// divisions and square roots only, so that every build of the module (and
// every C library it runs with) gives the same bits. The single-precision
// functions work in double precision and round once: they return the
// correctly rounded result but for rare arguments whose exact value lies
// within about 1e-16 of halfway between two floats (then the float beside
// it). The double-precision sine and cosine are within 2 units in the last
// place for |x| up to 1000 and 3 up to 1e6 (further out the argument
// reduction loses accuracy, but the result stays the same on every build).
// NaN arguments give NaN.
#pragma once

namespace OrxImageUtility {

float ExpF(float x);
float LogF(float x);
float Atan2F(float y, float x);
// sin(x) and cos(x).
void SinCosD(double x, double* sine, double* cosine);
// sin(x) and cos(x) in single precision: the double-precision values above
// rounded once, so the floats nearest to the true ones but for rare
// arguments (the C libraries' single-precision functions are off by one unit
// now and then, and not at the same arguments on every platform).
void SinCosF(float x, float* sine, float* cosine);

} // namespace OrxImageUtility
