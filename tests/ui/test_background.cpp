// The particle layer: how particles are drawn from the random source, how a
// tick moves, fades and respawns them, what a paint puts on screen and what
// a resize re-places. Draws are scripted wherever their order matters.

#include "ui/animated_background.h"

#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <numbers>

using animated_background::PALETTES;
using animated_background::Particle;
using animated_background::RandomSource;

namespace animated_background {
// Sits in Particle's own namespace because QCOMPARE finds toString() by argument-dependent lookup;
// elsewhere a failure would print no values. x, y and opacity get 17 significant digits, enough to
// tell any two different doubles apart, while the other numbers keep the default six.
// QTest::toString() allocates the text and QtTest frees it.
char* toString(const Particle& p)
{
    return QTest::toString(QStringLiteral("Particle(x=%1 y=%2 size=%3 speed=%4 drift=%5 "
                                          "opacity=%6 fade_in=%7 fade_rate=%8 color=%9 phase=%10)")
                               .arg(p.x, 0, 'g', 17)
                               .arg(p.y, 0, 'g', 17)
                               .arg(p.size)
                               .arg(p.speed)
                               .arg(p.drift)
                               .arg(p.opacity, 0, 'g', 17)
                               .arg(p.fade_in)
                               .arg(p.fade_rate)
                               .arg(p.color.name(QColor::HexArgb))
                               .arg(p.phase));
}
} // namespace animated_background

// Data tables need both types registered: paint_pixels_data() has a Particle column and
// colours_data() an optional colour list. The macro has to stand at global scope, ahead of the
// first addColumn() or QFETCH that uses the type.
Q_DECLARE_METATYPE(animated_background::Particle)
Q_DECLARE_METATYPE(std::optional<QList<QColor>>)

namespace {

// One draw as the widget asked for it: a uniform draw between `a` and `b`,
// or a choice among `a` elements; `value` is what the script returned.
struct Draw {
    // 'U' for a uniform draw, 'C' for a choice.
    char kind;
    double a;
    // Stays 0 for a choice, in the log as in the expected draws, since the comparison covers it
    // for both kinds.
    double b;
    double value;

    // Leaves `value` out: expected draws carry 0 there, while logged ones carry what the script
    // returned. The bounds are compared exactly.
    bool operator==(const Draw& o) const { return kind == o.kind && a == o.a && b == o.b; }
};

// Builds an expected uniform draw, to be matched against the log.
Draw uniform(double a, double b)
{
    return {'U', a, b, 0};
}
Draw choice(qsizetype n)
{
    return {'C', double(n), 0, 0};
}

// Lets QCOMPARE print the first differing draw of two lists. `value` is left out because it plays
// no part in the comparison.
char* toString(const Draw& d)
{
    return QTest::toString(QStringLiteral("%1(%2, %3)").arg(d.kind).arg(d.a).arg(d.b));
}

// Stands in for the process-wide source while it lives. A uniform draw
// returns a + f * (b - a) for the next scripted fraction f (0.5 once the
// script is spent); a choice returns the next scripted index (0 once spent).
class ScriptedSource final : public RandomSource {
public:
    // Takes effect at once, so where it is declared matters: made before a widget, the script also
    // feeds the particles of the constructor; made after it, the script starts with the first draw
    // the test itself causes.
    explicit ScriptedSource(QList<double> fractions = {}, QList<qsizetype> picks = {})
        : _fractions(std::move(fractions)), _picks(std::move(picks))
    {
        // The source replaced here is put back by the destructor, so nested scripts must end in
        // reverse order, as scoped locals do.
        _previous = animated_background::replace_random_source(this);
    }
    ~ScriptedSource() override { animated_background::replace_random_source(_previous); }

    double uniform(double a, double b) override
    {
        // Fractions and picks are separate queues, so a choice between two uniform draws does not
        // use up a fraction.
        const double f = _fractions.isEmpty() ? 0.5 : _fractions.takeFirst();
        // For uniform(5, 30) and the fraction 0.9 this gives 5 + 0.9 * 25 = 27.5.
        const double value = a + f * (b - a);
        log.append({'U', a, b, value});
        return value;
    }

    qsizetype choice(qsizetype n) override
    {
        // The pick is returned without a check against n, so a script must hold indices that fit
        // the list being chosen from.
        const qsizetype pick = _picks.isEmpty() ? 0 : _picks.takeFirst();
        log.append({'C', double(n), 0, double(pick)});
        return pick;
    }

