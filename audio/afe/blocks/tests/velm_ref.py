"""A float64 transcription of the loudspeaker driver model: electrical,
mechanical and thermal state per sample, protection every ten samples and
the pre-correction, for the scenes of driver_correction_test.cpp. The
parameters go out as "<scene>_params" in the order of NAMES."""
import math
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import RNG, F32, save  # noqa: E402

NAMES = [
    "correction", "xSlow", "xFast", "xCrash", "vCompressor", "hpCompressor", "thermalCompressor",
    "thermalCorrection", "FrEffect", "dcCoupled",
    "xSlowAttack", "xFastAttack", "voltageAttack", "hpBandVAttack",
    "xSlowRelease", "xFastRelease", "voltageRelease", "hpBandVRelease",
    "xSlowThreshold", "xFastThreshold", "xCrashThreshold", "voltageThreshold", "hpBandVThreshold",
    "thermalThreshold", "magnetThreshold", "hpBandCorner", "gain", "rConnection", "voltageAmpGain",
    "Rvc_vel", "Rvc_vel_2", "Rvc_vel_3", "hw_BLx_offset", "hw_Kms_offset", "hw_BLx_x_scaling",
    "hw_Kms_x_scaling", "hw_BL_c1", "hw_BL_c2", "hw_BL_c3", "hw_BL_c4", "hw_Kms_scaling", "hw_BL0scaling",
    "hw_vBox_scaling", "Rms_scaling", "Mms_scaling", "Rvc_25", "BL_gap_effective", "Le", "Rms", "Sd", "vB",
    "Mms", "Kms", "aKms_coef", "bKms_coef", "cKms_coef", "dKms_coef", "xKms_max", "xKms_min",
    "a_Lex_coef", "b_Lex_coef", "c_Lex_coef", "d_Lex_coef", "ac0", "ac1", "ac2", "bc1", "bc2",
    "hw_gain_adjust", "R_tv", "R_tm", "R_tc", "C_tv", "C_tm", "alpha_BL_i_vc", "BL_modulation",
]

# A small full-range driver in a sealed box, DC-blocking coupling at 20 Hz.
A20 = math.exp(-2 * math.pi * 20 / 48000)
DRIVER = dict(
    correction=1, xSlow=1, xFast=1, xCrash=1, vCompressor=1, hpCompressor=1, thermalCompressor=1,
    thermalCorrection=1, FrEffect=1, dcCoupled=0,
    xSlowAttack=5.0, xFastAttack=0.5, voltageAttack=1.0, hpBandVAttack=1.0,
    xSlowRelease=200.0, xFastRelease=50.0, voltageRelease=100.0, hpBandVRelease=100.0,
    xSlowThreshold=0.4, xFastThreshold=0.6, xCrashThreshold=1.2, voltageThreshold=4.0, hpBandVThreshold=1.5,
    thermalThreshold=80.0, magnetThreshold=60.0, hpBandCorner=2000.0, gain=4.0, rConnection=0.2,
    voltageAmpGain=10.0, Rvc_vel=0.3, Rvc_vel_2=0.05, Rvc_vel_3=0.0, hw_BLx_offset=0.05, hw_Kms_offset=0.0,
    hw_BLx_x_scaling=1.0, hw_Kms_x_scaling=1.0, hw_BL_c1=0.02, hw_BL_c2=0.08, hw_BL_c3=0.0, hw_BL_c4=0.005,
    hw_Kms_scaling=1.0, hw_BL0scaling=1.0, hw_vBox_scaling=1.0, Rms_scaling=1.0, Mms_scaling=1.0,
    Rvc_25=4.0, BL_gap_effective=3.5, Le=0.3, Rms=0.6, Sd=30.0, vB=500.0, Mms=3.0, Kms=1.5,
    aKms_coef=0.0, bKms_coef=0.0, cKms_coef=0.06, dKms_coef=0.01, xKms_max=3.0, xKms_min=-3.0,
    a_Lex_coef=0.0, b_Lex_coef=0.0, c_Lex_coef=0.01, d_Lex_coef=-0.05,
    ac0=(1 + A20) / 2, ac1=-(1 + A20) / 2, ac2=0.0, bc1=A20, bc2=0.0,
    hw_gain_adjust=1.0, R_tv=6.0, R_tm=4.0, R_tc=40.0, C_tv=0.05, C_tm=0.5, alpha_BL_i_vc=100.0, BL_modulation=5.0,
)

