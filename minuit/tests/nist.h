// NIST StRD nonlinear least-squares problems: the problem files and the
// models, for the HESSE tests and benchmark.
#pragma once
#include <cmath>
#include <sstream>
#include <string>
#include <cstdio>
#include <vector>

#include "common/infile.h"

namespace minuit_test {

using LD = long double;

// One problem file: data, the two starting points, the certified values.
struct Nist {
    std::vector<double> x, y;
    std::vector<double> start1, start2, cert, sd;
    double rss = 0.0;
};

// Reads a StRD file.  Its header names the data lines ("Data (lines a to
// b)"); parameter lines read "bK = start1 start2 certified sd".
inline bool read_nist(const std::string& path, Nist& d, std::string& err) {
    korva::InFile f;
    if (!f.open(path)) {
        err = f.error();
        return false;
    }
    std::vector<std::string> lines;
    std::string l;
    while (f.getline(l)) lines.push_back(l);
    long first = 0, last = 0;
    for (const std::string& s : lines) {
        std::size_t p = s.find("Data");
        std::size_t q = s.find("(lines");
        if (first == 0 && p != std::string::npos && q != std::string::npos && p < q) {
            std::string t = s.substr(q + 6);
            for (char& c : t)
                if (c == ')') c = ' ';
            std::istringstream is(t);
            std::string to;
            is >> first >> to >> last;
        }
        std::istringstream is(s);
        std::string name, eq;
        if (is >> name >> eq && name.size() >= 2 && name[0] == 'b' && eq == "=") {
            double a, b, c, e;
            if (is >> a >> b >> c >> e) {
                d.start1.push_back(a);
                d.start2.push_back(b);
                d.cert.push_back(c);
                d.sd.push_back(e);
            }
        }
        const std::string key = "Residual Sum of Squares:";
        if (s.rfind(key, 0) == 0) d.rss = std::stod(s.substr(key.size()));
    }
    for (long i = first; i <= last && i >= 1 && i <= static_cast<long>(lines.size()); ++i) {
        std::istringstream is(lines[i - 1]);
        double yy, xx;
        if (is >> yy >> xx) {
            d.y.push_back(yy);
            d.x.push_back(xx);
        }
    }
    if (first <= 0 || d.x.size() != static_cast<std::size_t>(last - first + 1) || d.cert.empty() ||
        d.rss <= 0.0) {
        err = path + ": not a readable StRD problem file";
        return false;
    }
    return true;
}

// A model y = m(b, x): its value in any precision (double for the user
// function, long double for the reference) and, in long double, its
// gradient g and Hessian h (row-major p x p) with respect to b.
struct Model {
    const char* name;
    int p;
    double (*value)(const double* b, double x);
    void (*derivs)(const LD* b, LD x, LD& m, LD* g, LD* h);
};

template <class T>
T misra1a(const T* b, T x) {
    return b[0] * (1 - std::exp(-b[1] * x));
}
template <class T>
T misra1b(const T* b, T x) {
    T u = 1 + b[1] * x / 2;
    return b[0] * (1 - 1 / (u * u));
}
template <class T>
T chwirut(const T* b, T x) {
    return std::exp(-b[0] * x) / (b[1] + b[2] * x);
}
template <class T>
T danwood(const T* b, T x) {
    return b[0] * std::pow(x, b[1]);
}

inline void misra1a_d(const LD* b, LD x, LD& m, LD* g, LD* h) {
    LD e = std::exp(-b[1] * x);
    m = b[0] * (1 - e);
    g[0] = 1 - e;
    g[1] = b[0] * x * e;
    h[0] = 0;
    h[1] = h[2] = x * e;
    h[3] = -b[0] * x * x * e;
}
inline void misra1b_d(const LD* b, LD x, LD& m, LD* g, LD* h) {
    LD u = 1 + b[1] * x / 2;
    m = b[0] * (1 - 1 / (u * u));
    g[0] = 1 - 1 / (u * u);
    g[1] = b[0] * x / (u * u * u);
    h[0] = 0;
    h[1] = h[2] = x / (u * u * u);
    h[3] = -1.5L * b[0] * x * x / (u * u * u * u);
}
inline void chwirut_d(const LD* b, LD x, LD& m, LD* g, LD* h) {
    LD dd = b[1] + b[2] * x;
    m = std::exp(-b[0] * x) / dd;
    g[0] = -x * m;
    g[1] = -m / dd;
    g[2] = -x * m / dd;
    h[0] = x * x * m;
    h[1] = h[3] = x * m / dd;
    h[2] = h[6] = x * x * m / dd;
    h[4] = 2 * m / (dd * dd);
    h[5] = h[7] = 2 * x * m / (dd * dd);
    h[8] = 2 * x * x * m / (dd * dd);
}
inline void danwood_d(const LD* b, LD x, LD& m, LD* g, LD* h) {
    LD q = std::pow(x, b[1]), lx = std::log(x);
    m = b[0] * q;
    g[0] = q;
    g[1] = b[0] * q * lx;
    h[0] = 0;
    h[1] = h[2] = q * lx;
    h[3] = b[0] * q * lx * lx;
}

inline const Model kModels[] = {
    {"Misra1a", 2, misra1a<double>, misra1a_d},
    {"Misra1b", 2, misra1b<double>, misra1b_d},
    {"Chwirut1", 3, chwirut<double>, chwirut_d},
    {"Chwirut2", 3, chwirut<double>, chwirut_d},
    {"DanWood", 2, danwood<double>, danwood_d},
};

inline const Model* find_model(const std::string& name) {
    for (const Model& m : kModels)
        if (name == m.name) return &m;
    return nullptr;
}

// The residual sum of squares as a user would code it.
inline double nist_rss(const Model& m, const Nist& d, const double* b) {
    double s = 0.0;
    for (std::size_t k = 0; k < d.x.size(); ++k) {
        double r = d.y[k] - m.value(b, d.x[k]);
        s += r * r;
    }
    return s;
}

// Parameter cards for one of the two starting points, steps a tenth of the
// starting values.
inline std::string nist_cards(const Model& m, const Nist& d, int start) {
    const std::vector<double>& b0 = start == 1 ? d.start1 : d.start2;
    std::string deck = std::string(m.name) + " from start " + std::to_string(start) + "\n";
    for (int k = 0; k < m.p && k < static_cast<int>(b0.size()); ++k) {
        char card[120];
        std::snprintf(card, sizeof card, "%d 'b%d' %.10g %.10g\n", k + 1, k + 1, b0[k],
                      0.1 * std::fabs(b0[k]));
        deck += card;
    }
    return deck + "\n";
}

}  // namespace minuit_test
