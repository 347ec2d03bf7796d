// Waiting for a window's threads from a widget test.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <functional>

namespace support {

// Runs the event loop until `ended` holds (at most 20 s), then deletes what
// was let go with deleteLater, so that a thread object released at its end
// is gone too. False when `ended` never held.
inline bool settled(const std::function<bool()>& ended)
{
    const bool done = QTest::qWaitFor(ended, 20000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done;
}

} // namespace support
