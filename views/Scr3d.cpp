/*
 * Renders a gene coexpression network, or a generated demonstration network, as lit spheres joined
 * by coloured lines in an OpenGL window. NetworkScene turns a layout and the byte matrix into a
 * cScene3D and keeps at most a cap of the strongest links; cScene3D::FromGenerated does the same
 * for a cGeneratedNet. TfmScr3D holds the scene and a cView3D, turns keys, drags and wheel notches
 * into view changes and repaints, and shows a label with the link count over the scene. cGLView
 * draws network spheres as one mesh uploaded to buffers and generated spheres as cached display
 * lists. A frame that throws is cleared and reported through PaintFailed.
 */
#include "views/Scr3d.h"

#include "engine/CEMatrix.h"
#include "engine/ExprData.h"
#include "engine/Numeric.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <new>

// ---- cCoord ----

double cCoord::Length() const
{
    return std::sqrt(x * x + y * y + z * z);
}

// Scales the point along its own direction to length r; the zero vector has no direction and stays
// as it is.
void cCoord::SetLength(double r)
{
    const double l = Length();
    if (l == 0) return;
    x = x * r / l;
    y = r * y / l;
    z = r * z / l;
}

void cCoord::SetRandom(double r)
{
    // Rejection sampling: points of the cube that fall outside the unit ball are drawn again, so
    // the direction is uniform before SetLength puts the point at radius r.
    do {
        x = RandRange(-1, 1);
        y = RandRange(-1, 1);
        z = RandRange(-1, 1);
    } while (x * x + y * y + z * z > 1);
    SetLength(r);
}

double Distance(const cCoord* a, const cCoord* b)
{
    // A missing point counts as distance 0.
    if (!a || !b) return 0;
    return std::sqrt(Sqr(a->x - b->x) + Sqr(a->y - b->y) + Sqr(a->z - b->z));
}

// ---- scenes ----

void cGeneratedNet::Generate()
{
    // Node 0 is the white centre; every other node lies at radius 10.
    nodes[0].Set(0, 0, 0);
    colors[0].Set(1, 1, 1);
    for (int i = 1; i < N; ++i) {
        double d;
        // A node is placed again until it is at least 5 away from every earlier node.
        do {
            nodes[i].SetRandom(10);
            d = 1e10;
            for (int j = 0; j < i; ++j)
                d = std::min(d, Distance(&nodes[i], &nodes[j]));
        } while (d < 5);
        switch (RandInt(0, 2)) {
        case 0:
            colors[i].Set(1.0, 1.0, 0.2);
            break;
        case 1:
            colors[i].Set(0.2, 1.0, 1.0);
            break;
        default:
            colors[i].Set(0.5, 0.0, 1.0);
            break;
        }
    }
    // Row 0 never holds 0: each of its entries is +1 or -1. Other pairs stay 0 unless RandUniform
    // exceeds 0.9, and then a second draw picks the sign.
    for (int i = 0; i < N - 1; ++i)
        for (int j = i; j < N; ++j) {
            if (i == 0)
                links[0][j] = RandUniform() > 0.2 ? 1 : -1;
            else if (RandUniform() > 0.9)
                links[i][j] = RandUniform() > 0.5 ? 1 : -1;
            else
                links[i][j] = 0;
        }
}

cScene3D cScene3D::FromGenerated(const cGeneratedNet& net)
{
    cScene3D s;
    // Nodes and colours are copied in index order, so the link indices taken from the generated
    // arrays stay valid in the scene.
    s.Nodes.assign(std::begin(net.nodes), std::end(net.nodes));
    s.Colors.assign(std::begin(net.colors), std::end(net.colors));
    // Reads the same cells Generate writes, with j from i upward.
    for (int i = 0; i < cGeneratedNet::N - 1; ++i)
        for (int j = i; j < cGeneratedNet::N; ++j)
            if (net.links[i][j] != 0) s.Links.push_back({i, j, net.links[i][j]});
    s.NodeRadius = 1.0;
    // Every generated link is kept, so TotalLinks equals the number drawn and LinksText shows no
    // "of".
    s.TotalLinks = s.Links.size();
    return s;
}

cCoord PatternColor(int pattern)
{
    static const double palette[][3] = {
        {1.0, 1.0, 0.2}, {0.2, 1.0, 1.0}, {0.6, 0.3, 1.0}, {1.0, 0.5, 0.1}, {0.3, 1.0, 0.3}, {1.0, 0.4, 0.7},
        {0.4, 0.6, 1.0}, {0.8, 1.0, 0.5}, {1.0, 0.8, 0.6}, {0.6, 1.0, 0.8}, {0.9, 0.6, 1.0}, {1.0, 0.3, 0.3},
    };
    // Pattern 0 is grey. Pattern p > 0 uses entry p - 1, and pattern -p uses the same entry, so a
    // pattern and its negative share a colour. The twelve entries repeat, so pattern 13 looks like
    // pattern 1.
    if (pattern == 0) return {0.6, 0.6, 0.6};
    const unsigned k =
        (static_cast<unsigned>(pattern < 0 ? -(pattern + 1) : pattern - 1)) % std::size(palette);
    return {palette[k][0], palette[k][1], palette[k][2]};
}

