#include "shell/ui/instance_link.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

// A later start hands its request to the running one and learns that it was taken; with no
// one listening, or a stale socket file left behind, it runs on its own.
TEST(InstanceLinkTest, ALaterStartHandsItsFilesToTheRunningOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("welkor.socket"));
    StartRequest request;
    request.connectionString = QStringLiteral("Data Source=/data/shop.db");
    request.scripts = {QStringLiteral("/data/a.sql"), QStringLiteral("/data/b.sql")};

    EXPECT_FALSE(InstanceLink(socket).forward(request)); // nobody listens

    InstanceLink running(socket);
    std::optional<StartRequest> received;
    ASSERT_TRUE(running.listen([&](const StartRequest &r) { received = r; }));
    EXPECT_FALSE(InstanceLink(socket).listen([](const StartRequest &) {})); // taken already

    std::atomic<int> forwarded{-1};
    std::thread later([&] { forwarded = InstanceLink(socket).forward(request) ? 1 : 0; });
    const QDeadlineTimer deadline(10000);
    while ((forwarded < 0 || !received) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    later.join();
    EXPECT_EQ(forwarded, 1);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->connectionString, request.connectionString);
    EXPECT_EQ(received->scripts, request.scripts);
}

} // namespace
