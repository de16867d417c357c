"""Checks qnhost analyze's figures against scipy's, computed here on their own.

usage: analysis_check.py KIND ANALYSIS.json [SCENARIO]
  smoother  Smoother at 1 ms: its -3 dB point against the one-pole filter's
            (scipy.signal.freqz of the same coefficient) and the analog
            formula 1 / (2 pi tau), the impulse response against
            scipy.signal.lfilter's, latency 0, THD near 0; and each
            `expect "Out" response HZ DB TOL` of SCENARIO against freqz
  delay     a module that delays by 10 samples: latency and group delay 10
  clip      a hard clipper at +-0.5 under a full-scale tone: THD against the
            one of the same clipped tone through scipy.fft, within 1 %
"""
import json
import sys

import numpy as np
import scipy.fft
import scipy.optimize
import scipy.signal


def close(what, got, want, within):
    print(f"{what}: qnhost {got!r}, expected {want!r}")
    assert abs(got - want) <= within * abs(want), f"{what}: {got} is not within {within:%} of {want}"


def smoother(a, scenario):
    rate = a["rate"]
    # The module's own arithmetic, in single precision.
    tau = np.float32(1.0) * np.float32(0.001) * np.float32(rate)
    k = float(np.float32(1.0) - np.exp(np.float32(-1.0) / tau))
    b, den = [k], [1.0, -(1.0 - k)]
    gain = lambda hz: 20 * np.log10(abs(scipy.signal.freqz(b, den, worN=[hz], fs=rate)[1][0]))
    corner = scipy.optimize.brentq(lambda hz: gain(hz) + 3.0, 1.0, rate / 2 * 0.999, xtol=1e-9)
    assert a["method"] == "impulse response" and a["linear"], a["method"]
    assert len(a["corners_3db"]) == 1, a["corners_3db"]
    close("-3 dB point (Hz)", a["corners_3db"][0], corner, 0.01)
    close("-3 dB point against 1 / (2 pi 1 ms)", a["corners_3db"][0], 1 / (2 * np.pi * 0.001), 0.01)
    # Tighter than asked: the same filter gives the same point.
    close("-3 dB point, to 0.01 %", a["corners_3db"][0], corner, 0.0001)
    h = np.array(a["impulse"]["samples"])
    impulse = np.zeros(len(h))
    impulse[0] = 1.0
    want = scipy.signal.lfilter(b, den, impulse)
    worst = float(np.max(np.abs(h - want)))
    print(f"impulse response: {len(h)} samples, largest difference {worst:.3g}")
    assert worst < 1e-6, worst
    assert a["latency"] == 0, a["latency"]
    thd = a["distortion"][0]["thd"]
    print(f"THD {thd:.3g}")
    assert thd < 1e-6, thd
    # The scenario's response expectations hold for the filter scipy computes.
    checked = 0
    with open(scenario, encoding="utf-8") as f:
        for line in f:
            words = line.split("#")[0].split()
            if words[:3] == ["expect", '"Out"', "response"]:
                hz, db, tolerance = (float(w) for w in words[3:6])
                print(f"{scenario}: {hz} Hz: expects {db} dB within {tolerance}, scipy {gain(hz):.4f} dB")
                assert abs(gain(hz) - db) <= tolerance, line
                checked += 1
    assert checked > 0, f"no response expectation in {scenario}"


def delay(a, _):
    assert a["latency"] == 10, a["latency"]
    close("group delay (samples)", a["group_delay"]["samples"], 10.0, 1e-6)
    assert a["corners_3db"] == [], a["corners_3db"]


def clip(a, _):
    assert a["method"] == "stepped sine" and not a["linear"], a["method"]
    rate = a["rate"]
    d = a["distortion"][0]
    n, hz = d["length"], d["hz"]
    period = rate / hz
    # The tone as qnhost makes it: the phase from the sample index modulo
    # the period, in double precision, then a float sample.
    k = np.arange(n, dtype=np.float64)
    x = np.sin(2 * np.pi * np.fmod(k, period) / period)
    y = np.clip(x.astype(np.float32), -0.5, 0.5).astype(np.float64)
    spectrum = np.abs(scipy.fft.rfft(y))
    m = round(hz * n / rate)
    assert abs(m * rate / n - hz) < 1e-9 * hz, "the tone has whole periods in the window"
    harmonics = [spectrum[h * m] for h in range(2, n) if h * hz < rate / 2]
    thd = float(np.sqrt(np.sum(np.square(harmonics))) / spectrum[m])
    assert d["harmonics"] == len(harmonics), (d["harmonics"], len(harmonics))
    close("THD of the clipped tone", d["thd"], thd, 0.01)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    scenario = sys.argv[3] if len(sys.argv) > 3 else None
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    {"smoother": smoother, "delay": delay, "clip": clip}[kind](report["analyses"][0], scenario)
    print(f"{kind}: agrees with scipy")


if __name__ == "__main__":
    main()