namespace {

// Calls f(a, b, cell) for every non-zero cell of a pair of laid-out genes, in pair order: rows of
// the later gene, columns of the earlier. False when stopped.
template <class F>
bool ForEachLink(const cNetworkLayout& layout, std::size_t n, const cCEMatrix& matrix,
                 const std::atomic<bool>* stop, F&& f)
{
    // b is always the later layout slot, so each unordered pair of slots is visited once; the stop
    // flag is checked once per row.
    for (std::size_t b = 1; b < n; ++b) {
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        const int gb = layout.Genes[b];
        // Only cells below the diagonal are read. A pair is taken when both gene indices lie
        // inside the matrix and the earlier slot's gene index is non-negative and smaller than the
        // later one's.
        if (gb < 0 || gb >= matrix.Size()) continue;
        const std::int8_t* row = matrix.Row(gb);
        for (std::size_t a = 0; a < b; ++a) {
            const int ga = layout.Genes[a];
            if (ga < 0 || ga >= gb) continue;
            const std::int8_t v = row[ga];
            if (v != 0) f(a, b, v);
        }
    }
    return true;
}

int Magnitude(std::int8_t v)
{
    // Widened to int before negating, so that -128 does not overflow int8_t.
    return v < 0 ? -static_cast<int>(v) : v; // -128 gives 128
}

} // namespace

cScene3D NetworkScene(const cNetworkLayout& layout, const cExprData& data, const cCEMatrix& matrix,
                      std::size_t cap, const std::atomic<bool>* stop)
{
    // The farthest gene lies this far from the centre (the generated nodes lie at 10).
    constexpr double SceneRadius = 15.0;
    cScene3D s;
    // A layout whose two vectors differ in length is cut to the shorter one.
    const std::size_t n = std::min(layout.Genes.size(), layout.Positions.size());
    double far = 0;
    for (std::size_t k = 0; k < n; ++k)
        far = std::max(far, layout.Positions[k].Length());
    // Positions are scaled so that the farthest gene lies at SceneRadius: a farthest length of 3
    // gives a factor of 5. If every gene sits at the origin, the factor stays 1.
    const double f = far > 0 ? SceneRadius / far : 1.0;
    s.Nodes.reserve(n);
    s.Colors.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const cCoord& p = layout.Positions[k];
        s.Nodes.emplace_back(p.x * f, p.y * f, p.z * f);
        const int g = layout.Genes[k];
        // The colour comes from the gene's pattern; a gene outside the data, or data without
        // patterns, is grey.
        s.Colors.push_back(PatternColor(g >= 0 && g < data.nGenes && data.Pattern ? data.Pattern[g] : 0));
    }
    // Many genes: smaller spheres, so that the links between them stay visible.
    s.NodeRadius = std::clamp(4.0 / std::cbrt(static_cast<double>(std::max<std::size_t>(n, 1))), 0.3, 1.0);

    // Cells are bytes: a count per |cell| finds the weakest level kept in one pass, and the second
    // pass takes everything above it and, at it, the earliest pairs until the cap is full.
    std::array<std::size_t, 129> count{};
    // A stop during counting returns the nodes with no links, before TotalLinks is set.
    if (!ForEachLink(layout, n, matrix, stop,
                     [&](std::size_t, std::size_t, std::int8_t v) { ++count[Magnitude(v)]; }))
        return s;
    std::size_t total = 0;
    for (std::size_t c : count)
        total += c;
    s.TotalLinks = total;
    int cut = 1;           // the weakest |cell| kept
    std::size_t atCut = 0; // how many pairs at that level are kept
    std::size_t above = 0; // pairs stronger than the cut
    // Example with cap 10 and counts of 3 at 128, 5 at 127 and 4 at 126. Levels 128 and 127 fit
    // (above = 8), but 126 would make 12. So cut = 126 and atCut = 2, and 10 links are kept.
    if (total > cap) {
        cut = 128;
        while (cut > 1 && above + count[cut] <= cap)
            above += count[cut--];
        atCut = cap - above;
    } else {
        // Everything fits: the cut stays at 1 and every link at level 1 is kept.
        atCut = count[1];
    }
    s.Links.reserve(std::min(total, cap));
    // The second pass visits the pairs in the same order as the first, so the links kept at the
    // cut level are the earliest pairs. Only the sign of each cell is stored.
    ForEachLink(layout, n, matrix, stop, [&](std::size_t a, std::size_t b, std::int8_t v) {
        const int m = Magnitude(v);
        if (m < cut) return;
        if (m == cut) {
            if (atCut == 0) return;
            --atCut;
        }
        s.Links.push_back(
            {static_cast<int>(a), static_cast<int>(b), static_cast<std::int8_t>(v > 0 ? 1 : -1)});
    });
    return s;
}