    // Both kinds of draw share one list, so the order between choices and uniform draws is tested
    // too.
    QList<Draw> log;

private:
    QList<double> _fractions;
    QList<qsizetype> _picks;
    // Not owned; only held until the destructor puts it back.
    RandomSource* _previous = nullptr;
};

// The draws that one particle made on a widget spawning on w x h pixels.
QList<Draw> expected_draws(bool spread, int w, int h, qsizetype colors)
{
    // In order: colour, x, y, size, speed, amount of drift, sign of drift. A spread particle may
    // start anywhere on the height, whereas a respawned one draws a distance of 5 to 30 pixels
    // below the bottom edge.
    QList<Draw> draws{choice(colors),    uniform(0, w),     spread ? uniform(0, h) : uniform(5, 30),
                      uniform(1.5, 3.5), uniform(0.3, 1.1), uniform(0.05, 0.25),
                      choice(2)};
    // Only a spread particle draws its opacity, so it makes ten draws and a respawned one nine.
    // particle_from() and the tests that step through a log rely on these counts.
    if (spread) {
        draws.append(uniform(0.1, 0.6));
    }
    draws.append({uniform(0.008, 0.022), uniform(0, 2 * std::numbers::pi)});
    return draws;
}

// The particle that the draws in `log`, starting at `first`, must have made.
Particle particle_from(const QList<Draw>& log, qsizetype first, bool spread, int h, const QList<QColor>& colors)
{
    // The value of the particle's draw number k, counted from 0 in the order of expected_draws().
    auto v = [&](qsizetype k) { return log.at(first + k).value; };
    // Index of the phase, the last draw. The fade rate comes just before it, at 8 in spread mode
    // and at 7 without the opacity draw.
    const qsizetype last = spread ? 9 : 8;
    // Turns the draws into fields: a respawned particle's y is the height plus its draw, so 27.5
    // on 600 pixels gives 627.5; sign pick 0 makes the drift negative; without an opacity draw the
    // particle starts invisible at 0. Both kinds start out fading in.
    return Particle{v(1),
                    spread ? v(2) : h + v(2),
                    v(3),
                    v(4),
                    v(5) * (v(6) == 0 ? -1.0 : 1.0),
                    spread ? v(7) : 0.0,
                    true,
                    v(last - 1),
                    colors.at(qsizetype(v(0))),
                    v(last)};
}

// Relies on synthwave being the first palette, which palettes() checks by name.
const QList<QColor>& synthwave()
{
    return PALETTES[0].colors;
}

// A timer interval the tests never reach: ticks happen only when a test asks.
constexpr int never = 1'000'000;

// A particle for the paint and resize tests, where only position, size, opacity and colour matter.
// Its speed and drift are not zero, but those tests run no tick, so it stays put.
Particle still(double x, double y, double size, double opacity, QColor color = Qt::white)
{
    return Particle{x, y, size, 0.5, 0.1, opacity, true, 0.01, color, 0};
}

} // namespace

// QtTest runs each slot as a test and calls the slot of the same name ending in _data first to
// fill its table. Where exact motion or pixels count, a test builds the widget with no particles
// and the interval `never`, writes `_particles` itself and then calls `_tick()`, grabs an image or
// resizes. That way neither the timer nor the constructor's random particles disturb the result.
class TestBackground : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void particle_equality_data();
    void particle_equality();
    void palettes();
    void seeded_source_ranges();
    void draw_order_data();
    void draw_order();
    void construction_uses_parent_size_and_colours();
    void construction();
    void colours_data();
    void colours();
    void init_particles_data();
    void init_particles();
    void timer_drives_ticks();
    void tick_motion();
    void tick_fade_data();
    void tick_fade();
    void tick_respawns_in_same_slot();
    void tick_requests_repaint_data();
    void tick_requests_repaint();
    void paint_pixels_data();
    void paint_pixels();
    void paint_without_fill();
    void resize_replaces_only_x_beyond_width();
    void mouse_events_pass_through();
};

void TestBackground::particle_equality_data()
{
    QTest::addColumn<int>("field");
    QTest::newRow("all ten equal") << -1;
    // The position of a name is the `case` number in particle_equality(), so both must keep the
    // same order; -1 above stands for no change.
    const char* names[] = {"x", "y", "size", "speed", "drift", "opacity", "fade_in", "fade_rate", "color", "phase"};
    for (int i = 0; i < 10; ++i) {
        QTest::newRow(qPrintable(QStringLiteral("%1 differs").arg(names[i]))) << i;
    }
}