DT = 1.0 / 48000
T10 = 10 * DT


def f32(v):
    """The value as the float record holds it."""
    return float(np.float32(v))


def coeff(num, den):
    return 1.0 if not den > 0 else min(num / den, 1.0)


class Follower:
    def __init__(self, enabled, thr, att, rel):
        self.enabled, self.thr, self.att, self.rel, self.level = enabled, thr, att, rel, 0.0

    def track(self, value):
        self.level += (self.att if value >= self.level else self.rel) * (value - self.level)

    def gain(self):
        if not self.enabled or not self.level > self.thr:
            return 1.0
        return 0.02 + self.thr * (1 - 0.02) / self.level


def run(p, x):
    p = {k: f32(v) for k, v in p.items()}
    rc, r25 = p["rConnection"], p["Rvc_25"]
    m = p["Mms"] / 1000 * p["Mms_scaling"]
    rm, k0, bl = p["Rms"] * p["Rms_scaling"], p["Kms"] * 1000, p["BL_gap_effective"]
    le0, sd = p["Le"] / 1000, p["Sd"] / 10000
    vb = p["vB"] / 1e6 * p["hw_vBox_scaling"]
    air = sd * sd * 140449.5
    krest = k0 + air / vb
    t = 1000 * T10
    fol = dict(
        xa=Follower(p["xSlow"], p["xSlowThreshold"] / 1000, coeff(t, p["xSlowAttack"]), coeff(t, p["xSlowRelease"])),
        xp=Follower(p["xFast"], p["xFastThreshold"] / 1000, coeff(t, p["xFastAttack"]), coeff(t, p["xFastRelease"])),
        v=Follower(p["vCompressor"], p["voltageThreshold"], coeff(t, p["voltageAttack"]), coeff(t, p["voltageRelease"])),
        hp=Follower(p["hpCompressor"], p["hpBandVThreshold"], coeff(t, p["hpBandVAttack"]), coeff(t, p["hpBandVRelease"])),
    )
    cc, cm = coeff(t, p["R_tv"] * p["C_tv"]), coeff(t, p["R_tm"] * p["C_tm"])
    fol["coil"] = Follower(p["thermalCompressor"], p["thermalThreshold"], cc, cc)
    fol["mag"] = Follower(p["thermalCompressor"], p["magnetThreshold"], cm, cm)
    kk = p["hpBandCorner"] / 1000
    g2max = 0.9525 + 0.2481 * kk - 0.0588 * kk ** 2 + 0.0174 * kk ** 3
    hpc = 2 * math.pi * p["hpBandCorner"] * DT
    ci = p["alpha_BL_i_vc"] * 2 * math.pi * DT
    blm = p["BL_modulation"] / 100
    amb = 20.0
    i = i_s = v = xx = xlast = dledx = fr = power = vs = low = high = drive = 0.0
    u1 = u2 = y1 = y2 = 0.0
    dtm = dtc = 0.0
    tcoil = tmag = amb
    r = rc + r25 * (1 + 0.0038 * (tcoil - 20))
    beta, ble, kx, le, lelast = 1.0, p["hw_BL0scaling"] * bl, krest, 0.001, 0.001
    g = g2 = 1.0
    counter = 0
    out = np.zeros(len(x))
    gains = np.zeros(len(x))
    exc = np.zeros(len(x))
    temp = np.zeros(len(x))
    for n, sample in enumerate(x):
        if counter == 10:
            gold, g2old = g, g2
            e = abs(xx / gold)
            fol["xa"].track(e)
            fol["xp"].track(e)
            fol["v"].track(abs(drive / gold))
            for name, temperature in (("coil", tcoil), ("mag", tmag)):
                f = fol[name]
                if f.level < temperature < f.thr:
                    f.level = temperature
                f.track(temperature / gold)
            g = min([1.0] + [fol[k].gain() for k in ("xa", "xp", "v", "coil", "mag") if fol[k].enabled])
            g2 = g2max
            if fol["hp"].enabled:
                fol["hp"].track(abs(high / g2old))
                if fol["hp"].level > fol["hp"].thr:
                    cand = 0.02 + fol["hp"].thr * (g2max - 0.02) / fol["hp"].level
                    if cand < g2max:
                        g2 = cand
            vs += T10 / (p["R_tv"] * p["C_tv"]) * (abs(v) - vs)
            rv = max(p["Rvc_vel"] * vs + p["Rvc_vel_2"] * vs ** 2 + p["Rvc_vel_3"] * vs ** 3, 0.0)
            h = power - (dtm + dtc) / p["R_tc"]
            dtm += T10 / p["C_tm"] * (h - dtm / p["R_tm"])
            dtc += T10 / p["C_tv"] * (h - dtc * (1 / p["R_tv"] + rv))
            tcoil, tmag = amb + dtm + dtc, amb + dtm
            r = rc + r25 * (1 + 0.0038 * (tcoil - 20))
            counter = 0
        counter += 1
        u = float(sample) * p["gain"] * g
        if p["hpCompressor"]:
            low += hpc * (u - low)
            high = g2 * (u - low)
            u = low - high
        drive = u
        if p["correction"]:
            u *= p["hw_gain_adjust"]
            w = u - bl * v
            target = beta * w / (r25 + rc) + beta / (bl * p["hw_BL0scaling"]) * (fr + (kx - krest) * xx)
            coil = (r - rc) if p["thermalCorrection"] else r25
            u = target * (coil + rc) + ble * v
        y = p["ac0"] * u + p["ac1"] * u1 + p["ac2"] * u2 + p["bc1"] * y1 + p["bc2"] * y2
        u2, u1, y2, y1 = u1, u, y1, y
        o = u if p["dcCoupled"] else y
        i += DT * (o - i * r - v * ble) / le
        power = r * i * i
        fr = dledx * (0.5 if p["FrEffect"] else 0.0) * i * i
        v += DT / m * (ble * i - rm * v - kx * xx - fr)
        xx += DT * v
        i_s += ci * (i - i_s)
        xmm = 1000 * xx
        ub = xmm * p["hw_BLx_x_scaling"] - p["hw_BLx_offset"]
        beta = (1 + ub * (p["hw_BL_c1"] + ub * (p["hw_BL_c2"] + ub * (p["hw_BL_c3"] + ub * p["hw_BL_c4"])))) / (1 - i_s * blm)
        ble = p["hw_BL0scaling"] * bl / beta
        wk = min(max(xmm * p["hw_Kms_x_scaling"] - p["hw_Kms_offset"], p["xKms_min"]), p["xKms_max"])
        kx = p["hw_Kms_scaling"] * (k0 * (1 + wk * (p["dKms_coef"] + wk * (p["cKms_coef"] + wk * (p["bKms_coef"] + wk * p["aKms_coef"])))) + air / (vb + sd * xx))
        le = le0 * (1 + xmm * (p["d_Lex_coef"] + xmm * (p["c_Lex_coef"] + xmm * (p["b_Lex_coef"] + xmm * p["a_Lex_coef"]))))
        if xx != xlast:
            dledx = (le - lelast) / (xx - xlast)
        lelast, xlast = le, xx
        out[n] = o / p["voltageAmpGain"]
        gains[n] = g * g2
        exc[n] = xx
        temp[n] = tcoil
    return out, gains, exc, temp