QString LinksText(const cScene3D& scene)
{
    // Taking the larger of the two guards against a scene whose TotalLinks is below the number of
    // links it holds.
    const std::size_t total = std::max(scene.TotalLinks, scene.Links.size());
    // Example: 2000 drawn of 5300 gives "2000 of 5300 links drawn"; all drawn gives "5300 links",
    // and a single link gives "1 link".
    if (scene.Links.size() < total)
        return QStringLiteral("%1 of %2 links drawn").arg(scene.Links.size()).arg(total);
    return total == 1 ? QStringLiteral("1 link") : QStringLiteral("%1 links").arg(total);
}

int SphereSlices(std::size_t nodes, bool small)
{
    // Up to this many spheres a frame draws them at full detail; beyond, the triangles of all
    // spheres together stay about what they are at this count (3 slices at the least: a blob of a
    // few pixels, still lit).
    constexpr double FullDetailNodes = 5000;
    const int base = small ? cListCache::CoarseSphere : cListCache::Sphere;
    // Example: 20000 nodes give base × sqrt(0.25), half the slices. Triangles per sphere fall with
    // the square of the slices, so all spheres together cost about as much as 5000 spheres at full
    // detail.
    if (nodes <= FullDetailNodes) return base;
    const int slices = static_cast<int>(base * std::sqrt(FullDetailNodes / static_cast<double>(nodes)));
    return std::clamp(slices, 3, base);
}

// ---- view state ----

std::array<double, 16> MatMul(const std::array<double, 16>& m, const std::array<double, 16>& r)
{
    // Computes the product m · r of column-major 4×4 matrices stored as [column * 4 + row]; this
    // is the order in which OpenGL multiplies a matrix onto the current one.
    std::array<double, 16> p{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m[k * 4 + row] * r[c * 4 + k];
            p[c * 4 + row] = sum;
        }
    return p;
}

std::array<double, 16> RotationMatrix(double angle, double x, double y, double z)
{
    std::array<double, 16> r{};
    r[15] = 1;
    const double len = std::sqrt(x * x + y * y + z * z);
    // A zero axis gives the identity instead of dividing by zero.
    if (len == 0) {
        r[0] = r[5] = r[10] = 1;
        return r;
    }
    x /= len;
    y /= len;
    z /= len;
    // The angle is in degrees, as with glRotated; the entries below rotate by that angle about the
    // unit axis.
    const double a = angle * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a), t = 1 - c;
    // Column-major: r[column * 4 + row].
    r[0] = x * x * t + c;
    r[1] = y * x * t + z * s;
    r[2] = x * z * t - y * s;
    r[4] = x * y * t - z * s;
    r[5] = y * y * t + c;
    r[6] = y * z * t + x * s;
    r[8] = x * z * t + y * s;
    r[9] = y * z * t - x * s;
    r[10] = z * z * t + c;
    return r;
}

cView3D::cView3D()
{
    // A rotation by 0 degrees is the identity.
    KeyMatrix = RotationMatrix(0, 0, 0, 1);
}

void cView3D::Reset()
{
    KeyMatrix = RotationMatrix(0, 0, 0, 1);
    angleY = angleZ = 0;
    // Reset leaves step alone, so the sensitivity chosen with '*' and '/' survives it.
    panZ = -20;
    panY = 0;
    scale = 4.0;
}

void cView3D::Rotate(double angle, double ax, double ay, double az)
{
    // Post-multiplying applies the new rotation to each vertex before the earlier ones, so it
    // turns about the scene's own axes as they already stand rotated.
    KeyMatrix = MatMul(KeyMatrix, RotationMatrix(angle, ax, ay, az));
}

cView3D::cKeyEffect cView3D::KeyPress(char key)
{
    // Escape (27) asks the window to close, and every other key, known or not, asks for a repaint.
    // At step 1 a rotation press turns 3.6 degrees, so 100 presses make a full turn, and '+' zooms
    // by 10 percent.
    switch (UpCase(key)) {
    case 27:
        return cKeyEffect::Close;
    case '*':
        step *= 2;
        break;
    case '/':
        step *= 0.5;
        break;
    case '+':
        scale *= 1 + 0.1 * step;
        break;
    case '-':
        scale /= 1 + 0.1 * step;
        break;
    case 'A':
        Rotate(-3.6 * step, 0, 1, 0);
        break;
    case 'S':
        Rotate(3.6 * step, 0, 1, 0);
        break;
    case 'Q':
        Rotate(-3.6 * step, 1, 0, 0);
        break;
    case 'W':
        Rotate(3.6 * step, 1, 0, 0);
        break;
    case 'Z':
        Rotate(-3.6 * step, 0, 0, 1);
        break;
    case 'X':
        Rotate(3.6 * step, 0, 0, 1);
        break;
    default:
        break;
    }
    return cKeyEffect::Repaint;
}

void cView3D::MouseDown(int x, int y)
{
    lastX = x;
    lastY = y;
}