void TestBackground::particle_equality()
{
    QFETCH(int, field);
    const Particle a{1, 2, 3, 4, 5, 0.5, true, 0.01, QColor(1, 2, 3), 6};
    Particle b = a;
    switch (field) {
    case 0: b.x += 1; break;
    case 1: b.y += 1; break;
    case 2: b.size += 1; break;
    case 3: b.speed += 1; break;
    // Flips only the sign, so a comparison by magnitude would be caught.
    case 4: b.drift = -b.drift; break;
    case 5: b.opacity += 0.1; break;
    case 6: b.fade_in = false; break;
    case 7: b.fade_rate += 0.001; break;
    // Changes the alpha alone, from 255 to 254: equality has to look beyond red, green and blue.
    case 8: b.color.setAlpha(254); break;
    case 9: b.phase += 0.03; break;
    default: break;
    }
    // Both operators are checked, each against the opposite expectation, so they cannot drift
    // apart.
    QCOMPARE(a == b, field < 0);
    QCOMPARE(a != b, field >= 0);
}

void TestBackground::palettes()
{
    QStringList names;
    QList<qsizetype> sizes;
    for (const auto& palette : PALETTES) {
        names << palette.name;
        sizes << palette.colors.size();
        for (const QColor& c : palette.colors) {
            // Palette colours are opaque; the transparency on screen comes from each particle's
            // opacity.
            QCOMPARE(c.alpha(), 255);
        }
    }
    // The order counts as well as the names, because the tests index PALETTES by position.
    QCOMPARE(names, (QStringList{"synthwave", "ember", "arctic", "mono"}));
    QCOMPARE(sizes, (QList<qsizetype>{5, 4, 4, 4}));
    QCOMPARE(PALETTES[0].colors.last(), QColor(251, 191, 36));
    QCOMPARE(PALETTES[1].colors.first(), QColor(251, 191, 36));
}

// The real source: every draw within its bounds, every colour and both
// drift signs turn up, the signs about equally often.
void TestBackground::seeded_source_ranges()
{
    QWidget parent;
    parent.resize(800, 600);
    // A count of 0 leaves the layer empty; the particles checked here come straight from
    // `_make_particle()`.
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 0, never);
    int negative = 0;
    QSet<QRgb> colours;
    constexpr int n = 4000;
    for (int i = 0; i < n; ++i) {
        // Alternates the two modes, giving 2000 particles of each.
        const bool spread = i % 2 == 0;
        const Particle p = bg._make_particle(spread);
        QVERIFY(p.x >= 0 && p.x <= 800);
        if (spread) {
            QVERIFY(p.y >= 0 && p.y <= 600);
            QVERIFY(p.opacity >= 0.1 && p.opacity <= 0.6);
        } else {
            // Below the bottom edge: 600 plus 5 to 30.
            QVERIFY(p.y >= 605 && p.y <= 630);
            QCOMPARE(p.opacity, 0.0);
        }
        QVERIFY(p.fade_in);
        QVERIFY(p.size >= 1.5 && p.size <= 3.5);
        QVERIFY(p.speed >= 0.3 && p.speed <= 1.1);
        QVERIFY(std::abs(p.drift) >= 0.05 && std::abs(p.drift) <= 0.25);
        QVERIFY(p.fade_rate >= 0.008 && p.fade_rate <= 0.022);
        QVERIFY(p.phase >= 0 && p.phase <= 2 * std::numbers::pi);
        QVERIFY(synthwave().contains(p.color));
        colours.insert(p.color.rgba());
        negative += p.drift < 0;
    }
    QCOMPARE(colours.size(), 5);
    // Between 1800 and 2200 of 4000. With even odds the standard deviation is about 32, so the
    // limits lie some six deviations from 2000 and a fair source practically never fails here.
    QVERIFY2(negative > n * 0.45 && negative < n * 0.55, qPrintable(QString::number(negative)));
}

// `widget` is the real size, `spawn` the area the draws must use: each side is raised to at least
// 100 on its own, so 120x99 spawns on 120x100.
void TestBackground::draw_order_data()
{
    QTest::addColumn<bool>("spread");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QSize>("spawn");
    QTest::addColumn<qsizetype>("sign_pick");
    QTest::newRow("spread on 800x600") << true << QSize(800, 600) << QSize(800, 600) << qsizetype(1);
    QTest::newRow("respawn on 800x600") << false << QSize(800, 600) << QSize(800, 600) << qsizetype(0);
    QTest::newRow("spread on 0x0 spawns on 100x100") << true << QSize(0, 0) << QSize(100, 100) << qsizetype(0);
    QTest::newRow("respawn on 0x0 spawns on 100x100") << false << QSize(0, 0) << QSize(100, 100) << qsizetype(1);
    QTest::newRow("spread on 50x80 floors both") << true << QSize(50, 80) << QSize(100, 100) << qsizetype(1);
    QTest::newRow("respawn on 120x99 floors height") << false << QSize(120, 99) << QSize(120, 100) << qsizetype(0);
    QTest::newRow("spread on 99x300 floors width") << true << QSize(99, 300) << QSize(100, 300) << qsizetype(0);
}

