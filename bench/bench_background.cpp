// One animation frame of the particle layer as the window runs it: a tick of
// 28 particles followed by a paint of the 800 x 600 layer into an image.

#include "ui/animated_background.h"

#include <QApplication>
#include <QImage>
#include <QMetaObject>

#include <benchmark/benchmark.h>

namespace {

void tick_and_paint(benchmark::State& state)
{
    QWidget parent;
    parent.resize(800, 600);
    // The timer never fires: the loop below drives every tick.
    AnimatedBackground layer(&parent, QStringLiteral("synthwave"), std::nullopt, 28, 1'000'000);
    QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    for (auto _ : state) {
        QMetaObject::invokeMethod(&layer, "_tick", Qt::DirectConnection);
        layer.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tick_and_paint);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