namespace {

// Truncation toward zero, kept inside int: a step doubled many times must not overflow.
int TruncPan(double v)
{
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

} // namespace

bool cView3D::MouseMove(int x, int y, bool left, bool right)
{
    if (left) {
        // A left drag rotates: vertical movement turns about y and horizontal movement about z,
        // step degrees per pixel.
        angleY = angleY + (y - lastY) * step;
        angleZ = angleZ + (x - lastX) * step;
    } else if (right) {
        // A right drag pans. The view looks along -x with +z up and +y to the right, so horizontal
        // movement changes panY and upward movement (smaller y) raises panZ.
        panY = TruncPan(panY + (x - lastX) * step);
        panZ = TruncPan(panZ + (lastY - y) * step);
    } else {
        // Without a button the last position is not updated; the next press sets it again.
        return false;
    }
    lastX = x;
    lastY = y;
    return true;
}

void cView3D::Wheel(int delta)
{
    // A notch multiplies the scale by 1.1 or by 1/1.1 (0.9090...), so one notch each way restores
    // it; a zero delta changes nothing.
    if (delta > 0)
        scale *= 1.1;
    else if (delta < 0)
        scale *= 0.9090909090909091;
}

void AppendSphere(std::vector<float>& vertices, std::vector<unsigned>& indices, const cCoord& centre,
                  double radius, const cCoord& colour, int slices)
{
    // The sphere list's points, each once: the pole at +z, rings at polar angles pi j / n
    // (j = 1 .. n - 1) of n points at 2 pi i / n from +y toward +x, the pole at -z. Normals point
    // outward.
    const int n = std::max(slices, 2);
    // Index of this sphere's first vertex. Each vertex is 9 floats (position, normal, colour), so
    // the indices stay valid when spheres are appended one after another into the same arrays.
    const unsigned first = static_cast<unsigned>(vertices.size() / 9);
    const auto add = [&](double nx, double ny, double nz) {
        vertices.insert(vertices.end(),
                        {static_cast<float>(centre.x + radius * nx),
                         static_cast<float>(centre.y + radius * ny),
                         static_cast<float>(centre.z + radius * nz), static_cast<float>(nx),
                         static_cast<float>(ny), static_cast<float>(nz), static_cast<float>(colour.x),
                         static_cast<float>(colour.y), static_cast<float>(colour.z)});
    };
    add(0, 0, 1);
    for (int j = 1; j < n; ++j) {
        const double polar = M_PI * j / n;
        const double sp = std::sin(polar), cp = std::cos(polar);
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            add(sp * std::sin(a), sp * std::cos(a), cp);
        }
    }
    add(0, 0, -1);
    // With n slices a sphere has 2 + (n - 1) n vertices: for n = 4 the bottom pole is first + 13,
    // and 14 vertices are added.
    const unsigned top = first, bottom = first + 1 + static_cast<unsigned>((n - 1) * n);
    // i % n wraps the last column back to the first, which closes each ring.
    const auto ring = [&](int j, int i) { return first + 1 + static_cast<unsigned>((j - 1) * n + i % n); };
    // Counter-clockwise seen from outside, so that back faces can be culled.
    for (int i = 0; i < n; ++i) {
        // Each column gives a fan triangle at the top pole, two triangles per band between rings
        // and one triangle at the bottom. That makes 2 (n - 1) triangles per column, so a sphere
        // takes 6 n (n - 1) indices, as BuildSpheres reserves.
        indices.insert(indices.end(), {top, ring(1, i + 1), ring(1, i)});
        for (int j = 1; j < n - 1; ++j)
            indices.insert(indices.end(), {ring(j, i), ring(j, i + 1), ring(j + 1, i), ring(j, i + 1),
                                           ring(j + 1, i + 1), ring(j + 1, i)});
        indices.insert(indices.end(), {ring(n - 1, i), ring(n - 1, i + 1), bottom});
    }
}

// ---- list cache ----

unsigned cListCache::Find(int kind, double param)
{
    // A parameter matches only when it is bit-identical. A hit moves to the front, which keeps the
    // list in most-recently-used order.
    for (auto it = Entries.begin(); it != Entries.end(); ++it)
        if (it->Kind == kind &&
            std::bit_cast<std::uint64_t>(it->Param) == std::bit_cast<std::uint64_t>(param)) {
            Entries.splice(Entries.begin(), Entries, it);
            return Entries.front().Name;
        }
    // 0 means absent; glGenLists never hands out 0 as a list name.
    return 0;
}

unsigned cListCache::Add(int kind, double param, unsigned name)
{
    // The new entry goes to the front. Past Capacity, the least recently used entry at the back is
    // dropped and its name returned for the caller to delete; the return is 0 when nothing was
    // dropped.
    Entries.push_front({kind, param, name});
    if (Entries.size() <= Capacity) return 0;
    const unsigned evicted = Entries.back().Name;
    Entries.pop_back();
    return evicted;
}

std::vector<unsigned> cListCache::Clear()
{
    // The names are returned, not deleted, because deleting needs a current context. ReleaseLists
    // arranges one, and after a new context (initializeGL) the names no longer exist in it.
    std::vector<unsigned> names;
    for (const cEntry& e : Entries)
        names.push_back(e.Name);
    Entries.clear();
    return names;
}

// ---- window ----

namespace {

// Whether this platform can give the window an OpenGL context at all (a headless one cannot).
bool OpenGLAvailable()
{
    // A throwaway context: creating it succeeds only where the platform offers OpenGL.
    QOpenGLContext probe;
    return probe.create();
}

} // namespace

