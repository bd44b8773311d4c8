#!/usr/bin/env python3
"""Writes the CSV files of the example result libraries beside this script.

res/      a result library: profit-and-loss curves and surfaces by portfolio
          (Bonds, Equity and their total "+"), and the simulation's density,
          statistics and risk factor importance by result.
restime/  an over-time library: the simulation's statistics and risk factor
          importance at four times of two simulation cases.

The values are made up but plausible, computed from fixed parameters (no
random numbers), so the files come out the same on every run. Run it again
after changing it:  python3 examples/results/make_results.py
"""
import csv
import datetime
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Market value of each portfolio.
PORTFOLIOS = [("Bonds", 1_000_000.0), ("Equity", 500_000.0)]
# First- and second-order sensitivity of each portfolio's value to a relative
# shift of each risk factor.
SENSITIVITY = {
    ("EURRATES", "Bonds"): (-6.5, 40.0),
    ("EURRATES", "Equity"): (-1.2, 5.0),
    ("EQINDEX", "Bonds"): (0.1, 0.0),
    ("EQINDEX", "Equity"): (1.0, -2.0),
}
# A result is the whole value or what is left after the hedges.
RESULTS = [("Total", 1.0), ("Hedged", 0.4)]
SHIFTS = [s / 100 for s in range(-5, 6)]


def num(x, decimals=4):
    """A number as the files write it: rounded, without a trailing ".0"."""
    x = round(x, decimals)
    if x == 0:
        x = 0.0  # no "-0"
    text = f"{x:.{decimals}f}".rstrip("0").rstrip(".")
    return text


def sig(x, digits=6):
    """A small number to a few significant digits."""
    return f"{x:.{digits}g}"


def write(path, header, rows):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(header)
        out.writerows(rows)


def pl_of(factor, portfolio, scale, shift):
    value = dict(PORTFOLIOS)[portfolio]
    a, b = SENSITIVITY[(factor, portfolio)]
    return scale * value * (a * shift + b * shift * shift)


def pl_rows(key, pls):
    """The rows of each portfolio, then their total "+", for one point."""
    rows = []
    total_value = sum(v for _, v in PORTFOLIOS)
    for (portfolio, value), pl in zip(PORTFOLIOS, pls):
        rows.append(key + [portfolio, pl, 100 * pl / value, value + pl])
    total = sum(pls)
    rows.append(key + ["+", total, 100 * total / total_value, total_value + total])
    return rows


def pl_curve():
    rows = []
    for factor in ("EURRATES", "EQINDEX"):
        for result, scale in RESULTS:
            groups = {p: [] for p, _ in PORTFOLIOS}
            groups["+"] = []
            for shift in SHIFTS:
                pls = [pl_of(factor, p, scale, shift) for p, _ in PORTFOLIOS]
                for row in pl_rows([factor, result], pls):
                    n, r, p, pl, pct, value = row
                    groups[p].append([n, r, p, num(shift, 2), num(pl, 2), num(pct), num(value, 2)])
            for p in [p for p, _ in PORTFOLIOS] + ["+"]:
                rows += groups[p]
    write(os.path.join(HERE, "res", "plcurve.csv"),
          ["NAME", "RESULTNAME", "PORTFOLIO", "FACTOR1", "PL", "PLPCT", "VALUE"], rows)


def pl_surface():
    rows = []
    grid = [s / 100 for s in range(-4, 5, 2)]
    groups = {p: [] for p, _ in PORTFOLIOS}
    groups["+"] = []
    for x in grid:
        for z in grid:
            pls = [pl_of("EURRATES", p, 1.0, x) + pl_of("EQINDEX", p, 1.0, z) for p, _ in PORTFOLIOS]
            for row in pl_rows(["EURRATES", "Total", "EQINDEX"], pls):
                n, r, n2, p, pl, pct, value = row
                groups[p].append([n, r, n2, p, num(x, 2), num(z, 2), num(pl, 2), num(pct),
                                  num(value, 2)])
    for p in [p for p, _ in PORTFOLIOS] + ["+"]:
        rows += groups[p]
    write(os.path.join(HERE, "res", "plsurf.csv"),
          ["NAME", "RESULTNAME", "NAME2", "PORTFOLIO", "FACTOR1", "FACTOR2", "PL", "PLPCT",
           "VALUE"], rows)


TOTAL_VALUE = sum(v for _, v in PORTFOLIOS)
# Standard deviation and mean of the simulated profit and loss per result.
SIM = {"Total": (24_000.0, 350.0), "Hedged": (9_600.0, 140.0)}


def normal_cdf(x):
    return 0.5 * (1 + math.erf(x / math.sqrt(2)))


