#include "photometry/scatter_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <Eigen/Dense>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace station::report {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct vec2 {
    double x, y;
};

// Qhull writes its complaints to a stream; they are not wanted on the terminal.
struct quiet_file {
    std::FILE* f = std::fopen("/dev/null", "w");
    ~quiet_file() {
        if (f) std::fclose(f);
    }
};

struct gradient {
    double gx = 0, gy = 0;
};

// Weighted least squares over the neighbours: a quadratic when five or more spread points are
// at hand (exact for quadratic data), else a plane, else flat.
std::vector<gradient> vertex_gradients(const triangulation& t) {
    const std::size_t n = t.x.size();
    std::vector<std::vector<std::uint32_t>> ring(n);
    for (const auto& tr : t.tri)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                if (a != b) ring[tr[a]].push_back(tr[b]);
    for (auto& r : ring) {
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
    }
    std::vector<gradient> g(n);
    std::vector<std::uint32_t> nb;
    for (std::size_t v = 0; v < n; ++v) {
        nb = ring[v];
        if (nb.size() < 8) {  // the second ring steadies boundary and sparse vertices
            const std::size_t first = nb.size();
            for (std::size_t k = 0; k < first; ++k)
                for (std::uint32_t w : ring[nb[k]])
                    if (w != v) nb.push_back(w);
            std::sort(nb.begin(), nb.end());
            nb.erase(std::unique(nb.begin(), nb.end()), nb.end());
        }
        if (nb.empty()) continue;
        double scale = 0;
        for (std::uint32_t w : nb) scale += std::hypot(t.x[w] - t.x[v], t.y[w] - t.y[v]);
        scale /= static_cast<double>(nb.size());
        if (!(scale > 0)) continue;
        Eigen::Matrix<double, 5, 5> A = Eigen::Matrix<double, 5, 5>::Zero();
        Eigen::Matrix<double, 5, 1> rhs = Eigen::Matrix<double, 5, 1>::Zero();
        Eigen::Matrix2d A2 = Eigen::Matrix2d::Zero();
        Eigen::Vector2d r2 = Eigen::Vector2d::Zero();
        for (std::uint32_t w : nb) {
            const double dx = (t.x[w] - t.x[v]) / scale, dy = (t.y[w] - t.y[v]) / scale;
            const double d2 = dx * dx + dy * dy;
            if (d2 == 0) continue;
            const double wt = 1 / d2;
            const double df = t.z[w] - t.z[v];
            Eigen::Matrix<double, 5, 1> row;
            row << dx, dy, 0.5 * dx * dx, dx * dy, 0.5 * dy * dy;
            A += wt * row * row.transpose();
            rhs += wt * df * row;
            const Eigen::Vector2d r(dx, dy);
            A2 += wt * r * r.transpose();
            r2 += wt * df * r;
        }
        if (nb.size() >= 5) {
            const Eigen::FullPivLU<Eigen::Matrix<double, 5, 5>> lu(A);
            if (lu.rank() == 5 && lu.rcond() > 1e-12) {
                const Eigen::Matrix<double, 5, 1> s = lu.solve(rhs);
                g[v] = {s(0) / scale, s(1) / scale};
                continue;
            }
        }
        const Eigen::FullPivLU<Eigen::Matrix2d> lu2(A2);
        if (lu2.rank() == 2) {
            const Eigen::Vector2d s = lu2.solve(r2);
            g[v] = {s(0) / scale, s(1) / scale};
        }
    }
    return g;
}

// The Bezier ordinates of one Clough-Tocher macro triangle; c{i}{j}{k}{l} weighs V1, V2, V3 and
// the centroid V4.
struct ct_patch {
    double c3000, c2100, c2010, c0300, c1200, c0210, c0030, c1020, c0120;
    double c2001, c0201, c0021, c0111, c1011, c1101, c1002, c0102, c0012, c0003;