TfmScr3D::TfmScr3D(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("fmScr3D");
    setWindowTitle("Gene coexpression network");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    resize(507, 516);
    setFocusPolicy(Qt::StrongFocus);

    // The window opens on the generated scene until ShowScene or ShowNetwork gives it a network.
    Generated.Generate();
    Scene = cScene3D::FromGenerated(Generated);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without OpenGL glView stays null, and every use of glView below checks for that.
    if (OpenGLAvailable()) {
        glView = new cGLView(this);
        layout->addWidget(glView);
    } else {
        auto* note = new QLabel(QStringLiteral("OpenGL is not available on this display."), this);
        note->setAlignment(Qt::AlignCenter);
        note->setStyleSheet(QStringLiteral("color: white"));
        note->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(note);
    }
    // Over the scene, not beside it: the square viewport keeps the window's full size.
    lbLinks = new QLabel(this);
    lbLinks->setObjectName("lbLinks");
    lbLinks->setStyleSheet(QStringLiteral("color: #c0c0c0; background: transparent"));
    // Transparent to the mouse, so drags that start over the label still reach the window.
    lbLinks->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbLinks->move(6, 4);
    // Hidden until UpdateLinksLabel has text for it.
    lbLinks->hide();

    // Sets the initial view and asks for the first frame.
    btResetClick();
}

TfmScr3D::~TfmScr3D() = default;

void TfmScr3D::Repaint()
{
    // Counted even without a GL view. update only schedules a frame, so several requests can share
    // one paint.
    ++RepaintRequests;
    if (glView) glView->update();
}

void TfmScr3D::UpdateLinksLabel()
{
    // The link count is shown only for a network, and a paint failure note follows on its own
    // line. The label is raised so it stays above the GL view, which was added earlier.
    QString text = Network ? LinksText(Scene) : QString();
    if (!PaintNote.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + PaintNote;
    lbLinks->setText(text);
    lbLinks->adjustSize();
    lbLinks->setVisible(!text.isEmpty());
    lbLinks->raise();
}

void TfmScr3D::ShowNetwork(const cNetworkLayout& layout, const cExprData& data, const cCEMatrix& matrix)
{
    // NetworkScene runs with the defaults of its remaining parameters.
    ShowScene(NetworkScene(layout, data, matrix));
}

void TfmScr3D::ShowScene(cScene3D scene)
{
    // Taken by value and moved in. SceneChanged marks the line and sphere arrays stale, so the
    // next frame rebuilds them from this scene.
    Scene = std::move(scene);
    Network = true;
    PaintNote.clear();
    UpdateLinksLabel();
    ++RepaintRequests;
    if (glView) glView->SceneChanged();
}

void TfmScr3D::ShowGeneratedScene()
{
    // Back to the demonstration scene; with Network false the label drops the link count.
    Scene = cScene3D::FromGenerated(Generated);
    Network = false;
    PaintNote.clear();
    UpdateLinksLabel();
    ++RepaintRequests;
    if (glView) glView->SceneChanged();
}

void TfmScr3D::PaintFailed(const QString& why)
{
    // Said once per failure, not once per frame.
    if (PaintNote == why) return;
    PaintNote = why;
    UpdateLinksLabel();
    // An empty reason, sent when a frame succeeds after a failure, clears the note and is not
    // logged.
    if (Log && !why.isEmpty()) Log(QStringLiteral("The 3D network view: ") + why);
}

void TfmScr3D::btResetClick()
{
    View.Reset();
    Repaint();
}

void TfmScr3D::FormKeyPress(char key)
{
    // Escape closes the window; any other key repaints, whether or not it changed the view.
    if (View.KeyPress(key) == cView3D::cKeyEffect::Close)
        close();
    else
        Repaint();
}

void TfmScr3D::FormMouseDown(int x, int y)
{
    View.MouseDown(x, y);
    // Records where the drag starts, for MouseMove.
    Repaint();
}

void TfmScr3D::FormMouseMove(int x, int y, bool left, bool right)
{
    // A move without a button changes nothing on the screen.
    if (View.MouseMove(x, y, left, right)) Repaint();
}

void TfmScr3D::FormMouseWheel(int delta)
{
    View.Wheel(delta);
    Repaint();
}

void TfmScr3D::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    Repaint();
}

void TfmScr3D::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
}

void TfmScr3D::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    Repaint();
}