void TestBackground::draw_order()
{
    QFETCH(bool, spread);
    QFETCH(QSize, widget);
    QFETCH(QSize, spawn);
    QFETCH(qsizetype, sign_pick);
    QWidget parent;
    parent.resize(widget);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 0, never);
    // The layer takes its parent's size even below 100 pixels; the minimum applies to spawning
    // only.
    QCOMPARE(bg.size(), widget);

    // Declared after the widget, so the first fraction goes to this particle. Spread mode uses
    // eight fractions and a respawn seven, which leaves the rest of the list unused. The picks are
    // colour index 3, then the sign.
    ScriptedSource script({0.11, 0.22, 0.33, 0.44, 0.55, 0.66, 0.77, 0.88, 0.99}, {3, sign_pick});
    const Particle p = bg._make_particle(spread);

    QCOMPARE(script.log, expected_draws(spread, spawn.width(), spawn.height(), 5));
    QCOMPARE(p, particle_from(script.log, 0, spread, spawn.height(), synthwave()));
    // Repeats the sign rule independently of particle_from(): pick 0 is negative, pick 1 positive.
    QCOMPARE(p.drift < 0, sign_pick == 0);
    // Making a particle only returns it; storing it is left to the caller.
    QVERIFY(bg._particles.isEmpty());
}

void TestBackground::construction_uses_parent_size_and_colours()
{
    QWidget parent;
    parent.resize(300, 200);
    const QList<QColor> colours{Qt::red, Qt::green};
    // Installed before the widget, because the constructor is what draws here. The single pick
    // makes the first particle green; all later picks are 0, so the second is red.
    ScriptedSource script({}, {1});
    AnimatedBackground bg(&parent, "ember", colours, 2, never);

    // The choice is among 2 colours, not the 4 of ember: the explicit list decides the range of
    // the draw as well as the result.
    QCOMPARE(script.log, expected_draws(true, 300, 200, 2) + expected_draws(true, 300, 200, 2));
    QCOMPARE(bg._particles.size(), 2);
    QCOMPARE(bg._particles[0], particle_from(script.log, 0, true, 200, colours));
    // Starts at 10, right after the ten draws of the first spread particle.
    QCOMPARE(bg._particles[1], particle_from(script.log, 10, true, 200, colours));
}

void TestBackground::construction()
{
    QWidget parent;
    parent.resize(640, 360);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 28, 33, QColor(1, 2, 3));

    QCOMPARE(bg.parentWidget(), &parent);
    QCOMPARE(bg.geometry(), QRect(0, 0, 640, 360));
    QVERIFY(bg.testAttribute(Qt::WA_TransparentForMouseEvents));
    // Keeps Qt from filling the layer's background before it paints, which lets the parent show
    // through when no fill colour is given.
    QVERIFY(bg.testAttribute(Qt::WA_NoSystemBackground));
    QCOMPARE(bg._bg_color, std::optional<QColor>(QColor(1, 2, 3)));
    QCOMPARE(bg._count, 28);
    QCOMPARE(bg._timer->parent(), &bg);
    QCOMPARE(bg._timer->interval(), 33);
    QVERIFY(bg._timer->isActive());
    QVERIFY(!bg._timer->isSingleShot());
    QCOMPARE(bg._timer->timerType(), Qt::CoarseTimer);

    // Given only a parent, the layer has no fill colour and uses synthwave, 28 particles and a 33
    // ms interval, about 30 ticks a second.
    AnimatedBackground plain(&parent);
    QVERIFY(!plain._bg_color);
    QCOMPARE(plain._count, 28);
    QCOMPARE(plain._particles.size(), 28);
    QCOMPARE(plain._colors, synthwave());
    QCOMPARE(plain._timer->interval(), 33);
}