    double eval(double b1, double b2, double b3) const {
        const double m = std::min({b1, b2, b3});
        const double s1 = b1 - m, s2 = b2 - m, s3 = b3 - m, s4 = 3 * m;
        if (b1 == m)
            return s2 * s2 * s2 * c0300 + 3 * s2 * s2 * s3 * c0210 + 3 * s2 * s3 * s3 * c0120 + s3 * s3 * s3 * c0030 +
                   3 * s2 * s2 * s4 * c0201 + 6 * s2 * s3 * s4 * c0111 + 3 * s3 * s3 * s4 * c0021 +
                   3 * s2 * s4 * s4 * c0102 + 3 * s3 * s4 * s4 * c0012 + s4 * s4 * s4 * c0003;
        if (b2 == m)
            return s1 * s1 * s1 * c3000 + 3 * s1 * s1 * s3 * c2010 + 3 * s1 * s3 * s3 * c1020 + s3 * s3 * s3 * c0030 +
                   3 * s1 * s1 * s4 * c2001 + 6 * s1 * s3 * s4 * c1011 + 3 * s3 * s3 * s4 * c0021 +
                   3 * s1 * s4 * s4 * c1002 + 3 * s3 * s4 * s4 * c0012 + s4 * s4 * s4 * c0003;
        return s1 * s1 * s1 * c3000 + 3 * s1 * s1 * s2 * c2100 + 3 * s1 * s2 * s2 * c1200 + s2 * s2 * s2 * c0300 +
               3 * s1 * s1 * s4 * c2001 + 6 * s1 * s2 * s4 * c1101 + 3 * s2 * s2 * s4 * c0201 +
               3 * s1 * s4 * s4 * c1002 + 3 * s2 * s4 * s4 * c0102 + s4 * s4 * s4 * c0003;
    }
};

// The interior ordinate of the sub-triangle (a, b, centroid) that makes the derivative along the
// edge's normal linear along the edge. Ordinates: a3 = vertex a, a2b and ab2 on the edge, b3 =
// vertex b, a2c and b2c next to the centroid.
double edge_interior(vec2 a, vec2 b, vec2 c, double a3, double a2b, double ab2, double b3, double a2c, double b2c) {
    const vec2 n{-(b.y - a.y), b.x - a.x};
    // n = wa (a - c) + wb (b - c), and wc = -wa - wb: the normal in barycentric differences.
    const double m00 = a.x - c.x, m01 = b.x - c.x, m10 = a.y - c.y, m11 = b.y - c.y;
    const double det = m00 * m11 - m01 * m10;
    if (det == 0) return (a2b + ab2 + a2c + b2c) / 4;
    const double wa = (n.x * m11 - m01 * n.y) / det;
    const double wb = (m00 * n.y - n.x * m10) / det;
    const double wc = -wa - wb;
    const double q0 = wa * a3 + wb * a2b + wc * a2c;
    const double q2 = wa * ab2 + wb * b3 + wc * b2c;
    return ((q0 + q2) / 2 - wa * a2b - wb * ab2) / wc;
}

ct_patch make_patch(vec2 v1, vec2 v2, vec2 v3, double f1, double f2, double f3, gradient g1, gradient g2,
                    gradient g3) {
    const vec2 e12{v2.x - v1.x, v2.y - v1.y}, e23{v3.x - v2.x, v3.y - v2.y}, e31{v1.x - v3.x, v1.y - v3.y};
    const double df12 = g1.gx * e12.x + g1.gy * e12.y, df21 = -(g2.gx * e12.x + g2.gy * e12.y);
    const double df23 = g2.gx * e23.x + g2.gy * e23.y, df32 = -(g3.gx * e23.x + g3.gy * e23.y);
    const double df31 = g3.gx * e31.x + g3.gy * e31.y, df13 = -(g1.gx * e31.x + g1.gy * e31.y);
    ct_patch p{};
    p.c3000 = f1;
    p.c2100 = f1 + df12 / 3;
    p.c2010 = f1 + df13 / 3;
    p.c0300 = f2;
    p.c1200 = f2 + df21 / 3;
    p.c0210 = f2 + df23 / 3;
    p.c0030 = f3;
    p.c1020 = f3 + df31 / 3;
    p.c0120 = f3 + df32 / 3;
    p.c2001 = (p.c3000 + p.c2100 + p.c2010) / 3;
    p.c0201 = (p.c0300 + p.c1200 + p.c0210) / 3;
    p.c0021 = (p.c0030 + p.c1020 + p.c0120) / 3;
    const vec2 v4{(v1.x + v2.x + v3.x) / 3, (v1.y + v2.y + v3.y) / 3};
    p.c0111 = edge_interior(v2, v3, v4, p.c0300, p.c0210, p.c0120, p.c0030, p.c0201, p.c0021);
    p.c1011 = edge_interior(v3, v1, v4, p.c0030, p.c1020, p.c2010, p.c3000, p.c0021, p.c2001);
    p.c1101 = edge_interior(v1, v2, v4, p.c3000, p.c2100, p.c1200, p.c0300, p.c2001, p.c0201);
    p.c1002 = (p.c1101 + p.c1011 + p.c2001) / 3;
    p.c0102 = (p.c1101 + p.c0111 + p.c0201) / 3;
    p.c0012 = (p.c1011 + p.c0111 + p.c0021) / 3;
    p.c0003 = (p.c1002 + p.c0102 + p.c0012) / 3;
    return p;
}

