#include "update_checker.h"

#include "update_feed.h"

void UpdateChecker::run()
{
    // An exception must not leave the thread, and no failure of the check
    // may show: everything ends here without a notice.
    try {
        feed_client::Client client;
        if (!client.ready())
            return;

        const auto body = client.get(feed_request());
        if (!body)
            return;
        const auto notice = ui::feed::read_feed(*body);
        if (!notice)
            return;
        Q_EMIT update_available(QString::fromStdString(notice->latest),
                                QString::fromStdString(notice->url));
    } catch (...) {
    }
}

feed_client::Request UpdateChecker::feed_request() const
{
    return {};
}
