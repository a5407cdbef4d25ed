#pragma once

#include "shell/command_line.h"

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// One Welkor per user takes the files opened while it runs: a later start hands its request
// over a local socket in the user's runtime folder and ends. Only the same user can connect
// (the socket is the user's own, and the peer's uid is checked).
class InstanceLink : public QObject
{
    Q_OBJECT

public:
    // socketPath "" means the user's default (XDG_RUNTIME_DIR, else the temp folder).
    explicit InstanceLink(QString socketPath = QString(), QObject *parent = nullptr);
    ~InstanceLink() override;

    static QString defaultSocketPath();

    // Hands the request to a running instance; false when none answers (within a second).
    bool forward(const StartRequest &request) const;
    // Takes requests from later starts; false when the socket cannot be made (the program
    // then runs on alone).
    bool listen(std::function<void(const StartRequest &)> handler);

private:
    void accept();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    std::function<void(const StartRequest &)> m_handler;
};