// The points of a complete rectilinear lattice (every x with every y, once): its cells are
// rectangles whose circumcircles hold no other lattice point, so splitting each cell along one
// diagonal is a Delaunay triangulation. The plane grid is such a lattice, and Qhull spends most
// of its time merging its cocircular cells.
bool lattice_triangles(const triangulation& t, std::vector<std::array<std::uint32_t, 3>>& tri) {
    const std::size_t n = t.x.size();
    std::vector<double> xs = t.x, ys = t.y;
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    const std::size_t nx = xs.size(), ny = ys.size();
    if (nx < 2 || ny < 2 || nx * ny != n) return false;
    std::vector<std::uint32_t> at(n, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), t.x[k]) - xs.begin());
        const auto j = static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), t.y[k]) - ys.begin());
        std::uint32_t& slot = at[j * nx + i];
        if (slot != std::numeric_limits<std::uint32_t>::max()) return false;
        slot = static_cast<std::uint32_t>(k);
    }
    tri.clear();
    tri.reserve(2 * (nx - 1) * (ny - 1));
    for (std::size_t j = 0; j + 1 < ny; ++j)
        for (std::size_t i = 0; i + 1 < nx; ++i) {
            const std::uint32_t a = at[j * nx + i], b = at[j * nx + i + 1], c = at[(j + 1) * nx + i + 1],
                                d = at[(j + 1) * nx + i];
            tri.push_back({a, b, c});
            tri.push_back({a, c, d});
        }
    return true;
}

}  // namespace