// An absent list and an empty one both lead to the palette name, and an unknown name leads to
// synthwave, so there is always a colour to choose from.
void TestBackground::colours_data()
{
    QTest::addColumn<QString>("palette");
    QTest::addColumn<std::optional<QList<QColor>>>("colors");
    QTest::addColumn<QList<QColor>>("expected");
    const QList<QColor> mine{Qt::red, Qt::blue};
    QTest::newRow("ember by name") << "ember" << std::optional<QList<QColor>>() << PALETTES[1].colors;
    QTest::newRow("mono by name") << "mono" << std::optional<QList<QColor>>() << PALETTES[3].colors;
    QTest::newRow("unknown name falls back to synthwave") << "neon" << std::optional<QList<QColor>>() << synthwave();
    QTest::newRow("names are case-sensitive") << "Ember" << std::optional<QList<QColor>>() << synthwave();
    QTest::newRow("explicit colours win over a palette") << "arctic" << std::optional(mine) << mine;
    QTest::newRow("explicit colours with an unknown name") << "neon" << std::optional(mine) << mine;
    QTest::newRow("empty colours fall back to the palette")
        << "arctic" << std::optional(QList<QColor>{}) << PALETTES[2].colors;
    QTest::newRow("empty colours and unknown name") << "" << std::optional(QList<QColor>{}) << synthwave();
}

void TestBackground::colours()
{
    QFETCH(QString, palette);
    QFETCH(std::optional<QList<QColor>>, colors);
    QFETCH(QList<QColor>, expected);
    QWidget parent;
    parent.resize(200, 200);
    // Forty particles, so the loop below also shows that the draws use the resolved list, not just
    // that `_colors` holds it.
    AnimatedBackground bg(&parent, palette, colors, 40, never);
    QCOMPARE(bg._colors, expected);
    for (const Particle& p : bg._particles) {
        QVERIFY(expected.contains(p.color));
    }
}

void TestBackground::init_particles_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("negative gives none") << -3 << 0;
    QTest::newRow("the default 28") << 28 << 28;
}

void TestBackground::init_particles()
{
    QFETCH(int, count);
    QFETCH(int, expected);
    QWidget parent;
    parent.resize(400, 300);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, count, never);
    // A negative count is kept as given and simply produces no particles.
    QCOMPARE(bg._count, count);
    QCOMPARE(bg._particles.size(), expected);

    // A second fill replaces every particle, in spread mode, not twice as many.
    const QList<Particle> first = bg._particles;
    // The first particle gets x = 0.3 * 400 = 120; everything after that falls back to the
    // fraction 0.5.
    ScriptedSource script({0.3});
    bg._init_particles();
    QCOMPARE(bg._particles.size(), expected);
    // Ten draws each proves spread mode, as a respawn would make nine.
    QCOMPARE(script.log.size(), expected * 10);
    for (qsizetype i = 0; i < expected; ++i) {
        QCOMPARE(bg._particles[i], particle_from(script.log, i * 10, true, 300, synthwave()));
        // The earlier particles came from the real random source, so an exact match with a
        // scripted one is not to be expected.
        QVERIFY(bg._particles[i] != first[i]);
    }
}

void TestBackground::timer_drives_ticks()
{
    QWidget parent;
    parent.resize(400, 300);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 3, 1);
    const QList<Particle> before = bg._particles;
    // One tick adds 0.03 to the phase, so passing 0.05 takes at least two: the timer must repeat,
    // not just fire once.
    QTRY_VERIFY(bg._particles[0].phase > before[0].phase + 0.05);
}

void TestBackground::tick_motion()
{
    QWidget parent;
    parent.resize(400, 300);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 0, never);
    // One tick should lift y by the speed, 250 - 0.75 = 249.25, and raise the phase to 1.53 and
    // the opacity to 0.31, still short of the 0.65 where fading in ends.
    const Particle before{100.25, 250, 2, 0.75, -0.2, 0.3, true, 0.01, Qt::red, 1.5};
    bg._particles = {before};
    bg._tick();
    const Particle& p = bg._particles[0];
    QCOMPARE(p.y, 249.25);
    QCOMPARE(p.phase, 1.5 + 0.03);
    // The sway uses the phase just advanced, not the one before.
    QCOMPARE(p.x, 100.25 + std::sin(1.5 + 0.03) * -0.2);
    QCOMPARE(p.opacity, 0.3 + 0.01);
    QVERIFY(p.fade_in);
    QCOMPARE(p.size, before.size);
    QCOMPARE(p.speed, before.speed);
    QCOMPARE(p.drift, before.drift);
    QCOMPARE(p.fade_rate, before.fade_rate);
    QCOMPARE(p.color, before.color);
}