def music(n, level):
    """Low-passed noise plus a bass line and a high tone."""
    t = np.arange(n) / 48000
    noise = signal.lfilter([0.05], [1, -0.95], RNG.standard_normal(n))
    bass = np.sin(2 * np.pi * 70 * t) * (0.6 + 0.4 * np.sin(2 * np.pi * 1.3 * t))
    return (level * (bass + 0.8 * noise + 0.2 * np.sin(2 * np.pi * 4000 * t))).astype(F32)


def scene(name, params, x):
    save(name + "_params", np.array([float(params[k]) for k in NAMES]))
    save(name + "_in", x)
    out, gains, exc, temp = run(params, x.astype(np.float64))
    save(name + "_out", out)
    save(name + "_gain", gains)
    save(name + "_excursion", exc)
    save(name + "_temperature", temp)


# One second of loud content with every protection and the correction on.
scene("loud", DRIVER, music(48000, 1.0))
# The same with nothing but the model: the linear coupling of the input.
plain = dict(DRIVER, correction=0, xSlow=0, xFast=0, xCrash=0, vCompressor=0, hpCompressor=0, thermalCompressor=0)
quiet = music(9600, 0.2)
scene("plain", plain, quiet)
save("plain_coupled", signal.lfilter([DRIVER["ac0"], DRIVER["ac1"], DRIVER["ac2"]], [1, -DRIVER["bc1"], -DRIVER["bc2"]],
                                     quiet.astype(np.float64) * DRIVER["gain"]) / DRIVER["voltageAmpGain"])
