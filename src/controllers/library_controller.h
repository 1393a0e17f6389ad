#pragma once

#include "data/models/library_entry.h"
#include "data/models/source_entity.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class LibraryRepository;

// The library model: the stored sources, the selected one and its current folder.
class LibraryController : public QObject {
    Q_OBJECT
public:
    explicit LibraryController(std::shared_ptr<LibraryRepository> repository, QObject *parent = nullptr);
    ~LibraryController() override;

    QCoro::Task<void> init();
    QCoro::Task<void> refreshSources();

    const QList<SourceEntity> &sources() const { return _sources; }
    const std::optional<SourceEntity> &currentSource() const { return _currentSource; }
    const QString &currentPath() const { return _currentPath; }
    bool isInitialized() const { return _initialized; }

signals:
    // Emitted after every change.
    void changed();

private:
    std::shared_ptr<LibraryRepository> _repository;
    QList<SourceEntity> _sources;
    std::optional<SourceEntity> _currentSource;
    QString _currentPath = QStringLiteral("/");
    bool _initStarted = false;
    bool _initialized = false;
};