// The fade-out line lies at 30% of the height, 180 on 600 pixels. In rows marked respawned the
// expected opacity and fade_in are not compared, because tick_fade() checks the whole new particle
// instead.
void TestBackground::tick_fade_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("y"); // after this tick's rise of 1 pixel
    QTest::addColumn<bool>("fade_in");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("expected_opacity");
    QTest::addColumn<bool>("expected_fade_in");
    QTest::addColumn<bool>("respawned");
    // Rates are powers of two so that 1.5 x rate lands exactly.
    const double r = 1.0 / 64;
    QTest::newRow("fading in gains its rate") << 600 << 400.0 << true << 0.25 << r << 0.25 + r << true << false;
    // A respawned particle starts below the edge with opacity 0. It has to gain its rate before it
    // is judged spent, or it would be replaced over and over without appearing.
    QTest::newRow("fresh particle survives its first tick") << 600 << 610.0 << true << 0.0 << r << r << true << false;
    // 0.64 + 0.015625 passes 0.65 and is capped there. At y 10 the particle is already above the
    // line, yet fading out waits for the next tick.
    QTest::newRow("reaching 0.65 stops fading in, no fade out yet")
        << 600 << 10.0 << true << 0.64 << r << 0.65 << false << false;
    QTest::newRow("capped at 0.65") << 600 << 400.0 << true << 0.6 << 0.125 << 0.65 << false << false;
    QTest::newRow("full in the lower 70% keeps opacity")
        << 600 << 181.0 << false << 0.65 << r << 0.65 << false << false;
    QTest::newRow("on the 30% line keeps opacity") << 600 << 180.0 << false << 0.65 << r << 0.65 << false << false;
    // Loses 1.5 / 64 = 0.0234375, leaving 0.4765625.
    QTest::newRow("above the 30% line fades at 1.5x")
        << 600 << 179.5 << false << 0.5 << r << 0.5 - 1.5 * r << false << false;
    QTest::newRow("fading in is not faded out above the line")
        << 600 << 5.0 << true << 0.25 << r << 0.25 + r << true << false;
    // Opacity and loss are the same number, so the result is exactly 0 and tests the boundary
    // itself; the next row goes below 0 and is clamped.
    QTest::newRow("opacity exactly 0 respawns") << 600 << 100.0 << false << 1.5 * r << r << 0.0 << true << true;
    QTest::newRow("opacity clamped at 0 respawns") << 600 << 100.0 << false << 0.01 << r << 0.0 << true << true;
    // The upper limit is strict: -10 stays, -10.5 goes, even while the particle is still gaining
    // opacity.
    QTest::newRow("y exactly -10 is not respawned") << 600 << -10.0 << true << 0.25 << r << 0.25 + r << true << false;
    QTest::newRow("y below -10 respawns while fading in") << 600 << -10.5 << true << 0.25 << r << 0.0 << true << true;
    // With no height the line is at y 0, and only a particle strictly above it fades.
    QTest::newRow("height 0: y 0 does not fade") << 0 << 0.0 << false << 0.65 << r << 0.65 << false << false;
    QTest::newRow("height 0: y below 0 fades") << 0 << -0.5 << false << 0.65 << r << 0.65 - 1.5 * r << false << false;
    QTest::newRow("the line follows the current height")
        << 100 << 29.5 << false << 0.65 << r << 0.65 - 1.5 * r << false << false;
}

void TestBackground::tick_fade()
{
    QFETCH(int, height);
    QFETCH(double, y);
    QFETCH(bool, fade_in);
    QFETCH(double, opacity);
    QFETCH(double, rate);
    QFETCH(double, expected_opacity);
    QFETCH(bool, expected_fade_in);
    QFETCH(bool, respawned);
    QWidget parent;
    parent.resize(400, height);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 0, never);
    QCOMPARE(bg.height(), height);
    // Speed 1 and a start one pixel lower put the particle exactly on the row's y after the tick,
    // where the fade rules are applied.
    bg._particles = {Particle{50, y + 1, 2, 1, 0.1, opacity, fade_in, rate, Qt::red, 0}};

    ScriptedSource script;
    bg._tick();
    const Particle& p = bg._particles[0];
    // A tick draws random numbers only to respawn, so an empty log means the particle was kept.
    QCOMPARE(!script.log.isEmpty(), respawned);
    if (respawned) {
        QCOMPARE(p, particle_from(script.log, 0, false, std::max(height, 100), synthwave()));
        return;
    }
    QCOMPARE(p.y, y);
    QCOMPARE(p.opacity, expected_opacity);
    QCOMPARE(p.fade_in, expected_fade_in);
}