void TfmScr3D::keyPressEvent(QKeyEvent* e)
{
    // Escape is passed on as 27, the code KeyPress closes on. Other keys are passed only when they
    // type one ASCII character, so 'a' and 'A' both reach it; the rest go to QWidget.
    if (e->key() == Qt::Key_Escape) {
        FormKeyPress(27);
        return;
    }
    const QString text = e->text();
    if (text.size() == 1 && text[0].unicode() < 128) {
        FormKeyPress(static_cast<char>(text[0].unicode()));
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---- OpenGL surface ----

cGLView::cGLView(TfmScr3D* owner) : QOpenGLWidget(owner), Owner(owner)
{
    setObjectName("glScene");
    // Asks for a 2.1 compatibility profile because drawing uses the fixed-function pipeline:
    // glBegin, display lists, client arrays and glLight. The 24-bit depth buffer serves
    // GL_DEPTH_TEST.
    QSurfaceFormat fmt;
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    fmt.setProfile(QSurfaceFormat::CompatibilityProfile);
    fmt.setVersion(2, 1);
    fmt.setDepthBufferSize(24);
    fmt.setRedBufferSize(8);
    fmt.setGreenBufferSize(8);
    fmt.setBlueBufferSize(8);
    setFormat(fmt);
    // Keys go to the owning window, which takes the strong focus.
    setFocusPolicy(Qt::NoFocus);
}

cGLView::~cGLView()
{
    // Lists and buffers are freed while this object still exists, with the context made current.
    ReleaseLists();
    // The base class destroys the context after this object's members are gone: its
    // aboutToBeDestroyed must no longer reach them.
    if (context()) disconnect(context(), nullptr, this, nullptr);
}

void cGLView::ReleaseLists()
{
    // Without a context, nothing was ever created in one.
    if (!context()) return;
    makeCurrent();
    for (unsigned name : Cache.Clear())
        glDeleteLists(name, 1);
    Lines.Drop();
    Spheres.Drop();
    doneCurrent();
}

void cGLView::SceneChanged()
{
    // This only sets flags; the rebuild happens in the next paint, where the context is current.
    Lines.Ready = false;
    Spheres.Ready = false;
    update();
}

void cGLView::cArrays::Upload(int floatsPerVertex)
{
    // The counts are taken before the CPU copies go, and Ready is set even if the GL buffers
    // cannot be made.
    VertexCount = Floats.size() / floatsPerVertex;
    IndexCount = Indices.size();
    Ready = true;
    // Copied to the GL once, not at every frame; where that fails the arrays are drawn from memory.
    if (!Vertices.isCreated() && !Vertices.create()) return;
    if (IndexCount > 0 && !Index.isCreated() && !Index.create()) return;
    Vertices.bind();
    Vertices.allocate(Floats.data(), static_cast<int>(Floats.size() * sizeof(float)));
    Vertices.release();
    if (IndexCount > 0) {
        Index.bind();
        Index.allocate(Indices.data(), static_cast<int>(Indices.size() * sizeof(unsigned)));
        Index.release();
    }
    // Swapping with an empty vector frees the memory, which clear would keep; this is reached only
    // after a successful upload.
    std::vector<float>().swap(Floats);
    std::vector<unsigned>().swap(Indices);
}

void cGLView::cArrays::Drop()
{
    std::vector<float>().swap(Floats);
    std::vector<unsigned>().swap(Indices);
    // Every caller has the context current: the paint path, initializeGL and ReleaseLists.
    Vertices.destroy();
    Index.destroy();
    VertexCount = IndexCount = 0;
    Ready = false;
}

void cGLView::initializeGL()
{
    // Lists and buffers belong to the context; a new context starts without them.
    Cache.Clear();
    Lines.Drop();
    Spheres.Drop();
    // UniqueConnection keeps a repeated initializeGL from connecting ReleaseLists twice to the
    // same context.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &cGLView::ReleaseLists,
            Qt::UniqueConnection);
    SetupLighting();
}

void cGLView::SetupLighting()
{
    // w = 1 makes the light positional. The modelview is the identity when the position is set, so
    // the light stays fixed relative to the eye as the scene turns.
    static const GLfloat lightPos[4] = {100, 100, 100, 1};
    static const GLfloat spotDir[3] = {-1, -1, -1};
    static const GLfloat ambient[4] = {0.3f, 0.3f, 0.3f, 1};
    static const GLfloat material[4] = {1, 1, 1, 1};
    glEnable(GL_DEPTH_TEST);
    // With GL_COLOR_MATERIAL, glColor and the colour arrays set the front ambient and diffuse
    // colour of each sphere.
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, lightPos);
    glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, spotDir);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, material);
}

void cGLView::resizeGL(int w, int h)
{
    // SetProjection recomputes this at every frame from the size in device pixels, so this value
    // holds only until the next paint.
    Projection = cProjection::For(w, h);
}

