// The one FFT the analysis uses, behind a function of its own so that the
// library (KissFFT, in double precision) is named in one file.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace analysis {

// The transform of the real signal `x`, padded with zeros to `n` samples
// (even, at least x.size()): bins 0 to n/2, bin k at k/n cycles per sample.
std::vector<std::complex<double>> realSpectrum(const std::vector<double>& x, std::size_t n);

}  // namespace analysis