// Slot 1 is spent; its replacement sits in slot 1 exactly where the spawn
// put it, while its neighbours move on as usual.
void TestBackground::tick_respawns_in_same_slot()
{
    QWidget parent;
    parent.resize(800, 600);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 0, never);
    const Particle left{10, 300, 2, 1, 0.1, 0.3, true, 0.01, Qt::red, 0};
    // Rises from -9.5 to -10.5 in this tick and so crosses the limit of -10.
    const Particle spent{20, -9.5, 2, 1, 0.1, 0.3, true, 0.01, Qt::green, 0};
    const Particle right{30, 300, 3, 0.5, -0.1, 0.65, false, 0.01, Qt::blue, 0};
    bg._particles = {left, spent, right};

    // Seven fractions and two picks are just what one respawn uses. x becomes 0.1 * 800 = 80 and y
    // 600 + 5 + 0.9 * 25 = 627.5.
    ScriptedSource script({0.1, 0.9, 0.2, 0.8, 0.3, 0.7, 0.4}, {2, 1});
    bg._tick();

    QCOMPARE(bg._particles.size(), 3);
    // Nine draws in all: the neighbours took none.
    QCOMPARE(script.log, expected_draws(false, 800, 600, 5));
    // Equality with the fresh spawn shows that the new particle is not moved or faded in the tick
    // that made it.
    QCOMPARE(bg._particles[1], particle_from(script.log, 0, false, 600, synthwave()));
    QCOMPARE(bg._particles[0].color, left.color);
    QCOMPARE(bg._particles[0].y, 299.0);
    QCOMPARE(bg._particles[2].color, right.color);
    QCOMPARE(bg._particles[2].y, 299.5);
}

// Even an empty layer has to ask for a repaint on each tick.
void TestBackground::tick_requests_repaint_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("no particles") << 0;
    QTest::newRow("28 particles") << 28;
}

void TestBackground::tick_requests_repaint()
{
    QFETCH(int, count);
    QWidget parent;
    parent.resize(300, 200);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, count, never);

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            // Lets the event through, so the layer still paints while being counted.
            return false;
        }
    } counter;
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Lets the paints caused by showing the window finish before the filter goes in, so they are
    // not counted.
    QTest::qWait(20);
    bg.installEventFilter(&counter);
    QCoreApplication::processEvents();
    // The baseline: with the timer out of reach, nothing repaints the layer unasked.
    QCOMPARE(counter.paints, 0);

    bg._tick();
    QTRY_COMPARE(counter.paints, 1);
}

// Positions are cut towards zero, so -0.7 lands in column 0 and -1.2 in column -1, where rounding
// down would give -1 and -2. Sizes are cut too, but to no less than one pixel.
void TestBackground::paint_pixels_data()
{
    QTest::addColumn<Particle>("particle");
    QTest::addColumn<QRect>("square"); // the painted pixels, before clipping
    QTest::newRow("x -0.7 drawn from column 0") << still(-0.7, 3, 2.5, 0.65) << QRect(0, 3, 2, 2);
    QTest::newRow("x -1.2 drawn from column -1") << still(-1.2, 3, 2.5, 0.65) << QRect(-1, 3, 2, 2);
    QTest::newRow("y 5.99 drawn from row 5") << still(4, 5.99, 2.5, 0.65) << QRect(4, 5, 2, 2);
    QTest::newRow("size 1.5 gives 1 pixel") << still(2, 2, 1.5, 0.65) << QRect(2, 2, 1, 1);
    QTest::newRow("size 2.99 gives 2 pixels") << still(2, 2, 2.99, 0.65) << QRect(2, 2, 2, 2);
    QTest::newRow("size 3.4 gives 3 pixels") << still(2.9, 7.5, 3.4, 0.65) << QRect(2, 7, 3, 3);
    QTest::newRow("size below 1 still 1 pixel") << still(6, 6, 0.4, 0.65) << QRect(6, 6, 1, 1);
    QTest::newRow("alpha 0.3") << still(3, 3, 3, 0.3) << QRect(3, 3, 3, 3);
    QTest::newRow("alpha 0 paints nothing") << still(3, 3, 3, 0.0) << QRect(3, 3, 3, 3);
    QTest::newRow("colour and alpha") << still(3, 3, 3, 0.65, QColor(244, 114, 182)) << QRect(3, 3, 3, 3);
    // Columns 10 and 11 are visible in the 12-pixel image; the third falls outside it.
    QTest::newRow("partly beyond the right edge") << still(10.5, 1, 3, 0.65) << QRect(10, 1, 3, 3);
}

