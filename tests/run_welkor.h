#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <optional>

// What one run of the built welkor-run gave.
struct RunnerOutcome
{
    bool finished = false; // ended within the time allowed
    bool crashed = false;
    int exitCode = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

// Runs welkor-run. The input is written and standard input closed; without one, standard input
// stays open, so a runner that waited on it would run into the time allowed and be killed.
inline RunnerOutcome runWelkorProcess(const QStringList &arguments,
                                      const QProcessEnvironment &env,
                                      const std::optional<QByteArray> &input,
                                      int timeoutMs = 300000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(WELKOR_RUN_EXE), arguments);
    RunnerOutcome outcome;
    if (!process.waitForStarted(10000))
        return outcome;
    if (input) {
        process.write(*input);
        process.closeWriteChannel();
    }
    outcome.finished = process.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    outcome.ms = timer.elapsed();
    outcome.crashed = process.exitStatus() != QProcess::NormalExit;
    outcome.exitCode = process.exitCode();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Times vary from run to run.
inline QString maskTimes(QString text)
{
    static const QRegularExpression seconds(QStringLiteral("\\b\\d+[.,]\\d\\d s\\b"));
    return text.replace(seconds, QStringLiteral("#.## s"));
}
