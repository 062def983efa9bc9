// An independent forward model of a measured K-edge spectrum from a two-body
// signal file: Gaussian average of the signal by Gauss-Hermite quadrature,
// damping, 4-point interpolation in energy and a hydrogen-like edge shape.
// Written from the physics of the files, not from the fitting programs' code;
// shared by the round-trip tests of both fitting programs.
#pragma once
#include <Eigen/Dense>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fit_forward {

using cd = std::complex<double>;

// ------------------------------------------------------------------------
// The forward model, written from the physics of the signal file and the
// spectrum, independently of the fitting program's code.

constexpr double kBohr = 0.529177210903;    // Angstrom
constexpr double kRyd = 13.605693122994;    // eV
constexpr double kK2 = 0.262468423929156;   // k^2 (1/A^2) per eV

// A two-body signal file as its text lines hold it.
struct G2File {
    double r = 0, deg = 0, plen = 0;
    std::vector<double> e, k, a, a1, a2, p, p1, p2;  // e in eV above E0, k in 1/Bohr
};

inline G2File read_g2(const std::string& name) {
    std::ifstream f(name);
    std::string line;
    G2File g;
    std::getline(f, line);
    {
        std::istringstream s(line.substr(1));
        int order, nd, code;
        s >> order >> nd >> code >> g.r;
    }
    std::getline(f, line);
    int np = 0, na = 0, lab = 0;
    {
        std::istringstream s(line.substr(1));
        s >> np >> g.deg >> na >> lab >> g.plen;
    }
    for (int i = 0; i < np; ++i) {
        std::getline(f, line);
        std::istringstream s(line);
        double e, k, a, a1, a2, p, p1, p2;
        s >> e >> k >> a >> a1 >> a2 >> p >> p1 >> p2;
        g.e.push_back(e * kRyd);
        g.k.push_back(k);
        g.a.push_back(a);
        g.a1.push_back(a1);
        g.a2.push_back(a2);
        g.p.push_back(p);
        g.p1.push_back(p1);
        g.p2.push_back(p2);
    }
    return g;
}

struct Truth {
    double r = 2.56, s2 = 0.0085, cn = 12.0, e0 = 8985.0, s02 = 0.9;
    double hole = 1.5, res = 1.0;  // core-hole width and resolution, eV
    double ee = 8980.0;            // edge energy of the spectrum
    double jump = 1.0, a = 0.05, b = 2e-6;  // edge jump and pre-edge line
};

// EXAFS of the Gaussian peak at data energy E (eV): the signal at each grid
// point averaged over r ~ N(R, sigma^2) by Gauss-Hermite quadrature of its
// quadratic Taylor model, damped, scaled, and carried to E by 4-point
// Lagrange interpolation of amplitude and phase in energy.
struct Forward {
    G2File g;
    Truth t;
    std::vector<double> amp, pha, en;
    Forward(const G2File& file, const Truth& truth) : g(file), t(truth) {
        // Gauss-Hermite nodes and weights for E[f(Z)], Z ~ N(0, 1) (Golub-Welsch).
        const int n = 40;
        std::vector<double> z, w;
        {
            Eigen::MatrixXd J = Eigen::MatrixXd::Zero(n, n);
            for (int i = 1; i < n; ++i) J(i, i - 1) = J(i - 1, i) = std::sqrt(static_cast<double>(i));
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(J);
            for (int i = 0; i < n; ++i) {
                z.push_back(es.eigenvalues()(i));
                w.push_back(es.eigenvectors()(0, i) * es.eigenvectors()(0, i));
            }
        }
        double sw = 0, sz2 = 0;
        for (int i = 0; i < n; ++i) { sw += w[i]; sz2 += w[i] * z[i] * z[i]; }
        if (std::fabs(sw - 1) > 1e-12 || std::fabs(sz2 - 1) > 1e-12) std::abort();  // quadrature broken
        const double rm = t.r / kBohr, s2 = t.s2 / (kBohr * kBohr);
        const double clm4 = (static_cast<double>(7.808f) / t.hole) / static_cast<double>(0.5128f);
        for (size_t i = 0; i < g.e.size(); ++i) {
            cd avg = 0;
            const double d0 = rm - g.r;
            for (int j = 0; j < n; ++j) {
                const double d = d0 + std::sqrt(s2) * z[j];
                const double A = g.a[i] + g.a1[i] * d + 0.5 * g.a2[i] * d * d;
                const double P = g.p1[i] * d + 0.5 * g.p2[i] * d * d;  // phase relative to the file's
                avg += w[j] * A * std::exp(cd(0, P));
            }
            const double kk = g.k[i];
            double damp = 1;
            if (kk > 0) {
                const double lambda = (kk / kBohr) * clm4 / kBohr;
                const double rho = t.res * t.res / (kk * kk) / (kRyd * kRyd) / 8;
                damp = std::exp(-g.plen / lambda - g.plen * g.plen * rho);
            }
            const double f = t.s02 * t.cn / g.deg;
            // Continuous phase: the file phase plus the (small) phase of the average.
            amp.push_back(f * damp * std::abs(avg));
            pha.push_back(g.p[i] + std::arg(avg));
            en.push_back(g.e[i] + t.e0);
        }
    }
    double chi(double E) const {
        size_t j = 0;
        while (j + 1 < en.size() && en[j] < E) ++j;  // first node at or above E
        long s = static_cast<long>(j) - 2;
        s = std::max(0L, std::min<long>(s, static_cast<long>(en.size()) - 4));
        double a = 0, p = 0;
        for (int m = 0; m < 4; ++m) {
            double l = 1;
            for (int q = 0; q < 4; ++q)
                if (q != m) l *= (E - en[s + q]) / (en[s + m] - en[s + q]);
            a += l * amp[s + m];
            p += l * pha[s + m];
        }
        return a * std::sin(p);
    }
    // Hydrogen-like K-shell cross-section shape relative to the edge.
    double norm(double E) const {
        if (E <= t.ee) return 0;
        const double x = (E - t.ee) / t.ee, y = std::sqrt(x);
        return std::exp(-4 * std::atan(y) / y) / std::exp(-4.0) / std::pow(1 + x, 4) /
               (1 - std::exp(-2 * M_PI / y));
    }
    double mu(double E) const { return t.a + t.b * E + t.jump * norm(E) * (1 + chi(E)); }
};


}  // namespace fit_forward