void TestBackground::paint_pixels()
{
    QFETCH(Particle, particle);
    QFETCH(QRect, square);
    QWidget parent;
    parent.resize(12, 12);
    // Over a black fill a blended channel is simply the channel times the opacity, which keeps the
    // expected values easy to work out.
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 0, never, QColor(Qt::black));
    bg._particles = {particle};

    // Grabbing renders the widget without showing a window. The size check below holds at a device
    // pixel ratio of 1.
    const QImage image = bg.grab().toImage();
    QCOMPARE(image.size(), QSize(12, 12));
    const QColor c = particle.color;
    // Red 244 at opacity 0.65 gives 158.6, so 159 is expected.
    auto blend = [&](int channel) { return qRound(channel * particle.opacity); };
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const QColor got = image.pixelColor(x, y);
            const bool inside = square.contains(x, y);
            const int want[] = {inside ? blend(c.red()) : 0, inside ? blend(c.green()) : 0,
                                inside ? blend(c.blue()) : 0};
            const int have[] = {got.red(), got.green(), got.blue()};
            for (int k = 0; k < 3; ++k) {
                // One step of tolerance per channel, because the painter rounds the alpha and the
                // blend to 8 bits. Pixels outside the square are checked too, so paint in the
                // wrong place fails.
                QVERIFY2(std::abs(have[k] - want[k]) <= 1,
                         qPrintable(
                             QStringLiteral("pixel (%1, %2): %3, want %4").arg(x).arg(y).arg(got.name()).arg(want[k])));
            }
        }
    }
    QCOMPARE(bg._particles[0].color, c); // painted through a copy
}

// Without a fill the parent's background shows through, and later
// particles are painted over earlier ones.
void TestBackground::paint_without_fill()
{
    QWidget parent;
    parent.resize(10, 10);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 30));
    parent.setPalette(pal);
    // Without this the parent would not reliably paint its palette colour, and there would be
    // nothing definite to see through the layer.
    parent.setAutoFillBackground(true);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 0, never);
    // Red covers pixels 1 to 3 on both axes and green 2 to 4; in the overlap from 2 to 3 the later
    // one, green, must win.
    bg._particles = {still(1, 1, 3, 1.0, Qt::red), still(2, 2, 3, 1.0, Qt::green)};

    // Grabs the parent, not the layer, so that both are composed into one image.
    const QImage image = parent.grab().toImage();
    QCOMPARE(image.pixelColor(0, 0), QColor(10, 20, 30));
    QCOMPARE(image.pixelColor(9, 9), QColor(10, 20, 30));
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::red));
    QCOMPARE(image.pixelColor(2, 2), QColor(Qt::green));
    QCOMPARE(image.pixelColor(3, 3), QColor(Qt::green));
    QCOMPARE(image.pixelColor(4, 4), QColor(Qt::green));
    QCOMPARE(image.pixelColor(5, 5), QColor(10, 20, 30));
}

void TestBackground::resize_replaces_only_x_beyond_width()
{
    QWidget parent;
    parent.resize(800, 600);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 0, never);
    // Qt holds back the resize event of a hidden widget until it is shown, so the window must be
    // visible for the resize below to act at once.
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    const QList<Particle> before{still(400, 500, 2, 0.5), still(400.5, 550, 2, 0.5), still(-5, 10, 2, 0.5),
                                 still(790, 590, 2, 0.5), still(100, 20, 2, 0.5)};
    bg._particles = before;

    // 0.25 and 0.75 of the new width 400 give the x values 100 and 300 expected below.
    ScriptedSource script({0.25, 0.75});
    bg.resize(400, 300);

    // Just two draws, in list order. x equal to the width is kept, as is a negative x, and
    // particles below the new height of 300 keep their y.
    QCOMPARE(script.log, (QList<Draw>{uniform(0, 400), uniform(0, 400)}));
    QList<Particle> expected = before;
    expected[1].x = 100;
    expected[3].x = 300;
    QCOMPARE(bg._particles, expected);
}

// The layer lies on top of the button here (not lowered), yet the click
// that the window dispatches by position still reaches the button.
void TestBackground::mouse_events_pass_through()
{
    QWidget parent;
    parent.resize(200, 100);
    QPushButton button(QStringLiteral("Browse"), &parent);
    button.setGeometry(20, 20, 80, 30);
    AnimatedBackground bg(&parent, "synthwave", std::nullopt, 28, never);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // childAt() passes over widgets that are transparent for mouse events, which is how the button
    // is found under the layer.
    QCOMPARE(parent.childAt(40, 30), &button);

    QSignalSpy clicked(&button, &QPushButton::clicked);
    // Sent to the native window rather than to the button, so that Qt has to pick the receiver by
    // position; a click aimed at the button would succeed even with the layer in the way.
    QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, QPoint(40, 30));
    QCOMPARE(clicked.count(), 1);
}

// Supplies main() with a QApplication, which widgets need. The .moc include that follows is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestBackground)
#include "test_background.moc"
