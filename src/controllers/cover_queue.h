#pragma once

#include "data/models/source_entity.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

// Makes the covers of the books near the library's view, one at a time, nearest first, from
// the book files already on this machine (a local book, or a remote book's cached copy; an
// uncached remote book is never fetched for its cover). Paused while another screen is in
// front, so a page the reader asks for waits for one thumbnail at most.
class CoverQueue : public QObject {
    Q_OBJECT
public:
    struct Book {
        SourceEntity source;
        QString path;      // as listed
        QString localFile; // the PDF on this machine
        QString coverPath; // where its cover goes
    };

    explicit CoverQueue(QObject *parent = nullptr);

    // The books wanted now, nearest first; replaces what was still waiting. A book whose cover
    // file is there, or that was tried in this session, is passed over.
    void want(QList<Book> books);
    void setPaused(bool paused);
    bool isIdle() const { return !_running; }

signals:
    // Nothing waits any more and no cover is being made.
    void idle();

private:
    void _start();
    static QCoro::Task<void> _run(QPointer<CoverQueue> self);

    QList<Book> _waiting;
    QSet<QString> _tried; // cover paths
    bool _paused = false;
    bool _running = false;
};
