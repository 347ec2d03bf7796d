#pragma once
// The decorative layer behind the main window's controls: small coloured
// squares that rise, sway on a sine, fade in and out and are replaced in
// their own slot when spent. Motion is counted in timer ticks, not in time.

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class QPaintEvent;
class QResizeEvent;
class QTimer;

namespace animated_background {

// One square. `x`, `y` are its top-left corner in widget pixels (y grows
// downward); `size` is the edge before truncation; `speed` is pixels risen
// per tick; `drift` is the signed sway factor applied to sin(`phase`);
// `opacity` runs from 0 to at most 0.65 and becomes the alpha of `color`.
struct Particle {
    double x;
    double y;
    double size;
    double speed;
    double drift;
    double opacity;
    bool fade_in;
    double fade_rate;
    QColor color;
    double phase;

    bool operator==(const Particle&) const = default;
};

struct Palette {
    QString name;
    QList<QColor> colors;
};

// Named colour lists, in their display order; "synthwave" is the default.
extern const std::array<Palette, 4> PALETTES;

// The pseudo-random draws every particle property comes from. Drawn from
// on the GUI thread only.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A double drawn uniformly from a to b.
    virtual double uniform(double a, double b) = 0;
    // An index in [0, n), each with the same probability; n > 0.
    virtual qsizetype choice(qsizetype n) = 0;
};

// The process-wide source: seeded differently on every run.
RandomSource& random_source();

// Makes `source` the process-wide source until it is called again; nullptr
// restores the seeded generator. Returns the source it replaces. Only tests
// script the draws this way.
RandomSource* replace_random_source(RandomSource* source);

} // namespace animated_background

class AnimatedBackground : public QWidget {
    Q_OBJECT

public:
    // Takes `parent`'s current size; `colors`, when it holds a colour, wins
    // over `palette`, and an unknown palette name falls back to "synthwave".
    explicit AnimatedBackground(QWidget* parent, const QString& palette = QStringLiteral("synthwave"),
                                std::optional<QList<QColor>> colors = std::nullopt, int particle_count = 28,
                                int tick_ms = 33, std::optional<QColor> bg_color = std::nullopt);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void _tick();

private:
    // Spread mode (`randomise_y` true) places the particle anywhere in the
    // widget, partly visible; respawn mode starts it just below the bottom
    // edge, invisible.
    animated_background::Particle _make_particle(bool randomise_y = false);
    void _init_particles();

    std::optional<QColor> _bg_color;
    QList<QColor> _colors;
    int _count = 0;
    QList<animated_background::Particle> _particles;
    QTimer* _timer = nullptr;

    friend class TestBackground;
};
