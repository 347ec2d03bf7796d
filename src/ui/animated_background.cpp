/*
 * Keeps a fixed number of small squares moving and paints them. The constructor settles the
 * colours and count, fills the particle list and only then starts the timer. Each tick changes the
 * particles in place and requests a repaint, and painting only reads them. Every random draw goes
 * through random_source(), which picks the installed source or, with none installed, a generator
 * seeded once per process.
 */
#include "ui/animated_background.h"

#include <QBrush>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace animated_background {

const std::array<Palette, 4> PALETTES{{
    {QStringLiteral("synthwave"),
     {QColor(167, 139, 250), QColor(96, 239, 188), QColor(196, 148, 255), QColor(244, 114, 182), QColor(251, 191, 36)}},
    {QStringLiteral("ember"),
     {QColor(251, 191, 36), QColor(248, 113, 113), QColor(249, 115, 22), QColor(252, 165, 15)}},
    {QStringLiteral("arctic"),
     {QColor(147, 197, 253), QColor(186, 230, 253), QColor(34, 211, 238), QColor(255, 255, 255)}},
    {QStringLiteral("mono"),
     {QColor(100, 100, 120), QColor(130, 120, 150), QColor(80, 80, 100), QColor(160, 150, 180)}},
}};

namespace {

class SeededSource final : public RandomSource {
public:
    SeededSource()
    {
        // One 64-bit seed would reach only a small part of the engine's possible states, so four
        // device values are mixed through a seed_seq.
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        _engine.seed(seed);
    }

    double uniform(double a, double b) override { return std::uniform_real_distribution<double>(a, b)(_engine); }

    // Both bounds of the distribution are inclusive: n = 4 yields 0 to 3, and n = 0 would give it
    // an invalid range.
    qsizetype choice(qsizetype n) override { return std::uniform_int_distribution<qsizetype>(0, n - 1)(_engine); }

private:
    std::mt19937_64 _engine;
};

SeededSource& seeded_source()
{
    static SeededSource source;
    return source;
}

// Null stands for the seeded generator. The pointer does not own its target, so an installed
// source must stay alive until it is replaced.
RandomSource* current_source = nullptr;

const QList<QColor>& palette_colors(const QString& name)
{
    for (const Palette& palette : PALETTES) {
        if (palette.name == name) {
            return palette.colors;
        }
    }
    return PALETTES[0].colors;
}

} // namespace

RandomSource& random_source()
{
    return current_source ? *current_source : seeded_source();
}

RandomSource* replace_random_source(RandomSource* source)
{
    // Taken through random_source(), so the result is never null: with nothing installed it is the
    // seeded generator, and passing it back restores the same draws.
    RandomSource* previous = &random_source();
    current_source = source;
    return previous;
}

} // namespace animated_background

using animated_background::Particle;
using animated_background::random_source;

AnimatedBackground::AnimatedBackground(QWidget* parent, const QString& palette, std::optional<QList<QColor>> colors,
                                       int particle_count, int tick_ms, std::optional<QColor> bg_color)
    : QWidget(parent)
{
    resize(parent->size());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a background of its own, the layer lets the parent's painting show between the
    // squares, unless _bg_color fills it.
    setAttribute(Qt::WA_NoSystemBackground);
    _bg_color = bg_color;
    // _make_particle draws an index into this list, so it must not be empty; an empty `colors`
    // counts as not given.
    _colors = colors && !colors->isEmpty() ? *colors : animated_background::palette_colors(palette);
    _count = particle_count;
    _init_particles();
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, &AnimatedBackground::_tick);
    _timer->start(tick_ms);
}

Particle AnimatedBackground::_make_particle(bool randomise_y)
{
    auto& random = random_source();
    // Spawning never works on less than 100 pixels, even on a tiny widget.
    const int w = std::max(width(), 100);
    const int h = std::max(height(), 100);

    // A scripted source depends on the order of these draws, each in its own statement. A respawn
    // makes one draw fewer, because its opacity is a plain 0.
    const QColor color = _colors[random.choice(_colors.size())];
    const double x = random.uniform(0, w);
    const double y = randomise_y ? random.uniform(0, h) : h + random.uniform(5, 30);
    const double size = random.uniform(1.5, 3.5);
    const double speed = random.uniform(0.3, 1.1);
    const double magnitude = random.uniform(0.05, 0.25);
    // Size and sign are drawn apart, which keeps the sway at least 0.05 to either side; a single
    // draw from -0.25 to 0.25 could land near 0 and leave a square rising straight.
    const double drift = magnitude * (random.choice(2) == 0 ? -1.0 : 1.0);
    const double opacity = randomise_y ? random.uniform(0.1, 0.6) : 0.0;
    const double fade_rate = random.uniform(0.008, 0.022);
    const double phase = random.uniform(0, 2 * std::numbers::pi);

    return Particle{x, y, size, speed, drift, opacity, true, fade_rate, color, phase};
}

void AnimatedBackground::_init_particles()
{
    _particles = {};
    for (int i = 0; i < _count; ++i) {
        _particles.append(_make_particle(true));
    }
}

void AnimatedBackground::_tick()
{
    constexpr double full_opacity = 0.65;
    const int h = height();
    for (Particle& p : _particles) {
        p.y -= p.speed;
        p.phase += 0.03;
        p.x += std::sin(p.phase) * p.drift;
        if (p.fade_in) {
            // The cap returns full_opacity itself, so the test below is sure to end the fade-in.
            // At a rate of 0.02, a particle starting from 0 gets there on tick 33.
            p.opacity = std::min(p.opacity + p.fade_rate, full_opacity);
            if (p.opacity >= full_opacity) {
                p.fade_in = false;
            }
        } else if (p.y < h * 0.3) {
            // Fading out starts in the top 30 % of the widget, above y = 60 at a height of 200,
            // and only after the fade-in has ended. At a rate of 0.02 it loses 0.03 per tick, so
            // 0.65 is used up in 22 ticks.
            p.opacity = std::max(p.opacity - p.fade_rate * 1.5, 0.0);
        }
        // Fading comes first, so a fresh particle (opacity 0) survives its
        // first tick; the replacement is not moved until the next one.
        if (p.opacity <= 0.0 || p.y < -10.0) {
            // Assigning to the slot keeps the list's length, so the running loop stays valid.
            p = _make_particle();
        }
    }
    update();
}

void AnimatedBackground::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (_bg_color) {
        painter.fillRect(rect(), *_bg_color);
    }
    painter.setPen(Qt::NoPen);
    for (const Particle& p : _particles) {
        QColor color = p.color;
        color.setAlphaF(static_cast<float>(p.opacity));
        painter.setBrush(QBrush(color));
        // Truncation toward zero, not the floor: x = -0.7 paints from column 0.
        const int edge = std::max(1, static_cast<int>(p.size));
        // With no pen, the rectangle covers exactly edge by edge pixels: 1 to 3 for the sizes
        // drawn above.
        painter.drawRect(static_cast<int>(p.x), static_cast<int>(p.y), edge, edge);
    }
    painter.end();
}

void AnimatedBackground::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    for (Particle& p : _particles) {
        // Only squares cut off by a narrower widget get a new x. Those left below a lower bottom
        // edge need no help, as they rise back into view.
        if (p.x > w) {
            p.x = random_source().uniform(0, w);
        }
    }
}
