// The update check: one thread per program start that reads the update feed
// and announces a newer version.
#pragma once

#include "update/feed_client.h"

#include <QString>
#include <QThread>

// Created without a parent and started once; `update_available` is emitted at
// most once, from the checker's own thread, and only for a version newer
// than ours. Every failure ends the check without a sign.
class UpdateChecker : public QThread {
    Q_OBJECT

Q_SIGNALS:
    void update_available(QString latest, QString url);

protected:
    void run() override;

    // What to ask for: the feed at UPDATE_URL, checked against the system's
    // trusted certificates. A test's subclass points it at a server of its
    // own, so the checker itself holds no data.
    virtual ui::update::Request feed_request() const;
};
