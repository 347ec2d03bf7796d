#include "update/update_checker.h"

#include "update/update_feed.h"

void UpdateChecker::run()
{
    // An exception must not leave the thread, and no failure of the check
    // may show: everything ends here without a notice.
    try {
        ui::update::Client client;
        if (!client.ready())
            return;

        const auto body = client.get(feed_request());
        if (!body)
            return;
        const auto notice = ui::update::read_feed(*body);
        if (!notice)
            return;
        Q_EMIT update_available(QString::fromStdString(notice->latest), QString::fromStdString(notice->url));
    } catch (...) {
    }
}

ui::update::Request UpdateChecker::feed_request() const
{
    return {};
}