void cGLView::SetProjection()
{
    const qreal dpr = devicePixelRatioF();
    Projection = cProjection::For(qRound(width() * dpr), qRound(height() * dpr));
    // The viewport is a square of ViewportSize pixels from the lower left corner.
    glViewport(0, 0, Projection.ViewportSize, Projection.ViewportSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Orthographic, so far spheres do not shrink; Half units of the scene span half the viewport.
    glOrtho(-cProjection::Half, cProjection::Half, -cProjection::Half, cProjection::Half, cProjection::Near,
            cProjection::Far);
    // The eye sits on +x looking at the origin with +z up, so the screen's right is +y and its up
    // is +z. That is why panning moves y and z.
    gluLookAt(1, 0, 0, 0, 0, 0, 0, 0, 1);
    glMatrixMode(GL_MODELVIEW);
}

void cGLView::paintGL()
{
    // Nothing may leave a paint handler: a frame that fails is cleared, said and logged, and the
    // window goes on (a later frame may succeed, with less memory taken).
    QString why;
    try {
        SetProjection();
        RenderScene();
    } catch (const std::bad_alloc&) {
        why = QStringLiteral("not enough memory to draw the scene.");
    } catch (const std::exception& e) {
        why = QStringLiteral("the scene could not be drawn: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        why = QStringLiteral("the scene could not be drawn.");
    }
    // Frames counts every paint, failed or not.
    ++Frames;
    if (!why.isEmpty()) {
        // Half-built arrays go; the next frame builds them again.
        Lines.Drop();
        Spheres.Drop();
        // The frame may have stopped between a push and its pop.
        glMatrixMode(GL_MODELVIEW);
        GLint depth = 1;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        // Pops back to the bottom of the stack so that the next frame's pushes and pops stay
        // balanced.
        for (; depth > 1; --depth)
            glPopMatrix();
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Failed lets the first good frame afterwards clear the note, once.
        Failed = true;
        Owner->PaintFailed(why);
    } else if (Failed) {
        Failed = false;
        Owner->PaintFailed(QString());
    }
}

void cGLView::DrawSphere(double r, int slices)
{
    // The slice count is the list's kind: the same radius at another detail is another list.
    const int kind = slices;
    unsigned name = Cache.Find(kind, r);
    if (name) {
        glCallList(name);
        return;
    }
    GLUquadric* q = gluNewQuadric();
    name = glGenLists(1);
    // GL_COMPILE_AND_EXECUTE draws the sphere while recording it. If no list name could be had,
    // the sphere is drawn directly and nothing is cached.
    if (name) glNewList(name, GL_COMPILE_AND_EXECUTE);
    gluQuadricDrawStyle(q, GLU_FILL);
    gluQuadricNormals(q, GLU_SMOOTH);
    gluSphere(q, r, slices, slices);
    if (name) {
        glEndList();
        // A list pushed out of the cache is deleted at once.
        if (const unsigned evicted = Cache.Add(kind, r, name)) glDeleteLists(evicted, 1);
    }
    gluDeleteQuadric(q);
}

void cGLView::BuildLines()
{
    const cScene3D& scene = Owner->Scene;
    Lines.Drop();
    Lines.Floats.reserve(scene.Links.size() * 12);
    for (const cScene3D::cLink& l : scene.Links) {
        // Positive links are reddish (0.8, 0.2, 0.2) and negative links bluish (0.2, 0.5, 1.0).
        // Each link adds two vertices of 6 floats, 12 in all, as reserved.
        const float r = l.Sign > 0 ? 0.8f : 0.2f, g = l.Sign > 0 ? 0.2f : 0.5f, b = l.Sign > 0 ? 0.2f : 1.0f;
        for (const cCoord* p : {&scene.Nodes[l.A], &scene.Nodes[l.B]})
            Lines.Floats.insert(Lines.Floats.end(), {static_cast<float>(p->x), static_cast<float>(p->y),
                                                     static_cast<float>(p->z), r, g, b});
    }
    Lines.Upload(6);
}

void cGLView::BuildSpheres(int slices)
{
    const cScene3D& scene = Owner->Scene;
    Spheres.Drop();
    const std::size_t n = static_cast<std::size_t>(std::max(slices, 2));
    // Reserves exactly what AppendSphere adds per node, so the arrays grow without reallocating.
    Spheres.Floats.reserve(scene.Nodes.size() * (2 + (n - 1) * n) * 9);
    Spheres.Indices.reserve(scene.Nodes.size() * 6 * n * (n - 1));
    for (std::size_t i = 0; i < scene.Nodes.size(); ++i)
        AppendSphere(Spheres.Floats, Spheres.Indices, scene.Nodes[i], scene.NodeRadius, scene.Colors[i],
                     slices);
    Spheres.Upload(9);
    // Remembered so that RenderScene rebuilds the mesh when the detail level changes with zoom or
    // node count.
    SphereSlicesBuilt = slices;
}

void cGLView::DrawSpheres()
{
    // Nothing to draw before the first build or after a Drop.
    if (Spheres.IndexCount == 0) return;
    const bool buffers = Spheres.InBuffers();
    // With buffers bound, the pointers are byte offsets into them; without buffers, they are real
    // addresses into the retained arrays.
    const auto at = [&](std::size_t floats) -> const void* {
        return buffers ? reinterpret_cast<const void*>(floats * sizeof(float))
                       : Spheres.Floats.data() + floats;
    };
    // Each vertex is 9 interleaved floats: position at 0, normal at 3 and colour at 6.
    constexpr GLsizei stride = 9 * sizeof(float);
    if (buffers) Spheres.Vertices.bind();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, at(0));
    glNormalPointer(GL_FLOAT, stride, at(3));
    glColorPointer(3, GL_FLOAT, stride, at(6));
    if (buffers) {
        Spheres.Index.bind();
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(Spheres.IndexCount), GL_UNSIGNED_INT, nullptr);
        Spheres.Index.release();
        Spheres.Vertices.release();
    } else {
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(Spheres.IndexCount), GL_UNSIGNED_INT,
                       Spheres.Indices.data());
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void cGLView::RenderScene()
{
    // Runs first, before any drawing.
    if (BeforeRender) BeforeRender();
    const cScene3D& scene = Owner->Scene;
    const cView3D& v = Owner->View;
    // Lines are rebuilt only after SceneChanged or a failed frame; the spheres have their own
    // check below.
    if (!Lines.Ready) BuildLines();

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    // Applied to a vertex, the transforms run in this order: angleZ, then angleY, then the pan,
    // then the key rotations.
    glLoadMatrixd(v.KeyMatrix.data());
    glPushMatrix();
    glTranslated(0, v.panY, v.panZ);
    glRotated(v.angleY, 0, 1, 0);
    glRotated(v.angleZ, 0, 0, 1);

    glEnable(GL_LIGHTING);
    // The sphere radius in scene units at the current zoom.
    const double radius = v.scale * scene.NodeRadius;
    // Thousands of genes make spheres a few pixels wide, where 8 slices look as round as 16 at a
    // quarter of the cost; the generated scene keeps its 16.
    const bool small =
        Owner->ShowsNetwork() && radius * Projection.ViewportSize / (2 * cProjection::Half) < 6;
    const int slices = Owner->ShowsNetwork() ? SphereSlices(scene.Nodes.size(), small) : cListCache::Sphere;
    if (Owner->ShowsNetwork()) {
        // Thousands of spheres in one call: a call per sphere costs more than its pixels. The mesh
        // is built at unit zoom; the zoom scales it, and its normals are scaled back.
        if (!Spheres.Ready || SphereSlicesBuilt != slices) BuildSpheres(slices);
        glPushMatrix();
        glScaled(v.scale, v.scale, v.scale);
        glEnable(GL_RESCALE_NORMAL);
        // Closed spheres: their back faces lie behind their front faces and need no drawing.
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
        DrawSpheres();
        glDisable(GL_CULL_FACE);
        glDisable(GL_RESCALE_NORMAL);
        glPopMatrix();
    } else {
        // In the generated scene each sphere is placed at its zoomed position and drawn at the
        // zoomed radius from the list cache. No scale matrix is needed, so the normals stay at
        // unit length.
        for (std::size_t i = 0; i < scene.Nodes.size(); ++i) {
            glPushMatrix();
            const cCoord& c = scene.Colors[i];
            glColor3d(c.x, c.y, c.z);
            const cCoord& p = scene.Nodes[i];
            glTranslated(v.scale * p.x, v.scale * p.y, v.scale * p.z);
            DrawSphere(radius, slices);
            glPopMatrix();
        }
    }

    glDisable(GL_LIGHTING);
    // Links are drawn unlit, in their own colours, and scaled like the sphere mesh.
    if (Lines.VertexCount > 0) {
        const bool buffers = Lines.InBuffers();
        const auto at = [&](std::size_t floats) -> const void* {
            return buffers ? reinterpret_cast<const void*>(floats * sizeof(float))
                           : Lines.Floats.data() + floats;
        };
        glPushMatrix();
        glScaled(v.scale, v.scale, v.scale);
        if (buffers) Lines.Vertices.bind();
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, 6 * sizeof(float), at(0));
        glColorPointer(3, GL_FLOAT, 6 * sizeof(float), at(3));
        glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(Lines.VertexCount));
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        if (buffers) Lines.Vertices.release();
        glPopMatrix();
    }

    // Grey axes 100 units long from the origin, drawn after the pan and rotations but without the
    // zoom.
    glColor3d(0.5, 0.5, 0.5);
    glBegin(GL_LINES);
    glVertex3d(0, 0, 0);
    glVertex3d(100, 0, 0);
    glVertex3d(0, 0, 0);
    glVertex3d(0, 100, 0);
    glVertex3d(0, 0, 0);
    glVertex3d(0, 0, 100);
    glEnd();

    // Matches the push made after loading KeyMatrix.
    glPopMatrix();
}

void TfmScr3D::mousePressEvent(QMouseEvent* e)
{
    // Any button starts a drag; MouseMove decides from the buttons held what the drag does.
    const QPoint p = e->position().toPoint();
    FormMouseDown(p.x(), p.y());
}

void TfmScr3D::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    FormMouseMove(p.x(), p.y(), e->buttons() & Qt::LeftButton, e->buttons() & Qt::RightButton);
}

void TfmScr3D::wheelEvent(QWheelEvent* e)
{
    // A mouse wheel notch is 120; finer devices (touchpads) add up to whole notches.
    WheelRest += e->angleDelta().y();
    // Example: touchpad deltas of 50, 50 and 50 give one notch at the third event and keep 30
    // toward the next notch.
    while (WheelRest >= 120) {
        WheelRest -= 120;
        FormMouseWheel(1);
    }
    while (WheelRest <= -120) {
        WheelRest += 120;
        FormMouseWheel(-1);
    }
    // Accepted, so the wheel event does not also reach a parent widget.
    e->accept();
}