triangulation delaunay(std::span<const double> x, std::span<const double> y, std::span<const double> z) {
    triangulation t;
    const std::size_t n = std::min({x.size(), y.size(), z.size()});
    for (std::size_t k = 0; k < n; ++k)
        if (std::isfinite(x[k]) && std::isfinite(y[k]) && std::isfinite(z[k])) {
            t.x.push_back(x[k]);
            t.y.push_back(y[k]);
            t.z.push_back(z[k]);
        }
    const std::size_t m = t.x.size();
    if (m < 3 || m > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return t;
    if (lattice_triangles(t, t.tri)) return t;
    std::vector<coordT> pts(2 * m);
    for (std::size_t k = 0; k < m; ++k) {
        pts[2 * k] = t.x[k];
        pts[2 * k + 1] = t.y[k];
    }
    quiet_file quiet;
    qhT qh_storage;
    qhT* qh = &qh_storage;
    qh_zero(qh, quiet.f);
    char flags[] = "qhull d Qt Qbb Qc Qz Q12";
    const int exit_code = qh_new_qhull(qh, 2, static_cast<int>(m), pts.data(), False, flags, nullptr, quiet.f);
    if (exit_code == 0) {
        facetT* facet;
        FORALLfacets {
            if (facet->upperdelaunay) continue;
            std::array<std::uint32_t, 3> ids{};
            int k = 0;
            bool ok = true;
            vertexT *vertex, **vertexp;
            FOREACHvertex_(facet->vertices) {
                const int id = qh_pointid(qh, vertex->point);
                if (k >= 3 || id < 0 || static_cast<std::size_t>(id) >= m) ok = false;
                else ids[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(id);
                ++k;
            }
            if (!ok || k != 3) continue;
            const double area = (t.x[ids[1]] - t.x[ids[0]]) * (t.y[ids[2]] - t.y[ids[0]]) -
                                (t.x[ids[2]] - t.x[ids[0]]) * (t.y[ids[1]] - t.y[ids[0]]);
            if (area == 0) continue;
            if (area < 0) std::swap(ids[1], ids[2]);
            t.tri.push_back(ids);
        }
    }
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    return t;
}

regular_grid grid_data(const triangulation& t, grid_method method, std::size_t nx, std::size_t ny) {
    regular_grid g;
    g.nx = nx;
    g.ny = ny;
    if (t.x.empty() || nx == 0 || ny == 0) {
        g.z.assign(nx * ny, nan);
        return g;
    }
    const auto [xmin, xmax] = std::minmax_element(t.x.begin(), t.x.end());
    const auto [ymin, ymax] = std::minmax_element(t.y.begin(), t.y.end());
    g.x0 = *xmin;
    g.x1 = *xmax;
    g.y0 = *ymin;
    g.y1 = *ymax;
    g.z.assign(nx * ny, nan);
    const double hx = nx > 1 ? (g.x1 - g.x0) / static_cast<double>(nx - 1) : 0;
    const double hy = ny > 1 ? (g.y1 - g.y0) / static_cast<double>(ny - 1) : 0;
    std::vector<gradient> grads;
    if (method == grid_method::clough_tocher) grads = vertex_gradients(t);
    const auto index_range = [](double lo, double hi, double origin, double h, std::size_t count) {
        if (h <= 0) return std::pair<std::size_t, std::size_t>{0, count};
        const double a = std::ceil((lo - origin) / h - 1e-9), b = std::floor((hi - origin) / h + 1e-9);
        const double first = std::max(0.0, a), last = std::min(static_cast<double>(count) - 1, b);
        if (last < first) return std::pair<std::size_t, std::size_t>{0, 0};
        return std::pair<std::size_t, std::size_t>{static_cast<std::size_t>(first), static_cast<std::size_t>(last) + 1};
    };
    for (const auto& tr : t.tri) {
        const vec2 a{t.x[tr[0]], t.y[tr[0]]}, b{t.x[tr[1]], t.y[tr[1]]}, c{t.x[tr[2]], t.y[tr[2]]};
        const double det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        if (det == 0) continue;
        const auto [i0, i1] = index_range(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), g.x0, hx, nx);
        const auto [j0, j1] = index_range(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), g.y0, hy, ny);
        if (i0 >= i1 || j0 >= j1) continue;
        ct_patch patch{};
        if (method == grid_method::clough_tocher)
            patch = make_patch(a, b, c, t.z[tr[0]], t.z[tr[1]], t.z[tr[2]], grads[tr[0]], grads[tr[1]], grads[tr[2]]);
        constexpr double eps = -1e-10;
        for (std::size_t j = j0; j < j1; ++j) {
            const double py = g.y_at(j);
            for (std::size_t i = i0; i < i1; ++i) {
                double& out = g.z[j * nx + i];
                if (!std::isnan(out)) continue;  // a shared edge: the first triangle has it
                const double px = g.x_at(i);
                const double l1 = ((b.y - c.y) * (px - c.x) + (c.x - b.x) * (py - c.y)) / det;
                const double l2 = ((c.y - a.y) * (px - c.x) + (a.x - c.x) * (py - c.y)) / det;
                const double l3 = 1 - l1 - l2;
                if (l1 < eps || l2 < eps || l3 < eps) continue;
                if (method == grid_method::linear) out = l1 * t.z[tr[0]] + l2 * t.z[tr[1]] + l3 * t.z[tr[2]];
                else out = patch.eval(std::max(l1, 0.0), std::max(l2, 0.0), std::max(l3, 0.0));
            }
        }
    }
    return g;
}

regular_grid grid_data(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                       grid_method method, std::size_t nx, std::size_t ny) {
    return grid_data(delaunay(x, y, z), method, nx, ny);
}

}  // namespace station::report
