/*
 * Builds triangular mel filters over FFT bins and applies them to power spectra, and supplies the
 * numeric steps for cepstral and linear-prediction features. The MelBanks constructor does the
 * costly work once, optionally bending the filter edges by a warp factor, and Compute then takes
 * one dot product per filter. On the prediction side, autocorrelations go through Durbin's
 * recursion to LPC coefficients, and those through a second recursion to cepstra. Both recursions
 * run in double, with float wrappers that convert on the way in and out.
 */
#include "kaldi/feat/mel-computations.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/base/kaldi-math.h"

namespace kaldi {
namespace {

// Smallest factor by which one step of DurbinDouble may shrink the residual energy.
constexpr double kLpcErrorFloor = 1.0e-5;

}  // namespace

// Piecewise linear map with three segments that leaves low_freq and high_freq fixed. The middle
// segment divides by the warp factor, and the outer two join it to the fixed ends without a jump.
// For range 0 to 8000, cutoffs 100 and 7500 and factor 1.25, the breakpoints are 125 and 7500:
// 1000 maps to 800, and 7750 maps to 8000 + 4 * (7750 - 8000) = 7000.
double MelBanks::VtlnWarpFreq(double vtln_low_cutoff, double vtln_high_cutoff, double low_freq, double high_freq,
                              double vtln_warp_factor, double freq) {
  if (freq < low_freq || freq > high_freq) return freq;
  KALDI_ASSERT(vtln_low_cutoff > low_freq);
  KALDI_ASSERT(vtln_high_cutoff < high_freq);
  // The max and min pick breakpoints such that the smaller of l and Fl equals vtln_low_cutoff and
  // the larger of h and Fh equals vtln_high_cutoff, for factors above and below 1 alike.
  const double l = vtln_low_cutoff * std::max(1.0, vtln_warp_factor);
  const double h = vtln_high_cutoff * std::min(1.0, vtln_warp_factor);
  const double scale = 1.0 / vtln_warp_factor;
  const double Fl = scale * l, Fh = scale * h;
  KALDI_ASSERT(l > low_freq && h < high_freq);
  const double scale_left = (Fl - low_freq) / (l - low_freq);
  const double scale_right = (high_freq - Fh) / (high_freq - h);
  if (freq < l) return low_freq + scale_left * (freq - low_freq);
  if (freq < h) return scale * freq;
  return high_freq + scale_right * (freq - high_freq);
}

double MelBanks::VtlnWarpMelFreq(double vtln_low_cutoff, double vtln_high_cutoff, double low_freq,
                                 double high_freq, double vtln_warp_factor, double mel_freq) {
  return MelScale(VtlnWarpFreq(vtln_low_cutoff, vtln_high_cutoff, low_freq, high_freq, vtln_warp_factor,
                               InverseMelScale(mel_freq)));
}

MelBanks::MelBanks(const MelBanksOptions &opts, const FrameExtractionOptions &frame_opts, float vtln_warp_factor)
    : debug_(opts.debug_mel), htk_mode_(opts.htk_mode) {
  const int32_t num_bins = opts.num_bins;
  if (num_bins < 3) KALDI_ERR << "Must have at least 3 mel bins";
  const double sample_freq = frame_opts.samp_freq;
  const int32_t window_length_padded = frame_opts.PaddedWindowSize();
  KALDI_ASSERT(window_length_padded % 2 == 0);
  // Bins 0 to N/2 - 1 can get weight; the Nyquist bin at N/2 is left out of the filters.
  const int32_t num_fft_bins = window_length_padded / 2;
  const double nyquist = 0.5 * sample_freq;
  const double low_freq = opts.low_freq;
  // Zero or a negative value counts back from Nyquist: -400 at a 16000 Hz sample rate means 7600.
  const double high_freq = opts.high_freq > 0.0 ? opts.high_freq : nyquist + opts.high_freq;
  if (low_freq < 0.0 || low_freq >= nyquist || high_freq <= 0.0 || high_freq > nyquist || high_freq <= low_freq)
    KALDI_ERR << "Bad values in options: low-freq " << low_freq << " and high-freq " << high_freq
              << " vs. nyquist " << nyquist;
  const double fft_bin_width = sample_freq / window_length_padded;
  const double mel_low_freq = MelScale(low_freq), mel_high_freq = MelScale(high_freq);
  // The filters share num_bins + 2 equally spaced edges, hence num_bins + 1 gaps: 23 filters use
  // 25 edges and 24 gaps.
  const double mel_freq_delta = (mel_high_freq - mel_low_freq) / (num_bins + 1);
  const double vtln_low = opts.vtln_low;
  const double vtln_high = opts.vtln_high < 0.0 ? opts.vtln_high + nyquist : opts.vtln_high;
  // The cutoffs are checked only when warping is on, since a factor of 1 never reads them.
  if (vtln_warp_factor != 1.0f &&
      (vtln_low < 0.0 || vtln_low <= low_freq || vtln_low >= high_freq || vtln_high <= 0.0 ||
       vtln_high >= high_freq || vtln_high <= vtln_low))
    KALDI_ERR << "Bad values in options: vtln-low " << vtln_low << " and vtln-high " << vtln_high
              << ", versus low-freq " << low_freq << " and high-freq " << high_freq;

  bins_.resize(num_bins);
  center_freqs_.Resize(num_bins);
  for (int32_t bin = 0; bin < num_bins; bin++) {
    // Each filter's centre is the right edge of the filter before it and the left edge of the one
    // after, so neighbours overlap by half.
    double left_mel = mel_low_freq + bin * mel_freq_delta;
    double center_mel = mel_low_freq + (bin + 1) * mel_freq_delta;
    double right_mel = mel_low_freq + (bin + 2) * mel_freq_delta;
    if (vtln_warp_factor != 1.0f) {
      left_mel = VtlnWarpMelFreq(vtln_low, vtln_high, low_freq, high_freq, vtln_warp_factor, left_mel);
      center_mel = VtlnWarpMelFreq(vtln_low, vtln_high, low_freq, high_freq, vtln_warp_factor, center_mel);
      right_mel = VtlnWarpMelFreq(vtln_low, vtln_high, low_freq, high_freq, vtln_warp_factor, right_mel);
    }
    center_freqs_(bin) = static_cast<float>(InverseMelScale(center_mel));
    Vector<float> this_bin(num_fft_bins);
    int32_t first_index = -1, last_index = -1;
    for (int32_t i = 0; i < num_fft_bins; i++) {
      const double mel = MelScale(fft_bin_width * i);
      // Strict comparisons leave out the edges, where the weight would be 0, so the recorded span
      // starts and ends on bins inside the triangle.
      if (mel > left_mel && mel < right_mel) {
        const double weight =
            mel <= center_mel ? (mel - left_mel) / (center_mel - left_mel) : (right_mel - mel) / (right_mel - center_mel);
        this_bin(i) = static_cast<float>(weight);
        if (first_index == -1) first_index = i;
        last_index = i;
      }
    }
    // A triangle narrower than the FFT bin spacing can fall between two bins and catch none, which
    // happens when many filters crowd the low frequencies.
    if (first_index == -1 || last_index < first_index)
      KALDI_ERR << "You may have set --num-mel-bins too large.";
    bins_[bin].first = first_index;
    // Only the covered span is kept, with its start index, so Compute skips the zeros.
    bins_[bin].second = Vector<float>(this_bin.Range(first_index, last_index + 1 - first_index));
    // In HTK mode the first filter loses its lowest weight unless the range begins at mel 0.
    if (htk_mode_ && bin == 0 && mel_low_freq != 0.0) bins_[bin].second(0) = 0.0f;
  }
}

void MelBanks::Compute(const VectorBase<float> &power_spectrum, VectorBase<float> *mel_energies_out) const {
  const int32_t num_bins = NumBins();
  KALDI_ASSERT(mel_energies_out->Dim() == num_bins);
  // Edges rise with the filter index, so the last filter reaches the highest FFT bin and checking
  // it covers the others.
  const auto &last = bins_.back();
  if (power_spectrum.Dim() < last.first + last.second.Dim())
    KALDI_ERR << "Power spectrum of " << power_spectrum.Dim() << " values is too short for the mel banks";
  for (int32_t i = 0; i < num_bins; i++) {
    const int32_t offset = bins_[i].first;
    const Vector<float> &weights = bins_[i].second;
    (*mel_energies_out)(i) = VecVec(weights, power_spectrum.Range(offset, weights.Dim()));
  }
  if (debug_) {
    std::ostringstream line;
    line << "MEL BANKS:";
    for (int32_t i = 0; i < num_bins; i++) line << ' ' << (*mel_energies_out)(i);
    KALDI_LOG << line.str();
  }
}

// Sinusoidal lifter peaking at i = Q / 2: with Q = 22, coefficient 0 is 1 and coefficient 11 is 1
// + 11 = 12.
void ComputeLifterCoeffs(float Q, VectorBase<float> *coeffs) {
  for (int32_t i = 0; i < coeffs->Dim(); i++)
    (*coeffs)(i) = static_cast<float>(1.0 + 0.5 * Q * std::sin(kPi * i / Q));
}

// Cosine bases that turn a half spectrum of real, symmetric data into autocorrelations. Interior
// points stand for two mirrored bins and count double, while the two end points count once. With
// dimension 5 the ends weigh 0.125 and the interior 0.25, so row 0 sums to 1 and gives the mean.
void InitIdftBases(int32_t n_bases, int32_t dimension, Matrix<float> *mat_out) {
  KALDI_ASSERT(dimension > 1);
  const double angle = kPi / (dimension - 1);
  const double scale = 1.0 / (2.0 * (dimension - 1));
  mat_out->Resize(n_bases, dimension);
  for (int32_t i = 0; i < n_bases; i++) {
    (*mat_out)(i, 0) = static_cast<float>(scale);
    for (int32_t j = 1; j < dimension - 1; j++)
      (*mat_out)(i, j) = static_cast<float>(2.0 * scale * std::cos(angle * i * j));
    (*mat_out)(i, dimension - 1) = static_cast<float>(scale * std::cos(angle * i * (dimension - 1)));
  }
}

void GetEqualLoudnessVector(const MelBanks &mel_banks, Vector<float> *ans) {
  const Vector<float> &f0 = mel_banks.GetCenterFreqs();
  ans->Resize(mel_banks.NumBins());
  for (int32_t i = 0; i < mel_banks.NumBins(); i++) {
    const double fsq = static_cast<double>(f0(i)) * f0(i);
    // At 1000 Hz fsq is 1e6, fsub is about 0.862 and the final weight about 0.171; a centre at 0
    // Hz would get 0.
    const double fsub = fsq / (fsq + 1.6e5);
    (*ans)(i) = static_cast<float>(fsub * fsub * ((fsq + 1.44e6) / (fsq + 9.61e6)));
  }
}

namespace internal {

// Reads n + 1 autocorrelations, writes n coefficients and returns the residual energy. Pass i
// extends the solution from order i to order i + 1. The coefficients carry the sign of the error
// filter, not the predictor: ac = {1, 0.5} gives lp[0] = -0.5 and a residual of 0.75.
double DurbinDouble(int n, const double *ac, double *lp) {
  std::vector<double> tmp(n, 0.0);
  std::fill(lp, lp + n, 0.0);
  double E = ac[0];
  for (int i = 0; i < n; i++) {
    // No energy left to predict (a silent frame): the remaining
    // coefficients stay 0 instead of turning into NaN.
    if (!(E > 0.0)) break;
    double ki = ac[i + 1];
    for (int j = 0; j < i; j++) ki += lp[j] * ac[i - j];
    ki = ki / E;
    // With |ki| at 1 or above through rounding, the plain factor would be zero or negative; the
    // floor keeps E positive for the next division.
    E *= std::max(1.0 - ki * ki, kLpcErrorFloor);
    tmp[i] = -ki;
    // The update reads lp from both ends, so it is built in tmp; writing in place would overwrite
    // values still to be read.
    for (int j = 0; j < i; j++) tmp[j] = lp[j] - ki * lp[i - j - 1];
    for (int j = 0; j <= i; j++) lp[j] = tmp[j];
  }
  return E;
}

// Each value uses the cepstra before it, so the loop must run upwards and the output must not
// overlap lpc. For lpc = {-0.5, 0} the results are 0.5 and then 0.25 / 2 = 0.125. The gain term is
// not part of the output.
void Lpc2CepstrumDouble(int n, const double *lpc, double *cepstrum) {
  for (int i = 0; i < n; i++) {
    double sum = 0.0;
    for (int j = 0; j < i; j++) sum += static_cast<double>(i - j) * lpc[j] * cepstrum[i - j - 1];
    cepstrum[i] = -lpc[i] - sum / (i + 1);
  }
}

}  // namespace internal

float Durbin(int n, const float *pAC, float *pLP, float *pTmp) {
  // The recursion runs in double: for tonal frames the Toeplitz system is
  // badly conditioned and float loses the higher coefficients.
  std::vector<double> ac(pAC, pAC + n + 1), lp(n);
  const double E = internal::DurbinDouble(n, ac.data(), lp.data());
  for (int j = 0; j < n; j++) pLP[j] = pTmp[j] = static_cast<float>(lp[j]);
  return static_cast<float>(E);
}

// Takes the order from the input size, one less than the number of autocorrelations, and returns
// the log of the residual energy. A residual of 0 is warned about and comes back as minus
// infinity.
float ComputeLpc(const VectorBase<float> &autocorr_in, Vector<float> *lpc_out) {
  const int n = autocorr_in.Dim() - 1;
  KALDI_ASSERT(n >= 0);
  lpc_out->Resize(n);
  Vector<float> tmp(n);
  const float ans = Durbin(n, autocorr_in.Data(), lpc_out->Data(), tmp.Data());
  if (ans <= 0.0f) KALDI_WARN << "Zero energy in LPC computation";
  return std::log(ans);
}

void Lpc2Cepstrum(int n, const float *pLPC, float *pCepst) {
  std::vector<double> lpc(pLPC, pLPC + n), cepstrum(n);
  internal::Lpc2CepstrumDouble(n, lpc.data(), cepstrum.data());
  for (int i = 0; i < n; i++) pCepst[i] = static_cast<float>(cepstrum[i]);
}

}  // namespace kaldi