def sim_density():
    rows = []
    for result, _ in RESULTS:
        std, mean = SIM[result]
        for k in range(-20, 21):
            z = k / 5  # -4 to 4 standard deviations
            profit = mean + z * std
            pdf = math.exp(-z * z / 2) / (std * math.sqrt(2 * math.pi))
            rows.append([result, num(profit, 2), num(100 * profit / TOTAL_VALUE), sig(pdf),
                         num(normal_cdf(z), 6)])
    write(os.path.join(HERE, "res", "simdens.csv"), ["RESULTNAME", "PROFIT", "PLPCT", "PDF", "CDF"],
          rows)


STATISTICS = ["VAR", "VAR_L", "VAR_U", "VARPCT", "VARPCT_L", "VARPCT_U", "NINST", "NREP", "N",
              "NMISS", "NADJUST", "MEAN", "STD", "SKEWNESS", "KURTOSIS", "MIN", "MEDIAN", "MAX",
              "P_20", "P_40", "P_60", "P_80"]
# Quantiles of the standard normal distribution.
Z = {"VAR": 2.3263, "P_20": -0.8416, "P_40": -0.2533, "P_60": 0.2533, "P_80": 0.8416}
PARTS = [("MARKET", "Market risk", 1.0), ("CREDIT", "Credit risk", 0.35)]


def statistics(std, mean, instruments, skew):
    """The statistics of a normal profit and loss, its value at risk at 99%."""
    var = Z["VAR"] * std - mean
    n = 10_000
    return [num(var, 2), num(var * 0.95, 2), num(var * 1.05, 2),
            num(100 * var / TOTAL_VALUE), num(95 * var / TOTAL_VALUE), num(105 * var / TOTAL_VALUE),
            instruments, n, n, 0, 0,
            num(mean, 2), num(std, 2), num(skew), num(3 + abs(skew)),
            num(mean - 4.1 * std, 2), num(mean, 2), num(mean + 3.9 * std, 2),
            num(mean + Z["P_20"] * std, 2), num(mean + Z["P_40"] * std, 2),
            num(mean + Z["P_60"] * std, 2), num(mean + Z["P_80"] * std, 2)]


def sim_statistics():
    rows = []
    for result, _ in RESULTS:
        std, mean = SIM[result]
        for part, label, share in PARTS:
            rows.append([result, part] +
                        statistics(std * share, mean * share, 120, -0.2 * share) + [label])
    write(os.path.join(HERE, "res", "simstat.csv"),
          ["RESULTNAME", "SIMULATIONPART"] + STATISTICS + ["SIMULATIONPARTLABEL"], rows)


# Each risk factor's share of the variance, per result.
IMPORTANCE = {"Total": [("EURRATES", 0.52), ("EQINDEX", 0.31), ("FXUSD", 0.12), ("SPREAD", 0.05)],
              "Hedged": [("EQINDEX", 0.47), ("EURRATES", 0.28), ("SPREAD", 0.15), ("FXUSD", 0.10)]}


def sim_factors():
    rows = [[result, num(ri), name] for result, _ in RESULTS for name, ri in IMPORTANCE[result]]
    write(os.path.join(HERE, "res", "simrfim.csv"), ["RESULTNAME", "RI", "NAME"], rows)


# The times of the over-time library: month ends, as host dates (days since
# 1960-01-01).
TIMES = [datetime.date(2026, 1, 30), datetime.date(2026, 2, 27), datetime.date(2026, 3, 31),
         datetime.date(2026, 4, 30)]
CASES = [(0, 1.0), (2, 1.6)]  # the base case and a stressed one


def host_date(day):
    return (day - datetime.date(1960, 1, 1)).days


# The kernel names an over-time result by its statistic, the result and the
# level: the display shows the part between the statistic and the ':'.
TIME_RESULT = "VARTotal:99%"


def over_time():
    stats, factors = [], []
    for case, stress in CASES:
        for t, day in enumerate(TIMES, start=1):
            grow = math.sqrt(t)  # the spread of the value grows with the horizon
            for part, label, share in PARTS:
                std, mean = SIM["Total"]
                key = [1, case, part, TIME_RESULT, t, host_date(day)]
                stats.append(key + statistics(std * share * stress * grow, mean * share * t, 120,
                                              -0.2 * share * stress) + [label])
            for name, ri in IMPORTANCE["Total"][:3]:
                drift = 0.02 * (t - 1) * (1 if name == "EQINDEX" else -0.5)
                factors.append([1, case, "MARKET", TIME_RESULT, t, host_date(day), num(ri + drift), name])
            factors.append([1, case, "CREDIT", TIME_RESULT, t, host_date(day), 1, "SPREAD"])
    keys = ["ANALYSISNUMBER", "SIMULATIONCASE", "SIMULATIONPART", "RESULTNAME", "SIMULATIONTIME",
            "_DATE_"]
    write(os.path.join(HERE, "restime", "simstat.csv"),
          keys + STATISTICS + ["SIMULATIONPARTLABEL"], stats)
    write(os.path.join(HERE, "restime", "simrfim.csv"), keys + ["RI", "NAME"], factors)


if __name__ == "__main__":
    pl_curve()
    pl_surface()
    sim_density()
    sim_statistics()
    sim_factors()
    over_time()
