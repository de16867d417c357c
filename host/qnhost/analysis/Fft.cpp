/*
 * Turns a real signal into its half spectrum, planning afresh on each call, and converts KissFFT's
 * bins to std::complex.
 */
#include "Fft.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "kiss_fftr.h"

namespace analysis {

static_assert(std::is_same<kiss_fft_scalar, double>::value, "KissFFT is built in double precision here");

std::vector<std::complex<double>> realSpectrum(const std::vector<double>& x, std::size_t n) {
  // The copy into `in` and the cast of n to int both rely on these bounds.
  if (n == 0 || n % 2 != 0 || n < x.size() || n > (std::size_t{1} << 28))
    throw std::invalid_argument("realSpectrum: an even length at least the signal's, up to 2^28");
  // Owned from here, so the plan is freed even if a vector below throws.
  const std::unique_ptr<std::remove_pointer<kiss_fftr_cfg>::type, void (*)(void*)> plan(
      kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr), kiss_fftr_free);
  if (!plan) throw std::bad_alloc();
  std::vector<double> in(n, 0.0);
  std::copy(x.begin(), x.end(), in.begin());
  // The upper bins would only mirror these as conjugates: n = 8 gives 5, bins 0 to 4.
  std::vector<kiss_fft_cpx> out(n / 2 + 1);
  kiss_fftr(plan.get(), in.data(), out.data());
  std::vector<std::complex<double>> bins(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) bins[k] = {out[k].r, out[k].i};
  return bins;
}

}  // namespace analysis
